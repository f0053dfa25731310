// What a member signed in at a station manages alone: a first password, a
// password change, a new username and the account overview. Every request
// acts on the member of the station's running session as the server knows
// it; the station never names the member.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_db/members/member_history.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/rates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/client_server/member_dashboard.hpp"

namespace veradazud_server::models::server::requests {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace mq = veradazud_db::members::queries;
namespace ms = veradazud_db::members::membership_service;
namespace tx = veradazud_types::text;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace {

struct MemberCtx {
  std::string member_id;
  std::shared_ptr<state::AppState> app;
  std::optional<ClientHandle> record;
  std::string session_currency;
};

// The session member and the application state, or the refusal to answer.
asio::awaitable<std::variant<MemberCtx, ServerResponse>> member_ctx(ServerHandle h, ClientServerData const& data,
                                                                   std::string const& mac, char const* label) {
  MemberCtx out;
  {
    auto g = co_await h->lock();
    out.record = g->get_client(mac);
  }
  if (out.record) {
    auto r = co_await (*out.record)->lock();
    if (r->member && r->member->id && !r->member->id->empty()) out.member_id = *r->member->id;
    if (r->session) out.session_currency = std::string(tx::trim(r->session->currency));
  }
  if (out.member_id.empty()) {
    std::fprintf(stderr, "%s: no active member session for mac=%s\n", label, mac.c_str());
    co_return ServerResponse::fail(data.id, 400, "noMemberSession");
  }
  {
    auto g = co_await h->lock();
    out.app = g->app_state;
  }
  if (!out.app || !out.app->db) {
    std::fprintf(stderr, "%s: app state not initialized\n", label);
    co_return ServerResponse::fail(data.id, 500, ERR_APP_STATE_NOT_INITIALIZED);
  }
  co_return out;
}

// The shared steps of both password requests once the member is known.
ServerResponse change_password(ClientServerData const& data, MemberCtx const& m, char const* label,
                               std::string_view new_password, std::optional<std::string> const& current,
                               bool setup_mode, bool legacy) {
  auto const fresh = tx::trim(new_password);
  if (fresh.empty()) return ServerResponse::fail(data.id, 400, "passwordTooShort");
  auto conn = m.app->db->get_conn();
  auto has = mq::member_has_password(*conn, m.member_id);
  if (!has) {
    std::fprintf(stderr, "%s: member_has_password failed member_id=%s err=%s\n", label, m.member_id.c_str(),
                 has.error().c_str());
    return ServerResponse::fail(data.id, 500, has.error());
  }
  if (*has) {
    if (legacy || setup_mode) return ServerResponse::fail(data.id, 409, "passwordChangeRequiresCurrent");
    auto const cur = current ? tx::trim(*current) : std::string_view{};
    if (cur.empty()) return ServerResponse::fail(data.id, 400, "currentPasswordRequired");
    auto ok = mq::verify_member_password(*conn, m.member_id, cur);
    if (!ok) {
      std::fprintf(stderr, "%s: verify_member_password failed member_id=%s err=%s\n", label, m.member_id.c_str(),
                   ok.error().c_str());
      return ServerResponse::fail(data.id, 500, ok.error());
    }
    if (!*ok) return ServerResponse::fail(data.id, 401, "currentPasswordInvalid");
  }
  auto done = mq::update_member_password(*conn, m.member_id, fresh);
  if (!done) {
    std::fprintf(stderr, "%s: failed member_id=%s err=%s\n", label, m.member_id.c_str(), done.error().c_str());
    return ServerResponse::fail(data.id, 500, done.error());
  }
  std::fprintf(stderr, "%s: updated member_id=%s\n", label, m.member_id.c_str());
  return ok_payload(data.id, {});
}

std::optional<std::string> non_blank(std::string const& s) {
  if (tx::trim(s).empty()) return std::nullopt;
  return s;
}

}  // namespace

Answer set_member_password(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  constexpr char const* label = "SetMemberPassword(legacy)";
  auto start = member_ctx(h, data, ctx.mac, label);
  auto m = co_await std::move(start);
  if (auto* refused = std::get_if<ServerResponse>(&m)) co_return R{std::move(*refused)};
  auto const& pw = data.cmd.get_if<cmd::SetMemberPassword>()->value;
  co_return R{change_password(data, std::get<MemberCtx>(m), label, pw, std::nullopt, false, true)};
}

Answer set_member_password_v2(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  constexpr char const* label = "SetMemberPasswordV2";
  auto start = member_ctx(h, data, ctx.mac, label);
  auto m = co_await std::move(start);
  if (auto* refused = std::get_if<ServerResponse>(&m)) co_return R{std::move(*refused)};
  auto const& req = data.cmd.get_if<cmd::SetMemberPasswordV2>()->value;
  co_return R{change_password(data, std::get<MemberCtx>(m), label, req.new_password, req.current_password,
                              req.setup_mode, false)};
}

Answer set_member_username(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  constexpr char const* label = "SetMemberUsername";
  auto start = member_ctx(h, data, ctx.mac, label);
  auto mv = co_await std::move(start);
  if (auto* refused = std::get_if<ServerResponse>(&mv)) co_return R{std::move(*refused)};
  auto& m = std::get<MemberCtx>(mv);
  auto const& wanted = data.cmd.get_if<cmd::SetMemberUsername>()->value;
  Result<void> done{};
  {
    auto conn = m.app->db->get_conn();
    done = mq::update_member_username(*conn, m.member_id, wanted);
  }
  if (!done) {
    auto const& e = done.error();
    std::fprintf(stderr, "SetMemberUsername: failed member_id=%s username=%s err=%s\n", m.member_id.c_str(),
                 wanted.c_str(), e.c_str());
    std::uint32_t code = 500;
    if (e == "usernameTaken" || e == "usernameUnchanged") code = 409;
    else if (e == "usernameRequired") code = 400;
    else if (e == "memberNotFound") code = 404;
    co_return R{ServerResponse::fail(data.id, code, e)};
  }
  auto const stored = tx::ascii_lower(tx::trim(wanted));
  if (m.record) {
    auto r = co_await (*m.record)->lock();
    if (r->member && r->member->id == m.member_id) r->member->username = stored;
    if (r->session && r->session->member && r->session->member->id == m.member_id)
      r->session->member->username = stored;
  }
  std::fprintf(stderr, "%s: updated member_id=%s\n", label, m.member_id.c_str());
  co_return R{ok_payload(data.id, {})};
}

Answer get_member_dashboard(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto start = member_ctx(h, data, ctx.mac, "GetMemberDashboard");
  auto mv = co_await std::move(start);
  if (auto* refused = std::get_if<ServerResponse>(&mv)) co_return R{std::move(*refused)};
  auto& m = std::get<MemberCtx>(mv);
  std::string currency = m.session_currency;
  if (currency.empty()) {
    auto pricing = pricing_settings_now(h);
    auto view = co_await std::move(pricing);
    if (view) currency = std::string(tx::trim(view->pricing.currency_symbol));
  }
  cs::ClientMemberDashboardData d;
  {
    auto conn = m.app->db->get_conn();
    auto member = mq::get_member_by_id(*conn, m.member_id);
    if (!member) co_return R{ServerResponse::fail(data.id, 404, member.error())};
    auto summary = ms::get_membership_summary(*conn, m.member_id);
    if (!summary) co_return R{ServerResponse::fail(data.id, 500, summary.error())};
    auto options = ms::get_member_purchase_options(*conn, m.member_id);
    if (!options) co_return R{ServerResponse::fail(data.id, 500, options.error())};
    auto ledger = ms::get_member_transaction_ledger(*conn, m.member_id, 60, 0,
                                                                                      std::nullopt, std::nullopt);
    if (!ledger) co_return R{ServerResponse::fail(data.id, 500, ledger.error())};
    auto usage = ms::get_member_session_usage_history(
        *conn, m.member_id, 60, 0, std::nullopt, std::nullopt);
    if (!usage) co_return R{ServerResponse::fail(data.id, 500, usage.error())};
    auto token = mq::member_cloud_link_token(*conn, m.member_id);
    d.mobile_linked = token && *token && !tx::trim(**token).empty();
    d.member_id = m.member_id;
    d.username = member->username;
    d.display_name = member->display_name;
    d.email = non_blank(member->email);
    d.mobile = non_blank(member->mobile);
    d.tier = non_blank(member->tier);
    d.avatar_url = member->avatar_url;
    d.currency = currency;
    auto const& s = *summary;
    d.wallet_paid_minor = s.wallet_paid_minor;
    d.wallet_bonus_minor = s.wallet_bonus_minor;
    d.wallet_manual_minor = s.wallet_manual_minor;
    d.wallet_total_minor = s.wallet_paid_minor + s.wallet_bonus_minor + s.wallet_manual_minor;
    d.time_paid_minutes = s.time_paid_minutes;
    d.time_bonus_minutes = s.time_bonus_minutes;
    d.time_manual_minutes = s.time_manual_minutes;
    d.time_total_minutes = s.time_paid_minutes + s.time_bonus_minutes + s.time_manual_minutes;
    d.debt_minor = s.debt_balance_minor > 0 ? s.debt_balance_minor : 0;
    d.credit_minor = s.debt_balance_minor < 0 ? -s.debt_balance_minor : 0;
    d.net_balance_minor = d.wallet_total_minor - d.debt_minor;
    d.total_used_minutes = s.total_used_minutes;
    d.user_hourly_rate_minor = s.user_hourly_rate_minor;
    d.loyalty_points = s.loyalty_points;
    d.loyalty_tier_code = s.loyalty_tier_code;
    d.active_source = s.active_source;
    for (auto const& o : *options)
      d.purchase_options.push_back(cs::ClientMemberPurchaseOption{o.purchase_id, o.package_name, o.purchased_at,
                                                                  o.status});
    for (auto const& t : *ledger) {
      if (d.transactions.size() == 60) break;
      d.transactions.push_back(cs::ClientMemberTransactionItem{
          t.purchase_id, t.purchased_at, t.starts_at, t.expires_at, t.status, t.kind, t.name, t.payment_minor,
          t.refunded_paid_minor, t.entitlement_paid_minor, t.entitlement_bonus_minor, t.entitlement_paid_minutes,
          t.entitlement_bonus_minutes, t.currency, t.payment_method, t.device_scope, t.note});
    }
    for (auto const& u : *usage) {
      if (d.session_usage.size() == 60) break;
      d.session_usage.push_back(cs::ClientMemberSessionUsageItem{u.session_id, u.source, u.device_scope, u.mac,
                                                                 u.billed_minutes, u.started_at, u.ended_at,
                                                                 u.status});
    }
  }
  d.generated_at = veradazud_types::time::now_secs();
  auto bytes = veradazud_types::network::wire::encode_wire(d);
  if (!bytes) co_return R{in_error, "encodeMemberDashboardFailed:" + bytes.error()};
  co_return R{ok_payload(data.id, std::move(*bytes))};
}

}  // namespace veradazud_server::models::server::requests
