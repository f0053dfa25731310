#include "veradazud_server/models/discovery/discovery.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/discovery/mdns_responder.hpp"
#include "veradazud_server/models/pairing/pairing.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/udp_beacon.hpp"
#include "veradazud_types/uuid.hpp"
#include "veradazud_types/close_on_exec.hpp"

#ifndef VZ_SERVER_VERSION
#define VZ_SERVER_VERSION "0.0.0"
#endif

namespace veradazud_server::models::discovery {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::udp;

std::atomic<std::uint64_t> MDNS_GENERATION{0};

namespace {

constexpr char LOG[] = "veradazud_server::models::server";
constexpr char SERVER_VERSION[] = VZ_SERVER_VERSION;

// The announcement's slots (kept beside the server object, under their own
// lock, taken briefly and never across a wait).
struct Slots {
  std::mutex m;
  std::shared_ptr<MdnsResponder> responder;
  std::unique_ptr<MdnsRegistration> registration;
  std::shared_ptr<std::atomic<bool>> recovery_aborted;
  std::shared_ptr<std::atomic<bool>> beacon_aborted;
};

Slots& slots() {
  static Slots& s = *new Slots();
  return s;
}

bool blank(std::string const& s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

std::string trim(std::string const& s) {
  auto const b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

asio::awaitable<std::shared_ptr<veradazud_db::DbConn>> database_of(server::ServerHandle const& server) {
  auto g = co_await server->lock();
  if (!g->app_state) co_return nullptr;
  co_return g->app_state->db;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> recovery_task(server::ServerHandle server, std::string cafe_name, std::uint16_t port,
                                    std::uint64_t generation, std::shared_ptr<std::atomic<bool>> aborted) {
  auto pause = discovery_timings().recovery_first;
  for (;;) {
    co_await sleep_for(pause);
    if (aborted->load() || MDNS_GENERATION.load() != generation) co_return;
    co_await advertise_mdns_once(server, cafe_name, port, generation);
    {
      std::lock_guard lk(slots().m);
      if (slots().responder) {
        vzlog::info(LOG, "mDNS responder recovered; auto-discovery is back on", {{"port", port}});
        co_return;
      }
    }
    pause = std::min(pause * 2, discovery_timings().recovery_max);
  }
}

asio::awaitable<void> discovery_task(server::ServerHandle server, std::string cafe_name, std::uint16_t port,
                                     std::uint64_t generation) {
  co_await ensure_mdns_advertised(server, cafe_name, port, generation);
  if (MDNS_GENERATION.load() != generation) {
    vzlog::debug(LOG, "mDNS: generation " + std::to_string(generation) + " superseded, skipping online beacon");
    co_return;
  }
  co_await ensure_online_beacon(server, port);
}

}  // namespace

DiscoveryTimings& discovery_timings() {
  static DiscoveryTimings& t = *new DiscoveryTimings();
  return t;
}

std::string instance_name(std::string const& cafe_name) {
  auto t = trim(cafe_name);
  return t.empty() ? DEFAULT_INSTANCE_NAME : t;
}

std::vector<std::string> txt_entries(std::string const& instance, std::optional<std::string> const& cafe_id) {
  std::vector<std::string> out{std::string("version=") + SERVER_VERSION, "name=" + instance};
  if (cafe_id) out.push_back("cafe_id=" + *cafe_id);
  return out;
}

void start_discovery(server::ServerHandle server, asio::any_io_executor ex, std::string cafe_name,
                     std::uint16_t port) {
  auto const generation = MDNS_GENERATION.fetch_add(1) + 1;
  asio::co_spawn(ex, discovery_task(std::move(server), std::move(cafe_name), port, generation), asio::detached);
}

asio::awaitable<void> advertise_mdns_once(server::ServerHandle server, std::string cafe_name, std::uint16_t port,
                                          std::uint64_t generation) {
  if (port == 0) co_return;
  bool have_responder = false;
  {
    std::lock_guard lk(slots().m);
    have_responder = slots().responder && !slots().responder->dead();
  }
  auto db = co_await database_of(server);
  std::shared_ptr<MdnsResponder> built;
  if (!have_responder) {
    auto addrs = pairing::advertisable_lan_ips();
    if (addrs.empty())
      vzlog::warn(LOG, "mDNS: no LAN address passed the advertise filter; falling back to advertising every interface");
    auto r = MdnsResponder::create(co_await asio::this_coro::executor, std::move(addrs));
    if (!r) {
      vzlog::warn(LOG, "mDNS responder failed to start; retrying on a backoff", {{"error", r.error()}});
    } else {
      built = std::move(r).value();
      asio::co_spawn(co_await asio::this_coro::executor, built->run(), asio::detached);
    }
  }
  auto const instance = instance_name(cafe_name);
  std::optional<std::string> cafe_id;
  if (db) {
    auto conn = db->get_conn();
    auto stored = veradazud_db::app_settings::get(*conn, CAFE_ID_KEY);
    if (stored && *stored && !blank(**stored)) {
      cafe_id = **stored;
    } else {
      cafe_id = veradazud_types::new_uuid_v4();
      if (auto w = veradazud_db::app_settings::set(*conn, CAFE_ID_KEY, *cafe_id); !w)
        vzlog::warn(LOG, "mDNS: failed to persist cafe identity id", {{"error", w.error().message}});
    }
  }
  auto txt = txt_entries(instance, cafe_id);

  std::unique_ptr<MdnsRegistration> old;
  std::lock_guard lk(slots().m);
  if (MDNS_GENERATION.load() != generation) {
    vzlog::debug(LOG, "mDNS: generation " + std::to_string(generation) + " superseded before register, discarding",
                 {{"port", port}});
    if (built) built->close();
    co_return;
  }
  if (built) {
    if (slots().responder) slots().responder->close();
    slots().responder = built;
  }
  old = std::move(slots().registration);
  if (!slots().responder) co_return;
  std::lock_guard rlk(slots().responder->mutex);
  old.reset();
  auto reg = slots().responder->register_service({SERVICE_TYPE, instance, port, std::move(txt)});
  if (!reg) {
    vzlog::warn(LOG,
                "mDNS responder died; discarding it so the next bind builds a new one. Auto-discovery is off until "
                "then, pairing and manual addresses are not.");
    slots().responder->close();
    slots().responder.reset();
    co_return;
  }
  slots().registration = std::move(reg).value();
  vzlog::debug(LOG, "mDNS advertising _veradazud._tcp", {{"port", port}, {"name", instance}});
}

asio::awaitable<void> ensure_mdns_advertised(server::ServerHandle server, std::string cafe_name, std::uint16_t port,
                                             std::uint64_t generation) {
  if (MDNS_GENERATION.load() != generation) co_return;
  {
    std::lock_guard lk(slots().m);
    if (slots().recovery_aborted) slots().recovery_aborted->store(true);
    slots().recovery_aborted.reset();
  }
  co_await advertise_mdns_once(server, cafe_name, port, generation);
  if (port == 0 || MDNS_GENERATION.load() != generation) co_return;
  {
    std::lock_guard lk(slots().m);
    if (slots().responder) co_return;
  }
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(slots().m);
    if (MDNS_GENERATION.load() != generation) co_return;
    slots().recovery_aborted = aborted;
  }
  asio::co_spawn(co_await asio::this_coro::executor, recovery_task(server, cafe_name, port, generation, aborted),
                 asio::detached);
}

asio::awaitable<void> ensure_online_beacon(server::ServerHandle server, std::uint16_t port) {
  if (port == 0) co_return;
  auto db = co_await database_of(server);
  if (!db) co_return;
  std::string cafe_id;
  {
    auto conn = db->get_conn();
    auto stored = veradazud_db::app_settings::get(*conn, CAFE_ID_KEY);
    if (!stored || !*stored || blank(**stored)) co_return;
    cafe_id = **stored;
  }
  std::string key;
  {
    auto g = co_await server->lock();
    if (g->settings) key = g->settings().network.connection_key;
  }
  if (blank(key)) {
    vzlog::debug(LOG, "beacon: connection_key empty, skipping online beacon broadcast");
    co_return;
  }
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lk(slots().m);
    if (slots().beacon_aborted) slots().beacon_aborted->store(true);
    slots().beacon_aborted = aborted;
  }
  asio::co_spawn(co_await asio::this_coro::executor,
                 run_beacon_broadcast_loop(std::move(cafe_id), std::move(key), port, aborted), asio::detached);
}

asio::awaitable<void> run_beacon_broadcast_loop(std::string cafe_id, std::string key, std::uint16_t port,
                                                std::shared_ptr<std::atomic<bool>> aborted) {
  namespace dc_bytes = veradazud_types::network::udp_beacon;
  auto const datagram = dc_bytes::encode_beacon(
      {reinterpret_cast<std::uint8_t const*>(cafe_id.data()), cafe_id.size()}, port,
      {reinterpret_cast<std::uint8_t const*>(key.data()), key.size()});
  if (!datagram) {
    vzlog::warn(LOG, "beacon: cafe_id too long to encode, online beacon disabled");
    co_return;
  }
  udp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  veradazud_types::open_close_on_exec(socket, udp::v4(), ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket.set_option(asio::socket_base::broadcast(true), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) {
    vzlog::warn(LOG, "beacon: failed to open broadcast socket, online beacon disabled for this session",
                {{"error", ec.message()}});
    co_return;
  }
  for (int pass = 0; pass < BEACON_PASSES && !aborted->load(); ++pass) {
    for (auto const& target : beacon_targets()) {
      auto const dest = target.address().to_string() + ":" + std::to_string(target.port());
      auto const n = co_await socket.async_send_to(asio::buffer(*datagram), target,
                                                   asio::redirect_error(asio::use_awaitable, ec));
      if (ec)
        vzlog::warn(LOG, "beacon: send failed", {{"phase", "online"}, {"dest", dest}, {"error", ec.message()}});
      else
        vzlog::info(LOG, "beacon sent to " + dest + " (" + std::to_string(n) + " bytes)", {{"phase", "online"}});
    }
    co_await sleep_for(discovery_timings().beacon_pass_pause);
  }
  vzlog::debug(LOG, "beacon: online announce sent, beacon task done");
}

std::vector<asio::ip::address_v4> beacon_broadcast_targets_of(std::vector<net_interfaces::NetInterface> const& list) {
  std::vector<asio::ip::address_v4> out;
  for (auto const& i : list) {
    if (!i.up || i.loopback) continue;
    for (auto const& e : i.ipv4) {
      auto const v = e.address.to_uint();
      if ((v >> 24) == 127 || v == 0 || (v >> 16) == 0xA9FE) continue;
      asio::ip::address_v4 const b(v | ~e.netmask.to_uint());
      if (std::find(out.begin(), out.end(), b) == out.end()) out.push_back(b);
    }
  }
  return out;
}

std::vector<udp::endpoint> beacon_targets() {
  std::vector<udp::endpoint> out;
  for (auto const& a : beacon_broadcast_targets_of(net_interfaces::list_interfaces())) out.emplace_back(a, BEACON_PORT);
  out.emplace_back(asio::ip::address_v4::broadcast(), BEACON_PORT);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool mdns_responder_running() {
  std::lock_guard lk(slots().m);
  return slots().responder && !slots().responder->dead();
}

}  // namespace veradazud_server::models::discovery
