// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_management/mobile_direct.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "models/server/link/internal.hpp"
#include "veradazud_remote/capture_decode.hpp"
#include "veradazud_remote/lan_link.hpp"
#include "veradazud_server/models/remote_management/captures.hpp"
#include "veradazud_server/models/server/link/side_listeners.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::remote_management {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace ll = veradazud_remote::lan_link;
namespace vzlog = veradazud_types::log;
using asio::ip::tcp;
using server::ServerHandle;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "mobile_direct";
constexpr std::size_t CONNECTION_SLOTS = 8;
constexpr auto READ_LIMIT = std::chrono::seconds(5);

ll::TokenStore& token_store() {
  static auto* s = new ll::TokenStore();
  return *s;
}

asio::awaitable<void> write_text(tcp::socket& sock, std::string text) {
  auto op = asio::async_write(sock, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(op);
}

// The request head within the time limit: the text, "timeout", or an error.
asio::awaitable<std::variant<std::string, ll::HeadError>> read_request(tcp::socket& sock, bool& timed_out) {
  using namespace asio::experimental::awaitable_operators;
  std::vector<std::uint8_t> buf(ll::HEAD_LIMIT, 0);
  std::size_t held = 0;
  asio::steady_timer timer(co_await asio::this_coro::executor, READ_LIMIT);
  bool complete = false;
  while (held < buf.size()) {
    auto op = sock.async_read_some(asio::buffer(buf.data() + held, buf.size() - held), asio::as_tuple(asio::use_awaitable));
    auto wait = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    auto race = std::move(op) || std::move(wait);
    auto r = co_await std::move(race);
    if (r.index() == 1) {
      timed_out = true;
      co_return ll::HeadError{"timeout"};
    }
    auto [ec, n] = std::get<0>(r);
    if (ec == asio::error::eof || n == 0) break;
    if (ec) co_return ll::HeadError{ec.message()};
    held += n;
    if (ll::head_complete(std::span(buf.data(), held))) {
      complete = true;
      break;
    }
  }
  co_return ll::check_head(std::span(buf.data(), held), complete);
}

asio::awaitable<void> handle_connection(tcp::socket sock, tcp::endpoint peer, ServerHandle server,
                                        std::shared_ptr<ll::FailureThrottle> throttle) {
  auto const peer_text = veradazud_server::network::endpoint_text(peer);
  boost::system::error_code ec;
  auto addr = peer.address();
  if (!addr.is_v4() || !ll::is_lan_peer(addr.to_v4().to_uint())) {
    vzlog::warn(LOG, "mobile_direct: rejecting non-LAN peer " + peer_text);
    sock.close(ec);
    co_return;
  }
  auto const ip = addr.to_string();
  auto answer = [&](std::uint16_t status, std::string_view text) -> asio::awaitable<void> {
    auto w = write_text(sock, ll::error_response(status, text));
    co_await std::move(w);
  };
  if (throttle->is_throttled(ip, std::chrono::steady_clock::now())) {
    vzlog::warn(LOG, "mobile_direct: rate-limited IP " + ip + ", dropping connection");
    auto a = answer(403, "Forbidden");
    co_await std::move(a);
    sock.close(ec);
    co_return;
  }
  bool timed_out = false;
  auto reading = read_request(sock, timed_out);
  auto head = co_await std::move(reading);
  std::string_view reply_text;
  std::uint16_t reply_status = 0;
  std::optional<ll::Request> request;
  if (auto const* e = std::get_if<ll::HeadError>(&head)) {
    if (timed_out) {
      vzlog::warn(LOG, "mobile_direct: read timeout from " + peer_text);
      reply_status = 408;
      reply_text = "Request Timeout";
    } else {
      vzlog::warn(LOG, "mobile_direct: read error from " + peer_text + ": " + e->error);
      reply_status = 400;
      reply_text = "Bad Request";
    }
  } else {
    auto parsed = ll::parse_request(std::get<std::string>(head));
    if (auto const* refusal = std::get_if<ll::Refusal>(&parsed)) {
      if (!refusal->log.empty()) vzlog::warn(LOG, refusal->log.substr(0, refusal->log.size() - 2) + peer_text);
      auto a = answer(refusal->status, refusal->text);
      co_await std::move(a);
      sock.close(ec);
      co_return;
    }
    request = std::get<ll::Request>(std::move(parsed));
  }
  if (!request) {
    auto a = answer(reply_status, reply_text);
    co_await std::move(a);
    sock.close(ec);
    co_return;
  }
  auto refuse_token = [&](std::string const& line) -> asio::awaitable<void> {
    vzlog::warn(LOG, line);
    if (throttle->record_failure(ip, std::chrono::steady_clock::now()))
      vzlog::warn(LOG, "mobile_direct: IP " + ip + " reached failure threshold, now rate-limited");
    auto a = answer(403, "Forbidden");
    co_await std::move(a);
  };
  if (!ll::token_well_formed(request->token)) {
    std::string const line = "mobile_direct: malformed token from " + peer_text;
    auto r = refuse_token(line);
    co_await std::move(r);
    sock.close(ec);
    co_return;
  }
  if (!token_store().consume(request->token, request->target.scope_text(), ll::epoch_secs())) {
    std::string const line = "mobile_direct: token validation failed from " + peer_text + ": invalid_or_expired_token";
    auto r = refuse_token(line);
    co_await std::move(r);
    sock.close(ec);
    co_return;
  }
  throttle->clear(ip);
  Result<std::vector<std::uint8_t>> image{in_error, ""};
  if (request->target.mac) {
    auto mac = *request->target.mac;
    auto capture = capture_screenshot(server, mac);
    image = co_await std::move(capture);
    if (!image) vzlog::error(LOG, "mobile_direct: capture_screenshot(" + mac + ") failed: " + image.error());
  } else {
    auto capture = capture_self(request->target.scope);
    image = co_await std::move(capture);
    if (!image) vzlog::error(LOG, "mobile_direct: capture_self(" + request->target.scope + ") failed: " + image.error());
  }
  if (!image) {
    auto a = answer(503, "Service Unavailable");
    co_await std::move(a);
    sock.close(ec);
    co_return;
  }
  vzlog::info(LOG, "mobile_direct: serving " + std::to_string(image->size()) + "-byte JPEG for " +
                       request->target.log_label() + " to " + peer_text);
  auto head_w = write_text(sock, ll::image_response_head(image->size()));
  co_await std::move(head_w);
  auto body = asio::async_write(sock, asio::buffer(*image), asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(body);
  sock.close(ec);
}

asio::awaitable<void> run_listener(ServerHandle server) {
  auto ex = co_await asio::this_coro::executor;
  std::string const address = "0.0.0.0:" + std::to_string(ll::LAN_LINK_PORT);
  tcp::acceptor acc(ex);
  boost::system::error_code ec;
  int const waits[] = {1, 2, 4, 8};
  for (int attempt = 0;; ++attempt) {
    ec.clear();
    acc = tcp::acceptor(ex);
    tcp::endpoint ep(asio::ip::address_v4::any(), ll::LAN_LINK_PORT);
    acc.open(ep.protocol(), ec);
    if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acc.bind(ep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) break;
    if (attempt == 4) {
      vzlog::error(LOG, "mobile_direct: could not bind " + address + ": " + ec.message() +
                            " (direct screenshot disabled for this session)",
                   {{"owner_pid", ""}, {"owner_image", ""}});
      co_return;
    }
    asio::steady_timer t(ex, std::chrono::seconds(waits[attempt]));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  vzlog::debug(LOG, "mobile_direct: listening on " + address);
  auto slots = server::PermitPool::create(CONNECTION_SLOTS);
  auto throttle = std::make_shared<ll::FailureThrottle>();
  for (;;) {
    auto [aec, sock] = co_await acc.async_accept(asio::as_tuple(asio::use_awaitable));
    if (aec) {
      vzlog::warn(LOG, "mobile_direct: accept error: " + aec.message());
      continue;
    }
    boost::system::error_code pec;
    auto peer = sock.remote_endpoint(pec);
    auto permit = slots->try_acquire();
    if (!permit) {
      vzlog::warn(LOG, "mobile_direct: concurrency limit reached, dropping connection from " +
                           veradazud_server::network::endpoint_text(peer));
      sock.close(pec);
      continue;
    }
    auto task = [](tcp::socket s, tcp::endpoint p, ServerHandle g, std::shared_ptr<ll::FailureThrottle> t,
                   server::PermitPool::Permit held) -> asio::awaitable<void> {
      auto serve = handle_connection(std::move(s), p, std::move(g), std::move(t));
      co_await std::move(serve);
      held.release();
    };
    asio::co_spawn(ex, task(std::move(sock), peer, server, throttle, std::move(*permit)), asio::detached);
  }
}

std::atomic<bool> STARTED{false};

}  // namespace

void init_mobile_direct(ServerHandle server, asio::any_io_executor ex) {
  if (STARTED.exchange(true)) return;
  asio::co_spawn(ex, run_listener(std::move(server)), asio::detached);
}

std::pair<std::string, std::uint64_t> mint_token(std::string scope) {
  return token_store().mint(std::move(scope), ll::epoch_secs());
}

asio::awaitable<Result<std::vector<std::uint8_t>>> capture_screenshot(ServerHandle server, std::string mac) {
  using R = Result<std::vector<std::uint8_t>>;
  std::optional<ui_handle::UiHandle> own;
  {
    auto g = co_await server->lock();
    own = g->ui;
  }
  auto const* ui = server::detail::ui_target(own);
  if (!ui) co_return R{in_error, "app handle not found"};
  auto dir = ui->app_config_dir();
  if (!dir) co_return R{in_error, dir.error()};
  fs::path const screens = fs::path(*dir) / "screens";
  namespace cd = veradazud_remote::capture_decode;
  fs::path const candidates[] = {screens / cd::screenshot_file_name(mac, "jpg"), screens / cd::screenshot_file_name(mac, "png")};
  std::optional<fs::file_time_type> baseline;
  std::error_code ec;
  for (auto const& c : candidates) {
    auto t = fs::last_write_time(c, ec);
    if (!ec && (!baseline || t > *baseline)) baseline = t;
  }
  expect_capture_reply(mac, CaptureKind::Screenshot);
  server::Command cmd{server::client_server::command::GetScreenShot{false}};
  auto send = server::send_command(server, mac, std::move(cmd));
  auto sent = co_await std::move(send);
  if (!sent) co_return R{in_error, sent.error()};
  asio::steady_timer t(co_await asio::this_coro::executor);
  for (int attempt = 0; attempt < 50; ++attempt) {
    t.expires_after(std::chrono::milliseconds(200));
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    for (auto const& c : candidates) {
      auto when = fs::last_write_time(c, ec);
      if (ec || (baseline && when <= *baseline)) continue;
      std::ifstream in(c, std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (in.bad() || bytes.size() <= 64) continue;
      co_return bytes;
    }
  }
  co_return R{in_error, "screenshot_timeout"};
}

std::vector<std::string> discover_lan_ips() {
  // Connecting a datagram socket sends nothing; it only makes the system
  // pick the local address of its default route.
  int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(80);
  remote.sin_addr.s_addr = htonl(0x08080808);
  sockaddr_in chosen{};
  socklen_t len = sizeof chosen;
  bool const ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&chosen), &len) == 0;
  ::close(fd);
  if (!ok) return {};
  auto const v4 = ntohl(chosen.sin_addr.s_addr);
  if (!ll::is_lan_peer(v4)) return {};
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &chosen.sin_addr, text, sizeof text)) return {};
  return {text};
}

}  // namespace veradazud_server::models::remote_management
