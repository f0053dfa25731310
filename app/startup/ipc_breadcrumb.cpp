#include "startup/ipc_breadcrumb.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace VeradAzud::ipc_breadcrumb {

namespace {

namespace vzlog = veradazud_types::log;
constexpr char MAGIC[8] = {'M', 'C', 'I', 'P', 'C', 'B', 'C', '1'};

struct Breadcrumbs {
  std::mutex mu;
  std::uint8_t* map = nullptr;
  std::uint64_t count = 0;
};

// The process-wide slot; filled at most once by init().
Breadcrumbs g_crumbs;
std::atomic<bool> g_ready{false};

std::uint64_t read_u64(std::uint8_t const* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void write_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string errno_text(char const* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string_view cut_name(std::string_view name) {
  if (name.size() <= NAME_MAX_BYTES) return name;
  std::size_t cut = NAME_MAX_BYTES;
  // Move back to the first byte of the character the cut falls into.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::optional<std::vector<Crumb>> unclean_crumbs(std::uint8_t const* image, std::size_t size) {
  if (size < FILE_BYTES || std::memcmp(image, MAGIC, 8) != 0 || image[8] != RUNNING) return std::nullopt;
  std::vector<Crumb> out;
  for (std::size_t i = 0; i < SLOTS; ++i) {
    auto const* slot = image + HEADER_BYTES + SLOT_BYTES * i;
    auto const seq = read_u64(slot);
    if (seq == 0) continue;
    std::size_t const len = std::min<std::size_t>(slot[16], NAME_MAX_BYTES);
    std::string name(reinterpret_cast<char const*>(slot + 17), len);
    out.push_back(Crumb{std::move(name), seq, read_u64(slot + 8)});
  }
  std::stable_sort(out.begin(), out.end(), [](Crumb const& a, Crumb const& b) { return a.seq < b.seq; });
  return out;
}

std::string format_crumbs(std::vector<Crumb> const& crumbs) {
  std::string out;
  for (auto const& c : crumbs) {
    if (!out.empty()) out += ' ';
    out += c.name + "@" + std::to_string(c.unix_ms);
  }
  return out;
}

void init(std::filesystem::path const& log_dir) {
  std::lock_guard lk(g_crumbs.mu);
  if (g_ready.load()) return;  // a second call leaves the first mapping
  auto const path = log_dir / FILE_NAME;
  auto fail = [](std::string const& why) { vzlog::warn("veradazud_server", "ipc breadcrumbs unavailable: " + why); };

  int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text("open"));
  if (::ftruncate(fd, static_cast<off_t>(FILE_BYTES)) != 0) {
    auto const why = errno_text("set_len");
    ::close(fd);
    return fail(why);
  }
  void* m = ::mmap(nullptr, FILE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (m == MAP_FAILED) return fail(errno_text("mmap"));
  auto* map = static_cast<std::uint8_t*>(m);

  auto const previous = unclean_crumbs(map, FILE_BYTES);
  std::memset(map, 0, FILE_BYTES);
  std::memcpy(map, MAGIC, 8);
  map[8] = RUNNING;
  if (::msync(map, FILE_BYTES, MS_SYNC) != 0) {
    auto const why = errno_text("flush");
    ::munmap(map, FILE_BYTES);
    return fail(why);
  }
  if (previous) {
    vzlog::warn("veradazud_server", "previous run did not exit cleanly; last UI commands (name@unix_ms, oldest first)",
                {{"last_commands", format_crumbs(*previous)}});
  }
  g_crumbs.map = map;
  g_crumbs.count = 0;
  g_ready.store(true);
}

void record(std::string_view name) {
  if (!g_ready.load(std::memory_order_acquire)) return;
  std::lock_guard lk(g_crumbs.mu);
  if (!g_crumbs.map) return;
  auto const n = g_crumbs.count++;
  auto* slot = g_crumbs.map + HEADER_BYTES + SLOT_BYTES * (n % SLOTS);
  auto const cut = cut_name(name);
  std::memset(slot + 8, 0, SLOT_BYTES - 8);
  write_u64(slot, n + 1);
  auto const ms = veradazud_types::time::now_millis();
  write_u64(slot + 8, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  slot[16] = static_cast<std::uint8_t>(cut.size());
  std::memcpy(slot + 17, cut.data(), cut.size());
}

void mark_clean() {
  if (!g_ready.load(std::memory_order_acquire)) return;
  std::lock_guard lk(g_crumbs.mu);
  if (!g_crumbs.map) return;
  g_crumbs.map[8] = CLEAN;
  (void)::msync(g_crumbs.map, FILE_BYTES, MS_SYNC);
}

void shutdown_for_tests() {
  std::lock_guard lk(g_crumbs.mu);
  if (g_crumbs.map) ::munmap(g_crumbs.map, FILE_BYTES);
  g_crumbs.map = nullptr;
  g_crumbs.count = 0;
  g_ready.store(false);
}

}  // namespace VeradAzud::ipc_breadcrumb
