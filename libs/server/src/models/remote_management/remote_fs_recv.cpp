// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"

#include <sys/statvfs.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "veradazud_remote/upload_limits.hpp"
#include "veradazud_server/models/remote_management/remote_fs_upload.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"

namespace veradazud_server::models::remote_management::remote_fs_recv {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ul = veradazud_remote::upload_limits;
namespace cs = veradazud_types::types::client_server;
namespace wire = veradazud_types::network::wire;
using asio::ip::tcp;
using server::ServerHandle;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr std::size_t READ_BUFFER = 4'194'304;
constexpr auto SIZE_READ_LIMIT = std::chrono::seconds(30);
constexpr auto READ_LIMIT = std::chrono::seconds(60);
constexpr std::uint32_t READY_READ_RUN = 16;
constexpr auto PROGRESS_EVERY = std::chrono::milliseconds(250);
constexpr auto PENDING_CANCEL_MEMORY = std::chrono::seconds(30);

struct UploadSlot {
  fs::path path;
  std::string mac;
  std::shared_ptr<std::atomic<bool>> cancel_flag;
  std::uint64_t expected_size = 0;
  bool started = false;
};

sync::AsyncMutex<std::unordered_map<std::string, UploadSlot>>& slots() {
  static auto* m = new sync::AsyncMutex<std::unordered_map<std::string, UploadSlot>>();
  return *m;
}
sync::AsyncMutex<std::unordered_set<std::string>>& pending_cancel() {
  static auto* m = new sync::AsyncMutex<std::unordered_set<std::string>>();
  return *m;
}
std::mutex& observers_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, Observer>& observers() {
  static std::unordered_map<std::string, Observer> o;
  return o;
}

std::string chunk_payload(std::string const& id, fs::path const& path, std::uint64_t received, std::uint64_t total,
                          bool is_last, std::string const& error, bool overwrote) {
  nlohmann::ordered_json j;
  j["error"] = error;
  j["id"] = id;
  j["is_last"] = is_last;
  j["overwrote_existing"] = overwrote;
  j["path"] = path.string();
  j["received"] = received;
  j["total_size"] = total;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

bool has_room_for(fs::path const& path, std::uint64_t needed) {
  auto folder = path.has_parent_path() && !path.parent_path().empty() ? path.parent_path() : path;
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return true;
  return ul::room_for(static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize, needed);
}

namespace {

std::vector<std::uint8_t> reply_frame(bool success, std::string error) {
  cs::FileDownloadHeader h;
  h.success = success;
  h.error = std::move(error);
  auto body = *wire::encode_wire(h);
  std::vector<std::uint8_t> out;
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

asio::awaitable<Result<void>> write_reply(tcp::socket& sock, bool success, std::string error) {
  auto frame = reply_frame(success, std::move(error));
  auto op = asio::async_write(sock, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  auto [ec, n] = co_await std::move(op);
  if (ec) co_return Result<void>{in_error, ec.message()};
  co_return Result<void>{};
}

// One read raced against its time limit: bytes read, or the error code
// ("incompleteTransfer" for a time-out or the end of the stream).
template <class Buffer>
asio::awaitable<Result<std::size_t>> read_within(tcp::socket& sock, Buffer buf, std::chrono::seconds limit,
                                                 bool exact) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  std::variant<std::tuple<boost::system::error_code, std::size_t>, std::tuple<boost::system::error_code>> r;
  if (exact) {
    auto op = asio::async_read(sock, buf, asio::as_tuple(asio::use_awaitable));
    auto race = std::move(op) || std::move(wait);
    r = co_await std::move(race);
  } else {
    auto op = sock.async_read_some(buf, asio::as_tuple(asio::use_awaitable));
    auto race = std::move(op) || std::move(wait);
    r = co_await std::move(race);
  }
  if (r.index() == 1) co_return Result<std::size_t>{in_error, "incompleteTransfer"};
  auto [ec, n] = std::get<0>(r);
  if (ec == asio::error::eof) co_return Result<std::size_t>{in_error, "incompleteTransfer"};
  if (ec) co_return Result<std::size_t>{in_error, ec.message()};
  if (n == 0) co_return Result<std::size_t>{in_error, "incompleteTransfer"};
  co_return n;
}

// A read of the bytes the socket holds now; nothing when it holds none (or
// after READY_READ_RUN such reads in a row: the caller then waits).
std::optional<Result<std::size_t>> ready_read(tcp::socket& sock, asio::mutable_buffer buf, std::uint32_t& run) {
  if (run >= READY_READ_RUN) {
    run = 0;
    return std::nullopt;
  }
  boost::system::error_code ec;
  if (!sock.non_blocking()) sock.non_blocking(true, ec);
  if (ec) return std::nullopt;
  auto const n = sock.read_some(buf, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    run = 0;
    return std::nullopt;
  }
  ++run;
  if (ec == asio::error::eof) return Result<std::size_t>{in_error, "incompleteTransfer"};
  if (ec) return Result<std::size_t>{in_error, ec.message()};
  if (n == 0) return Result<std::size_t>{in_error, "incompleteTransfer"};
  return Result<std::size_t>{n};
}

asio::awaitable<void> watchdog(ServerHandle server, std::string id, std::chrono::milliseconds after) {
  asio::steady_timer t(co_await asio::this_coro::executor, after);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  std::optional<UploadSlot> gone;
  {
    auto g = co_await slots().lock();
    if (auto it = g->find(id); it != g->end() && !it->second.started) {
      gone = it->second;
      g->erase(it);
    }
  }
  if (gone) {
    auto e = emit(server, gone->mac, id, gone->path, 0, gone->expected_size, true, "clientNeverConnected");
    co_await std::move(e);
  }
}

asio::awaitable<void> forget_pending_cancel(std::string id) {
  asio::steady_timer t(co_await asio::this_coro::executor, PENDING_CANCEL_MEMORY);
  co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  auto g = co_await pending_cancel().lock();
  g->erase(id);
}

// Whether the connection comes from the address of the slot's station.
asio::awaitable<bool> from_slot_station(ServerHandle server, std::string mac, asio::ip::address peer) {
  std::optional<server::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return false;
  auto c = co_await (*rec)->lock();
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(c->ip, ec);
  co_return !ec && c->connection && ip == peer;
}

}  // namespace

asio::awaitable<void> emit(ServerHandle server, std::string mac, std::string id, fs::path path, std::uint64_t received,
                           std::uint64_t total, bool is_last, std::string_view error_text, bool overwrote) {
  std::string const error(error_text);
  {
    std::lock_guard lk(observers_mutex());
    if (auto it = observers().find(id); it != observers().end()) {
      it->second(ChunkNotice{error, received, total, is_last});
      co_return;
    }
  }
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await server->lock();
    ui = g->ui;
  }
  server::UIData d{mac, server::UICommand::RemoteFsChunk, std::nullopt, mac,
                   "remoteFsChunk:" + chunk_payload(id, path, received, total, is_last, error, overwrote)};
  server::callback(ui, std::move(d));
}

asio::awaitable<void> register_upload(ServerHandle server, std::string id, std::string mac, fs::path destination,
                                      std::uint64_t expected, std::chrono::milliseconds watchdog_after) {
  bool cancelled = false;
  {
    auto g = co_await pending_cancel().lock();
    cancelled = g->erase(id) > 0;
  }
  if (cancelled) {
    auto e = emit(server, mac, id, destination, 0, expected, true, "cancelled");
    co_await std::move(e);
    co_return;
  }
  {
    auto g = co_await slots().lock();
    (*g)[id] = UploadSlot{destination, mac, std::make_shared<std::atomic<bool>>(false), expected, false};
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, watchdog(server, id, watchdog_after), asio::detached);
}

asio::awaitable<void> cancel_upload(ServerHandle server, std::string id) {
  std::optional<UploadSlot> unclaimed;
  bool found = false;
  {
    auto g = co_await slots().lock();
    if (auto it = g->find(id); it != g->end()) {
      found = true;
      it->second.cancel_flag->store(true);
      if (!it->second.started) {
        unclaimed = it->second;
        g->erase(it);
      }
    }
  }
  if (unclaimed) {
    auto e = emit(server, unclaimed->mac, id, unclaimed->path, 0, unclaimed->expected_size, true, "cancelled");
    co_await std::move(e);
    co_return;
  }
  if (found) co_return;
  {
    auto g = co_await pending_cancel().lock();
    g->insert(id);
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, forget_pending_cancel(id), asio::detached);
}

asio::awaitable<void> finish_upload(std::string id) {
  auto g = co_await slots().lock();
  g->erase(id);
}

asio::awaitable<std::optional<std::string>> slot_station(std::string id) {
  auto g = co_await slots().lock();
  if (auto it = g->find(id); it != g->end()) co_return it->second.mac;
  co_return std::nullopt;
}

void observe(std::string const& id, Observer o) {
  std::lock_guard lk(observers_mutex());
  observers()[id] = std::move(o);
}
void unobserve(std::string const& id) {
  std::lock_guard lk(observers_mutex());
  observers().erase(id);
}

asio::awaitable<bool> station_read_failed(ServerHandle server, std::string mac, std::string id, std::string path,
                                          std::uint64_t total, std::string error) {
  auto station = slot_station(id);
  auto owner = co_await std::move(station);
  // Only the station the slot names may end its transfer.
  if (!owner || *owner != mac) co_return false;
  auto fin = finish_upload(id);
  co_await std::move(fin);
  std::string const text = error.empty() ? std::string("incompleteTransfer") : error;
  auto e = emit(server, mac, id, path, 0, total, true, text);
  co_await std::move(e);
  co_return true;
}

asio::awaitable<Result<void>> handle_remote_fs_upload(tcp::socket& sock, tcp::endpoint peer, ServerHandle server,
                                                     std::string id) {
  // 1-2. Claim the slot, only from its station's address.
  std::optional<UploadSlot> slot;
  {
    auto g = co_await slots().lock();
    if (auto it = g->find(id); it != g->end() && !it->second.started) slot = it->second;
  }
  if (slot) {
    auto const from = peer.address();
    auto check = from_slot_station(server, slot->mac, from);
    if (!co_await std::move(check)) slot.reset();
  }
  if (slot) {
    auto g = co_await slots().lock();
    auto it = g->find(id);
    if (it == g->end() || it->second.started) {
      slot.reset();
    } else {
      it->second.started = true;
    }
  }
  if (!slot) {
    auto w = write_reply(sock, false, "unknownTransfer");
    (void)co_await std::move(w);
    boost::system::error_code ec;
    sock.close(ec);
    co_return Result<void>{};
  }
  auto const& path = slot->path;
  auto const& mac = slot->mac;
  auto done = [&](std::uint64_t received, std::uint64_t total, std::string_view error) -> asio::awaitable<void> {
    auto fin = finish_upload(id);
    co_await std::move(fin);
    auto e = emit(server, mac, id, path, received, total, true, error);
    co_await std::move(e);
  };
  // 3-4.
  boost::system::error_code ec;
  sock.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(READ_BUFFER)), ec);
  auto accepted = write_reply(sock, true, "");
  auto wrote = co_await std::move(accepted);
  if (!wrote) {
    auto fin = finish_upload(id);
    co_await std::move(fin);
    sock.close(ec);
    co_return wrote;
  }
  // 5.
  std::array<std::uint8_t, 8> size_bytes{};
  auto size_read = read_within(sock, asio::buffer(size_bytes), SIZE_READ_LIMIT, true);
  auto got_size = co_await std::move(size_read);
  if (!got_size) {
    auto d = done(0, 0, "incompleteTransfer");
    co_await std::move(d);
    co_return Result<void>{};
  }
  std::uint64_t declared = 0;
  for (int i = 7; i >= 0; --i) declared = (declared << 8) | size_bytes[i];
  // 6-7.
  if (declared > ul::declared_size_limit(slot->expected_size)) {
    auto d = done(0, slot->expected_size, "sizeMismatch");
    co_await std::move(d);
    co_return Result<void>{};
  }
  auto const max = ul::upload_max_bytes();
  if (declared > max) {
    auto d = done(0, max, "uploadTooLarge");
    co_await std::move(d);
    co_return Result<void>{};
  }
  // 8-9.
  std::error_code fec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), fec);
  if (fec) {
    auto const text = fec.message();
    auto d = done(0, declared, text);
    co_await std::move(d);
    co_return Result<void>{};
  }
  if (!has_room_for(path, declared)) {
    auto d = done(0, declared, "diskFull");
    co_await std::move(d);
    co_return Result<void>{};
  }
  auto const part = ul::part_file_path(path, id);
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) {
    auto const text = "cannot create " + part.string();
    auto d = done(0, declared, text);
    co_await std::move(d);
    co_return Result<void>{};
  }
  // 10.
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto ex = co_await asio::this_coro::executor;
  auto progress = [](ServerHandle s, std::string m, std::string i, fs::path p, std::uint64_t total,
                     std::shared_ptr<std::atomic<std::uint64_t>> n,
                     std::shared_ptr<std::atomic<bool>> live) -> asio::awaitable<void> {
    std::optional<std::uint64_t> last;
    asio::steady_timer t(co_await asio::this_coro::executor);
    for (;;) {
      t.expires_after(PROGRESS_EVERY);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      if (!live->load()) co_return;
      auto now = n->load();
      if (last && *last == now) continue;
      last = now;
      auto e = emit(s, m, i, p, now, total, false, "");
      co_await std::move(e);
    }
  };
  {
    auto e = emit(server, mac, id, path, 0, declared, false, "");
    co_await std::move(e);
  }
  asio::co_spawn(ex, progress(server, mac, id, path, declared, counter, alive), asio::detached);
  std::vector<std::uint8_t> buf(READ_BUFFER);
  std::uint32_t sync_reads = 0;
  std::uint64_t received = 0, last_check = 0;
  std::string error;
  for (;;) {
    if (received >= declared) break;
    if (slot->cancel_flag->load()) {
      error = "cancelled";
      break;
    }
    // Bytes already waiting are read at once, without a wait and its
    // time limit; after a run of such reads the next one waits, so that
    // other work of this thread gets its turn.
    Result<std::size_t> n{in_error, ""};
    if (auto ready = ready_read(sock, asio::buffer(buf), sync_reads); ready) {
      n = std::move(*ready);
    } else {
      auto rd = read_within(sock, asio::buffer(buf), READ_LIMIT, false);
      n = co_await std::move(rd);
    }
    if (!n) {
      error = n.error();
      break;
    }
    if (auto bad = ul::check_read(received, *n, declared, max)) {
      error = *bad;
      break;
    }
    out.write(reinterpret_cast<char const*>(buf.data()), static_cast<std::streamsize>(*n));
    if (!out) {
      error = "write failed: " + part.string();
      break;
    }
    received += *n;
    counter->store(received);
    if (received - last_check >= ul::SPACE_RECHECK_EVERY) {
      last_check = received;
      if (!has_room_for(path, declared > received ? declared - received : 0)) {
        error = "diskFull";
        break;
      }
    }
  }
  // 11-14.
  alive->store(false);
  out.flush();
  if (!out && error.empty()) error = "flush failed: " + part.string();
  out.close();
  sock.close(ec);
  auto fin = finish_upload(id);
  co_await std::move(fin);
  if (!error.empty()) {
    fs::remove(part, fec);
    auto e = emit(server, mac, id, path, received, declared, true, error);
    co_await std::move(e);
    co_return Result<void>{};
  }
  bool const existed = fs::exists(path, fec);
  fs::rename(part, path, fec);
  if (fec) {
    std::error_code ignore;
    fs::remove(part, ignore);
    auto const text = fec.message();
    auto e = emit(server, mac, id, path, received, declared, true, text);
    co_await std::move(e);
    co_return Result<void>{};
  }
  auto e = emit(server, mac, id, path, received, declared, true, "", existed);
  co_await std::move(e);
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::remote_management::remote_fs_recv
