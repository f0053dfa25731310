/*
 * Checks whether the server's TCP ports accept connections over loopback and over the first LAN
 * address, and builds a report with an overall status. run_check gathers the addresses and ports,
 * run_check_for turns them into probes, and all_at_once runs these together on one strand while
 * each probe makes a single timed connection attempt. The items keep a fixed order whatever order
 * the probes finish in, and worst_status reduces them to one result that report_json writes out.
 */
#include "veradazud_server/models/network_check.hpp"

#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/pairing/pairing.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_server::models::network_check {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto PROBE_LIMIT = std::chrono::seconds(2);

char const* status_text(CheckStatus s) {
  switch (s) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Warn: return "warn";
    case CheckStatus::Skipped: return "skipped";
  }
  // Reached only by a value outside the enumerators; it keeps the function from ending without a
  // result.
  return "skipped";
}

template <class T>
nlohmann::ordered_json or_null(std::optional<T> const& v) {
  // An empty optional is written as an explicit null, so the key is present in every item.
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

struct ConnectResult {
  bool connected = false;
  bool timed_out = false;
  std::string error;
};

// One TCP connection attempt with a 2-second limit, closed at once.
asio::awaitable<ConnectResult> try_connect(tcp::endpoint to) {
  auto ex = co_await asio::this_coro::executor;
  // Socket and flag are shared with the timer's handler, which can still run after this coroutine
  // has finished.
  auto socket = std::make_shared<tcp::socket>(ex);
  auto timed_out = std::make_shared<bool>(false);
  asio::steady_timer limit(ex, PROBE_LIMIT);
  limit.async_wait([socket, timed_out](boost::system::error_code ec) {
    // A cancelled wait also calls the handler, with an error; without this return a finished
    // attempt would be marked as timed out.
    if (ec) return;
    *timed_out = true;
    boost::system::error_code ignored;
    socket->close(ignored);
  });
  boost::system::error_code ec;
  co_await socket->async_connect(to, asio::redirect_error(asio::use_awaitable, ec));
  limit.cancel();
  ConnectResult r;
  // Looked at before the error code, because closing the socket on timeout makes the connect fail
  // too and its message would hide the real cause.
  if (*timed_out) {
    r.timed_out = true;
  } else if (ec) {
    r.error = ec.message();
  } else {
    r.connected = true;
  }
  boost::system::error_code ignored;
  socket->close(ignored);
  co_return r;
}

// Items start as Skipped, so a probe that gives up before connecting needs no further step to
// report that it did not run.
CheckItem item_for(std::string id, ProbedPort const& p) {
  return CheckItem{std::move(id), CheckStatus::Skipped, p.port, std::string("tcp"), std::nullopt};
}

// Runs every probe at once and gives their items in the given order.
asio::awaitable<std::vector<CheckItem>> all_at_once(std::vector<std::function<asio::awaitable<CheckItem>()>> probes) {
  auto ex = co_await asio::this_coro::executor;
  struct Shared {
    std::vector<CheckItem> items;
    std::size_t left;
    asio::steady_timer done;
  };
  // The timer never expires by itself; cancelling it is the signal that the last probe is done.
  auto shared = std::make_shared<Shared>(Shared{std::vector<CheckItem>(probes.size()), probes.size(),
                                                asio::steady_timer(ex, asio::steady_timer::time_point::max())});
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // Everything the coroutine needs is passed as a parameter, which its frame keeps; captures
    // would die with the lambda at the end of the loop pass.
    auto run_one = [](std::shared_ptr<Shared> s, std::size_t at,
                      std::function<asio::awaitable<CheckItem>()> probe) -> asio::awaitable<void> {
      s->items[at] = co_await probe();
      if (--s->left == 0) s->done.cancel();
    };
    asio::co_spawn(ex, run_one(shared, i, probes[i]), asio::detached);
  }
  // The counter decides, not the timer: a cancel that comes before the wait wakes nobody, and with
  // no probes at all the loop is skipped.
  while (shared->left > 0) {
    boost::system::error_code ec;
    co_await shared->done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::move(shared->items);
}

}  // namespace

// Fail beats Warn and Warn beats the rest. Pass, Warn and Skipped together give Warn, while
// Skipped items alone, or an empty list, give Pass.
CheckStatus worst_status(std::vector<CheckItem> const& items) {
  bool warn = false;
  for (auto const& i : items) {
    if (i.status == CheckStatus::Fail) return CheckStatus::Fail;
    if (i.status == CheckStatus::Warn) warn = true;
  }
  return warn ? CheckStatus::Warn : CheckStatus::Pass;
}

nlohmann::ordered_json report_json(NetworkCheckReport const& r) {
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (auto const& i : r.items) {
    nlohmann::ordered_json j;
    j["id"] = i.id;
    j["status"] = status_text(i.status);
    j["port"] = or_null(i.port);
    j["protocol"] = or_null(i.protocol);
    j["detail"] = or_null(i.detail);
    items.push_back(std::move(j));
  }
  nlohmann::ordered_json out;
  out["items"] = std::move(items);
  out["overall"] = status_text(r.overall);
  out["canAutoFix"] = false;
  out["platform"] = PLATFORM_NAME;
  out["lanAddresses"] = r.lan_addresses;
  return out;
}

nlohmann::ordered_json firewall_fix_result() {
  nlohmann::ordered_json j;
  j["launched"] = false;
  j["detail"] = "unsupported_platform";
  return j;
}

// The server's own ports should answer on loopback, so a refusal counts as a failure here just as
// a timeout does.
asio::awaitable<CheckItem> probe_loopback(ProbedPort p) {
  auto item = item_for("loopback." + p.name, p);
  auto const r = co_await try_connect({asio::ip::address_v4::loopback(), p.port});
  item.status = r.connected ? CheckStatus::Pass : CheckStatus::Fail;
  if (r.timed_out) item.detail = "timeout";
  else if (!r.connected) item.detail = r.error;
  co_return item;
}

// Grades more mildly than the loopback probe: a timeout fails, but a connection error such as a
// refusal only warns. An address that does not parse leaves the item Skipped.
asio::awaitable<CheckItem> probe_lan(std::string address, ProbedPort p) {
  auto item = item_for("lan." + p.name, p);
  boost::system::error_code ec;
  auto const a = asio::ip::make_address_v4(address, ec);
  if (ec) co_return item;
  auto const r = co_await try_connect({a, p.port});
  if (r.connected) {
    item.status = CheckStatus::Pass;
  } else if (r.timed_out) {
    item.status = CheckStatus::Fail;
    item.detail = "timeout";
  } else {
    item.status = CheckStatus::Warn;
    item.detail = r.error;
  }
  co_return item;
}

asio::awaitable<NetworkCheckReport> run_check_for(std::vector<std::string> lan_addresses,
                                                  std::vector<ProbedPort> ports) {
  NetworkCheckReport report;
  report.lan_addresses = lan_addresses;
  // Starts as Fail, so having no LAN address at all makes the overall result Fail even when every
  // port answers on loopback.
  CheckItem lan{"lanAddress", CheckStatus::Fail, std::nullopt, std::nullopt, std::nullopt};
  if (!lan_addresses.empty()) {
    lan.status = CheckStatus::Pass;
    std::string joined;
    for (auto const& a : lan_addresses) joined += (joined.empty() ? "" : ", ") + a;
    lan.detail = joined;
  }
  report.items.push_back(std::move(lan));
  std::vector<std::function<asio::awaitable<CheckItem>()>> probes;
  for (auto const& p : ports) probes.emplace_back([p] { return probe_loopback(p); });
  // Only the first LAN address is probed. Three ports give eight items with an address (one, three
  // loopback, three LAN, one firewall) and five without.
  if (!lan_addresses.empty())
    for (auto const& p : ports) probes.emplace_back([p, a = lan_addresses.front()] { return probe_lan(a, p); });
  // The probes share one counter and one timer: they run on a strand of
  // their own so that their completions, on any worker thread, never race.
  auto ex = co_await asio::this_coro::executor;
  auto gather = all_at_once(std::move(probes));
  auto probed = co_await asio::co_spawn(asio::make_strand(ex), std::move(gather), asio::use_awaitable);
  report.items.insert(report.items.end(), probed.begin(), probed.end());
  report.items.push_back(CheckItem{"firewallRule", CheckStatus::Skipped, std::nullopt, std::nullopt, std::nullopt});
  report.overall = worst_status(report.items);
  co_return report;
}

asio::awaitable<NetworkCheckReport> run_check() {
  // The address lookup blocks, so it runs on a single thread of its own that is never destroyed,
  // instead of holding up the caller's executor.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  auto job = [] { return pairing::lan_addresses(); };
  auto lan = co_await sync::run_blocking(pool.get_executor(), std::move(job));
  std::vector<ProbedPort> ports;
  {
    // The settings lock ends with this block and is not held while the probes run.
    auto const g = veradazud_types::types::settings::global_settings()->lock();
    ports = {{"tcpCommand", g->network.tcp_port},
             {"fileTransfer", g->network.file_port},
             {"remoteManagement", g->network.rm_port}};
  }
  co_return co_await run_check_for(std::move(lan), std::move(ports));
}

}  // namespace veradazud_server::models::network_check
