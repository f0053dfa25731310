#include "veradazud_server/models/admin_reset/responder.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/net_interfaces.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::models::admin_reset {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::address;
using asio::ip::udp;
using veradazud_types::types::client_server::UICommand;
using veradazud_types::types::client_server::UIData;

namespace {

constexpr char LOG[] = "veradazud_server::models::admin_reset";
constexpr std::size_t RECEIVE_BUFFER = wire::MAX_PRESENCE_LEN;
constexpr std::size_t MAX_HOSTNAME_CHARS = 64;

bool same_request(wire::AdminResetRequest const& a, address const& a_ip, wire::AdminResetRequest const& b,
                  address const& b_ip) {
  return a_ip == b_ip && a.nonce == b.nonce && a.client_public_key == b.client_public_key;
}

// Appends the UTF-8 sequence at s[i] (length returned) or nothing when it
// is malformed; the caller drops malformed bytes.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 2) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

bool is_unicode_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void emit(asio::any_io_executor const& ex, ServerHandle const& server, UICommand cmd, std::string hostname,
          std::string mac) {
  UIData d;
  d.hostname = std::move(hostname);
  d.cmd = cmd;
  d.mac = std::move(mac);
  // Window events run on their own and are not awaited.
  asio::co_spawn(ex, server::server_callback(server, std::move(d)), asio::detached);
}

}  // namespace

std::optional<std::string> normalize_mac(std::string_view text) {
  auto const first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
  if (text.size() != 17) return std::nullopt;
  std::string out;
  out.reserve(17);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i % 3 == 2) {
      if (c != ':' && c != '-') return std::nullopt;
      out.push_back(':');
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string sanitize_hostname(std::string_view text) {
  std::vector<std::pair<char32_t, std::string_view>> kept;
  for (std::size_t i = 0; i < text.size() && kept.size() < MAX_HOSTNAME_CHARS;) {
    char32_t cp = 0;
    auto const len = utf8_at(text, i, cp);
    if (len == 0) {
      ++i;
      continue;
    }
    if (cp >= 32 && (cp < 127 || cp >= 160)) kept.emplace_back(cp, text.substr(i, len));
    i += len;
  }
  std::size_t b = 0, e = kept.size();
  while (b < e && is_unicode_space(kept[b].first)) ++b;
  while (e > b && is_unicode_space(kept[e - 1].first)) --e;
  std::string out;
  for (auto k = b; k < e; ++k) out += kept[k].second;
  return out;
}

void prune(ResetState& s, Instant now) {
  for (auto it = s.verdicts.begin(); it != s.verdicts.end();) {
    auto& list = it->second;
    std::erase_if(list, [&](Verdict const& v) { return now - v.recorded_at >= VERDICT_LIFE; });
    it = list.empty() ? s.verdicts.erase(it) : std::next(it);
  }
  std::erase_if(s.blocked, [&](auto const& kv) { return now - kv.second >= BLOCK_LIFE; });
}

Decision decision_for_request(ResetState const& s, std::string const& mac, wire::AdminResetRequest const& req,
                              address const& source) {
  if (auto it = s.verdicts.find(mac); it != s.verdicts.end()) {
    for (auto const& v : it->second) {
      if (!same_request(v.request, v.source, req, source)) continue;
      switch (v.kind) {
        case VerdictKind::Approved: return {Decision::Answer, v.approval};
        case VerdictKind::Rejected: return {Decision::Rejected, nullptr};
        case VerdictKind::Expired: return {Decision::Refused, nullptr};
      }
    }
    // Another request of the MAC that was approved or lapsed keeps the MAC
    // refused while that verdict lives; rejections alone do not.
    if (std::any_of(it->second.begin(), it->second.end(), [](auto const& v) { return v.kind != VerdictKind::Rejected; }))
      return {Decision::Refused, nullptr};
  }
  if (s.blocked.contains(mac)) return {Decision::Refused, nullptr};
  return {Decision::New, nullptr};
}

bool claim_verdict(ResetState& s, std::string const& mac, wire::AdminResetRequest const& req, address const& source,
                   VerdictKind kind, std::shared_ptr<Bytes const> approval, bool block, Instant now) {
  // A request that already has a decision keeps it.
  if (decision_for_request(s, mac, req, source).kind != Decision::New) return false;
  s.verdicts[mac].push_back(Verdict{kind, kind == VerdictKind::Approved ? std::move(approval) : nullptr, req, source, now});
  if (block) s.blocked[mac] = now;
  return true;
}

bool is_pending_request_expired(PendingAdminResetRequest const& p, Instant now) {
  return now - p.received_at >= PENDING_LIFE;
}

std::int64_t ResetResponder::unix_seconds() const {
  if (unix_now) return unix_now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ResetResponder::prune_discovered(Instant t) {
  std::erase_if(discovered_, [&](auto const& kv) { return t - kv.second.last_seen >= DISCOVERED_LIFE; });
}

std::vector<std::pair<std::string, PendingAdminResetRequest>> ResetResponder::take_expired_pending(Instant t) {
  std::vector<std::pair<std::string, PendingAdminResetRequest>> out;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (is_pending_request_expired(it->second, t)) {
      out.emplace_back(it->first, std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

asio::awaitable<void> ResetResponder::prune_pending_requests(ServerHandle server) {
  auto const t = now();
  std::vector<std::pair<std::string, PendingAdminResetRequest>> expired;
  {
    std::lock_guard lk(pending_m_);
    expired = take_expired_pending(t);
  }
  if (expired.empty()) co_return;
  {
    std::lock_guard lk(state_m_);
    prune(state_, t);
    for (auto const& [mac, p] : expired)
      claim_verdict(state_, mac, p.request, p.source_ip, VerdictKind::Expired, nullptr, false, t);
  }
  auto const ex = co_await asio::this_coro::executor;
  for (auto const& [mac, p] : expired) emit(ex, server, UICommand::AdminPasswordResetRequestCancelled, p.hostname, mac);
}

asio::awaitable<std::optional<Bytes>> ResetResponder::handle_datagram(ServerHandle server,
                                                                      std::span<std::uint8_t const> d,
                                                                      udp::endpoint from) {
  static constexpr std::uint8_t PRESENCE[] = {'M', 'C', 'A', 'P'};
  if (d.size() >= 4 && std::equal(PRESENCE, PRESENCE + 4, d.begin())) {
    auto p = wire::decode_presence(d);
    if (!p) co_return std::nullopt;
    co_return co_await handle_presence(std::move(server), std::move(*p), from);
  }
  auto req = wire::decode_request(d);
  if (!req) co_return std::nullopt;
  co_return co_await handle_request(std::move(server), std::move(*req), from.address());
}

asio::awaitable<std::optional<Bytes>> ResetResponder::handle_request(ServerHandle server, wire::AdminResetRequest req,
                                                                     address source) {
  auto const mac = normalize_mac(req.mac);
  if (!mac) {
    vzlog::debug(LOG, "admin-reconnect: request without a usable MAC dropped", {{"peer", source.to_string()}});
    co_return std::nullopt;
  }
  co_await prune_pending_requests(server);
  auto const t = now();
  Decision decision;
  {
    std::lock_guard lk(state_m_);
    prune(state_, t);
    decision = decision_for_request(state_, *mac, req, source);
  }
  auto ack = [&](wire::AckStatus s) {
    auto const a = wire::encode_ack(req.nonce, s, req.version);
    return std::optional<Bytes>(Bytes(a.begin(), a.end()));
  };
  switch (decision.kind) {
    case Decision::Answer: co_return *decision.bytes;
    case Decision::Rejected: co_return ack(wire::AckStatus::Rejected);
    case Decision::Refused: co_return ack(wire::AckStatus::Refused);
    case Decision::New: break;
  }
  auto hostname = sanitize_hostname(req.hostname);
  {
    std::lock_guard lk(pending_m_);
    if (auto it = pending_.find(*mac); it != pending_.end()) {
      bool const same = same_request(it->second.request, it->second.source_ip, req, source);
      co_return ack(same ? wire::AckStatus::Pending : wire::AckStatus::Refused);
    }
    if (pending_.size() >= MAX_PENDING) co_return ack(wire::AckStatus::Refused);
    pending_.emplace(*mac, PendingAdminResetRequest{hostname, req, t, source, unix_seconds()});
  }
  auto const display = hostname.empty() ? *mac : hostname;
  auto logged = server::log_action(server, "client", "adminReconnectRequested", display, std::nullopt,
                                   "transport=lan;source=" + source.to_string(), std::nullopt, std::nullopt);
  co_await std::move(logged);
  auto const ex = co_await asio::this_coro::executor;
  emit(ex, server, UICommand::AdminPasswordResetRequested, display, *mac);
  co_return ack(wire::AckStatus::Queued);
}

asio::awaitable<std::optional<Bytes>> ResetResponder::handle_presence(ServerHandle server, wire::PresenceAnnounce p,
                                                                      udp::endpoint from) {
  auto const mac = normalize_mac(p.request.mac);
  if (!mac) {
    vzlog::debug(LOG, "connection-wizard: presence without a usable MAC dropped");
    co_return std::nullopt;
  }
  auto const t = now();
  Decision decision;
  {
    std::lock_guard lk(state_m_);
    prune(state_, t);
    decision = decision_for_request(state_, *mac, p.request, from.address());
  }
  if (decision.kind == Decision::Rejected || decision.kind == Decision::Refused) co_return std::nullopt;

  std::optional<server::ClientHandle> record;
  {
    auto g = co_await server->lock();
    record = g->get_client(*mac);
  }
  if (record) {
    bool live = false;
    {
      auto r = co_await (*record)->lock();
      live = r->connection != nullptr;
    }
    if (live) {
      vzlog::debug(LOG, "connection-wizard: presence ignored, this station already has a live session");
      co_return std::nullopt;
    }
  }

  auto hostname = sanitize_hostname(p.request.hostname);
  auto version = sanitize_hostname(p.app_version);
  bool discovered_new = false;
  {
    std::lock_guard lk(discovered_m_);
    prune_discovered(t);
    if (auto it = discovered_.find(*mac); it != discovered_.end()) {
      auto& s = it->second;
      s.hostname = hostname;
      s.app_version = version;
      s.has_config = p.has_config;
      s.request = p.request;
      if (source_rank(from) >= source_rank(s.address)) s.address = from;
      s.last_seen = t;
    } else if (discovered_.size() >= MAX_DISCOVERED) {
      vzlog::warn(LOG, "connection-wizard: discovery table full, presence dropped",
                  {{"source", from.address().to_string()}});
    } else {
      discovered_.emplace(*mac, DiscoveredStation{hostname, version, p.request, t, from, unix_seconds(), p.has_config});
      discovered_new = true;
    }
  }
  if (discovered_new) {
    auto const ex = co_await asio::this_coro::executor;
    vzlog::info(LOG, "connection-wizard: station discovered on the network",
                {{"mac", *mac}, {"source", from.address().to_string()}, {"hostname", hostname}});
    emit(ex, server, UICommand::ClientDiscoveredOnNetwork, hostname, *mac);
  }
  if (decision.kind == Decision::Answer) co_return *decision.bytes;
  co_return std::nullopt;
}

bool ResetResponder::record_approval(std::string const& mac, wire::AdminResetRequest const& req,
                                     address const& source, Bytes approval) {
  server::AUTH_BLOCKED().clear_auth_block(mac);
  auto const t = now();
  {
    std::lock_guard lk(state_m_);
    prune(state_, t);
    if (!claim_verdict(state_, mac, req, source, VerdictKind::Approved,
                       std::make_shared<Bytes const>(std::move(approval)), false, t))
      return false;
  }
  std::lock_guard lk(sent_m_);
  if (approval_sent_at_.size() >= MAX_APPROVAL_TIMES && !approval_sent_at_.contains(mac)) {
    std::vector<std::pair<std::string, std::int64_t>> by_time(approval_sent_at_.begin(), approval_sent_at_.end());
    std::stable_sort(by_time.begin(), by_time.end(), [](auto const& a, auto const& b) { return a.second < b.second; });
    for (std::size_t i = 0; i < by_time.size() / 2; ++i) approval_sent_at_.erase(by_time[i].first);
  }
  approval_sent_at_[mac] = unix_seconds();
  return true;
}

bool ResetResponder::record_rejection(std::string const& mac, wire::AdminResetRequest const& req,
                                      address const& source, bool block) {
  auto const t = now();
  std::lock_guard lk(state_m_);
  prune(state_, t);
  return claim_verdict(state_, mac, req, source, VerdictKind::Rejected, nullptr, block, t);
}

bool ResetResponder::remove_pending_request(std::string const& mac, PendingAdminResetRequest const& entry) {
  std::lock_guard lk(pending_m_);
  auto it = pending_.find(mac);
  if (it == pending_.end() || !same_request(it->second.request, it->second.source_ip, entry.request, entry.source_ip))
    return false;
  pending_.erase(it);
  return true;
}

bool ResetResponder::clear_stale_approval(std::string const& mac) {
  std::lock_guard lk(state_m_);
  auto it = state_.verdicts.find(mac);
  if (it == state_.verdicts.end()) return false;
  auto const dropped = std::erase_if(it->second, [](auto const& v) { return v.kind == VerdictKind::Approved; });
  if (it->second.empty()) state_.verdicts.erase(it);
  return dropped > 0;
}

std::optional<PendingAdminResetRequest> ResetResponder::pending_request(std::string const& mac) {
  std::lock_guard lk(pending_m_);
  auto it = pending_.find(mac);
  if (it == pending_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, PendingAdminResetRequest>> ResetResponder::list_pending() {
  std::lock_guard lk(pending_m_);
  return {pending_.begin(), pending_.end()};
}

std::vector<std::pair<std::string, DiscoveredStation>> ResetResponder::list_discovered() {
  std::vector<std::pair<std::string, DiscoveredStation>> out;
  {
    std::lock_guard lk(discovered_m_);
    prune_discovered(now());
    out.assign(discovered_.begin(), discovered_.end());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](auto const& a, auto const& b) { return a.second.first_seen_at < b.second.first_seen_at; });
  return out;
}

std::map<std::string, std::int64_t> ResetResponder::approval_sent_at() {
  std::lock_guard lk(sent_m_);
  return approval_sent_at_;
}

void ResetResponder::forget_discovered(std::string const& mac) {
  // The table is keyed by the normalised form; a station may claim its MAC
  // in capitals or with dashes.
  auto const key = normalize_mac(mac);
  std::lock_guard lk(discovered_m_);
  discovered_.erase(key ? *key : mac);
}

namespace {

asio::awaitable<void> prune_ticker(ResetResponder* self, ServerHandle server) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now() + PRUNE_INTERVAL;
  for (;;) {
    timer.expires_at(next);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // A missed tick is delayed, not bunched.
    next = std::max(next + PRUNE_INTERVAL, std::chrono::steady_clock::now());
    co_await self->prune_pending_requests(server);
  }
}

}  // namespace

asio::awaitable<void> ResetResponder::serve(ServerHandle server, udp::socket socket) {
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, prune_ticker(this, server), asio::detached);
  std::array<std::uint8_t, RECEIVE_BUFFER> buf{};
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    auto const n = co_await socket.async_receive_from(asio::buffer(buf), from,
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      vzlog::debug(LOG, "admin-reconnect: recv error, responder keeps listening", {{"error", ec.message()}});
      if (ec != asio::error::connection_reset) {
        asio::steady_timer pause(ex, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    auto answer = co_await handle_datagram(server, std::span<std::uint8_t const>(buf.data(), n), from);
    if (!answer) continue;
    auto const sent = co_await socket.async_send_to(asio::buffer(*answer), from,
                                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      vzlog::warn(LOG, "admin-reconnect: reply send failed", {{"peer", from.address().to_string()}, {"error", ec.message()}});
    } else if (sent < answer->size()) {
      vzlog::warn(LOG, "admin-reconnect: partial reply send",
                  {{"peer", from.address().to_string()}, {"sent", static_cast<std::uint64_t>(sent)}, {"size", static_cast<std::uint64_t>(answer->size())}});
    }
  }
}

ResetResponder& responder() {
  static ResetResponder& r = *new ResetResponder();
  return r;
}

namespace {

std::atomic<bool> RESPONDER_SPAWNED{false};

asio::awaitable<void> bind_and_serve(ServerHandle server) {
  auto ex = co_await asio::this_coro::executor;
  for (std::uint32_t attempt = 1;; ++attempt) {
    udp::socket socket(ex);
    boost::system::error_code ec;
    veradazud_types::open_close_on_exec(socket, udp::v4(), ec);
    if (!ec) socket.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) socket.non_blocking(true, ec);
    if (!ec) socket.bind({asio::ip::address_v4::any(), RESPONDER_PORT}, ec);
    if (!ec) {
      vzlog::info(LOG, "admin-reconnect: responder listening", {{"port", RESPONDER_PORT}});
      co_await responder().serve(server, std::move(socket));
      co_return;
    }
    if (attempt == 1 || attempt % 15 == 0)
      vzlog::warn(LOG, "admin-reconnect: responder bind failed, retrying until it binds",
                  {{"error", ec.message()}, {"attempt", attempt}, {"port", RESPONDER_PORT}});
    asio::steady_timer pause(ex, std::chrono::seconds(2));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

void start(ServerHandle server, asio::any_io_executor ex) {
  if (RESPONDER_SPAWNED.exchange(true)) return;
  asio::co_spawn(ex, bind_and_serve(std::move(server)), asio::detached);
}

int source_rank(udp::endpoint const& ep) {
  auto const a = ep.address();
  if (a.is_v6()) return a.to_v6().is_link_local() ? 0 : 1;
  auto const v4 = a.to_v4().to_uint();
  if ((v4 & 0xFFFF0000u) == 0xA9FE0000u) return 0;
  return on_server_subnet(a) ? 2 : 1;
}

bool on_server_subnet(address const& ip) {
  if (!ip.is_v4()) return true;
  auto const v4 = ip.to_v4().to_uint();
  for (auto const& i : net_interfaces::list_interfaces()) {
    for (auto const& e : i.ipv4) {
      auto const mask = e.netmask.to_uint();
      if (mask != 0 && (e.address.to_uint() & mask) == (v4 & mask)) return true;
    }
  }
  return false;
}

std::vector<asio::ip::address_v4> server_lan_ipv4() {
  std::vector<asio::ip::address_v4> out;
  for (auto const& i : net_interfaces::list_interfaces()) {
    for (auto const& e : i.ipv4) {
      auto const v = e.address.to_uint();
      if ((v >> 24) == 127 || (v & 0xFFFF0000u) == 0xA9FE0000u || (v & 0xFFC00000u) == 0x64400000u) continue;
      out.push_back(e.address);
    }
  }
  return out;
}

}  // namespace veradazud_server::models::admin_reset
