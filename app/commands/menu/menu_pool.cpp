// UI commands of the cafe's software licence pool, of the AI assistant's
// daily suggestions, kept per business day, and of the Steam ban sweep.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // Asio's frame recycler; see till.cpp

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/menu/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/ai_assistant/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/licenses/queries.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_server/models/cheat_detection/vac_sweep.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace lic = veradazud_db::licenses::queries;
namespace ai = veradazud_db::ai_assistant::queries;
namespace gen = veradazud_types::types::general;
using namespace dispatch;

// ---- the licence pool ----

constexpr std::uint64_t POOL_LIST = 0x1;
// Each pool bit is a separate mask within the Payment area, so holding one grants none of the
// others.
constexpr std::uint64_t POOL_ADD = 0x2;
constexpr std::uint64_t POOL_DELETE = 0x4;
// Shared by update_license and revoke_license: a cashier who may edit a licence may also revoke
// it, while deleting needs POOL_DELETE.
constexpr std::uint64_t POOL_CHANGE = 0x8;

// Every licence has a process rule, by default its own name.
gen::License normalized(gen::License l) {
  using veradazud_types::text::trim;
  // A name of blanks counts as missing: process_name "  " with name " Editor " gives "Editor". If
  // both are blank the rule stays empty. The new string is complete before the assignment, so the
  // text being trimmed is not overwritten while it is read.
  l.process_name = std::string(trim(l.process_name).empty() ? trim(l.name) : trim(l.process_name));
  // Trimmed only; unlike process_name, an empty value has no fallback and stays empty.
  l.process_exec = std::string(trim(l.process_exec));
  // Zero stands for "not set" here and takes the default; other values pass unchanged.
  if (l.heartbeat_timeout_secs == 0) l.heartbeat_timeout_secs = gen::DEFAULT_LICENSE_HEARTBEAT_SECS;
  return l;
}

// Without a status the query receives nullopt rather than an empty text. The view in wanted points
// into status, which lives in the coroutine's frame until the answer is made.
asio::awaitable<Result<Json>> get_licenses(Ctx&, std::shared_ptr<AppState> state, std::optional<std::string> status) {
  auto access = co_await require_cashier_access(*state, PermissionArea::Payment, POOL_LIST);
  if (!access) co_return fail(access.error());
  std::optional<std::string_view> wanted;
  if (status) wanted = *status;
  co_return answer(with_conn(*state, [&](auto& c) { return lic::get_licenses(c, wanted); }));
}

asio::awaitable<Result<Json>> add_license(Ctx&, std::shared_ptr<AppState> state, gen::License license) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Payment, POOL_ADD);
  if (!access) co_return fail(access.error());
  auto l = normalized(std::move(license));
  // Fills a gap only: a cashier id that came with the licence is kept, else the signed-in
  // cashier's is used. It runs after the access check because access is valid only then.
  if (!l.cashier_id) l.cashier_id = access->cashier.id;
  co_return answer(with_conn(*state, [&](auto& c) { return lic::add_license(c, l); }));
}

// Goes through the same normalized step as add_license, so an edit that blanks the process name
// falls back to the licence's name. The cashier id is passed on as sent.
asio::awaitable<Result<Json>> update_license(Ctx&, std::shared_ptr<AppState> state, gen::License license) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Payment, POOL_CHANGE);
  if (!access) co_return fail(access.error());
  auto const l = normalized(std::move(license));
  co_return answer(with_conn(*state, [&](auto& c) { return lic::update_license(c, l); }));
}

// Asks for the change bit, not the delete bit, since revoking is treated as an edit of the
// licence.
asio::awaitable<Result<Json>> revoke_license(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Payment, POOL_CHANGE);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [&](auto& c) { return lic::revoke_license(c, id); }));
}

asio::awaitable<Result<Json>> delete_license(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto access = co_await require_cashier_write_access(*state, PermissionArea::Payment, POOL_DELETE);
  if (!access) co_return fail(access.error());
  co_return answer(with_conn(*state, [&](auto& c) { return lic::delete_license(c, id); }));
}

// ---- AI suggestions ----

constexpr std::uint64_t REPORT_READ = 0x1;
// Needed on top of REPORT_READ by the suggestion commands, for reading and writing alike; see
// suggestion_access.
constexpr std::uint64_t REPORT_ALL_PERIODS = 0x2;
// Used by list_ai_suggestions_history when the window sends no limit.
constexpr std::int64_t DEFAULT_HISTORY_DAYS = 30;

// The business date the suggestions of now belong to, "YYYY-MM-DD".
std::string business_date_now() {
  std::uint32_t hour = 0;
  {
    // The settings lock is held just long enough to copy the hour; the inner block frees it before
    // the date is worked out. Hours above 23 count as 23, so 30 becomes 23.
    auto g = veradazud_types::types::settings::global_settings()->lock();
    hour = std::min<std::uint32_t>(g->system.day_start_hour, 23);
  }
  auto const d = veradazud_db::transactions::queries::current_business_date(hour);
  char text[16];
  // Zero padding gives a fixed width of ten characters, such as "2024-03-05", so these keys sort
  // as text in date order. With the closing NUL that takes 11 of the 16 bytes.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

// The report area's read (or write) bit, then its second bit, which the
// suggestions need as well.
asio::awaitable<Result<CashierAccessContext>> suggestion_access(AppState const& state, bool write) {
  // Only picks the check; an asio::awaitable does not start until it is awaited below.
  auto check = write ? require_cashier_write_access(state, PermissionArea::Report, REPORT_READ)
                     : require_cashier_access(state, PermissionArea::Report, REPORT_READ);
  auto ctx = co_await std::move(check);
  // A failed first check keeps its own error, while a missing second bit answers
  // CASHIER_PERMISSION_DENIED.
  if (!ctx) co_return ctx;
  if (!access_context_has_permission(*ctx, PermissionArea::Report, REPORT_ALL_PERIODS))
    co_return Result<CashierAccessContext>{veradazud_types::in_error, CASHIER_PERMISSION_DENIED};
  co_return ctx;
}

asio::awaitable<Result<Json>> get_ai_suggestions(Ctx&, std::shared_ptr<AppState> state,
                                                 std::optional<std::string> date) {
  auto access = co_await suggestion_access(*state, false);
  if (!access) co_return fail(access.error());
  // Only an absent date means the current business day; a date that is sent goes to the query as
  // it stands.
  auto const day = date ? *date : business_date_now();
  co_return answer(with_conn(*state, [&](auto& c) { return ai::get_latest_ai_suggestions_for_date(c, day); }));
}

asio::awaitable<Result<Json>> save_ai_suggestions(Ctx&, std::shared_ptr<AppState> state, std::string suggestions_json,
                                                  std::optional<std::string> raw_summary, bool parse_ok) {
  auto access = co_await suggestion_access(*state, true);
  if (!access) co_return fail(access.error());
  veradazud_types::types::ai_assistant::AiSuggestionRecord rec;
  // The day and the creation time are set here and not taken from the window, so a suggestion is
  // filed under the business day on which it is saved.
  rec.generated_date = business_date_now();
  rec.suggestions_json = std::move(suggestions_json);
  rec.raw_summary = std::move(raw_summary);
  rec.parse_ok = parse_ok;
  // A clock reading before 1970 would be negative and is stored as 0.
  rec.created_at = std::max<std::int64_t>(veradazud_types::time::now_secs(), 0);
  std::optional<std::string_view> raw;
  // The view must be taken from rec, because the raw_summary parameter has been moved from by now.
  if (rec.raw_summary) raw = *rec.raw_summary;
  auto id = with_conn(*state, [&](auto& c) {
    return ai::insert_ai_suggestions(c, rec.generated_date, rec.suggestions_json, raw, rec.parse_ok, rec.created_at);
  });
  if (!id) co_return fail(id.error());
  // With the id of the insert filled in, the record can be answered without reading the row back.
  rec.id = *id;
  co_return ok(dispatch::to_json(rec));
}

asio::awaitable<Result<Json>> list_ai_suggestions_history(Ctx&, std::shared_ptr<AppState> state,
                                                          std::optional<std::uint32_t> limit) {
  auto access = co_await suggestion_access(*state, false);
  if (!access) co_return fail(access.error());
  // Only a missing limit gives 30; a limit of 0 stays 0. Widening from 32 unsigned bits cannot
  // turn negative.
  auto const days = limit ? static_cast<std::int64_t>(*limit) : DEFAULT_HISTORY_DAYS;
  co_return answer(with_conn(*state, [&](auto& c) { return ai::list_ai_suggestions_history(c, days); }));
}

// ---- the ban sweep ----

constexpr std::uint64_t TAB_SECURITY = 0x800;

// Starts one sweep and answers at once; the window learns when it ended
// from "last_vac_sweep_at".
asio::awaitable<Result<Json>> trigger_vac_sweep(Ctx&, std::shared_ptr<AppState> state) {
  // This command is guarded by the log area's security tab, not by the Payment or Report bits used
  // above.
  auto check = require_log_tab(*state, TAB_SECURITY);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto ex = co_await asio::this_coro::executor;
  // The sweep runs as its own task on this command's executor. asio::detached drops its outcome,
  // so neither a result nor an error of the sweep reaches this answer.
  asio::co_spawn(ex, veradazud_server::models::cheat_detection::run_manual_vac_sweep(state->server), asio::detached);
  co_return ok(Json());
}

// Arguments are listed in the order of the handler's parameters after Ctx, with STATE for the
// shared state. The quoted names are the keys the window sends, so "suggestionsJson" fills
// suggestions_json.
CommandRow const ROWS[] = {
    async_row<trigger_vac_sweep>("trigger_vac_sweep", STATE),
    async_row<get_licenses>("get_licenses", STATE, opt<std::string>("status")),
    async_row<add_license>("add_license", STATE, arg<gen::License>("license")),
    async_row<update_license>("update_license", STATE, arg<gen::License>("license")),
    async_row<revoke_license>("revoke_license", STATE, arg<std::int64_t>("id")),
    async_row<delete_license>("delete_license", STATE, arg<std::int64_t>("id")),
    async_row<get_ai_suggestions>("get_ai_suggestions", STATE, opt<std::string>("date")),
    async_row<save_ai_suggestions>("save_ai_suggestions", STATE, arg<std::string>("suggestionsJson"),
                                   opt<std::string>("rawSummary"), arg<bool>("parseOk")),
    async_row<list_ai_suggestions_history>("list_ai_suggestions_history", STATE, opt<std::uint32_t>("limit")),
};

}  // namespace

// The span points at an array with static storage, so it stays valid after the call returns.
std::span<CommandRow const> menu_pool_commands() { return ROWS; }

}  // namespace VeradAzud::commands
