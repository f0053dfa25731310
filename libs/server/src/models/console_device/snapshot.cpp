// Console snapshot files: the atomic write, reading at a money scale and the
// normalisation of the whole folder.

#include "veradazud_server/models/console_device/snapshot.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "veradazud_types/json_codec.hpp"

namespace veradazud_server::models::console_device {

namespace fs = std::filesystem;
namespace ms = veradazud_db::money_scale;
using veradazud_types::in_error;
using veradazud_types::Result;
using veradazud_types::types::general::ConsoleSessionInfo;
using Json = nlohmann::json;

namespace {

Result<void> invalid() { return {in_error, std::string(SNAPSHOT_INVALID)}; }

std::string random_suffix() {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
  std::string s(6, 'x');
  for (auto& ch : s) ch = ALPHABET[pick(rng)];
  return s;
}

bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto const n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_path(fs::path const& p, int flags) {
  int const fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  int const rc = ::fsync(fd);
  ::close(fd);
  return rc == 0;
}

bool is_regular(fs::path const& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// A valid money scale read from a file: an integer 0..8.
std::optional<std::uint8_t> stored_scale(Json const& v) {
  if (v.is_number_unsigned()) {
    auto const n = v.get<std::uint64_t>();
    if (n < 9) return static_cast<std::uint8_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    auto const n = v.get<std::int64_t>();
    if (n >= 0 && n < 9) return static_cast<std::uint8_t>(n);
  }
  return std::nullopt;
}

std::string compact_line(Json const& v) { return v.dump() + "\n"; }

}  // namespace

Result<void> persist_snapshot_atomically(fs::path const& path, std::string_view bytes) {
  auto const parent = path.parent_path();
  if (parent.empty()) return {in_error, std::string("Invalid session file path (no parent)")};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return {in_error, "Failed to create config dir: " + parent.string()};

  auto file_name = path.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") file_name = std::string(SNAPSHOT_FALLBACK_NAME);
  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = parent / ("." + file_name + "." + random_suffix() + ".tmp");
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return {in_error, "Create session temp file failed: " + path.string()};

  auto fail_before_rename = [&](std::string text) -> Result<void> {
    ::close(fd);
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {in_error, std::move(text) + path.string()};
  };
  if (!write_all(fd, bytes)) return fail_before_rename("Write session temp file failed: ");
  if (::fsync(fd) != 0) return fail_before_rename("Sync session temp file failed: ");
  ::close(fd);
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return {in_error, "Replace session file failed: " + path.string()};
  }
  if (!fsync_path(path, O_RDONLY)) return {in_error, "Sync session file failed: " + path.string()};
  if (!fsync_path(parent, O_RDONLY | O_DIRECTORY)) {
    return {in_error, "Sync session directory failed: " + parent.string()};
  }
  return {};
}

Result<void> rescale_snapshot_money_field(Json& object, std::string_view key, ms::MoneyRescale f) {
  if (!object.is_object()) return invalid();
  auto it = object.find(std::string(key));
  if (it == object.end()) return invalid();
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    auto const u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid();
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    return invalid();
  }
  VZ_TRY_ASSIGN(scaled, ms::rescale_value(value, f));
  *it = scaled;
  return {};
}

Result<std::optional<ConsoleSessionInfo>> load_console_session_snapshot_at_scale(fs::path const& path,
                                                                                 std::uint8_t target_scale,
                                                                                 bool change_in_progress,
                                                                                 std::uint8_t source_scale) {
  using Out = Result<std::optional<ConsoleSessionInfo>>;
  auto bad = []() -> Out { return {in_error, std::string(SNAPSHOT_INVALID)}; };
  if (target_scale > 8 || (change_in_progress && source_scale > 8)) return bad();
  if (!is_regular(path)) return std::optional<ConsoleSessionInfo>{};

  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {in_error, "Read session file failed: " + path.string()};
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return {in_error, "Read session file failed: " + path.string()};
    text = std::move(ss).str();
  }
  std::string_view line(text);
  if (auto const nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (std::all_of(line.begin(), line.end(), [](unsigned char ch) { return std::isspace(ch) != 0; })) return bad();

  Json value = Json::parse(line.begin(), line.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return bad();

  bool had_scale = false;
  std::uint8_t stored = change_in_progress ? source_scale : target_scale;
  if (value.is_object()) {
    if (auto it = value.find("fraction_digits"); it != value.end()) {
      auto const s = stored_scale(*it);
      if (!s) return bad();
      if (*s != target_scale && !(change_in_progress && *s == source_scale)) return bad();
      stored = *s;
      had_scale = true;
    }
  }
  bool const rescaled = stored != target_scale;
  if (rescaled) {
    VZ_TRY_ASSIGN(f, ms::scale_factor(stored, target_scale));
    if (!value.is_object()) return bad();
    VZ_TRY(rescale_snapshot_money_field(value, "cost", f));
    if (auto it = value.find("equipment"); it != value.end() && !it->is_null()) {
      if (!it->is_array()) return bad();
      for (auto& item : *it) {
        if (!item.is_object()) return bad();
        VZ_TRY(rescale_snapshot_money_field(item, "price_minor", f));
        VZ_TRY(rescale_snapshot_money_field(item, "charged_minor", f));
      }
    }
  }
  if (!value.is_object()) return bad();
  value["fraction_digits"] = target_scale;
  auto record = veradazud_types::json_codec::from_json<ConsoleSessionInfo>(value);
  if (!record) return bad();
  if (!had_scale || rescaled) VZ_TRY(persist_snapshot_atomically(path, compact_line(value)));
  return std::optional<ConsoleSessionInfo>{std::move(record).value()};
}

Result<std::size_t> normalize_console_session_snapshots_in_directory(fs::path const& dir, std::uint8_t target_scale,
                                                                    bool change_in_progress,
                                                                    std::uint8_t source_scale) {
  std::error_code ec;
  if (!fs::exists(dir, ec) || ec) return std::size_t{0};
  std::vector<fs::path> files;
  fs::directory_iterator it(dir, ec);
  if (ec) return {in_error, "Read console snapshot directory failed: " + dir.string()};
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {in_error, ec.message()};
    auto const& p = it->path();
    if (p.extension() == ".jsonl") files.push_back(p);
  }
  if (ec) return {in_error, ec.message()};
  std::sort(files.begin(), files.end());
  for (auto const& p : files) {
    VZ_TRY(load_console_session_snapshot_at_scale(p, target_scale, change_in_progress, source_scale));
  }
  return files.size();
}

}  // namespace veradazud_server::models::console_device
