#include "veradazud_console_net/discovery.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "text.hpp"
#include "veradazud_console_net/udp_wait.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_console_net::discovery {

namespace asio = boost::asio;
using asio::ip::udp;
using error::ConsoleNetError;

namespace {

constexpr char LOG_TOPIC[] = "veradazud_console_net::discovery";
constexpr auto SWEEP_WINDOW = std::chrono::milliseconds(1500);
constexpr auto PROBE_WAIT = std::chrono::milliseconds(1200);
constexpr std::size_t RECEIVE_BUFFER = 2048;

using text::ascii_lower;
using text::lossy_utf8;
using text::trim;

std::string_view line_body(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

asio::awaitable<boost::system::result<std::vector<PsDiscoveredDevice>, ConsoleNetError>> sweep_here(
    asio::ip::address_v4 broadcast, std::int64_t discovered_at, std::uint16_t ps4_port, std::uint16_t ps5_port) {
  using R = boost::system::result<std::vector<PsDiscoveredDevice>, ConsoleNetError>;
  auto ex = co_await asio::this_coro::executor;
  std::string open_error;
  auto socket = udp_wait::bind_socket(ex, true, &open_error);
  if (!socket) co_return R(boost::system::in_place_error, error::io(open_error));
  for (bool const ps5 : {false, true}) {
    auto const text = build_request("SRCH", search_headers(ps5));
    boost::system::error_code ec;
    co_await socket->async_send_to(asio::buffer(text), udp::endpoint(broadcast, ps5 ? ps5_port : ps4_port),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec)
      veradazud_types::log::debug(LOG_TOPIC, "discovery probe send failed",
                                  {{"generation", ps5 ? "PS5" : "PS4"}, {"error", ec.message()}});
  }
  std::vector<PsDiscoveredDevice> found;
  auto const deadline = udp_wait::Clock::now() + SWEEP_WINDOW;
  std::array<std::uint8_t, RECEIVE_BUFFER> buffer{};
  while (udp_wait::Clock::now() < deadline) {
    std::string recv_error;
    auto got = co_await udp_wait::receive_until(*socket, buffer, deadline, &recv_error);
    if (!got) {
      if (recv_error.empty()) break;
      veradazud_types::log::debug(LOG_TOPIC, "discovery recv failed", {{"error", recv_error}});
      continue;
    }
    if (!got->from.address().is_v4()) continue;
    auto reply = parse_reply(std::span<std::uint8_t const>(buffer.data(), got->size));
    if (!reply) continue;
    auto device = reply_to_device(*reply, got->from.address().to_v4(), discovered_at);
    if (!device) continue;
    if (std::any_of(found.begin(), found.end(), [&](auto const& d) { return d.host_id == device->host_id; })) continue;
    found.push_back(std::move(*device));
  }
  co_return found;
}

asio::awaitable<boost::system::result<PsDiscoveredDevice, ConsoleNetError>> probe_here(std::string address,
                                                                                 bool prefer_ps5,
                                                                                 std::int64_t discovered_at,
                                                                                 Ports ports) {
  using R = boost::system::result<PsDiscoveredDevice, ConsoleNetError>;
  boost::system::error_code parse_ec;
  auto const target = asio::ip::make_address_v4(address, parse_ec);
  if (parse_ec) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::InvalidAddress, address});
  auto ex = co_await asio::this_coro::executor;
  std::string open_error;
  auto socket = udp_wait::bind_socket(ex, false, &open_error);
  if (!socket) co_return R(boost::system::in_place_error, error::io(open_error));
  std::array<std::uint8_t, RECEIVE_BUFFER> buffer{};
  for (bool const ps5 : {prefer_ps5, !prefer_ps5}) {
    auto const text = build_request("SRCH", search_headers(ps5));
    boost::system::error_code ec;
    co_await socket->async_send_to(asio::buffer(text), udp::endpoint(target, ps5 ? ports.ps5 : ports.ps4),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
    std::string recv_error;
    auto got = co_await udp_wait::receive_until(*socket, buffer, udp_wait::Clock::now() + PROBE_WAIT, &recv_error);
    if (!got) {
      if (!recv_error.empty()) co_return R(boost::system::in_place_error, error::io(recv_error));
      continue;
    }
    if (!got->from.address().is_v4()) continue;
    auto reply = parse_reply(std::span<std::uint8_t const>(buffer.data(), got->size));
    if (!reply) continue;
    if (auto device = reply_to_device(*reply, got->from.address().to_v4(), discovered_at)) co_return std::move(*device);
  }
  co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::NoReply, {}});
}

}  // namespace

HeaderList search_headers(bool ps5) {
  return {{"device-discovery-protocol-version", ps5 ? "00030010" : "00020020"}};
}

HeaderList remote_play_identity(std::string credential) {
  return {{"client-type", "vr"}, {"auth-type", "R"}, {"model", "m"}, {"app-type", "r"},
          {"user-credential", std::move(credential)}};
}

HeaderList command_headers(bool ps5, std::string credential) {
  auto headers = remote_play_identity(std::move(credential));
  for (auto& h : search_headers(ps5)) headers.push_back(std::move(h));
  return headers;
}

std::string build_request(std::string_view method, HeaderList const& headers) {
  std::string out(method);
  out += " * HTTP/1.1\n";
  for (auto const& [name, value] : headers) {
    out += name;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

boost::system::result<DdpReply, ConsoleNetError> parse_reply(std::span<std::uint8_t const> datagram) {
  auto const text = lossy_utf8(datagram);
  if (text.empty()) return error::malformed("empty datagram");
  std::string_view rest = text;
  auto const first_end = rest.find('\n');
  auto const status_line = trim(line_body(rest.substr(0, first_end)));
  rest = first_end == std::string_view::npos ? std::string_view{} : rest.substr(first_end + 1);
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < status_line.size();) {
    auto const b = status_line.find_first_not_of(" \t", i);
    if (b == std::string_view::npos) break;
    auto const e = status_line.find_first_of(" \t", b);
    tokens.push_back(status_line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b));
    i = e == std::string_view::npos ? status_line.size() : e;
  }
  if (tokens.empty()) return error::malformed("no status line");
  if (!tokens[0].starts_with("HTTP/")) return error::malformed("unexpected status line: " + std::string(status_line));
  if (tokens.size() < 2) return error::malformed("no status code");
  auto code_text = tokens[1];
  if (code_text.starts_with('+')) code_text.remove_prefix(1);
  std::uint16_t status = 0;
  auto const [end, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), status);
  if (ec != std::errc{} || end != code_text.data() + code_text.size() || code_text.empty())
    return error::malformed("bad status code: " + std::string(tokens[1]));
  DdpReply reply;
  reply.status = status;
  while (!rest.empty()) {
    auto const e = rest.find('\n');
    auto const line = trim(line_body(rest.substr(0, e)));
    rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 1);
    auto const colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    reply.headers[ascii_lower(trim(line.substr(0, colon)))] = std::string(trim(line.substr(colon + 1)));
  }
  return reply;
}

std::optional<PsDiscoveredDevice> reply_to_device(DdpReply const& reply, asio::ip::address_v4 source,
                                                  std::int64_t discovered_at) {
  if (reply.headers.empty()) return std::nullopt;
  auto const header = [&](char const* name) -> std::optional<std::string> {
    auto const it = reply.headers.find(name);
    if (it == reply.headers.end()) return std::nullopt;
    return it->second;
  };
  auto host_id = header("host-id");
  if (!host_id) return std::nullopt;
  PsDiscoveredDevice d;
  if (reply.status == 200)
    d.power_state = PowerState::Online;
  else if (reply.status == 620)
    d.power_state = PowerState::Standby;
  else
    return std::nullopt;
  d.host_id = std::move(*host_id);
  d.host_name = header("host-name").value_or("");
  auto const type = header("host-type");
  d.host_type =
      (type ? veradazud_types::types::general::ps_host_type_from_header(*type) : std::nullopt).value_or(PsHostType::Ps5);
  d.ip_address = source.to_string();
  d.system_version = header("system-version");
  d.running_app_name = header("running-app-name");
  d.running_app_title_id = header("running-app-titleid");
  d.discovered_at = discovered_at;
  return d;
}

asio::awaitable<boost::system::result<std::vector<PsDiscoveredDevice>, ConsoleNetError>> sweep(
    asio::ip::address_v4 broadcast, std::int64_t discovered_at, std::uint16_t ps4_port, std::uint16_t ps5_port) {
  // On a strand of its own: the receive deadline cancels the socket from a
  // timer handler.
  auto ex = co_await asio::this_coro::executor;
  auto task = sweep_here(broadcast, discovered_at, ps4_port, ps5_port);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<boost::system::result<PsDiscoveredDevice, ConsoleNetError>> probe(std::string address,
                                                                            bool prefer_ps5,
                                                                            std::int64_t discovered_at, Ports ports) {
  auto ex = co_await asio::this_coro::executor;
  auto task = probe_here(std::move(address), prefer_ps5, discovered_at, ports);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<boost::system::result<void, ConsoleNetError>> wake(asio::ip::address_v4 address,
                                                                   std::string credential, bool ps5, Ports ports) {
  using R = boost::system::result<void, ConsoleNetError>;
  auto const text = build_request("WAKEUP", command_headers(ps5, std::move(credential)));
  auto ex = co_await asio::this_coro::executor;
  std::string open_error;
  auto socket = udp_wait::bind_socket(ex, false, &open_error);
  if (!socket) co_return R(boost::system::in_place_error, error::io(open_error));
  boost::system::error_code ec;
  co_await socket->async_send_to(asio::buffer(text), udp::endpoint(address, ps5 ? ports.ps5 : ports.ps4),
                                 asio::redirect_error(asio::use_awaitable, ec));
  boost::system::error_code ignored;
  socket->close(ignored);
  if (ec) co_return R(boost::system::in_place_error, error::io(ec.message()));
  co_return R{};
}

asio::awaitable<void> reprobe(std::vector<ReprobeTarget> targets, ReprobeFn probe_one,
                              std::function<void(PsDiscoveredDevice)> found) {
  if (targets.empty()) co_return;
  // Workers and the waiter share one strand: the counters need no lock and
  // `found` is called from one place at a time.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  struct Shared {
    std::vector<ReprobeTarget> targets;
    ReprobeFn probe_one;
    std::function<void(PsDiscoveredDevice)> found;
    std::size_t next = 0;
    std::size_t running = 0;
    asio::steady_timer all_done;
    Shared(asio::any_io_executor ex) : all_done(ex, asio::steady_timer::time_point::max()) {}
  };
  auto shared = std::make_shared<Shared>(strand);
  shared->targets = std::move(targets);
  shared->probe_one = std::move(probe_one);
  shared->found = std::move(found);
  auto const workers = std::min(REPROBES_AT_ONCE, shared->targets.size());
  shared->running = workers;
  for (std::size_t w = 0; w < workers; ++w) {
    auto worker = [](std::shared_ptr<Shared> s) -> asio::awaitable<void> {
      while (s->next < s->targets.size()) {
        auto const& target = s->targets[s->next++];
        auto device = co_await s->probe_one(target);
        if (device) s->found(std::move(*device));
      }
      if (--s->running == 0) s->all_done.cancel();
    };
    asio::co_spawn(strand, worker(shared), asio::detached);
  }
  boost::system::error_code ec;
  co_await asio::co_spawn(
      strand,
      [](std::shared_ptr<Shared> s) -> asio::awaitable<void> {
        boost::system::error_code ec;
        if (s->running != 0) co_await s->all_done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }(shared),
      asio::redirect_error(asio::use_awaitable, ec));
}

ReprobeFn probe_for_reprobe(std::int64_t discovered_at, Ports ports) {
  return [discovered_at, ports](ReprobeTarget const& target) -> asio::awaitable<std::optional<PsDiscoveredDevice>> {
    std::string address = target.first;
    bool const prefer_ps5 = target.second != PsHostType::Ps4;
    auto r = co_await probe(std::move(address), prefer_ps5, discovered_at, ports);
    if (!r) co_return std::nullopt;
    co_return std::move(*r);
  };
}

}  // namespace veradazud_console_net::discovery
