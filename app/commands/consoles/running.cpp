// UI commands on a console's running session that move no money: pause and
// resume, an equipment item's count, a corrected start, and the price of
// added time.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/consoles/tables.hpp"
#include "commands/log_scope.hpp"
#include "commands/sessions/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/session_pricing_quote.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cc = veradazud_server::models::console_container;
namespace gen = veradazud_types::types::general;
namespace srv = veradazud_server::models::server;
namespace text = veradazud_types::text;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t CONSOLE_READ = 0x1;
constexpr std::uint64_t CONSOLE_CHANGE = 0x8;
constexpr std::uint64_t CONSOLE_SESSION_CONTROL = 0x10;
constexpr char EQUIPMENT_NOT_CONFIGURED[] = "equipmentNotConfigured";
constexpr char REASON_REQUIRED[] = "consoleStartTimeReasonRequired";
constexpr char START_COLLIDES_WITH_ARCHIVE[] = "consoleStartTimeCollidesWithArchive";

// Pause (true) or resume (false) the console's session.
asio::awaitable<Result<Json>> pause_or_resume(std::shared_ptr<AppState> state, std::string name, bool pause) {
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_SESSION_CONTROL);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  bool changed = false;
  if (state->console_container) {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    changed = pause ? g->pause_session(name) : g->resume_session(name);
  }
  if (!changed) co_return ok(Json(false));
  auto logging = srv::log_action(state->server, "console", pause ? "consolePauseSession" : "consoleResumeSession",
                                 name, std::nullopt, std::nullopt, std::nullopt, access->cashier.id);
  co_await std::move(logging);
  co_return ok(Json(true));
}

asio::awaitable<Result<Json>> pause_console_session(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto run = pause_or_resume(std::move(state), std::move(name), true);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> resume_console_session(Ctx&, std::shared_ptr<AppState> state, std::string name) {
  auto run = pause_or_resume(std::move(state), std::move(name), false);
  co_return co_await std::move(run);
}

asio::awaitable<Result<Json>> set_console_equipment_count(Ctx&, std::shared_ptr<AppState> state, std::string name,
                                                          std::string key, std::uint32_t count) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::string const trimmed(text::trim(key));
  if (!state->console_container) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
  std::uint32_t before = 0, after = 0;
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    auto d = g->get_console(name);
    if (!d) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
    auto const* item = d->equipment_state(trimmed);
    if (!item) co_return fail(EQUIPMENT_NOT_CONFIGURED);
    before = item->count;
    if (auto set = g->set_equipment_count(name, trimmed, count); !set) co_return fail(set.error());
    after = before;
    if (auto again = g->get_console(name)) {
      if (auto const* now = again->equipment_state(trimmed)) after = now->count;
    }
  }
  if (after == before) co_return ok(Json(false));
  auto logging = srv::log_action(state->server, "console", "consoleEquipmentCountChanged", name, std::nullopt,
                                 trimmed + ":" + std::to_string(after), std::nullopt, access->cashier.id);
  co_await std::move(logging);
  co_return ok(Json(true));
}

asio::awaitable<Result<Json>> set_console_session_start_time(Ctx&, std::shared_ptr<AppState> state, std::string name,
                                                             std::int64_t start_time, std::string reason) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_CHANGE);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const trimmed = text::trim(reason);
  if (char_count(trimmed) < 3) co_return fail(REASON_REQUIRED);
  auto const note = start_time_log_note(trimmed);
  if (!state->console_container) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
  std::int64_t previous = 0;
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    auto d = g->get_console(name);
    if (!d) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
    {
      auto conn = state->db->get_conn();
      auto taken = veradazud_db::consoles::queries::console_session_start_taken(*conn, d->device_id, start_time);
      if (!taken) co_return fail(taken.error());
      if (*taken) co_return fail(START_COLLIDES_WITH_ARCHIVE);
    }
    auto moved = g->set_session_start_time(name, start_time);
    if (!moved) co_return fail(moved.error());
    previous = *moved;
  }
  veradazud_db::logs::queries::NewLog row;
  row.category = "console";
  row.action = "consoleStartTimeChanged";
  row.cashier_id = access->cashier.id;
  row.pc = name;
  row.message = "console_start_time_changed previous=\"" + format_log_clock(previous) + "\" new=\"" +
                format_log_clock(start_time) + "\" delta_minutes=" + std::to_string((start_time - previous) / 60) +
                " note=" + note;
  {
    auto conn = state->db->get_conn();
    (void)veradazud_db::logs::queries::add_log(*conn, row);
  }
  co_return ok(Json());
}

asio::awaitable<Result<Json>> get_add_time_quote_console(Ctx&, std::shared_ptr<AppState> state, std::string name,
                                                         std::uint32_t add_seconds) {
  auto check = require_cashier_access(*state, PermissionArea::Console, CONSOLE_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  if (!state->console_container) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
  std::optional<cc::ConsoleDevice> d;
  std::int64_t now = 0;
  {
    auto lock = state->console_container->lock();
    auto g = co_await std::move(lock);
    d = g->get_console(name);
    now = std::max<std::int64_t>(0, g->now());
  }
  if (!d) co_return fail(std::string(cc::CONSOLE_STATE_ERROR));
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  gen::SessionPricingQuote quote;
  quote.currency = settings.pricing.currency_symbol;
  quote.fraction_digits = settings.pricing.fraction_digits;
  quote.mode = settings.sessions.prepaid_pricing_mode;
  if (add_seconds > 0) {
    gen::SessionPricingQuoteSegment seg;
    seg.slot_id = "base";
    seg.segment_start = now;
    seg.segment_end = now + add_seconds;
    seg.multiplier = 1.0;
    seg.base_price_snapshot = d->price_per_hour;
    seg.calculated_amount = veradazud_server::models::session_pricing::calculate_segment_amount(
        d->price_per_hour, seg.segment_start, seg.segment_end, settings.pricing.calculate_by_minutes, 1.0);
    quote.computed_amount = veradazud_types::money::round_up_to_step_minor(seg.calculated_amount, settings.pricing.rounding);
    quote.segments.push_back(std::move(seg));
  }
  co_return ok(dispatch::to_json(quote));
}

}  // namespace

std::span<CommandRow const> console_running_commands() {
  static CommandRow const ROWS[] = {
      async_row<pause_console_session>("pause_console_session", STATE, arg<std::string>("name")),
      async_row<resume_console_session>("resume_console_session", STATE, arg<std::string>("name")),
      async_row<set_console_equipment_count>("set_console_equipment_count", STATE, arg<std::string>("name"),
                                             arg<std::string>("key"), arg<std::uint32_t>("count")),
      async_row<set_console_session_start_time>("set_console_session_start_time", STATE, arg<std::string>("name"),
                                                arg<std::int64_t>("startTime"), arg<std::string>("reason")),
      async_row<get_add_time_quote_console>("get_add_time_quote_console", STATE, arg<std::string>("name"),
                                            arg<std::uint32_t>("addSeconds")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
