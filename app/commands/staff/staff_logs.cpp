// UI commands of the system log, the audit log and the recycle bin, and the
// window's own log lines. What a cashier may read follows the log mask of
// the role: the log-tab rule, then the history scope (all, or today's).

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>

#include "audit.hpp"
#include "commands/cashier_access.hpp"
#include "commands/staff/tables.hpp"
#include "commands/log_scope.hpp"
#include "dispatch/row.hpp"
#include "startup/logging.hpp"
#include "veradazud_db/audit/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/logs/search.hpp"
#include "veradazud_db/recycle_bin/queries.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/record.hpp"

namespace VeradAzud::commands {

// A log row as the window hands it to "add_log"; `id` and `timestamp` are
// read but never stored (the table assigns them).
struct LogInput {
  std::optional<std::int32_t> id;
  std::optional<std::int64_t> timestamp;
  // Stored as the window sends it; 0 when the window gives none.
  std::int32_t source = 0;
  // When absent, add_log stores the row as Info.
  std::optional<veradazud_types::types::general::LogLevel> level;
  std::string category;
  std::string action;
  // Accepted from the window but not copied into the stored row; add_log fills that column from
  // the session.
  std::optional<std::string> cashier_id;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> message;
};
// The pointer is never read; its type alone picks the overload for this record.
constexpr std::string_view record_name(LogInput const*) { return "Log"; }
// Pairs each external name with its member. A member added to the struct must be listed here too,
// or the record code does not know of it.
constexpr auto fields(LogInput const*) {
  using veradazud_types::record::field;
  using T = LogInput;
  return std::tuple{field("id", &T::id),           field("timestamp", &T::timestamp),
                    field("source", &T::source),   field("level", &T::level),
                    field("category", &T::category), field("action", &T::action),
                    field("cashier_id", &T::cashier_id), field("pc", &T::pc),
                    field("ip", &T::ip),           field("member_id", &T::member_id),
                    field("message", &T::message)};
}

// The log screen's filters; every field optional.
struct LogFiltersInput {
  std::optional<std::string> category;
  std::optional<std::string> action;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::optional<std::int32_t> source;
  // Turned into its number by get_logs, as the search compares numbers.
  std::optional<veradazud_types::types::general::LogLevel> level;
  // Both bounds are text. For a role limited to today, get_logs overwrites the two of them
  // whatever the window sent.
  std::optional<std::string> from_timestamp;
  std::optional<std::string> to_timestamp;
};
// This name differs from the C++ type's own; the external one is the string.
constexpr std::string_view record_name(LogFiltersInput const*) { return "LogSearchFilters"; }
constexpr auto fields(LogFiltersInput const*) {
  using veradazud_types::record::field;
  using T = LogFiltersInput;
  return std::tuple{field("category", &T::category),
                    field("action", &T::action),
                    field("pc", &T::pc),
                    field("ip", &T::ip),
                    field("member_id", &T::member_id),
                    field("cashier_id", &T::cashier_id),
                    field("source", &T::source),
                    field("level", &T::level),
                    field("from_timestamp", &T::from_timestamp),
                    field("to_timestamp", &T::to_timestamp)};
}

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace logs = veradazud_db::logs::queries;
namespace bin = veradazud_db::recycle_bin::queries;
namespace auditq = veradazud_db::audit::queries;
namespace vzlog = veradazud_types::log;
using namespace dispatch;
using veradazud_types::in_error;

// The TAB_ values name a log tab for the tab rule, while the LOG_ values are permission bits asked
// of the Log area. They are passed to different checks and must not be swapped, although both are
// plain integers.
constexpr std::uint64_t TAB_SYSTEM_LOG = 0x10;
constexpr std::uint64_t TAB_RECYCLE_BIN = 0x40;
constexpr std::uint64_t TAB_AUDIT = 0x80;
constexpr std::uint64_t LOG_READ = 0x1;
constexpr std::uint64_t LOG_DELETE = 0x8;
constexpr char TARGET_RECYCLE_BIN[] = "recycle_bin";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

// As with opt_num below, an empty optional still yields a value for its key, so the rows keep the
// same set of keys.
Json nullable(std::optional<std::string> const& v) { return v ? Json(*v) : Json(); }
template <class T>
Json opt_num(std::optional<T> const& v) {
  return v ? Json(*v) : Json();
}

// Anything but 1 and 2 reads as "Info", including 0 and numbers outside the enum, such as 7. The
// level filter of get_logs sends the enum's number, so enum and switch must agree, or a filter
// would return rows shown under another level.
char const* level_name(std::int64_t level) {
  switch (level) {
    case 1: return "Warning";
    case 2: return "Error";
    default: return "Info";
  }
}

// Besides the row's own columns it carries the readable names of the cashier and the member, each
// of which may be absent. The level goes out as a word, not as the stored number.
Json log_json(logs::Log const& l) {
  nlohmann::ordered_json j;
  j["id"] = l.id;
  j["timestamp"] = opt_num(l.timestamp);
  j["source"] = l.source;
  j["level"] = level_name(l.level);
  j["category"] = l.category;
  j["action"] = l.action;
  j["cashier_id"] = nullable(l.cashier_id);
  j["pc"] = nullable(l.pc);
  j["ip"] = nullable(l.ip);
  j["member_id"] = nullable(l.member_id);
  j["message"] = nullable(l.message);
  j["cashier_username"] = nullable(l.cashier_username);
  j["member_display_name"] = nullable(l.member_display_name);
  j["member_username"] = nullable(l.member_username);
  return Json::parse(j.dump());
}

Json audit_json(auditq::AuditEntry const& e) { return dispatch::to_json(e); }

// The snapshot is passed on as it stands and is not unpacked into the entry, so the reader has to
// parse it separately.
Json bin_entry_json(bin::RecycleBinEntry const& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["kind"] = e.kind;
  j["original_id"] = e.original_id;
  j["original_timestamp"] = opt_num(e.original_timestamp);
  j["deleted_at"] = e.deleted_at;
  j["deleted_by_id"] = nullable(e.deleted_by_id);
  j["deleted_by_name"] = nullable(e.deleted_by_name);
  j["snapshot_json"] = e.snapshot_json;
  return Json::parse(j.dump());
}

// The name recorded for a deleting cashier: the full name when present and
// not empty, else the username.
std::string actor_name(Cashier const& c) {
  return (c.fullname && !c.fullname->empty()) ? *c.fullname : c.username;
}

// Log area bit 0x1, then the tab rule for the tab, then the history scope.
asio::awaitable<Result<std::pair<CashierAccessContext, HistoryScope>>> log_reader(AppState const& state,
                                                                                   std::uint64_t tab) {
  using R = Result<std::pair<CashierAccessContext, HistoryScope>>;
  // The area permission comes first: without the read bit neither the tab nor the scope is looked
  // at, and the refusal is the one this check gives.
  auto check = require_cashier_access(state, PermissionArea::Log, LOG_READ);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return R{in_error, ctx.error()};
  if (!log_tab_allowed(*ctx, tab)) co_return R{in_error, CASHIER_PERMISSION_DENIED};
  // Must run before the context is moved into the pair below. The scope is returned with the
  // context, and it is up to each caller to apply it to its query.
  auto scope = history_scope(*ctx);
  if (!scope) co_return R{in_error, scope.error()};
  co_return R{boost::system::in_place_value, std::pair{std::move(*ctx), *scope}};
}

// The recycle bin's check: the bin tab, then the history scope.
asio::awaitable<Result<HistoryScope>> bin_reader(AppState const& state) {
  auto check = require_log_tab(state, TAB_RECYCLE_BIN);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return Result<HistoryScope>{in_error, ctx.error()};
  co_return history_scope(*ctx);
}

// Caps instead of wrapping: 50 stays 50, but the largest unsigned value becomes INT64_MAX, where a
// plain cast would make it -1 and hand the query a negative limit or offset.
std::int64_t bounded(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// ---- system log -------------------------------------------------------------------

asio::awaitable<Result<Json>> get_logs(Ctx&, std::shared_ptr<AppState> state, std::uint64_t limit,
                                       std::uint64_t offset, std::vector<std::string> q,
                                       std::optional<LogFiltersInput> filters) {
  auto check = log_reader(*state, TAB_SYSTEM_LOG);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // No filter object at all is treated like one with every field empty.
  LogFiltersInput const f = filters.value_or(LogFiltersInput{});
  logs::LogSearchFilters sf;
  sf.category = f.category;
  sf.action = f.action;
  sf.pc = f.pc;
  sf.ip = f.ip;
  sf.member_id = f.member_id;
  sf.cashier_id = f.cashier_id;
  sf.source = f.source;
  if (f.level) sf.level = static_cast<std::int64_t>(*f.level);
  sf.from_timestamp = f.from_timestamp;
  sf.to_timestamp = f.to_timestamp;
  // Must come after the copies above, so that the role's limit wins over the window's range. A
  // cashier limited to today who asks for last week gets today's rows, still narrowed by the other
  // filters.
  if (access->second == HistoryScope::Today) {
    auto const [from, to] = local_day_bounds();
    // The bounds are numbers, while the filter fields hold text.
    sf.from_timestamp = std::to_string(from);
    sf.to_timestamp = std::to_string(to);
  }
  auto conn = state->db->get_conn();
  auto page = logs::search_logs(*conn, bounded(limit), bounded(offset), q, sf);
  if (!page) co_return fail(page.error());
  Json items = Json::array();
  for (auto const& l : page->items) items.push_back(log_json(l));
  Json out;
  out["items"] = std::move(items);
  out["total"] = page->total;
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> count_logs(Ctx&, std::shared_ptr<AppState> state) {
  auto check = log_reader(*state, TAB_SYSTEM_LOG);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto conn = state->db->get_conn();
  // Only the All scope counts the whole table; any other scope falls to the narrower count,
  // limited to today's range.
  Result<std::int64_t> n = access->second == HistoryScope::All
                               ? logs::count_logs(*conn)
                               : logs::count_logs_in_range(*conn, local_day_bounds().first, local_day_bounds().second);
  if (!n) co_return fail(n.error());
  co_return ok(*n);
}

// Asks for the delete bit with write access rather than for the tab rule that the readers use. The
// history scope still applies: who may see only today's rows may delete only those.
asio::awaitable<Result<Json>> delete_system_log(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Log, LOG_DELETE);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  auto scope = history_scope(*ctx);
  if (!scope) co_return fail(scope.error());
  bool deleted = false;
  {
    // The block ends the connection's use before the audit entry is awaited. The range check and
    // the deletion share the one connection.
    auto conn = state->db->get_conn();
    if (*scope == HistoryScope::Today) {
      auto const [from, to] = local_day_bounds();
      auto in = logs::log_is_in_range(*conn, id, from, to);
      if (!in) co_return fail(in.error());
      // A row outside today is refused before anything is touched, with the same code as a missing
      // permission.
      if (!*in) co_return fail(CASHIER_PERMISSION_DENIED);
    }
    // The deletion goes through the recycle bin's queries and takes the acting cashier's id and
    // name, so the bin entry can show who deleted the row.
    auto r = bin::soft_delete_system_log(*conn, id, ctx->cashier.id, actor_name(ctx->cashier));
    if (!r) co_return fail(r.error());
    deleted = *r;
  }
  // A false result is not an error: the command succeeds and answers false, and no audit entry is
  // written because nothing was deleted.
  if (deleted) {
    auto audit = audit::record_audit(*state, "log.delete", std::string("system_log"), std::to_string(id),
                                     std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return ok(deleted);
}

// The only handler here that is not a coroutine: it takes no state, asks for no sign-in and writes
// to the program's own log, not to the table that get_logs reads.
Result<Json> ui_log(Ctx&, std::string level, std::string message, std::optional<std::string> location) {
  // The message comes from the window, so it passes through the sanitiser before it becomes a log
  // line.
  auto const text = logging::sanitize_log_line(message);
  auto const where = location.value_or("");
  // Only these two exact words raise the level. Any other text, even "warning" or "Error", is
  // written as info, and info lines carry no location.
  if (level == "error" || level == "warn") {
    auto const lvl = level == "error" ? vzlog::Level::Error : vzlog::Level::Warn;
    if (where.empty()) vzlog::write(lvl, "ui", text);
    else vzlog::write(lvl, "ui", text, {{"location", where}});
  } else {
    vzlog::info("ui", text);
  }
  return ok(Json());
}

// Stores a row handed over by the window. The cashier is the one signed in
// now (none when nobody is), never the id the window sends: the window's
// word is no proof of who acted.
asio::awaitable<Result<Json>> add_log(Ctx&, std::shared_ptr<AppState> state, LogInput log) {
  // Asks who is signed in but refuses nobody, so rows from before a sign-in are stored too, with
  // the cashier left empty.
  auto who = signed_in_cashier(*state);
  auto const cashier = co_await std::move(who);
  // Filled field by field rather than copied whole, which keeps the window's id, timestamp and
  // cashier id out of the stored row.
  logs::NewLog row;
  row.source = log.source;
  row.level = log.level.value_or(gen::LogLevel::Info);
  row.category = std::move(log.category);
  row.action = std::move(log.action);
  if (cashier) row.cashier_id = cashier->id;
  row.pc = std::move(log.pc);
  row.ip = std::move(log.ip);
  row.member_id = std::move(log.member_id);
  row.message = std::move(log.message);
  auto conn = state->db->get_conn();
  auto n = logs::add_log(*conn, row);
  if (!n) co_return fail(n.error());
  co_return ok(*n);
}

// ---- audit log ---------------------------------------------------------------------

asio::awaitable<Result<Json>> get_audit_logs(Ctx&, std::shared_ptr<AppState> state, std::uint64_t limit,
                                             std::uint64_t offset, std::optional<std::string> q) {
  auto check = log_reader(*state, TAB_AUDIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // Both stay empty for a role that may see everything, and both are set for one limited to today;
  // the query never gets just one of them.
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  // The tie assigns both optionals from the pair in one step. Unlike in get_logs the bounds stay
  // numbers, and there is no range from the window to override.
  if (access->second == HistoryScope::Today) std::tie(from, to) = local_day_bounds();
  auto conn = state->db->get_conn();
  auto page = auditq::get_audit_logs(*conn, bounded(limit), bounded(offset), q, from, to);
  if (!page) co_return fail(page.error());
  Json items = Json::array();
  for (auto const& e : page->items) items.push_back(audit_json(e));
  Json out;
  out["items"] = std::move(items);
  out["total"] = page->total;
  co_return ok(std::move(out));
}

asio::awaitable<Result<Json>> verify_audit_integrity(Ctx&, std::shared_ptr<AppState> state) {
  auto check = log_reader(*state, TAB_AUDIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The check runs over the whole log and reports its total and a row id, which may lie outside
  // today, so a role limited to today is refused rather than given a partial answer.
  if (access->second != HistoryScope::All) co_return fail(CASHIER_PERMISSION_DENIED);
  auto const key = audit::audit_signing_key();
  auto conn = state->db->get_conn();
  auto status = auditq::verify_audit_chain(*conn, key);
  if (!status) co_return fail(status.error());
  nlohmann::ordered_json j;
  // A broken chain is a successful answer with "ok" false, not a failed command; only a check that
  // could not be carried out returns an error.
  j["ok"] = status->ok;
  j["total"] = status->total;
  j["first_broken_id"] = opt_num(status->first_broken_id);
  co_return ok(Json::parse(j.dump()));
}

// ---- recycle bin -------------------------------------------------------------------

asio::awaitable<Result<Json>> list_recycle_bin(Ctx&, std::shared_ptr<AppState> state,
                                               std::optional<std::string> kind, std::optional<std::string> q) {
  auto check = bin_reader(*state);
  auto scope = co_await std::move(check);
  if (!scope) co_return fail(scope.error());
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  // Narrows the list to a span of time for roles limited to today; the other scope leaves both
  // bounds empty.
  if (*scope == HistoryScope::Today) std::tie(from, to) = local_day_bounds();
  auto conn = state->db->get_conn();
  // Runs on each listing and before the query, so entries past their retention are gone from the
  // answer. If it fails, that is only logged and the list is still returned, possibly with expired
  // entries in it.
  if (auto r = bin::purge_expired(*conn, bin::RETENTION_DAYS); !r) {
    vzlog::warn("veradazud_server::commands", "recycle bin retention purge failed", {{"error", r.error()}});
  }
  auto list = bin::list_recycle_bin(*conn, kind, q, from, to);
  if (!list) co_return fail(list.error());
  Json out = Json::array();
  for (auto const& e : *list) out.push_back(bin_entry_json(e));
  co_return ok(std::move(out));
}

// Follows the same path as delete_system_log: access, scope, range check, change, then audit. The
// check is the one used for listing, so who may see an entry may also bring it back.
asio::awaitable<Result<Json>> restore_recycle_bin_entry(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = bin_reader(*state);
  auto scope = co_await std::move(check);
  if (!scope) co_return fail(scope.error());
  bool restored = false;
  {
    auto conn = state->db->get_conn();
    if (*scope == HistoryScope::Today) {
      auto const [from, to] = local_day_bounds();
      // What counts for a role limited to today is when the entry was deleted, not when the
      // original row was made: a row from last month that was deleted this morning can be
      // restored.
      auto in = bin::entry_deleted_in_range(*conn, id, from, to);
      if (!in) co_return fail(in.error());
      if (!*in) co_return fail(CASHIER_PERMISSION_DENIED);
    }
    auto r = bin::restore_entry(*conn, id);
    if (!r) co_return fail(r.error());
    restored = *r;
  }
  // Only an actual restore leaves an audit entry; otherwise the caller just gets false.
  if (restored) {
    auto audit = audit::record_audit(*state, "recyclebin.restore", std::string(TARGET_RECYCLE_BIN),
                                     std::to_string(id), std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return ok(restored);
}

// The detail text of the two bulk audit entries; for three entries it is {"count":3}.
std::string count_document(std::int64_t n) { return nlohmann::json{{"count", n}}.dump(); }

asio::awaitable<Result<Json>> restore_all_recycle_bin(Ctx&, std::shared_ptr<AppState> state) {
  auto check = bin_reader(*state);
  auto scope = co_await std::move(check);
  if (!scope) co_return fail(scope.error());
  // The bulk restore takes no range, so it cannot be held to today's entries. A role with the
  // narrower scope is refused here and has to restore entries one at a time.
  if (*scope != HistoryScope::All) co_return fail(CASHIER_PERMISSION_DENIED);
  std::int64_t n = 0;
  {
    auto conn = state->db->get_conn();
    auto r = bin::restore_all(*conn);
    if (!r) co_return fail(r.error());
    n = *r;
  }
  // Written even when the count is 0, unlike for a single entry. No target id is given, since the
  // action concerns the bin as a whole, and the count says how much was affected.
  auto audit = audit::record_audit(*state, "recyclebin.restore_all", std::string(TARGET_RECYCLE_BIN), std::nullopt,
                                   std::nullopt, count_document(n));
  co_await std::move(audit);
  co_return ok(n);
}

// Admin write access stands in for the tab and scope checks, so the entry may have been deleted on
// any day.
asio::awaitable<Result<Json>> purge_recycle_bin_entry(Ctx&, std::shared_ptr<AppState> state, std::int64_t id) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  bool purged = false;
  {
    // The inner block carries only the outcome out, so the connection is no longer in use when the
    // audit entry is awaited.
    auto conn = state->db->get_conn();
    auto r = bin::purge_entry(*conn, id);
    if (!r) co_return fail(r.error());
    purged = *r;
  }
  if (purged) {
    auto audit = audit::record_audit(*state, "recyclebin.purge", std::string(TARGET_RECYCLE_BIN), std::to_string(id),
                                     std::nullopt, std::nullopt);
    co_await std::move(audit);
  }
  co_return ok(purged);
}

// Empties the bin regardless of the retention period that list_recycle_bin applies. As with the
// bulk restore, a failed query returns before the audit entry, so the log holds no count for a
// purge that did not succeed.
asio::awaitable<Result<Json>> purge_all_recycle_bin(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_admin_write_access(*state);
  auto ctx = co_await std::move(check);
  if (!ctx) co_return fail(ctx.error());
  std::int64_t n = 0;
  {
    auto conn = state->db->get_conn();
    auto r = bin::purge_all(*conn);
    if (!r) co_return fail(r.error());
    n = *r;
  }
  auto audit = audit::record_audit(*state, "recyclebin.purge_all", std::string(TARGET_RECYCLE_BIN), std::nullopt,
                                   std::nullopt, count_document(n));
  co_await std::move(audit);
  co_return ok(n);
}

}  // namespace

std::span<CommandRow const> staff_log_commands() {
  // Static, as the returned span points into it. Rows marked opt match handler parameters of type
  // std::optional and the others are required; the order must follow the handler's parameters. The
  // ui_log row has no STATE because its handler takes none.
  static CommandRow const ROWS[] = {
      async_row<get_logs>("get_logs", STATE, arg<std::uint64_t>("limit"), arg<std::uint64_t>("offset"),
                          arg<std::vector<std::string>>("q"), opt<LogFiltersInput>("filters")),
      async_row<count_logs>("count_logs", STATE),
      async_row<delete_system_log>("delete_system_log", STATE, arg<std::int64_t>("id")),
      sync_row<ui_log>("ui_log", arg<std::string>("level"), arg<std::string>("message"),
                       opt<std::string>("location")),
      async_row<add_log>("add_log", STATE, arg<LogInput>("log")),
      async_row<get_audit_logs>("get_audit_logs", STATE, arg<std::uint64_t>("limit"), arg<std::uint64_t>("offset"),
                                opt<std::string>("q")),
      async_row<verify_audit_integrity>("verify_audit_integrity", STATE),
      async_row<list_recycle_bin>("list_recycle_bin", STATE, opt<std::string>("kind"), opt<std::string>("q")),
      async_row<restore_recycle_bin_entry>("restore_recycle_bin_entry", STATE, arg<std::int64_t>("id")),
      async_row<restore_all_recycle_bin>("restore_all_recycle_bin", STATE),
      async_row<purge_recycle_bin_entry>("purge_recycle_bin_entry", STATE, arg<std::int64_t>("id")),
      async_row<purge_all_recycle_bin>("purge_all_recycle_bin", STATE),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
