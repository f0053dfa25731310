// The tables of administrator reconnect requests: pending requests, the
// owner's verdicts, blocks and the time of each station's last approval.

#include <ctime>
#include <mutex>

#include "veradazud_server/models/admin_reset_requests.hpp"

namespace veradazud_server::models::admin_reset {

namespace {

constexpr std::size_t MAX_APPROVAL_TIMES = 512;

struct Tables {
  std::mutex pending_mu;
  std::map<std::string, PendingAdminResetRequest> pending;
  std::mutex state_mu;
  ResetState state;
  std::map<std::string, std::int64_t> approval_sent_at;  // under state_mu
  std::mutex sealer_mu;
  ApprovalSealer sealer;
};

Tables& tables() {
  static auto& t = *new Tables;
  return t;
}

bool matches(Verdict const& v, AdminResetRequest const& request, boost::asio::ip::address const& source) {
  return v.source == source && v.request.nonce == request.nonce &&
         v.request.client_public_key == request.client_public_key;
}

// Whether a new verdict may be recorded for the request: no verdict of the
// MAC matches it, every verdict the MAC has is a rejection, and the MAC is
// not blocked.
bool is_new(ResetState const& state, std::string const& mac, AdminResetRequest const& request,
            boost::asio::ip::address const& source) {
  if (auto const it = state.verdicts.find(mac); it != state.verdicts.end()) {
    for (auto const& v : it->second)
      if (matches(v, request, source)) return false;
    for (auto const& v : it->second)
      if (v.kind != VerdictKind::Rejected) return false;
  }
  return !state.blocked.contains(mac);
}

}  // namespace

bool put_pending_request(std::string const& mac, PendingAdminResetRequest request) {
  auto& t = tables();
  std::lock_guard lk(t.pending_mu);
  if (!t.pending.contains(mac) && t.pending.size() >= MAX_PENDING) return false;
  t.pending[mac] = std::move(request);
  return true;
}

std::optional<PendingAdminResetRequest> pending_request(std::string const& mac) {
  auto& t = tables();
  std::lock_guard lk(t.pending_mu);
  auto const it = t.pending.find(mac);
  if (it == t.pending.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, PendingAdminResetRequest>> pending_requests() {
  auto& t = tables();
  std::lock_guard lk(t.pending_mu);
  return {t.pending.begin(), t.pending.end()};
}

bool is_pending_request_expired(PendingAdminResetRequest const& request, Clock::time_point now) {
  return now - request.received_at >= PENDING_LIFETIME;
}

bool remove_pending_request(std::string const& mac, PendingAdminResetRequest const& copied) {
  auto& t = tables();
  std::lock_guard lk(t.pending_mu);
  auto const it = t.pending.find(mac);
  if (it == t.pending.end() || it->second.source_ip != copied.source_ip || it->second.request != copied.request)
    return false;
  t.pending.erase(it);
  return true;
}

bool remove_any_pending_request(std::string const& mac) {
  auto& t = tables();
  std::lock_guard lk(t.pending_mu);
  return t.pending.erase(mac) > 0;
}

std::vector<std::pair<std::string, PendingAdminResetRequest>> prune_pending_requests(
    std::function<void(std::string const&, PendingAdminResetRequest const&)> const& on_expired, Clock::time_point now) {
  auto& t = tables();
  std::vector<std::pair<std::string, PendingAdminResetRequest>> removed;
  {
    std::lock_guard lk(t.pending_mu);
    for (auto it = t.pending.begin(); it != t.pending.end();) {
      if (is_pending_request_expired(it->second, now)) {
        removed.emplace_back(it->first, std::move(it->second));
        it = t.pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    std::lock_guard lk(t.state_mu);
    prune(t.state, now);
    for (auto const& [mac, p] : removed)
      claim_verdict(t.state, mac, p.request, p.source_ip, VerdictKind::Expired, nullptr, false, now);
  }
  if (on_expired)
    for (auto const& [mac, p] : removed) on_expired(mac, p);
  return removed;
}

void prune(ResetState& state, Clock::time_point now) {
  for (auto it = state.verdicts.begin(); it != state.verdicts.end();) {
    std::erase_if(it->second, [&](Verdict const& v) { return now - v.recorded_at >= VERDICT_LIFETIME; });
    it = it->second.empty() ? state.verdicts.erase(it) : std::next(it);
  }
  std::erase_if(state.blocked, [&](auto const& b) { return now - b.second >= BLOCK_LIFETIME; });
}

bool claim_verdict(ResetState& state, std::string const& mac, AdminResetRequest const& request,
                   boost::asio::ip::address const& source, VerdictKind kind,
                   std::shared_ptr<std::vector<std::uint8_t> const> approval, bool block, Clock::time_point now) {
  if (!is_new(state, mac, request, source)) return false;
  state.verdicts[mac].push_back(Verdict{kind, std::move(approval), request, source, now});
  if (block) state.blocked[mac] = now;
  return true;
}

bool record_approval(std::string const& mac, AdminResetRequest const& request, boost::asio::ip::address const& source,
                     std::vector<std::uint8_t> sealed, Clock::time_point now) {
  auto& t = tables();
  std::lock_guard lk(t.state_mu);
  prune(t.state, now);
  auto bytes = std::make_shared<std::vector<std::uint8_t> const>(std::move(sealed));
  if (!claim_verdict(t.state, mac, request, source, VerdictKind::Approved, std::move(bytes), false, now)) return false;
  if (!t.approval_sent_at.contains(mac) && t.approval_sent_at.size() >= MAX_APPROVAL_TIMES) {
    // Forget the oldest approval time to make room.
    auto oldest = t.approval_sent_at.begin();
    for (auto it = t.approval_sent_at.begin(); it != t.approval_sent_at.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    t.approval_sent_at.erase(oldest);
  }
  t.approval_sent_at[mac] = static_cast<std::int64_t>(std::time(nullptr));
  return true;
}

bool record_rejection(std::string const& mac, AdminResetRequest const& request,
                      boost::asio::ip::address const& source, bool block, Clock::time_point now) {
  auto& t = tables();
  std::lock_guard lk(t.state_mu);
  prune(t.state, now);
  return claim_verdict(t.state, mac, request, source, VerdictKind::Rejected, nullptr, block, now);
}

ResetState reset_state() {
  auto& t = tables();
  std::lock_guard lk(t.state_mu);
  return t.state;
}

std::optional<std::int64_t> approval_sent_at(std::string const& mac) {
  auto& t = tables();
  std::lock_guard lk(t.state_mu);
  auto const it = t.approval_sent_at.find(mac);
  if (it == t.approval_sent_at.end()) return std::nullopt;
  return it->second;
}

void install_approval_sealer(ApprovalSealer sealer) {
  auto& t = tables();
  std::lock_guard lk(t.sealer_mu);
  t.sealer = std::move(sealer);
}

std::optional<std::vector<std::uint8_t>> seal_approval(AdminResetRequest const& request,
                                                       AdminRecoveryPayload const& payload) {
  ApprovalSealer sealer;
  {
    auto& t = tables();
    std::lock_guard lk(t.sealer_mu);
    sealer = t.sealer;
  }
  if (!sealer) return std::nullopt;
  return sealer(request, payload);
}

void reset_for_tests() {
  auto& t = tables();
  {
    std::lock_guard lk(t.pending_mu);
    t.pending.clear();
  }
  std::lock_guard lk(t.state_mu);
  t.state = {};
  t.approval_sent_at.clear();
}

}  // namespace veradazud_server::models::admin_reset
