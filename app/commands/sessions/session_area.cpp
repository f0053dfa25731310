// Window services beside the session commands: the waiting queue, the seat
// hold of cloud reservations, the fixed-price pricing plans and the one
// scheduled shutdown of the stations.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <limits>

#include <nlohmann/json.hpp>

#include "access.hpp"
#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/pricing_plans/queries.hpp"
#include "veradazud_db/session_queue/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace plans = veradazud_db::pricing_plans::queries;
namespace queue = veradazud_db::session_queue::queries;
namespace guard = veradazud_server::models::reservation_guard;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::in_error;
using veradazud_types::types::general::PricingPlan;

constexpr char PLAN_ID_REQUIRED[] = "pricing_plan.id_required";
constexpr char PLAN_NAME_REQUIRED[] = "pricing_plan.name_required";
constexpr char PLAN_DURATION_INVALID[] = "pricing_plan.duration_invalid";
constexpr char PLAN_PRICE_INVALID[] = "pricing_plan.price_invalid";
constexpr char INVALID_DURATION[] = "invalidDuration";
// The auth area's bits these commands check.
constexpr std::uint64_t AUTH_QUEUE = 0x1;
constexpr std::uint64_t AUTH_SCHEDULED_SHUTDOWN = 0x20;
// How far ahead and how old the cached reservations may be for a seat hold.
constexpr std::int64_t HOLD_WINDOW_SECS = 1800;
constexpr std::int64_t RESERVATION_MAX_AGE_SECS = 300;

Result<Json> fail(std::string e) { return {in_error, std::move(e)}; }

// The first failing plan check, in the order the window expects.
std::optional<std::string_view> plan_error(PricingPlan const& p, bool needs_id) {
  if (needs_id && !p.id) return PLAN_ID_REQUIRED;
  if (veradazud_types::text::trim(p.name).empty()) return PLAN_NAME_REQUIRED;
  if (p.duration_minutes <= 0) return PLAN_DURATION_INVALID;
  if (p.price_minor < 0) return PLAN_PRICE_INVALID;
  return std::nullopt;
}

Json plan_json(PricingPlan const& p) { return veradazud_types::json_codec::to_json<Json>(p); }

asio::awaitable<Result<Json>> create_pricing_plan(Ctx&, std::shared_ptr<AppState> state, PricingPlan plan) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto scale = co_await std::move(scale_wait);
  auto check = require_admin_returning_cashier_id(*state);
  auto cashier = co_await std::move(check);
  if (!cashier) co_return fail(cashier.error());
  if (auto e = plan_error(plan, false)) co_return fail(std::string(*e));
  auto conn = state->db->get_conn();
  auto id = plans::insert(*conn, plan, *cashier);
  if (!id) co_return fail(id.error());
  co_return ok(Json(*id));
}

asio::awaitable<Result<Json>> update_pricing_plan(Ctx&, std::shared_ptr<AppState> state, PricingPlan plan) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto scale = co_await std::move(scale_wait);
  auto check = require_admin_ok(*state);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (auto e = plan_error(plan, true)) co_return fail(std::string(*e));
  auto conn = state->db->get_conn();
  auto changed = plans::update(*conn, plan);
  if (!changed) co_return fail(changed.error());
  co_return ok(Json(*changed));
}

asio::awaitable<Result<Json>> list_pricing_plans(Ctx&, std::shared_ptr<AppState> state,
                                                 std::optional<bool> include_inactive) {
  bool const all = include_inactive.value_or(false);
  if (all) {
    auto check = require_admin_ok(*state);
    if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  } else {
    auto check = require_cashier_signed_in(*state);
    if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  }
  auto conn = state->db->get_conn();
  auto listed = all ? plans::list_all(*conn) : plans::list_active(*conn);
  if (!listed) co_return fail(listed.error());
  Json out = Json::array();
  for (auto const& p : *listed) out.push_back(plan_json(p));
  co_return ok(std::move(out));
}

Json opt_text(std::optional<std::string> const& v) { return v ? Json(*v) : Json(nullptr); }

asio::awaitable<Result<Json>> queue_list(Ctx&, std::shared_ptr<AppState> state) {
  auto conn = state->db->get_conn();
  auto rows = queue::list(*conn);
  if (!rows) co_return fail(rows.error());
  Json out = Json::array();
  for (auto const& e : *rows) {
    Json row = Json::object();
    row["id"] = e.id;
    row["member_id"] = opt_text(e.member_id);
    row["guest_name"] = opt_text(e.guest_name);
    row["note"] = opt_text(e.note);
    row["created_at"] = e.created_at;
    out.push_back(std::move(row));
  }
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> queue_add(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> member_id,
                                        std::optional<std::string> guest_name, std::optional<std::string> note) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_QUEUE);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto conn = state->db->get_conn();
  auto id = queue::add(*conn, member_id, guest_name, note);
  if (!id) co_return fail(id.error());
  co_return ok(Json(*id));
}

asio::awaitable<Result<Json>> queue_remove(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_QUEUE);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  auto conn = state->db->get_conn();
  if (auto r = queue::remove(*conn, id); !r) co_return fail(r.error());
  co_return ok(Json(nullptr));
}

asio::awaitable<Result<Json>> reservation_hold_for_seat(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                        std::optional<std::string> member_id) {
  auto check = require_cashier_access(*state, PermissionArea::Auth, AUTH_QUEUE);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  bool const enabled = veradazud_types::types::settings::global_settings()->lock()->system.reservations_enabled;
  if (!enabled) co_return ok(Json(nullptr));
  auto reservations = veradazud_server::models::reservation_cloud::snapshot(RESERVATION_MAX_AGE_SECS);
  if (reservations.empty()) co_return ok(Json(nullptr));
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await state->server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return ok(Json(nullptr));
  std::string label;
  {
    auto c = co_await (*rec)->lock();
    if (!c->connection) co_return ok(Json(nullptr));
    label = guard::seat_label_of(c->display_name, c->hostname, c->mac_address.empty() ? mac : c->mac_address);
  }
  std::optional<std::string_view> member;
  if (member_id) member = *member_id;
  auto hold = guard::seat_hold_against(veradazud_types::time::now_secs(), HOLD_WINDOW_SECS, reservations, label, member);
  if (!hold) co_return ok(Json(nullptr));
  Json out = Json::object();
  out["seatLabel"] = hold->seat_label;
  out["startEpoch"] = hold->start_epoch;
  out["endEpoch"] = hold->end_epoch;
  out["startsInMinutes"] = hold->starts_in_secs >= 1 ? (hold->starts_in_secs + 59) / 60 : 0;
  out["holderName"] = opt_text(hold->holder_name);
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> set_scheduled_shutdown(Ctx&, std::shared_ptr<AppState> state,
                                                     std::uint32_t after_minutes, srv::ShutdownTarget target) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_SCHEDULED_SHUTDOWN);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  if (after_minutes == 0) co_return fail(INVALID_DURATION);
  auto const now = static_cast<std::uint64_t>(std::max<std::int64_t>(veradazud_types::time::now_secs(), 0));
  std::uint64_t const delay = std::uint64_t{after_minutes} * 60;
  std::uint64_t const fire_at =
      now > std::numeric_limits<std::uint64_t>::max() - delay ? std::numeric_limits<std::uint64_t>::max() : now + delay;
  {
    auto g = co_await state->server->lock();
    g->scheduled_shutdown = srv::ScheduledShutdownInfo{fire_at, target};
  }
  co_return ok(Json(nullptr));
}

asio::awaitable<Result<Json>> cancel_scheduled_shutdown(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, AUTH_SCHEDULED_SHUTDOWN);
  if (auto a = co_await std::move(check); !a) co_return fail(a.error());
  {
    auto g = co_await state->server->lock();
    g->scheduled_shutdown.reset();
  }
  co_return ok(Json(nullptr));
}

asio::awaitable<Result<Json>> get_scheduled_shutdown(Ctx&, std::shared_ptr<AppState> state) {
  std::optional<srv::ScheduledShutdownInfo> slot;
  {
    auto g = co_await state->server->lock();
    slot = g->scheduled_shutdown;
  }
  if (!slot) co_return ok(Json(nullptr));
  co_return ok(veradazud_types::json_codec::to_json<Json>(*slot));
}

}  // namespace

std::span<CommandRow const> session_area_commands() {
  static CommandRow const ROWS[] = {
      async_row<queue_list>("queue_list", STATE),
      async_row<queue_add>("queue_add", STATE, opt<std::string>("memberId"), opt<std::string>("guestName"),
                           opt<std::string>("note")),
      async_row<queue_remove>("queue_remove", STATE, arg<std::int64_t>("id")),
      async_row<reservation_hold_for_seat>("reservation_hold_for_seat", STATE, arg<std::string>("mac"),
                                           opt<std::string>("memberId")),
      async_row<create_pricing_plan>("create_pricing_plan", STATE, arg<PricingPlan>("plan")),
      async_row<update_pricing_plan>("update_pricing_plan", STATE, arg<PricingPlan>("plan")),
      async_row<list_pricing_plans>("list_pricing_plans", STATE, opt<bool>("includeInactive")),
      async_row<set_scheduled_shutdown>("set_scheduled_shutdown", STATE, arg<std::uint32_t>("afterMinutes"),
                                        arg<srv::ShutdownTarget>("target")),
      async_row<cancel_scheduled_shutdown>("cancel_scheduled_shutdown", STATE),
      async_row<get_scheduled_shutdown>("get_scheduled_shutdown", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
