// UI commands of guest tabs: the open tabs and their history, one tab in
// full, opening and renaming a tab and putting a counter order on it. Money
// is settled elsewhere; none of these writes a ledger row.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/cashier_access.hpp"
#include "commands/commands.hpp"
#include "commands/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/guest_tabs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace tabs = veradazud_server::models::guest_tabs;
namespace gtt = veradazud_types::types::guest_tabs;
using namespace dispatch;
using veradazud_types::in_error;
using veradazud_types::json_codec::to_json;

// Bill area bits: see open tabs, open, rename, put an order on one, and
// see closed and cancelled tabs.
constexpr std::uint64_t BILL_READ = 0x1;
constexpr std::uint64_t BILL_OPEN = 0x2;
constexpr std::uint64_t BILL_RENAME = 0x4;
constexpr std::uint64_t BILL_ATTACH = 0x8;
// These values are masks, and this file uses none of 0x10 to 0x40, so the gap before the history
// right is not a free range that this code can vouch for.
constexpr std::uint64_t BILL_HISTORY = 0x80;

// Both limits go to cut_chars before the text reaches the model. Create and rename share the name
// limit, so a tab cannot get a longer name by being renamed than by being opened.
constexpr std::size_t NAME_CHARS = 120;
constexpr std::size_t NOTE_CHARS = 500;
// Used only when the caller leaves the limit out. A limit that is given, even 0 or a negative one,
// goes to the model unchanged.
constexpr std::int64_t DEFAULT_LIMIT = 200;

// Wraps an error text in the result type that every handler here returns, so that access and model
// errors reach the caller in one form.
Result<Json> fail(std::string e) { return {in_error, std::move(e)}; }

// Passes an error text on as it is and serialises a value with to_json, so T needs a to_json
// overload.
template <class T>
Result<Json> answer(Result<T> const& r) {
  if (!r) return fail(r.error());
  return ok(to_json(*r));
}

// A successful write without a value is answered with JSON null, which keeps it apart from an
// error.
Result<Json> answer_null(Result<void> const& r) {
  if (!r) return fail(r.error());
  return ok(Json());
}

// Opens with the read right for every filter and asks for the history right on top when closed or
// cancelled tabs could be in the answer. The query runs only after both checks have passed.
asio::awaitable<Result<Json>> list_guest_tabs(Ctx&, std::shared_ptr<AppState> state,
                                              std::optional<gtt::GuestTabFilter> filter,
                                              std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                              std::optional<std::int64_t> limit) {
  // A missing filter means open tabs, so a caller who sends nothing needs no history right.
  auto const which = filter.value_or(gtt::GuestTabFilter::Open);
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  // The test is "not Open" and not a list of the other filters, so a filter value added later
  // needs the history right from the start. A cashier holding only 0x1 gets the open list and is
  // refused here for any other filter.
  if (which != gtt::GuestTabFilter::Open) {
    auto history = require_cashier_access(*state, PermissionArea::Bill, BILL_HISTORY);
    auto allowed = co_await std::move(history);
    if (!allowed) co_return fail(allowed.error());
  }
  co_return answer(tabs::list(*state->db, which, since, until, limit.value_or(DEFAULT_LIMIT)));
}

asio::awaitable<Result<Json>> get_open_guest_tab_count(Ctx&, std::shared_ptr<AppState> state) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::open_count(*state->db));
}

// Asks for the history right alone, without the read right that the list also needs. Missing time
// bounds are passed on as missing; no default period is filled in.
asio::awaitable<Result<Json>> get_closed_guest_tab_count(Ctx&, std::shared_ptr<AppState> state,
                                                         std::optional<std::int64_t> since,
                                                         std::optional<std::int64_t> until) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_HISTORY);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::closed_count(*state->db, since, until));
}

asio::awaitable<Result<Json>> get_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id) {
  auto check = require_cashier_access(*state, PermissionArea::Bill, BILL_READ);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer(tabs::detail(*state->db, tab_id));
}

// Checks the right first, then cuts the texts, creates the tab and writes the activity line. The
// opener is the cashier found by the access check, not something taken from the input.
asio::awaitable<Result<Json>> create_guest_tab(Ctx&, std::shared_ptr<AppState> state,
                                               gtt::CreateGuestTabInput input) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_OPEN);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  input.name = member_text::cut_chars(input.name, NAME_CHARS);
  // Only a note that was sent is cut, so a missing note stays missing and does not become an empty
  // text.
  if (input.note) input.note = member_text::cut_chars(*input.note, NOTE_CHARS);
  auto created = tabs::create(*state->db, input, access->cashier.id);
  if (!created) co_return fail(created.error());
  // Reached only once the tab exists, so a failed creation leaves no line saying that a tab was
  // opened.
  auto log = log_cashier_activity(*state, access->cashier.id, std::nullopt, std::nullopt, "guestBillOpened",
                                  "guestBillOpenedByCashier");
  co_await std::move(log);
  // The created value converts to Json directly, so this answer does not go through the to_json
  // helper.
  co_return ok(Json(*created));
}

// The name is cut to the same length as on opening, and success is answered with null. No activity
// line is written here.
asio::awaitable<Result<Json>> rename_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                               std::string name) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_RENAME);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(tabs::rename(*state->db, tab_id, member_text::cut_chars(name, NAME_CHARS)));
}

// Both ids are handed on as received; whether the tab and the order exist and fit together is left
// to the model, whose error text becomes the answer.
asio::awaitable<Result<Json>> attach_order_to_guest_tab(Ctx&, std::shared_ptr<AppState> state, std::int64_t tab_id,
                                                        std::int64_t order_id) {
  auto check = require_cashier_write_access(*state, PermissionArea::Bill, BILL_ATTACH);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  co_return answer_null(tabs::attach_order(*state->db, tab_id, order_id));
}

}  // namespace

// The returned span points into ROWS, which therefore has to be static. The argument descriptors
// stand in the order of the handler's parameters after the context and state, with opt for the
// std::optional ones and arg for the others.
std::span<CommandRow const> guest_tab_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_guest_tabs>("list_guest_tabs", STATE, opt<gtt::GuestTabFilter>("filter"),
                                 opt<std::int64_t>("since"), opt<std::int64_t>("until"), opt<std::int64_t>("limit")),
      async_row<get_open_guest_tab_count>("get_open_guest_tab_count", STATE),
      async_row<get_closed_guest_tab_count>("get_closed_guest_tab_count", STATE, opt<std::int64_t>("since"),
                                            opt<std::int64_t>("until")),
      async_row<get_guest_tab>("get_guest_tab", STATE, arg<std::int64_t>("tabId")),
      async_row<create_guest_tab>("create_guest_tab", STATE, arg<gtt::CreateGuestTabInput>("input")),
      async_row<rename_guest_tab>("rename_guest_tab", STATE, arg<std::int64_t>("tabId"), arg<std::string>("name")),
      async_row<attach_order_to_guest_tab>("attach_order_to_guest_tab", STATE, arg<std::int64_t>("tabId"),
                                           arg<std::int64_t>("orderId")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
