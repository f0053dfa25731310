#include "veradazud_console_net/tv_survey.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_console_net/udp_wait.hpp"

namespace veradazud_console_net::tv {

namespace asio = boost::asio;

namespace {

constexpr std::size_t GROUP = 4;

struct Group {
  std::vector<std::uint16_t> open;
  std::size_t left = 0;
  asio::steady_timer done;
};

asio::awaitable<void> try_port(std::shared_ptr<Group> g, asio::ip::tcp::endpoint to, std::chrono::milliseconds limit) {
  bool const open = co_await udp_wait::tcp_connects(to, limit);
  if (open) g->open.push_back(to.port());
  if (--g->left == 0) g->done.cancel();
}

// Every port at once, each attempt limited to `limit`; the ports that
// accepted, in the order they answered. Runs on the caller's strand.
asio::awaitable<std::vector<std::uint16_t>> open_ports(asio::ip::address address,
                                                       std::span<std::uint16_t const> ports,
                                                       std::chrono::milliseconds limit) {
  if (ports.empty()) co_return std::vector<std::uint16_t>{};
  auto ex = co_await asio::this_coro::executor;
  auto g = std::make_shared<Group>(Group{{}, ports.size(), asio::steady_timer(ex, asio::steady_timer::time_point::max())});
  for (auto const port : ports)
    asio::co_spawn(ex, try_port(g, asio::ip::tcp::endpoint(address, port), limit), asio::detached);
  while (g->left > 0) {
    boost::system::error_code ec;
    co_await g->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(g->open);
}

asio::awaitable<TvFingerprint> fingerprint_here(asio::ip::address address) {
  TvFingerprint out;
  for (std::size_t first = 0; first < SURVEY_TABLE.size(); first += GROUP) {
    auto const last = std::min(first + GROUP, SURVEY_TABLE.size());
    std::vector<std::uint16_t> group;
    for (auto i = first; i < last; ++i) group.push_back(SURVEY_TABLE[i].first);
    auto open = co_await open_ports(address, group, SURVEY_CONNECT_LIMIT);
    out.ports.insert(out.ports.end(), open.begin(), open.end());
  }
  std::sort(out.ports.begin(), out.ports.end());
  out.drivers = drivers_for(out.ports);
  co_return out;
}

asio::awaitable<bool> reachable_here(asio::ip::address address, std::vector<std::uint16_t> ports,
                                     std::chrono::milliseconds limit) {
  auto open = co_await open_ports(address, ports, limit);
  co_return !open.empty();
}

}  // namespace

std::string_view driver_label(TvDriver d) {
  switch (d) {
    case TvDriver::SamsungTizen: return "Samsung (ask the set for its model year)";
    case TvDriver::SamsungLegacy: return "Samsung (2013 and older)";
    case TvDriver::LgWebOs: return "LG webOS";
    case TvDriver::LgIpControl: return "LG IP control";
    case TvDriver::Roku: return "Roku";
    case TvDriver::AndroidTv: return "Android TV / Google TV";
    case TvDriver::Dial: return "DIAL app launch";
    case TvDriver::Philips: return "Philips";
    case TvDriver::Vizio: return "Vizio";
    case TvDriver::SonySimpleIp: return "Sony Simple IP";
  }
  return "";
}

std::vector<TvDriver> drivers_for(std::vector<std::uint16_t> const& ports) {
  std::vector<TvDriver> out;
  for (auto p : ports)
    for (auto const& [port, driver] : SURVEY_TABLE)
      if (port == p) out.push_back(driver);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

asio::awaitable<TvFingerprint> fingerprint(asio::ip::address address) {
  // One strand per survey: its group counter and timers are shared by the
  // connection attempts.
  auto ex = co_await asio::this_coro::executor;
  auto task = fingerprint_here(address);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

asio::awaitable<bool> reachable(std::string address, std::vector<std::uint16_t> ports,
                                std::chrono::milliseconds limit) {
  boost::system::error_code ec;
  auto const parsed = asio::ip::make_address(address, ec);
  if (ec) co_return false;
  auto ex = co_await asio::this_coro::executor;
  auto task = reachable_here(parsed, std::move(ports), limit);
  co_return co_await asio::co_spawn(asio::make_strand(ex), std::move(task), asio::use_awaitable);
}

}  // namespace veradazud_console_net::tv
