// The file link server: one request, one answer per connection.

#include "veradazud_server/models/server/link/file_link.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <openssl/evp.h>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/remote_management/remote_fs_upload.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/network/envelope.hpp"
#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
namespace wire = veradazud_types::network::wire;
namespace vzlog = veradazud_types::log;
using asio::ip::tcp;
using veradazud_types::in_error;

namespace {

constexpr std::string_view LOG = "veradazud_server::models::server::file_link";

template <class V>
struct Registry {
  std::mutex m;
  std::unordered_map<std::string, V> map;
};
Registry<PushSource>& push_sources() {
  static Registry<PushSource>& r = *new Registry<PushSource>;
  return r;
}
Registry<VoiceSource>& voice_sources() {
  static Registry<VoiceSource>& r = *new Registry<VoiceSource>;
  return r;
}

std::string peer_text(tcp::endpoint const& e) { return network::endpoint_text(e); }

// One socket operation raced against a timer: the loser is cancelled, so a
// late timer never touches a socket that is gone.
template <class Op>
asio::awaitable<std::optional<std::pair<boost::system::error_code, std::size_t>>> within(
    Op op, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(op) || std::move(wait);
  auto r = co_await std::move(race);
  if (r.index() == 1) co_return std::nullopt;
  auto [ec, n] = std::get<0>(r);
  co_return std::pair{ec, n};
}

asio::awaitable<Result<void>> write_all(tcp::socket& sock, std::span<std::uint8_t const> bytes,
                                        std::chrono::milliseconds limit, bool* timed_out) {
  auto op = asio::async_write(sock, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  auto raced = within(std::move(op), limit);
  auto r = co_await std::move(raced);
  if (!r) {
    if (timed_out) *timed_out = true;
    co_return Result<void>{in_error, "sendSilenceTimeout"};
  }
  if (r->first) co_return Result<void>{in_error, r->first.message()};
  co_return Result<void>{};
}

// The socket writable again (or its error) within `limit`; nothing when the
// time ran out.
asio::awaitable<std::optional<boost::system::error_code>> writable_within(tcp::socket& sock,
                                                                          std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto ready = sock.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  auto race = std::move(ready) || std::move(wait);
  auto r = co_await std::move(race);
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(std::get<0>(r));
}

// sendfile has no MSG_NOSIGNAL: a station that went away would raise SIGPIPE
// and end the program. The signal is held back in this thread for the call,
// and one the call raised is taken before it is let through again. That is
// done whatever the call returned: a call that sent some bytes before the
// station went away returns their count and still raises the signal.
std::pair<ssize_t, int> sendfile_quietly(int sock, int file, off_t& offset, std::size_t n) {
  sigset_t pipe_only, before;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
  auto const k = ::sendfile(sock, file, &offset, n);
  int const err = k < 0 ? errno : 0;
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    timespec const now{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return {k, err};
}

// How a chunk of the body went out.
enum class ChunkSent { Done, End, Unsupported };

// Up to `n` bytes of the open file from `offset` handed to the socket by the
// kernel, straight from the page cache; End when the file has no more bytes,
// Unsupported when the kernel cannot send this file so (nothing was sent).
asio::awaitable<Result<ChunkSent>> send_file_chunk(tcp::socket& sock, int file, off_t& offset, std::size_t n,
                                                   std::chrono::milliseconds limit, std::size_t& sent) {
  using R = Result<ChunkSent>;
  auto const deadline = std::chrono::steady_clock::now() + limit;
  sent = 0;
  while (sent < n) {
    auto const result = sendfile_quietly(sock.native_handle(), file, offset, n - sent);
    auto const k = result.first;
    int const err = result.second;
    if (k > 0) {
      sent += static_cast<std::size_t>(k);
      continue;
    }
    if (k == 0) co_return R{sent > 0 ? ChunkSent::Done : ChunkSent::End};
    if (err == EINTR) continue;
    if ((err == EINVAL || err == ENOSYS) && sent == 0) co_return R{ChunkSent::Unsupported};
    if (err != EAGAIN && err != EWOULDBLOCK) co_return R{in_error, std::error_code(err, std::generic_category()).message()};
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) co_return R{in_error, "sendSilenceTimeout"};
    auto ready = writable_within(sock, left);
    auto w = co_await std::move(ready);
    if (!w) co_return R{in_error, "sendSilenceTimeout"};
    if (*w) co_return R{in_error, w->message()};
  }
  co_return R{ChunkSent::Done};
}

std::vector<std::uint8_t> framed(std::vector<std::uint8_t> payload) {
  std::vector<std::uint8_t> out(4 + payload.size());
  auto const n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(payload.begin(), payload.end(), out.begin() + 4);
  return out;
}

asio::awaitable<Result<void>> send_error(tcp::socket& sock, std::string code) {
  cs::FileDownloadHeader h;
  h.error = std::move(code);
  auto frame = file_header_frame(h);
  auto w = write_all(sock, frame, std::chrono::hours(24), nullptr);
  auto r = co_await std::move(w);
  co_return r;
}

// The connection key as the station server reads the live settings.
asio::awaitable<std::string> connection_key(ServerHandle const& server) {
  std::function<ServerSettings()> settings;
  {
    auto g = co_await server->lock();
    settings = g->settings;
  }
  if (settings) co_return settings().network.connection_key;
  co_return veradazud_types::types::settings::global_settings()->lock()->network.connection_key;
}

asio::awaitable<bool> take_slot(std::shared_ptr<PermitPool> const& pool, FileLinkTimings const& t,
                                PermitPool::Permit& out) {
  auto const end = std::chrono::steady_clock::now() + t.slot_wait;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (auto p = pool->try_acquire()) {
      out = std::move(*p);
      co_return true;
    }
    if (std::chrono::steady_clock::now() >= end) co_return false;
    timer.expires_after(t.slot_poll);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
}

fs::path checksum_path(fs::path const& package) {
  auto p = package;
  auto const ext = package.extension().string();
  p.replace_extension((ext.empty() ? std::string("bin") : ext.substr(1)) + ".sha256");
  return p;
}

// The part of the id before its last ".", or empty.
std::string id_stem(std::string const& id) {
  auto const dot = id.rfind('.');
  return dot == std::string::npos ? std::string{} : id.substr(0, dot);
}

struct Source {
  fs::path path;
  CancelFlag cancel;
};

}  // namespace

void register_push_source(std::string const& id, PushSource source) {
  auto& r = push_sources();
  std::lock_guard lk(r.m);
  r.map[id] = std::move(source);
}

std::optional<PushSource> find_push_source(std::string const& id) {
  auto& r = push_sources();
  std::lock_guard lk(r.m);
  auto it = r.map.find(id);
  if (it == r.map.end()) return std::nullopt;
  return it->second;
}

bool cancel_push_source(std::string const& id) {
  auto& r = push_sources();
  std::lock_guard lk(r.m);
  auto it = r.map.find(id);
  if (it == r.map.end()) return false;
  if (it->second.cancel) it->second.cancel->store(true);
  return true;
}

void forget_push_source(std::string const& id) {
  auto& r = push_sources();
  std::lock_guard lk(r.m);
  r.map.erase(id);
}

void register_voice_source(std::string const& token, VoiceSource source) {
  auto& r = voice_sources();
  std::lock_guard lk(r.m);
  r.map[token] = std::move(source);
}

void forget_voice_source(std::string const& token) {
  auto& r = voice_sources();
  std::lock_guard lk(r.m);
  r.map.erase(token);
}

asio::awaitable<bool> voice_source_is_authorized(ServerHandle server, VoiceSource const& source,
                                                 asio::ip::address peer) {
  if (veradazud_types::time::now_secs() >= source.expires_at) co_return false;
  if (peer != source.ip) co_return false;
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(source.mac);
  }
  if (!rec) co_return false;
  auto c = co_await (*rec)->lock();
  if (!c->connection) co_return false;
  boost::system::error_code ec;
  auto const station_ip = asio::ip::make_address(c->ip, ec);
  if (ec || station_ip != peer) co_return false;
  std::string const session = c->session && c->session->session_id ? *c->session->session_id : std::string{};
  co_return session == source.target_session_id;
}

Result<std::string> update_package_checksum(fs::path const& package) {
  auto const sum_file = checksum_path(package);
  {
    std::ifstream in(sum_file, std::ios::binary);
    if (in) {
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.bad()) return Result<std::string>(boost::system::in_place_value, std::string(veradazud_types::text::trim(text)));
    }
  }
  std::ifstream in(package, std::ios::binary);
  if (!in) return {in_error, "update_bundle_read_failed: cannot open " + package.string()};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return {in_error, "update_bundle_read_failed: digest unavailable"};
  std::vector<char> buf(1048576);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto const n = in.gcount();
    if (n > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  if (in.bad()) return {in_error, "update_bundle_read_failed: read error"};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md.data(), &len);
  auto hex = veradazud_types::crypto::hex_lower(std::span<std::uint8_t const>(md.data(), len));
  std::ofstream(sum_file, std::ios::binary | std::ios::trunc) << hex;
  return Result<std::string>(boost::system::in_place_value, std::move(hex));
}

std::vector<std::uint8_t> file_header_frame(cs::FileDownloadHeader const& h) {
  return framed(*wire::encode_wire(h));
}

asio::awaitable<Result<void>> handle_file_client(tcp::socket sock, tcp::endpoint peer, ServerHandle server,
                                                 PermitPool::Permit admission, std::shared_ptr<PermitPool> transfers,
                                                 FileLinkTimings timings) {
  using R = Result<void>;
  // 1-3. The request frame, each part within its time.
  std::array<std::uint8_t, 4> len_bytes{};
  {
    auto op = asio::async_read(sock, asio::buffer(len_bytes), asio::as_tuple(asio::use_awaitable));
    auto raced = within(std::move(op), timings.request_read);
    auto r = co_await std::move(raced);
    if (!r || r->first || r->second != 4) co_return R{in_error, "failed to read request length"};
  }
  std::uint32_t const len = std::uint32_t{len_bytes[0]} | std::uint32_t{len_bytes[1]} << 8 |
                            std::uint32_t{len_bytes[2]} << 16 | std::uint32_t{len_bytes[3]} << 24;
  if (len > FILE_REQUEST_LIMIT) co_return R{in_error, "request too large: " + std::to_string(len)};
  std::vector<std::uint8_t> body(len);
  if (len > 0) {
    auto op = asio::async_read(sock, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    auto raced = within(std::move(op), timings.request_read);
    auto r = co_await std::move(raced);
    if (!r) co_return R{in_error, "request body read timeout"};
    if (r->first) co_return R{in_error, "request body read error: " + r->first.message()};
  }
  // 4.
  auto decoded = wire::decode_wire<cs::FileDownloadRequest>(body, wire::FILE_LINK_LIMIT);
  if (!decoded) co_return R{in_error, decoded.error().text()};
  auto request = std::move(decoded->value);
  // 5. The key as stored: blank never authorises anything.
  auto key_read = connection_key(server);
  auto const key = co_await std::move(key_read);
  if (veradazud_types::text::trim(key).empty() || !network::secret_eq(request.connection_key, key)) {
    auto answer = send_error(sock, "unauthorized");
    auto sent = co_await std::move(answer);
    (void)sent;
    co_return R{in_error, "unauthorized file request from " + peer_text(peer)};
  }
  // 6.
  admission.release();
  // 7. Profile layers are served by their own service, which this build
  // does not have: the station gets no answer.
  if (request.asset_type == "profileLayer")
    co_return R{in_error, "profile layer requests are not served by this server"};
  // 8.
  PermitPool::Permit slot;
  auto waiting = take_slot(transfers, timings, slot);
  bool const got_slot = co_await std::move(waiting);
  if (!got_slot) {
    auto answer = send_error(sock, "serverBusy");
    auto sent = co_await std::move(answer);
    (void)sent;
    co_return R{in_error, "file transfer queue timeout for " + peer_text(peer)};
  }
  // 9. A file fetched from a station's disk: the remote-management upload
  // claims its slot (only from that station's address) and owns the stream.
  if (request.asset_type == "remoteFsUpload") {
    auto upload = remote_management::remote_fs_recv::handle_remote_fs_upload(sock, peer, server, request.asset_id);
    co_return co_await std::move(upload);
  }
  // 10.
  auto const clean = sanitize_asset_id(request.asset_id);
  if (!clean) { auto answer = send_error(sock, ERR_INVALID_ASSET_ID); co_return co_await std::move(answer); }
  auto const& id = *clean;
  auto const& type = request.asset_type;
  // An update still being downloaded or checked is not served.
  if (type == "update" && id.starts_with(".tmp-")) {
    auto answer = send_error(sock, ERR_ASSET_NOT_FOUND);
    co_return co_await std::move(answer);
  }
  // 11.
  Source src;
  if (type == "menu" || type == "background" || type == "update") {
    auto p = type == "menu" ? menu_asset_path(id) : type == "background" ? background_asset_path(id) : update_asset_path(id);
    if (!p) { auto answer = send_error(sock, p.error()); co_return co_await std::move(answer); }
    src.path = *p;
  } else if (type == "push") {
    if (auto registered = find_push_source(id)) {
      src.path = registered->path;
      src.cancel = registered->cancel;
    } else {
      auto p = push_asset_path(id);
      if (!p) { auto answer = send_error(sock, p.error()); co_return co_await std::move(answer); }
      src.path = *p;
    }
  } else if (type == "voice") {
    std::optional<VoiceSource> voice;
    {
      auto& r = voice_sources();
      std::lock_guard lk(r.m);
      if (auto it = r.map.find(id); it != r.map.end()) voice = it->second;
    }
    bool allowed = false;
    if (voice) {
      auto check = voice_source_is_authorized(server, *voice, peer.address());
      allowed = co_await std::move(check);
    }
    if (!allowed) { auto answer = send_error(sock, ERR_ASSET_NOT_FOUND); co_return co_await std::move(answer); }
    src.path = voice->path;
    src.cancel = voice->cancel;
  } else {
    { auto answer = send_error(sock, "unknownAssetType"); co_return co_await std::move(answer); }
  }
  // 12. Only a regular file is served: a folder (the id ".") or anything
  // else is not found, never an answer of success with a broken body.
  std::error_code ec;
  if (!is_servable_asset(src.path)) { auto answer = send_error(sock, ERR_ASSET_NOT_FOUND); co_return co_await std::move(answer); }
  auto const size = fs::file_size(src.path, ec);
  if (ec) { auto answer = send_error(sock, ERR_ASSET_NOT_FOUND); co_return co_await std::move(answer); }
  if (size == 0) { auto answer = send_error(sock, "assetEmpty"); co_return co_await std::move(answer); }
  // 13.
  cs::FileDownloadHeader header;
  header.success = true;
  header.size = size;
  if (type == "update") {
    header.mime = detect_update_mime(id);
    auto sum = update_package_checksum(src.path);
    if (!sum) co_return R{in_error, sum.error()};
    header.sha256 = *sum;
  } else {
    header.mime = detect_background_mime(id);
    header.sha256 = id_stem(id);
  }
  // 14.
  auto frame = file_header_frame(header);
  auto header_write = write_all(sock, frame, timings.send_silence, nullptr);
  if (auto w = co_await std::move(header_write); !w) co_return w;
  // 15. The body in 4 MiB chunks, each given its own time.
  int const want = static_cast<int>(FILE_CHUNK_BYTES);
  (void)::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
  auto const stream_error = [&](std::string const& e) {
    return type == "voice" ? "voice asset stream error: " + e : "stream error for " + id + ": " + e;
  };
  // The kernel hands the file's pages to the socket without a copy through
  // this process; where it cannot, the chunks are read and written.
  std::uint64_t sent = 0;
  bool copy_through = false;
  {
    int const file = ::open(src.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) co_return R{in_error, stream_error("cannot open file")};
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{file};
    boost::system::error_code nb;
    sock.native_non_blocking(true, nb);
    if (nb) co_return R{in_error, stream_error(nb.message())};
    off_t offset = 0;
    for (;;) {
      if (src.cancel && src.cancel->load()) co_return R{in_error, stream_error("cancelled")};
      std::size_t n = 0;
      auto chunk = send_file_chunk(sock, file, offset, FILE_CHUNK_BYTES, timings.send_silence, n);
      auto c = co_await std::move(chunk);
      if (!c) co_return R{in_error, stream_error(c.error())};
      sent += n;
      if (*c == ChunkSent::End) break;
      if (*c == ChunkSent::Unsupported) {
        copy_through = true;
        break;
      }
    }
  }
  if (copy_through) {
    std::ifstream in(src.path, std::ios::binary);
    if (!in) co_return R{in_error, stream_error("cannot open file")};
    in.seekg(static_cast<std::streamoff>(sent));
    std::vector<std::uint8_t> buf(FILE_CHUNK_BYTES);
    for (;;) {
      if (src.cancel && src.cancel->load()) co_return R{in_error, stream_error("cancelled")};
      in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
      auto const n = static_cast<std::size_t>(in.gcount());
      if (in.bad()) co_return R{in_error, stream_error("read error")};
      if (n == 0) break;
      auto chunk = write_all(sock, std::span<std::uint8_t const>(buf.data(), n), timings.send_silence, nullptr);
      auto w = co_await std::move(chunk);
      if (!w) co_return R{in_error, stream_error(w.error())};
      sent += n;
    }
  }
  // 16.
  auto const line = id + " (" + std::to_string(sent) + " bytes) to " + peer_text(peer);
  if (type == "menu") {
    vzlog::debug(LOG, "[FILE] served menu asset " + line);
  } else if (type == "voice") {
    vzlog::debug(LOG, "served voice asset", {{"bytes", sent}, {"peer", peer_text(peer)}});
    forget_voice_source(id);
  } else {
    print_out("[FILE] served " + line);
    if (type == "push") forget_push_source(id);
  }
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_both, ignored);
  sock.close(ignored);
  co_return R{};
}

std::function<asio::awaitable<Result<void>>(tcp::socket, tcp::endpoint, ServerHandle, PermitPool::Permit,
                                            std::shared_ptr<PermitPool>)>
file_link_handler(FileLinkTimings timings) {
  return [timings](tcp::socket sock, tcp::endpoint peer, ServerHandle server, PermitPool::Permit admission,
                   std::shared_ptr<PermitPool> transfers) {
    return handle_file_client(std::move(sock), peer, std::move(server), std::move(admission), std::move(transfers),
                              timings);
  };
}

}  // namespace veradazud_server::models::server
