// The start of a console session with its prepaid payment. See
// console_money.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "models/console_commands/support.hpp"
#include "veradazud_db/consoles/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/transactions/lookups.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/console_commands/console_money.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/login/member_login_checks.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_road/start_input.hpp"
#include "veradazud_server/models/session_road/support.hpp"
#include "veradazud_server/money/pending_transactions.hpp"
#include "veradazud_server/money/prepared_write.hpp"
#include "veradazud_server/money/receipt.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace road = veradazud_server::models::session_road;
namespace money = veradazud_server::money;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;

constexpr char AMOUNT_MODE_REQUIRES_PREPAID[] = "amountModeRequiresPrepaid";
constexpr char AMOUNT_BELOW_STARTUP_FEE[] = "amountBelowStartupFee";
constexpr char AMOUNT_DURATION_TOO_SHORT[] = "amountDurationTooShort";
constexpr char INVALID_PREPAID_INPUT_MODE[] = "invalidPrepaidInputMode";
constexpr char MEMBER_NOT_FOUND[] = "memberNotFound";
// In seconds: how far back a matching row is taken to be the payment of a repeated start.
constexpr std::int64_t RECENT_ROW_WINDOW = 60;

// The cast to unsigned char matters, as tolower is undefined for negative char values such as
// bytes of UTF-8 text.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Rounds to the nearest minute: 89 seconds give 1 and 90 give 2. Widening first keeps the added 30
// from wrapping.
std::int64_t rounded_minutes(std::uint32_t seconds) { return (static_cast<std::int64_t>(seconds) + 30) / 60; }

}  // namespace

// Validates the request, prices it, prepares the payment, starts the console and then books the
// row. The early steps change neither money nor session, so they can fail freely; from the start
// of the session on, a failed booking has to be remembered and cannot simply be dropped. The
// outcome says whether the session runs and whether a receipt is printing.
asio::awaitable<Result<ConsoleStartOutcome>> start_console_session(
    std::shared_ptr<veradazud_server::state::AppState> state, ConsoleStartRequest request, road::SessionGate& gate) {
  using R = Result<ConsoleStartOutcome>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  // The answer to a repeated request whose session already runs: started, with no new receipt.
  auto const already = [] { return R{ConsoleStartOutcome{true, false}}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  auto& tx = request.tx;
  if (road::has_bill_discount(tx)) co_return fail(road::BILL_DISCOUNT_UNSUPPORTED);
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  std::optional<std::string> const cashier = access->cashier_id;

  // A method discount needs a payment, a prepaid session and an amount that was not edited by
  // hand; an unset edit flag counts as not edited.
  bool const skip_discount = !(tx && request.prepaid && request.collected_amount_edited != true);
  std::optional<std::string> method;
  if (tx) method = tx->payment_method;
  auto authorize = gate.authorize_method_discount(request.method_discount_bps_override, request.name, method,
                                                  sp::method_discount_can_apply(method, skip_discount));
  auto authorized = co_await std::move(authorize);
  if (!authorized) co_return fail(authorized.error());

  std::vector<console_device::EquipmentCount> counts;
  for (auto const& [item, count] : request.equipment_counts) {
    std::string const trimmed(veradazud_types::text::trim(item));
    // Names that are blank after trimming are dropped. Repeated names are kept, and in the amount
    // pricing below the last one decides.
    if (!trimmed.empty()) counts.emplace_back(trimmed, count);
  }
  std::optional<std::string> member_id;
  if (request.member_id) {
    std::string const trimmed(veradazud_types::text::trim(*request.member_id));
    // A blank member id is treated as no member, which brings back the post-paid check and the
    // prepaid rules below.
    if (!trimmed.empty()) member_id = trimmed;
  }

  if (!request.prepaid && !member_id) {
    if (auto allowed = road::require_postpaid_allowed(road::POSTPAID_CONSOLE); !allowed) co_return fail(allowed.error());
  }
  std::optional<std::string> member_user;
  if (member_id) {
    std::optional<gen::Member> member;
    bool no_entitlement = false;
    {
      // This scope ends before the seat check is awaited, so the connection handle is not held
      // across it.
      auto conn = state->db->get_conn();
      auto found = veradazud_db::members::queries::get_member_by_id(*conn, *member_id);
      if (!found) co_return fail(MEMBER_NOT_FOUND);
      member = std::move(*found);
      if (!member->active || !member->can_login) co_return fail(srv::MEMBER_LOGIN_DISABLED);
      // A member without balance or time may still start if an empty post-paid login is allowed
      // for them.
      no_entitlement = srv::member_has_no_entitlement(*conn, *member, gen::MembershipDeviceScope::Console) &&
                       !srv::member_empty_postpaid_login_allowed(*conn, *member);
    }
    if (no_entitlement) co_return fail(srv::MEMBER_NO_BALANCE_OR_TIME);
    member_user = member->username;
    if (state->server) {
      // Keeps one member from holding two places at once. Without a server there are no stations
      // to ask, and the check is left out.
      auto seat = srv::member_seat_taken_elsewhere(state->server, request.name, *member_id);
      if (co_await std::move(seat)) co_return fail(srv::MEMBER_ALREADY_ONLINE_ELSEWHERE);
    }
  }

  std::optional<std::string> mode;
  if (!request.prepaid_input_mode) {
    // An entered amount makes sense in amount mode alone. Sent without a mode, or with "minutes",
    // it is refused and not silently ignored.
    if (request.entered_amount_minor) co_return fail(srv::INVALID_AMOUNT);
  } else {
    mode = std::string(veradazud_types::text::trim(*request.prepaid_input_mode));
    if (*mode != "amount" && *mode != "minutes") co_return fail(INVALID_PREPAID_INPUT_MODE);
    if (request.entered_amount_minor && *mode != "amount") co_return fail(srv::INVALID_AMOUNT);
  }

  // total_seconds wins over minutes when both are set. The product is formed in 64 bits so that
  // the range check below sees the true value: 71582788 minutes still fit in 32 bits of seconds,
  // 71582789 do not.
  std::uint64_t const wanted = request.total_seconds ? *request.total_seconds
                                                     : static_cast<std::uint64_t>(request.minutes) * 60;
  if (wanted > std::numeric_limits<std::uint32_t>::max()) co_return fail(sp::AMOUNT_DURATION_TOO_LARGE);
  auto seconds = static_cast<std::uint32_t>(wanted);
  std::int64_t cost = request.cost;
  if (request.prepaid && !member_id) {
    std::optional<std::string_view> m;
    if (mode) m = *mode;
    // Members are left out of this check, and so are post-paid sessions, which may start with zero
    // seconds as open-ended.
    if (auto valid = road::validate_explicit_prepaid_duration(m, seconds); !valid) co_return fail(valid.error());
  }

  // An unset mode compares unequal, so it takes the ordinary path, where duration and cost come
  // from the request.
  bool const amount_mode = mode == "amount";
  if (amount_mode) {
    if (!request.prepaid || member_id) co_return fail(AMOUNT_MODE_REQUIRES_PREPAID);
    if (!tx) co_return fail(srv::TRANSACTION_REQUIRED);
    auto const entered = request.entered_amount_minor;
    if (!entered || *entered < 1 || *entered > srv::MAX_REQUEST_AMOUNT) co_return fail(srv::INVALID_AMOUNT);
    // Works on a copy, so the equipment counts set below affect this price and not the console
    // itself.
    auto reading = detail::read_console(state, request.name);
    auto copy = co_await std::move(reading);
    if (!copy) co_return fail(console_container::CONSOLE_STATE_ERROR);
    if (copy->is_table) co_return fail(AMOUNT_MODE_REQUIRES_PREPAID);
    std::int64_t const fee = std::max<std::int64_t>(copy->startup_fee, 0);
    for (auto const& [item, count] : counts) {
      auto const key = lower(item);
      for (auto& e : copy->equipment) {
        if (e.identity_key() != key) continue;
        // With 2 included and a maximum of 4, a request for 1 becomes 2, 3 stays 3 and 9 becomes
        // 4. The inner max keeps the upper bound from falling below the lower one, which clamp
        // does not allow.
        e.count = std::clamp(count, e.included, std::max(e.included, e.max));
        break;
      }
    }
    std::int64_t const flat = copy->flat_equipment_charge_minor();
    // The amount must cover the startup fee and the flat equipment charge together: with 300 and
    // 200, an amount of 499 is refused and 500 goes on.
    if (*entered < saturating_add(fee, flat)) co_return fail(AMOUNT_BELOW_STARTUP_FEE);
    // The flat charge buys no time, so it is taken off first: 1000 entered with 200 flat leaves
    // 800 to turn into seconds at the hourly price.
    auto bought = sp::duration_seconds_from_amount(saturating_add(*entered, -flat), copy->effective_price_per_hour());
    if (!bought) co_return fail(bought.error());
    if (*bought == 0) co_return fail(AMOUNT_DURATION_TOO_SHORT);
    seconds = *bought;
    // From here the bought duration and the entered amount replace what the request said, for the
    // session as well as for the row.
    cost = *entered;
  }
  // With a mode given, the draft has to agree with the session being started, so its amount and
  // minutes are overwritten. Without one, the draft keeps its own values.
  if (mode && tx) {
    tx->charged_amount = cost;
    tx->duration_minutes = rounded_minutes(seconds);
  }

  sp::MethodDiscount discount{0, 0, cost};
  auto const settings = sp::live_pricing();
  // Amount mode is left out because there the customer has fixed the sum, and the time was worked
  // out from it.
  if (request.prepaid && !member_id && !amount_mode && request.collected_amount_edited != true && tx) {
    auto const d = sp::resolve_method_discount(settings, tx->payment_method, cost, *authorized);
    if (d.discount >= 1) discount = sp::MethodDiscount{d.bps, d.discount, cost};
  }

  // Stays empty for members, post-paid starts and starts without a transaction; everything about
  // money below depends on it.
  std::optional<gen::Transaction> row;
  std::string key;
  if (request.prepaid && !member_id && tx) {
    std::int64_t const net = std::max<std::int64_t>(cost, 0);
    auto const ctx = sp::build_compute_context_with_method_discount(
        settings, saturating_add(discount.discount, net), tx->payment_method, cashier,
        sp::MethodDiscount{discount.bps, discount.discount, net});
    row = veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(*tx, ctx);
    row->mac = request.name;
    row->device_label = request.name;
    // Made after mac and label are set, so the key comes from the row in the form that is booked
    // later.
    key = money::monetary_tx_key("console_start", *row);
  }

  // Taken before the search for earlier attempts, so that no other command on this console can
  // start or stop it between that search and the start.
  auto turn_of = detail::take_console_turn(request.name);
  auto const turn = co_await std::move(turn_of);
  auto const digits = veradazud_types::types::settings::global_settings()->snapshot().pricing.fraction_digits;
  bool recent = false;
  if (row) {
    auto flushed = money::flush_pending_monetary_tx(state->db, key, digits);
    if (!flushed) co_return fail(flushed.error());
    // The earlier attempt had started the session and lacked just its row, which is now booked.
    // Going on would start and charge again.
    if (*flushed) co_return already();
    std::optional<std::int64_t> found;
    {
      auto conn = state->db->get_conn();
      auto r = veradazud_db::transactions::queries::find_recent_transaction_id(*conn, *row, RECENT_ROW_WINDOW);
      if (!r) co_return fail(r.error());
      found = *r;
    }
    if (found) {
      auto reading = detail::read_console(state, request.name);
      auto const now = co_await std::move(reading);
      // A matching row and a busy console together mean that the first request went through, so
      // the repeat is answered as a success.
      if (now && now->status != gen::ConsoleStatus::Idle) co_return already();
      // The row stands for this start's payment only when no session of the
      // console ended since it was written: a row that already paid for a
      // session stopped within the minute would start this one unpaid.
      bool spent = false;
      if (now) {
        auto conn = state->db->get_conn();
        auto ended = veradazud_db::consoles::queries::console_session_ended_since_row(*conn, now->device_id, *found);
        if (!ended) co_return fail(ended.error());
        spent = *ended;
      }
      // True means that the payment is already in the ledger: the session is started below, but no
      // second row is prepared or booked.
      recent = !spent;
    }
    // A card terminal or a provider's settlement cannot be run here: refused
    // before anything is booked or started, so that no sale stands without
    // its session.
    if (!recent) {
      // A failed result carries the reason for the refusal; success means the basket may go on.
      if (auto refused = detail::refuse_provider_basket(*state, {*row}); !refused) co_return fail(refused.error());
    }
  }
  std::optional<money::PreparedMonetaryWrite> prepared;
  if (row && !recent) {
    // The journal entry is made before the console starts, so the sale is on record if the process
    // stops before the row is booked.
    auto p = money::PreparedMonetaryWrite::prepare(state->db, key, *row, digits);
    if (!p) co_return fail(money::TRANSACTION_WRITE_FAILED);
    prepared.emplace(std::move(*p));
  }

  bool started = false;
  bool is_table = false;
  std::optional<std::uint32_t> device_id;
  std::optional<std::pair<std::string, std::int64_t>> link;
  // Without a container nothing starts, and the call ends in the not-started branch below.
  if (state->console_container) {
    auto clock = state->console_container->lock();
    auto g = co_await std::move(clock);
    if (auto d = g->get_console(request.name)) is_table = d->is_table;
    started = g->start_session(request.name, seconds, request.prepaid, cost, member_id, member_user, counts);
    if (started) {
      if (auto d = g->get_console(request.name)) {
        device_id = d->device_id;
        if (member_id) {
          // The link needs both the member session id and its start time, so it is read under the
          // same lock as the start.
          if (auto sid = d->member_session_id()) link.emplace(*sid, d->session_start());
        }
      }
    }
    if (started && is_table && device_id) {
      auto labelling = g->set_table_label(*device_id, request.table_label);
      auto labelled = co_await std::move(labelling);
      // The session is already running here, so a label that could not be stored is logged and
      // does not fail the start.
      if (!labelled) {
        veradazud_types::log::warn("veradazud_server::console", "failed to store table label",
                                   {{"error", labelled.error()}, {"console", request.name}});
      }
    }
  }
  if (!started) {
    // This is not an error result: the caller gets an outcome whose started flag is false.
    std::fprintf(stderr, "⚠️ Console start failed before transaction write (mac=%s)\n", request.name.c_str());
    // The guard discards the journal entry: nothing was sold.
    co_return R{ConsoleStartOutcome{false, false}};
  }
  // Done after the container lock is released. Its result is ignored, so a failed link does not
  // undo the running session.
  if (link) {
    auto conn = state->db->get_conn();
    (void)veradazud_db::members::membership_service::link_member_session(
        *conn, *member_id, link->first, request.name, link->second, gen::MembershipDeviceScope::Console);
  }

  bool printing = false;
  if (prepared) {
    // The session now runs, so the journal entry is marked as applied and yields the id under
    // which the row is booked. Calling this before a successful start would record a sale that
    // never took place.
    auto const write_id = std::move(*prepared).effect_applied(key, *row, digits);
    prepared.reset();
    std::optional<std::int64_t> tendered;
    if (request.cash_tendered && *request.cash_tendered > 0) tendered = request.cash_tendered;
    auto booked = money::add_transaction_internal_receipt(tendered, request.print_receipt, state->db, *row, write_id);
    if (!booked) {
      std::fprintf(stderr, "⚠️ Console prepaid transaction kaydi basarisiz: %s\n", booked.error().c_str());
      // The console keeps running although the caller gets an error. A retry that builds the same
      // key books this row in the flush step above and does not start again.
      money::remember_pending_monetary_tx(key, *row, write_id, digits);
      co_return fail(money::TRANSACTION_WRITE_FAILED);
    }
    printing = booked->fiscal_receipt_printing;
  }

  // Members come first, so a member start is logged in one form whether or not it was marked
  // prepaid. Zero seconds mark an open-ended post-paid session.
  std::string text;
  if (member_id) {
    text = "console_member_start";
  } else if (request.prepaid) {
    text = "console_prepaid_start minutes=" + std::to_string(rounded_minutes(seconds)) +
           " amount_minor=" + std::to_string(cost);
  } else if (seconds > 0) {
    text = "console_postpaid_start minutes=" + std::to_string(rounded_minutes(seconds));
  } else {
    text = "console_postpaid_open";
  }
  if (state->server) {
    auto logging = srv::log_action(state->server, "console", "consoleStartSession", request.name, std::nullopt, text,
                                   member_id, cashier);
    co_await std::move(logging);
  }
  // printing stays false for starts that booked no row, including one whose payment was found
  // already in the ledger.
  co_return R{ConsoleStartOutcome{true, printing}};
}

}  // namespace veradazud_server::models::console_commands
