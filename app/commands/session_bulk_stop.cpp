// "bulk_stop_sessions": the billed sessions of several stations stopped in
// one call, as at closing time or for a group leaving together. The whole
// batch is checked before anything is stopped; then every station is stopped
// through the one stop every other path uses, one after the other, and a
// failure of one does not stop the others. In per-station mode the charges
// may all go on one guest tab; in single-settlement mode the money rows are
// composed first and paid as one basket. A basket for the card terminal of
// the fiscal provider is refused as every card payment is here: this server
// cannot drive that terminal yet.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <set>
#include <vector>

#include "commands/cashier_access.hpp"
#include "commands/payment_authorisations.hpp"
#include "commands/session_running_commands.hpp"
#include "commands/session_stop_impl.hpp"
#include "commands/session_support.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/integrations/unreconciled.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/session_guards.hpp"
#include "veradazud_server/models/server/session_time.hpp"
#include "veradazud_server/models/server/stop_settlement.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/general/session_records.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace gen = veradazud_types::types::general;
namespace srv = veradazud_server::models::server;
namespace money = veradazud_server::money;
namespace fiscal = veradazud_server::models::fiscal;
using namespace dispatch;
using veradazud_types::in_error;

constexpr char TARGET_CLIENT[] = "client";
constexpr char DUPLICATE_MAC_IN_BATCH[] = "duplicateMacInBatch";

Result<Json> fail(std::string code) { return {in_error, std::move(code)}; }

gen::BulkStopResult result_of(std::string const& mac, Result<bool> const& stopped, std::optional<std::int64_t> tab) {
  gen::BulkStopResult r;
  r.mac = mac;
  r.ok = static_cast<bool>(stopped);
  if (!stopped) r.error_code = stopped.error();
  r.tab_id = tab;
  r.fiscal_receipt_printing = stopped && *stopped;
  return r;
}

Json answer(std::vector<gen::BulkStopResult> const& results) {
  Json out = Json::array();
  for (auto const& r : results) out.push_back(veradazud_types::json_codec::to_json(r));
  return out;
}

// The runtime session on the station now; none without one.
asio::awaitable<std::optional<std::string>> running_session_id(srv::ServerHandle server, std::string mac) {
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return std::nullopt;
  auto r = co_await (*rec)->lock();
  co_return srv::seat_session_id(r->session);
}

// The guest tab a stopped session was charged to, read from its archive row.
std::optional<std::int64_t> charged_tab(veradazud_db::DbConn& db, std::optional<std::string> const& session_id) {
  if (!session_id) return std::nullopt;
  auto conn = db.get_conn();
  auto tab = conn->query_int64("SELECT tab_id FROM sessions WHERE runtime_session_id = ?1 AND tab_id IS NOT NULL",
                               *session_id);
  if (!tab || !*tab) return std::nullopt;
  return **tab;
}

asio::awaitable<Result<Json>> bulk_stop_sessions(Ctx&, std::shared_ptr<AppState> state,
                                                 std::vector<gen::BulkStopItem> items,
                                                 std::optional<ChargeToTabArgs> charge_to_tab,
                                                 std::optional<bool> single_settlement) {
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  // The whole batch is checked before anything is stopped.
  for (auto const& item : items) {
    if (has_bill_discount(item.tx) || has_bill_discount(item.orders_tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  }
  for (auto const& item : items) {
    if (item.orders_tx && item.orders_tx->transaction_type != "orders")
      co_return fail(std::string(srv::TRANSACTION_REQUIRED));
  }
  auto check = require_session_control_access(*state);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const cashier = access->cashier.id;

  for (auto const& item : items) {
    auto short_check =
        authorize_short_collection(item.logout_data.charged_amount_override, *state, TARGET_CLIENT, item.mac);
    auto short_ok = co_await std::move(short_check);
    if (!short_ok) co_return fail(short_ok.error());
  }
  for (auto& item : items) {
    std::optional<std::string> method = item.logout_data.payment_method;
    if (item.tx) method = item.tx->payment_method;
    else if (item.orders_tx) method = item.orders_tx->payment_method;
    bool const applies = !charge_to_tab && !item.logout_data.just_logout &&
                         !item.logout_data.charged_amount_override && (item.tx || item.orders_tx) &&
                         method_discount_can_apply(method, false);
    auto discount_check = authorize_method_discount_override_if(item.method_discount_bps_override, *state,
                                                                TARGET_CLIENT, item.mac, method, applies);
    auto authorised = co_await std::move(discount_check);
    if (!authorised) co_return fail(authorised.error());
    item.method_discount_bps_override = *authorised;
  }
  if (charge_to_tab && !items.empty()) {
    for (auto const& item : items) {
      if (item.tx || item.orders_tx) co_return fail(BILL_CHARGE_WITH_PAYMENT);
    }
    for (auto const& item : items) {
      if (item.logout_data.just_logout) co_return fail(BILL_CHARGE_REQUIRES_STOP);
    }
  }
  {
    std::set<std::string> seen;
    for (auto const& item : items) {
      if (!seen.insert(item.mac).second) co_return fail(DUPLICATE_MAC_IN_BATCH);
    }
  }

  std::vector<gen::BulkStopResult> results;
  results.reserve(items.size());
  bool any_plain_logout = false;
  for (auto const& item : items) any_plain_logout = any_plain_logout || item.logout_data.just_logout;
  bool const single = single_settlement == true && !charge_to_tab && !any_plain_logout;

  if (!single) {
    std::optional<std::int64_t> tab;
    if (charge_to_tab) tab = charge_to_tab->tab_id;
    for (auto const& item : items) {
      std::optional<ChargeToTabArgs> choice;
      if (charge_to_tab) {
        choice = *charge_to_tab;
        choice->tab_id = tab;
      }
      std::optional<std::string> session_id;
      if (charge_to_tab && !tab) {
        auto reading = running_session_id(state->server, item.mac);
        session_id = co_await std::move(reading);
      }
      auto stop = stop_session_impl(item.logout_data, std::nullopt, std::nullopt, std::nullopt,
                                    item.method_discount_bps_override, item.cash_tendered, item.tx, item.orders_tx,
                                    std::move(choice), std::nullopt, item.mac, cashier, state,
                                    item.print_receipt.value_or(false));
      auto stopped = co_await std::move(stop);
      // The first stop that opens the named tab puts the rest of the batch
      // on that same tab.
      if (stopped && charge_to_tab && !tab) tab = charged_tab(*state->db, session_id);
      results.push_back(result_of(item.mac, stopped, tab));
    }
    co_return ok(answer(results));
  }

  // Single settlement: every station's rows composed first, as one basket.
  std::vector<gen::Transaction> basket;
  for (auto const& item : items) {
    auto composing = compose_stop_tx_rows(item.method_discount_bps_override, item.tx, item.orders_tx, state,
                                          item.mac, cashier, item.logout_data);
    auto rows = co_await std::move(composing);
    if (rows.first) basket.push_back(*rows.first);
    if (rows.second) basket.push_back(*rows.second);
  }
  auto required = fiscal::settlement_required(*state->db, basket);
  if (!required) co_return fail(required.error());
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();
  if (*required && fiscal::basket_involves_card(*state->db, basket, settings.payment_methods)) {
    // The terminal would capture the whole basket before any commit. A
    // station still awaiting reconciliation of an earlier capture keeps the
    // batch from the terminal; otherwise nothing is captured because no
    // terminal can be driven, and nothing is stopped.
    bool awaiting = false;
    {
      auto conn = state->db->get_conn();
      for (auto const& item : items) {
        auto open = veradazud_db::integrations::queries::has_open_unreconciled_settlement(*conn, item.mac);
        if (!open) co_return fail(open.error());
        awaiting = awaiting || *open;
      }
    }
    std::string const code = awaiting ? ODEAL_AWAITING_RECONCILIATION : CARD_TERMINAL_UNSUPPORTED;
    for (auto const& item : items) results.push_back(result_of(item.mac, Result<bool>{in_error, code}, std::nullopt));
    co_return ok(answer(results));
  }
  for (auto const& item : items) {
    auto stop = stop_session_impl(item.logout_data, std::nullopt, std::nullopt, std::nullopt,
                                  item.method_discount_bps_override, item.cash_tendered, item.tx, item.orders_tx,
                                  std::nullopt, std::nullopt, item.mac, cashier, state, false);
    auto stopped = co_await std::move(stop);
    auto r = result_of(item.mac, stopped, std::nullopt);
    r.fiscal_receipt_printing = false;
    results.push_back(std::move(r));
  }
  co_return ok(answer(results));
}

}  // namespace

std::span<CommandRow const> session_bulk_stop_commands() {
  static CommandRow const ROWS[] = {
      async_row<bulk_stop_sessions>("bulk_stop_sessions", STATE, arg<std::vector<gen::BulkStopItem>>("items"),
                                    opt<ChargeToTabArgs>("chargeToTab"), opt<bool>("singleSettlement")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
