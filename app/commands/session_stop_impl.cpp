// The stop of a station's session with its settlement: rows, fiscal
// decision, online part, commit. See session_stop_impl.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/session_stop_impl.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands/online_collection.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/integrations/unreconciled.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/reduce_time_wait.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace fiscal = veradazud_server::models::fiscal;
namespace ledger = veradazud_db::transactions::queries;
namespace sq = veradazud_db::settlement::queries;
namespace text = veradazud_types::text;
using veradazud_server::state::AppState;
using veradazud_types::in_error;
using veradazud_types::Result;

// The station's name in the directory, as stored: its display name when that
// has something besides white space, else its host name under the same test;
// none without a row or when the read fails.
std::optional<std::string> directory_name(veradazud_db::DbConn& db, std::string const& mac) {
  auto conn = db.get_conn();
  auto row = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
  if (!row || !*row) return std::nullopt;
  if (!text::trim((*row)->display_name).empty()) return (*row)->display_name;
  if (!text::trim((*row)->hostname).empty()) return (*row)->hostname;
  return std::nullopt;
}

// What the stop reads of the station held by the station server.
struct StationFacts {
  std::optional<std::string> session_id;
  bool post_paid = false;
};

asio::awaitable<std::optional<StationFacts>> station_facts(srv::ServerHandle server, std::string mac) {
  std::optional<srv::ClientHandle> handle;
  {
    auto g = co_await server->lock();
    handle = g->get_client(mac);
  }
  if (!handle) co_return std::nullopt;
  auto rec = co_await (*handle)->lock();
  StationFacts f;
  if (rec->session) f.session_id = rec->session->session_id;
  f.post_paid = rec->payment_type == cs::PaymentType::PostPaid;
  co_return f;
}

std::string stop_failure(std::string const& why) { return std::string(STOP_SESSION_ERROR_PREFIX) + why; }

// The session or orders row of one draft. A draft that names no station is
// the stopped station's, as a start's row is: the station's takings are
// counted by the MAC on its rows.
gen::Transaction row_of_draft(sp::PricingSettingsView const& view, gen::TransactionDraft draft, bool skip_discount,
                              std::optional<std::int64_t> authorised, std::optional<std::string> const& cashier_id,
                              std::string const& mac, std::string const& label) {
  if (!draft.mac || text::trim(*draft.mac).empty()) draft.mac = mac;
  std::optional<std::string_view> method{draft.payment_method};
  auto const discount = skip_discount
                            ? sp::MethodDiscount{0, 0, std::max<std::int64_t>(draft.charged_amount, 0)}
                            : sp::resolve_method_discount(view, method, draft.charged_amount, authorised);
  auto const ctx =
      sp::build_compute_context_with_method_discount(view, draft.charged_amount, method, cashier_id, discount);
  auto row = ledger::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = label;
  return row;
}

// The lifecycle's stop with the stop's rows; its failure as the text the
// window gets.
asio::awaitable<Result<void>> commit_stop(std::shared_ptr<AppState> state, std::string mac, cs::LogoutData logout,
                                          std::optional<std::int64_t> orders_covered_minor,
                                          std::optional<std::int64_t> overpay_surplus_minor,
                                          std::optional<sp::OverpayResolution> overpay_resolution,
                                          std::optional<std::int64_t> authorised_discount_bps, StopRows rows) {
  srv::StopSessionRequest request;
  request.logout = std::move(logout);
  request.session_tx = std::move(rows.first);
  request.orders_tx = std::move(rows.second);
  request.overpay.orders_covered_minor = orders_covered_minor;
  request.overpay.surplus_minor = overpay_surplus_minor;
  request.overpay.resolution = overpay_resolution;
  request.method_discount_bps_override = authorised_discount_bps;
  // Claims the station's time (waiting up to 15 s) around the stop itself.
  auto stop = srv::stop_session(state->server, std::move(mac), std::move(request));
  auto stopped = co_await std::move(stop);
  if (!stopped) co_return Result<void>{in_error, stopped.error()};
  co_return Result<void>{};
}

}  // namespace

asio::awaitable<Result<sp::SessionStopOutcome>> settle_session_on_stop(std::shared_ptr<AppState> state,
                                                                      std::string mac, sp::StopRequest request) {
  using R = Result<sp::SessionStopOutcome>;
  std::optional<srv::ClientHandle> handle;
  {
    auto g = co_await state->server->lock();
    handle = g->get_client(mac);
  }
  if (!handle) co_return R{in_error, std::string(CLIENT_NOT_FOUND)};
  sp::ClientSnapshot snap;
  {
    auto rec = co_await (*handle)->lock();
    snap = srv::pricing_snapshot_of(*rec);
  }
  auto pricing = srv::pricing_settings_now(state->server);
  auto settings = co_await std::move(pricing);
  auto const now = std::max<std::int64_t>(0, veradazud_types::time::now_secs());
  auto conn = state->db->get_conn();
  co_return sp::settle_session_on_stop_at(*conn, snap, *settings, request, now);
}

asio::awaitable<StopRows> compose_stop_tx_rows(std::optional<std::int64_t> authorised_discount_bps,
                                               std::optional<gen::TransactionDraft> tx,
                                               std::optional<gen::TransactionDraft> orders_tx,
                                               std::shared_ptr<AppState> state, std::string mac,
                                               std::optional<std::string> cashier_id, cs::LogoutData logout) {
  auto const view = sp::pricing_settings_of(veradazud_types::types::settings::global_settings()->snapshot());
  auto const label = directory_name(*state->db, mac).value_or(mac);
  auto facts_of = station_facts(state->server, mac);
  auto const facts = co_await std::move(facts_of);
  bool const post_paid = facts && facts->post_paid;

  // Whether the bill's discount is settled elsewhere: an amount the cashier
  // set takes none, and a post-paid stop settlement that discounts the
  // session itself must not be discounted again on the rows.
  bool settled_discount = false;
  if (logout.charged_amount_override) {
    settled_discount = true;
  } else if (!logout.just_logout && post_paid) {
    sp::StopRequest request;
    request.use_request_override = tx.has_value();
    request.charge_override = logout.charged_amount_override;
    request.override_note = logout.charged_override_note;
    request.payment_method = logout.payment_method;
    request.method_discount.apply = request.use_request_override;
    request.method_discount.override_bps = authorised_discount_bps;
    auto settling = settle_session_on_stop(state, mac, std::move(request));
    auto settled = co_await std::move(settling);
    settled_discount = settled && settled->method_discount.discount > 0;
  }

  auto skip = [&](gen::TransactionDraft const& d) {
    return logout.just_logout || settled_discount || (d.transaction_type == sp::SESSIONS_ROW_TYPE && !post_paid);
  };
  StopRows rows;
  if (tx) rows.first = row_of_draft(view, *tx, skip(*tx), authorised_discount_bps, cashier_id, mac, label);
  if (orders_tx) {
    rows.second = row_of_draft(view, *orders_tx, skip(*orders_tx), authorised_discount_bps, cashier_id, mac, label);
  }
  co_return rows;
}

asio::awaitable<Result<bool>> stop_session_impl(
    cs::LogoutData logout, std::optional<std::int64_t> orders_covered_minor,
    std::optional<std::int64_t> overpay_surplus_minor, std::optional<sp::OverpayResolution> overpay_resolution,
    std::optional<std::int64_t> authorised_discount_bps, std::optional<std::int64_t> cash_tendered,
    std::optional<gen::TransactionDraft> tx, std::optional<gen::TransactionDraft> orders_tx,
    std::optional<ChargeToTabArgs> charge_to_tab, std::optional<StopRows> precomposed, std::string mac,
    std::optional<std::string> cashier_id, std::shared_ptr<AppState> state, bool print_receipt) {
  using R = Result<bool>;
  // No fiscal document is issued by this server (see the settlement road
  // below), so the cash tendered and the print flag have nothing to go to.
  (void)cash_tendered;
  (void)print_receipt;

  // Rows composed by the caller are committed as they are.
  if (precomposed) {
    auto commit = commit_stop(state, mac, std::move(logout), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::move(*precomposed));
    auto committed = co_await std::move(commit);
    if (!committed) co_return R{in_error, stop_failure(committed.error())};
    co_return R{false};
  }

  // The session goes on a guest tab: nothing is collected now.
  if (charge_to_tab) {
    if (tx || orders_tx) co_return R{in_error, std::string(BILL_CHARGE_WITH_PAYMENT)};
    if (logout.just_logout) co_return R{in_error, std::string(BILL_CHARGE_REQUIRES_STOP)};
    auto const station_name = directory_name(*state->db, mac);
    std::string name;
    if (charge_to_tab->new_tab_name) name = std::string(text::trim(*charge_to_tab->new_tab_name));
    if (name.empty()) name = station_name.value_or(mac);
    auto claiming = srv::reduce_time_acquire_within(mac, srv::STOP_CLAIM_WAIT);
    auto claim = co_await std::move(claiming);
    if (!claim) co_return R{in_error, stop_failure(std::string(srv::REDUCE_TIME_IN_PROGRESS))};
    srv::StopSessionRequest request;
    request.logout = std::move(logout);
    sq::TabChargeInput tab;
    tab.tab_id = charge_to_tab->tab_id;
    tab.name = std::move(name);
    tab.cashier_id = cashier_id;
    request.tab_charge = std::move(tab);
    auto stop = srv::stop_session_inner(state->server, mac, std::move(request));
    auto stopped = co_await std::move(stop);
    if (!stopped) co_return R{in_error, stop_failure(stopped.error())};
    co_return R{false};
  }

  auto facts_of = station_facts(state->server, mac);
  auto const facts = co_await std::move(facts_of);
  std::optional<std::string> session_id;
  if (facts) session_id = facts->session_id;

  auto composing = compose_stop_tx_rows(authorised_discount_bps, tx, orders_tx, state, mac, cashier_id, logout);
  auto rows = co_await std::move(composing);
  auto present = [&rows] {
    std::vector<gen::Transaction> v;
    if (rows.first) v.push_back(*rows.first);
    if (rows.second) v.push_back(*rows.second);
    return v;
  };

  auto& db = *state->db;
  auto required = fiscal::settlement_required(db, present());
  if (!required) co_return R{in_error, required.error()};
  auto const settings = veradazud_types::types::settings::global_settings()->snapshot();

  bool card = false;
  std::optional<std::string> base;
  std::optional<std::string> reference;
  std::optional<std::string> provider_key;
  if (*required) {
    if (!session_id) co_return R{in_error, std::string(SESSION_REFERENCE_MISSING)};
    base = std::string(SESSION_SETTLEMENT_BASE_PREFIX) + *session_id;
    card = fiscal::basket_involves_card(db, present(), settings.payment_methods);
    if (card) {
      reference = fiscal::fresh_settlement_reference(*base);
    } else {
      auto next = fiscal::next_settlement_reference(db, *base);
      if (!next) co_return R{in_error, next.error()};
      reference = std::move(*next);
    }
    auto key = fiscal::settlement_provider_key(db);
    if (!key) co_return R{in_error, key.error()};
    provider_key = std::move(*key);
    for (auto* row : {&rows.first, &rows.second}) {
      if (!*row || !fiscal::routes_to_provider(db, settings.payment_methods, **row)) continue;
      (*row)->settlement_state = std::string(gen::SETTLEMENT_PENDING);
      (*row)->payment_provider = provider_key;
      (*row)->payment_txn_ref = base;
    }
  }

  // The QR card part, taken before anything is booked.
  std::vector<gen::Transaction*> online;
  if (rows.first) online.push_back(&*rows.first);
  if (rows.second) online.push_back(&*rows.second);
  auto collected = online_pay::collect_rows(online, online_pay::CheckoutKind::Session);
  if (!collected) co_return R{in_error, collected.error()};

  if (card) {
    {
      auto conn = db.get_conn();
      auto open = veradazud_db::integrations::queries::has_open_unreconciled_settlement(*conn, mac);
      if (!open) co_return R{in_error, open.error()};
      if (*open) co_return R{in_error, std::string(ODEAL_AWAITING_RECONCILIATION)};
    }
    // The basket would be charged at the provider's card terminal before the
    // commit; without a terminal driver nothing is charged and nothing booked.
    co_return R{in_error, std::string(CARD_TERMINAL_UNSUPPORTED)};
  }
  if (reference) {
    // Rows tagged "pending" need the background settlement of the provider,
    // which this server cannot run: refuse rather than book them unsettled.
    co_return R{in_error, std::string(fiscal::FISCAL_PROVIDER_UNSUPPORTED) + ":" + *provider_key};
  }

  auto commit = commit_stop(state, mac, std::move(logout), orders_covered_minor, overpay_surplus_minor,
                            overpay_resolution, authorised_discount_bps, std::move(rows));
  auto committed = co_await std::move(commit);
  online_pay::after_commit(*state, *collected, committed);
  if (!committed) co_return R{in_error, stop_failure(committed.error())};
  co_return R{false};
}

}  // namespace VeradAzud::commands
