/*
 * Hands a station its connection settings after it proves knowledge of a short-lived six-digit
 * code. start() mints the code and makes sure a UDP responder is bound; the responder passes
 * datagrams one at a time to handle_request(), which checks the code, seals the settings or
 * encodes a refusal, and remembers the verdict per nonce. The active code and its counters are
 * guarded by m_, which is released while the slow derivation runs on a one-thread pool, so the
 * code is checked again afterwards. The remaining functions choose which interface addresses and
 * MACs to offer, and hold the setup window flag.
 */
#include "veradazud_server/models/pairing/pairing.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::models::pairing {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::udp;

namespace {

constexpr char LOG[] = "veradazud_server::models::pairing";
// Where the client program is downloaded when VERADAZUD_CLIENT_DOWNLOAD_URL
// does not say otherwise.
constexpr char DEFAULT_CLIENT_DOWNLOAD_URL[] = "https://veradazud.com/download/client";

// Process-wide and closed at start. It is independent of the pairing code: minting or clearing a
// code leaves it as it is.
std::atomic<bool> SETUP_WINDOW{false};

// Text of nothing but whitespace gives an empty string, which is what lets callers treat a blank
// setting as unset. For " a b " the first kept index is 1 and the last is 3, so three characters,
// "a b", are returned.
std::string trim(std::string_view s) {
  auto const b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1));
}

// The buffer holds 17 characters and the terminator. lan_mac_addresses_of compares this exact
// lowercase, colon-separated form to drop the all-zero address.
std::string mac_text(std::array<std::uint8_t, 6> const& m) {
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

bool in_net(std::uint32_t a, std::uint32_t net, int bits) {
  auto const mask = bits == 0 ? 0u : ~0u << (32 - bits);
  return (a & mask) == (net & mask);
}

template <class T>
std::vector<T> by_priority(std::vector<std::pair<int, T>> entries) {
  // The sort must be stable so that entries of equal priority keep the order in which the
  // interfaces were listed: (1,a), (0,b), (1,c) becomes b, a, c.
  std::stable_sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
  std::vector<T> out;
  for (auto& e : entries) out.push_back(std::move(e.second));
  return out;
}

// Lower sorts first, so the default interface leads. Without a known default every entry gets 1
// and the listing order stands.
int priority_of(net_interfaces::NetInterface const& i, std::optional<std::string> const& def) {
  return def && *def == i.name ? 0 : 1;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Shared by lan_addresses_of and advertisable_lan_ips_of, so a change here moves both lists. The
// MAC and cloud lists apply their own tests, which ignore link_type.
bool lan_interface(net_interfaces::NetInterface const& i) {
  return i.up && !i.loopback && !is_virtual_adapter(i) && i.link_type != 512 && i.link_type != 768;
}

bool lan_address(asio::ip::address_v4 const& a) {
  auto const v = a.to_uint();
  return v != 0 && !in_net(v, 0x7F000000u, 8) && !in_net(v, 0x64400000u, 10) && !in_net(v, 0xA9FE0000u, 16);
}

// The pool is allocated once and not deleted, so its destructor, which would wait for the worker
// thread, does not run at process exit.
asio::thread_pool& derivation_pool() {
  // One thread: the responder never has more than one derivation in flight.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  return pool;
}

}  // namespace

// An absent code is written as null rather than left out, so the key set is the same whether or
// not a code is active.
nlohmann::ordered_json status_json(PairingStatus const& s) {
  nlohmann::ordered_json j;
  j["active"] = s.active;
  j["code"] = s.code ? nlohmann::ordered_json(*s.code) : nlohmann::ordered_json(nullptr);
  j["seconds_remaining"] = s.seconds_remaining;
  j["paired_clients"] = s.paired_clients;
  j["failed_attempts"] = s.failed_attempts;
  j["responder_ready"] = s.responder_ready;
  return j;
}

// Throws when the random source fails, so no predictable code is handed out. Draws from
// 4,294,000,000 upward are repeated, because keeping them would favour the low codes.
std::string generate_code() {
  // Rejection sampling keeps the draw uniform over 0..999999.
  constexpr std::uint32_t LIMIT = 4'294'000'000u;  // a multiple of 1,000,000
  std::uint32_t v = 0;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) throw std::runtime_error("no random source");
  } while (v >= LIMIT);
  char buf[8];
  // The zero padding is part of the code: a draw of 1,234,000,042 leaves the remainder 42 and
  // gives "000042".
  std::snprintf(buf, sizeof buf, "%06u", v % 1'000'000u);
  return buf;
}

PairingService::PairingService() : blocking(derivation_pool().get_executor()) {}

// The caller must hold m_. This is not a pure read: an expired code is dropped here, along with
// its verdicts and counters, and the status then reports inactive.
PairingStatus PairingService::status_locked(Instant t) {
  PairingStatus s;
  s.responder_ready = responder_ready.load();
  if (!active_) return s;
  if (!active_->is_live(t)) {
    active_.reset();
    return s;
  }
  s.active = true;
  s.code = active_->code;
  // The cast truncates, so a code with 59.9 seconds left shows 59, and a live code may show 0 in
  // its last second.
  s.seconds_remaining =
      static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(active_->expires_at - t).count());
  s.paired_clients = active_->paired_clients;
  s.failed_attempts = active_->failed_attempts;
  return s;
}

// The code is generated before the lock is taken, so if the random source throws, the previous
// code stays in force.
asio::awaitable<PairingStatus> PairingService::start() {
  ensure_responder(co_await asio::this_coro::executor);
  auto code = generate_code();
  {
    std::lock_guard lk(m_);
    ActiveCode c;
    c.code = std::move(code);
    c.expires_at = now() + CODE_LIFE;
    // The new generation lets a request that was being verified against the previous code notice
    // the swap in handle_request. Replacing the whole ActiveCode also discards the old verdicts,
    // counters and paired addresses.
    c.generation = generation_.fetch_add(1);
    active_ = std::move(c);
  }
  // Whatever was published for the previous code says nothing about this one, so the flag starts
  // over.
  cloud_published = false;
  vzlog::info(LOG, "pairing: new code minted, valid for " + std::to_string(CODE_LIFE.count()) + "s");
  co_return co_await status();
}

asio::awaitable<PairingStatus> PairingService::status() {
  auto ex = co_await asio::this_coro::executor;
  ensure_responder(ex);
  // Waits at most 20 times 25 ms, about half a second, for a responder that another caller may
  // still be binding. If it does not come up, the status is returned anyway with responder_ready
  // false. The mutex is taken after the last suspension, so it is not held across a co_await.
  for (int i = 0; i < 20 && !responder_ready.load(); ++i) {
    asio::steady_timer t(ex, std::chrono::milliseconds(25));
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::lock_guard lk(m_);
  co_return status_locked(now());
}

// Unlike status(), this neither starts the responder nor clears an expired code; it just reports
// none.
asio::awaitable<std::optional<std::string>> PairingService::active_code() {
  std::lock_guard lk(m_);
  if (active_ && active_->is_live(now())) co_return active_->code;
  co_return std::nullopt;
}

// Clears the code but leaves the responder listening; requests then get no reply. One that is
// still being verified finds active_ empty when it takes the lock again and is discarded.
asio::awaitable<void> PairingService::stop() {
  bool had = false;
  {
    std::lock_guard lk(m_);
    had = active_.has_value();
    active_.reset();
  }
  if (had) vzlog::info(LOG, "pairing: code cleared");
  co_return;
}

// Goes through status(), so asking for the setup information also tries to start the responder.
asio::awaitable<nlohmann::ordered_json> PairingService::setup_info() {
  auto const st = co_await status();
  nlohmann::ordered_json j;
  j["status"] = status_json(st);
  j["lan_addresses"] = lan_addresses ? lan_addresses() : std::vector<std::string>{};
  j["download_url"] = client_download_url();
  j["cloud_published"] = cloud_published.load();
  co_return j;
}

// Runs on the derivation thread when called from handle_request, so the callbacks it uses must
// tolerate being called off the coroutine's thread. Unset list callbacks yield empty lists.
std::optional<wire::PairingPayload> PairingService::assemble_payload() {
  wire::PairingPayload p;
  p.hosts = lan_addresses ? lan_addresses() : std::vector<std::string>{};
  p.mac_addresses = lan_mac_addresses ? lan_mac_addresses() : std::vector<std::string>{};
  if (identity_public_key) p.server_public_key = identity_public_key();
  auto const s = settings ? settings() : PairingSettings{};
  p.connection_key = trim(s.connection_key);
  // A key of only whitespace counts as empty after trimming. No payload is built then, so even a
  // client with the right code gets no configuration.
  if (p.connection_key.empty()) {
    vzlog::warn(LOG, "pairing: connection_key is empty, refusing to hand out a config");
    return std::nullopt;
  }
  p.cafe_name = trim(s.cafe_name);
  p.tcp_port = s.tcp_port;
  p.file_port = s.file_port;
  p.udp_port = s.udp_port;
  return p;
}

std::optional<wire::PairingPayload> PairingService::cloud_payload() {
  auto p = assemble_payload();
  if (p) p->hosts = cloud_hosts ? cloud_hosts() : std::vector<std::string>{};
  return p;
}

// Returns the datagram to send back, or nothing when the sender should get silence: a malformed
// request, no live code, an exhausted nonce budget, or a code that changed or ended meanwhile.
asio::awaitable<std::optional<Bytes>> PairingService::handle_request(std::span<std::uint8_t const> datagram,
                                                                     udp::endpoint sender) {
  auto const nonce = wire::parse_request_nonce(datagram);
  if (!nonce) co_return std::nullopt;
  std::string code;
  std::uint64_t generation = 0;
  {
    std::lock_guard lk(m_);
    if (!active_) co_return std::nullopt;
    if (!active_->is_live(now())) {
      active_.reset();
      vzlog::debug(LOG, "pairing: request arrived after the code expired", {{"sender", sender.address().to_string()}});
      co_return std::nullopt;
    }
    // A resent request gets the stored verdict without another derivation or another failed
    // attempt. This lookup comes before the budget check, so known nonces are still answered once
    // the budget is used up. A stored empty verdict keeps that nonce silent for the life of the
    // code.
    if (auto it = active_->verdicts.find(*nonce); it != active_->verdicts.end()) co_return it->second;
    // Bounds both the memory and the number of derivations one code can cause. Further new nonces
    // are dropped until a new code is minted.
    if (active_->verdicts.size() >= MAX_NONCES) {
      vzlog::warn(LOG, "pairing: nonce budget exhausted, dropping", {{"sender", sender.address().to_string()}});
      co_return std::nullopt;
    }
    code = active_->code;
    generation = active_->generation;
  }

  // The verification runs on another thread without m_, so it works on its own copies of the
  // datagram and the code instead of the shared state.
  Bytes request(datagram.begin(), datagram.end());
  auto verify_job = [request, code] { return wire::verify_request(request, wire::code_bytes(code)).has_value(); };
  bool const verified = co_await sync::run_blocking(blocking, std::move(verify_job));

  std::optional<Bytes> answer;
  if (verified) {
    // Sealing derives from the code again, so it also goes to the pool. A missing payload or a
    // failed random draw leaves the answer empty, and the client hears nothing rather than a
    // refusal.
    auto seal_job = [this, code, n = *nonce]() -> std::optional<Bytes> {
      auto payload = assemble_payload();
      if (!payload) return std::nullopt;
      wire::Nonce gcm{};
      if (!veradazud_types::network::datagram_crypto::random_bytes(gcm)) return std::nullopt;
      return wire::encode_response(*payload, wire::code_bytes(code), n, gcm);
    };
    answer = co_await sync::run_blocking(blocking, std::move(seal_job));
    if (answer) {
      auto const port = settings ? settings().tcp_port : std::uint16_t{0};
      vzlog::info(LOG, "pairing: client paired", {{"sender", sender.address().to_string()}, {"tcp_port", port}});
    }
  } else {
    answer = wire::encode_nack(*nonce);
  }

  // The lock was released during the derivation, so everything read earlier may be stale. The code
  // may have been stopped, replaced or expired, and in each case the finished answer is dropped
  // instead of being credited to the wrong code.
  std::lock_guard lk(m_);
  if (!active_) co_return std::nullopt;
  if (active_->generation != generation) {
    vzlog::debug(LOG, "pairing: code changed mid-request, discarding", {{"sender", sender.address().to_string()}});
    co_return std::nullopt;
  }
  if (!active_->is_live(now())) {
    active_.reset();
    co_return std::nullopt;
  }
  // Another call handling the same nonce got here first and has already been counted; this one
  // leaves the counters alone.
  if (active_->verdicts.contains(*nonce)) co_return answer;
  active_->verdicts.emplace(*nonce, answer);
  if (!verified) {
    ++active_->failed_attempts;
    vzlog::info(LOG, "pairing: wrong code",
                {{"sender", sender.address().to_string()}, {"failed_attempts", active_->failed_attempts}});
  } else if (answer) {
    // The callback runs with m_ held, so it must not call back into methods that lock m_. It fires
    // for every newly accepted nonce, whereas paired_clients counts distinct addresses: two nonces
    // from one address call it twice and count one client.
    if (on_paired) on_paired(sender.address());
    if (active_->paired.insert(sender.address()).second)
      active_->paired_clients = static_cast<std::uint32_t>(active_->paired.size());
  }
  co_return answer;
}

asio::awaitable<void> PairingService::run_responder(udp::socket socket) {
  auto ex = co_await asio::this_coro::executor;
  std::array<std::uint8_t, RECEIVE_BUFFER> buf{};
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    auto const n =
        co_await socket.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // A closed or cancelled socket ends the loop; other receive errors do not.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) break;
      vzlog::debug(LOG, "pairing: recv error, responder keeps listening", {{"error", ec.message()}});
      // Windows reports an earlier reply to a closed port as a connection reset on the next
      // receive, which says nothing about this socket, so listening resumes at once. Other errors
      // wait 100 ms so that a persistent one cannot spin the loop.
      if (ec != asio::error::connection_reset) {
        asio::steady_timer pause(ex, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    auto answer = co_await handle_request(std::span<std::uint8_t const>(buf.data(), n), from);
    if (!answer) continue;
    // A failed send is only logged. The verdict is already stored, so a client that repeats its
    // request gets the same answer.
    co_await socket.async_send_to(asio::buffer(*answer), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) vzlog::warn(LOG, "pairing: reply send failed", {{"error", ec.message()}});
  }
  // Both flags are cleared so that a later ensure_responder() can bind a fresh socket.
  responder_ready = false;
  responder_spawned = false;
}

void PairingService::ensure_responder(asio::any_io_executor ex) {
  // The exchange lets one caller through; others return at once, perhaps before the bind is done,
  // which is why status() polls responder_ready.
  if (responder_spawned.exchange(true)) return;
  udp::socket socket(ex);
  boost::system::error_code ec;
  veradazud_types::open_close_on_exec(socket, udp::v4(), ec);
  if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) socket.non_blocking(true, ec);
  if (!ec) socket.bind({asio::ip::address_v4::any(), port}, ec);
  if (ec) {
    vzlog::warn(LOG, "pairing: responder could not bind, six-digit pairing unavailable",
                {{"port", port}, {"error", ec.message()}});
    // Giving the spawned flag back makes the next start() or status() try the bind again, for
    // example once the port is free.
    responder_ready = false;
    responder_spawned = false;
    return;
  }
  // Read back from the socket, because with port 0 the system picks the number.
  bound_port = socket.local_endpoint().port();
  responder_ready = true;
  vzlog::info(LOG, "pairing: responder listening", {{"port", bound_port.load()}});
  asio::co_spawn(ex, run_responder(std::move(socket)), asio::detached);
}

PairingService& service() {
  // The process-wide service answers from the live settings, this host's
  // interfaces and the server identity; a station that paired is released
  // from the wrong-key lockout of the handshake.
  static PairingService& s = [] -> PairingService& {
    auto& svc = *new PairingService();
    svc.settings = [] {
      // The values are copied while g is held. The initializer is positional, so its order must
      // follow the fields of PairingSettings.
      auto const g = veradazud_types::types::settings::global_settings()->lock();
      return PairingSettings{g->network.tcp_port, g->network.connection_key, g->system.cafe_name,
                             g->network.file_port, g->network.udp_port};
    };
    svc.identity_public_key = [] { return admin_reset::public_key_bytes(); };
    svc.lan_addresses = [] { return lan_addresses(); };
    svc.lan_mac_addresses = [] { return lan_mac_addresses(); };
    svc.cloud_hosts = [] { return cloud_pairing_hosts(); };
    svc.on_paired = [](asio::ip::address const& ip) { server::AUTH_BLOCKED().clear_auth_block_for_ip(ip); };
    return svc;
  }();
  // The object is never deleted, so the detached responder coroutine can keep using it until the
  // process ends.
  return s;
}

void open_setup_window() {
  SETUP_WINDOW = true;
  vzlog::info(LOG, "pairing: setup window opened");
}

void close_setup_window() {
  // The exchange makes repeated closes silent: the message is logged when the window was actually
  // open.
  if (SETUP_WINDOW.exchange(false)) vzlog::info(LOG, "pairing: setup window closed");
}

bool setup_window_open() { return SETUP_WINDOW.load(); }

// Matches substrings of the lowercased name, so "vEthernet (Default Switch)" and "wg0" both count
// as virtual.
bool is_virtual_adapter(net_interfaces::NetInterface const& i) {
  auto const name = lower_ascii(i.name);
  for (char const* v : {"vethernet", "vmware", "virtualbox", "vboxnet", "hyper-v", "docker", "tailscale", "zerotier",
                        "utun", "wg"})
    if (name.find(v) != std::string::npos) return true;
  return false;
}

std::vector<std::string> lan_addresses_of(std::vector<net_interfaces::NetInterface> const& list,
                                          std::optional<std::string> const& def) {
  std::vector<std::pair<int, std::string>> out;
  for (auto const& i : list) {
    if (!lan_interface(i)) continue;
    for (auto const& e : i.ipv4) {
      if (!lan_address(e.address)) continue;
      auto text = e.address.to_string();
      // An address seen on two interfaces is kept once, with the priority of the interface listed
      // first.
      if (std::none_of(out.begin(), out.end(), [&](auto const& o) { return o.second == text; }))
        out.emplace_back(priority_of(i, def), std::move(text));
    }
  }
  return by_priority(std::move(out));
}

std::vector<std::string> lan_mac_addresses_of(std::vector<net_interfaces::NetInterface> const& list,
                                              std::optional<std::string> const& def) {
  std::vector<std::pair<int, std::string>> out;
  for (auto const& i : list) {
    // No IPv4 address is required here, so an interface that is up but has no address yet still
    // contributes its MAC.
    if (!i.up || i.loopback || is_virtual_adapter(i) || !i.mac) continue;
    auto text = mac_text(*i.mac);
    if (text == "00:00:00:00:00:00") continue;
    if (std::none_of(out.begin(), out.end(), [&](auto const& o) { return o.second == text; }))
      out.emplace_back(priority_of(i, def), std::move(text));
  }
  return by_priority(std::move(out));
}

std::vector<std::string> cloud_pairing_hosts_of(std::vector<net_interfaces::NetInterface> const& list) {
  std::vector<std::string> out;
  for (auto const& i : list) {
    if (!i.up || i.loopback) continue;
    auto const name = lower_ascii(i.name);
    bool excluded = false;
    for (char const* v : {"vethernet", "vmware", "virtualbox", "vboxnet", "hyper-v", "docker", "wsl"})
      if (name.find(v) != std::string::npos) excluded = true;
    if (excluded) continue;
    for (auto const& e : i.ipv4) {
      auto const v = e.address.to_uint();
      if (v == 0 || in_net(v, 0x7F000000u, 8) || in_net(v, 0xA9FE0000u, 16)) continue;
      auto text = e.address.to_string();
      if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    }
  }
  return out;
}

// Uses the same interface and address filters as lan_addresses_of, but returns address objects in
// listing order.
std::vector<asio::ip::address_v4> advertisable_lan_ips_of(std::vector<net_interfaces::NetInterface> const& list) {
  std::vector<asio::ip::address_v4> out;
  for (auto const& i : list) {
    if (!lan_interface(i)) continue;
    for (auto const& e : i.ipv4)
      if (lan_address(e.address) && std::find(out.begin(), out.end(), e.address) == out.end())
        out.push_back(e.address);
  }
  return out;
}

// These wrappers query the interfaces anew on each call, so a network change shows up without a
// restart; the _of variants work purely on the list they are given.
std::vector<std::string> lan_addresses() {
  return lan_addresses_of(net_interfaces::list_interfaces(), net_interfaces::default_interface());
}
std::vector<std::string> lan_mac_addresses() {
  return lan_mac_addresses_of(net_interfaces::list_interfaces(), net_interfaces::default_interface());
}
std::vector<std::string> cloud_pairing_hosts() { return cloud_pairing_hosts_of(net_interfaces::list_interfaces()); }
std::vector<asio::ip::address_v4> advertisable_lan_ips() {
  return advertisable_lan_ips_of(net_interfaces::list_interfaces());
}

// A variable that is set but blank is treated like an unset one, and the default applies.
std::string client_download_url() {
  if (char const* v = std::getenv("VERADAZUD_CLIENT_DOWNLOAD_URL")) {
    auto t = trim(v);
    if (!t.empty()) return t;
  }
  return DEFAULT_CLIENT_DOWNLOAD_URL;
}

}  // namespace veradazud_server::models::pairing
