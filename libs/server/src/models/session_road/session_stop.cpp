// The stop of a station's session with its settlement: rows, fiscal
// decision, online part, commit; the stop of one session and the stops in
// bulk. See session_stop.hpp.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/session_stop.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/integrations/unreconciled.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_server/models/server/sessions/reduce_time_wait.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/time.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_road {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace fiscal = veradazud_server::models::fiscal;
namespace ledger = veradazud_db::transactions::queries;
namespace sq = veradazud_db::settlement::queries;
namespace money = veradazud_server::money;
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

// An amount from the window lies in 0 ..= 10,000,000,000; read unsigned, a
// negative one is out of range too.
bool amount_out_of_range(std::optional<std::int64_t> v) {
  return v && static_cast<std::uint64_t>(*v) > static_cast<std::uint64_t>(srv::MAX_REQUEST_AMOUNT);
}

// A batch item carries no choice for money paid beyond the bill, and the
// cashier sees no surplus per station: what was paid on account beyond the
// bill goes back through the stop's method, as a single stop's "refund"
// does, rather than staying booked against a smaller bill. A plain logout
// settles nothing and a tab charge collects nothing, so neither resolves.
std::optional<sp::OverpayResolution> bulk_overpay(gen::BulkStopItem const& item) {
  if (item.logout_data.just_logout) return std::nullopt;
  return sp::OverpayResolution::Refund;
}

gen::BulkStopResult result_of(std::string const& mac, Result<bool> const& stopped, std::optional<std::int64_t> tab) {
  gen::BulkStopResult r;
  r.mac = mac;
  r.ok = static_cast<bool>(stopped);
  if (!stopped) r.error_code = stopped.error();
  r.tab_id = tab;
  r.fiscal_receipt_printing = stopped && *stopped;
  return r;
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
    std::optional<std::string> cashier_id, std::shared_ptr<AppState> state, bool print_receipt, SessionGate& gate) {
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
  if (auto collected = gate.collect_online(online); !collected) co_return R{in_error, collected.error()};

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
  gate.after_commit(committed);
  if (!committed) co_return R{in_error, stop_failure(committed.error())};
  co_return R{false};
}

asio::awaitable<Result<bool>> stop_session(std::shared_ptr<AppState> state, SessionStopRequest request,
                                           SessionGate& gate) {
  using R = Result<bool>;
  auto const& mac = request.mac;
  auto& logout_data = request.logout;
  auto& tx = request.tx;
  auto& orders_tx = request.orders_tx;
  auto& charge_to_tab = request.charge_to_tab;
  auto const& orders_covered_minor = request.orders_covered_minor;
  auto const& overpay_surplus_minor = request.overpay_surplus_minor;

  // The money scale stays put while the stop runs.
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  // Request checks, before anything else.
  if (has_bill_discount(tx) || has_bill_discount(orders_tx)) co_return R{in_error, std::string(BILL_DISCOUNT_UNSUPPORTED)};
  if (orders_tx && orders_tx->transaction_type != "orders")
    co_return R{in_error, std::string(srv::TRANSACTION_REQUIRED)};

  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return R{in_error, access.error()};

  auto short_check = gate.authorize_short_collection(logout_data.charged_amount_override, mac);
  auto short_ok = co_await std::move(short_check);
  if (!short_ok) co_return R{in_error, short_ok.error()};

  if (amount_out_of_range(orders_covered_minor) || amount_out_of_range(overpay_surplus_minor)) {
    co_return R{in_error, std::string(srv::INVALID_AMOUNT)};
  }

  // The stop's payment method: the session draft's, else the orders draft's,
  // else the logout's.
  std::optional<std::string> method = logout_data.payment_method;
  if (tx) method = tx->payment_method;
  else if (orders_tx) method = orders_tx->payment_method;
  bool const discount_can_apply = !charge_to_tab && !logout_data.just_logout &&
                                  !logout_data.charged_amount_override && (tx || orders_tx) &&
                                  method_discount_can_apply(method, false);
  auto discount_check = gate.authorize_method_discount(request.method_discount_bps_override, mac, method,
                                                       discount_can_apply);
  auto authorised = co_await std::move(discount_check);
  if (!authorised) co_return R{in_error, authorised.error()};

  auto stop = stop_session_impl(std::move(logout_data), orders_covered_minor, overpay_surplus_minor,
                                request.overpay_resolution, *authorised, request.cash_tendered, std::move(tx),
                                std::move(orders_tx), std::move(charge_to_tab), std::nullopt, mac, access->cashier_id,
                                state, request.print_receipt, gate);
  co_return co_await std::move(stop);
}

asio::awaitable<Result<std::vector<gen::BulkStopResult>>> bulk_stop_sessions(
    std::shared_ptr<AppState> state, std::vector<gen::BulkStopItem> items, std::optional<ChargeToTabArgs> charge_to_tab,
    std::optional<bool> single_settlement, SessionGate& gate) {
  using R = Result<std::vector<gen::BulkStopResult>>;
  auto fail = [](std::string_view code) { return R{in_error, std::string(code)}; };
  auto lock = money::acquire_money_write_lock();
  auto const money_lock = co_await std::move(lock);

  // The whole batch is checked before anything is stopped.
  for (auto const& item : items) {
    if (has_bill_discount(item.tx) || has_bill_discount(item.orders_tx)) co_return fail(BILL_DISCOUNT_UNSUPPORTED);
  }
  for (auto const& item : items) {
    if (item.orders_tx && item.orders_tx->transaction_type != "orders") co_return fail(srv::TRANSACTION_REQUIRED);
  }
  auto check = gate.check_access();
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto const cashier = access->cashier_id;

  for (auto const& item : items) {
    auto short_check = gate.authorize_short_collection(item.logout_data.charged_amount_override, item.mac);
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
    auto discount_check = gate.authorize_method_discount(item.method_discount_bps_override, item.mac, method, applies);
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
      auto stop = stop_session_impl(item.logout_data, std::nullopt, std::nullopt, bulk_overpay(item),
                                    item.method_discount_bps_override, item.cash_tendered, item.tx, item.orders_tx,
                                    std::move(choice), std::nullopt, item.mac, cashier, state,
                                    item.print_receipt.value_or(false), gate);
      auto stopped = co_await std::move(stop);
      // The first stop that opens the named tab puts the rest of the batch
      // on that same tab.
      if (stopped && charge_to_tab && !tab) tab = charged_tab(*state->db, session_id);
      results.push_back(result_of(item.mac, stopped, tab));
    }
    co_return R{std::move(results)};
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
    co_return R{std::move(results)};
  }
  for (auto const& item : items) {
    auto stop = stop_session_impl(item.logout_data, std::nullopt, std::nullopt, bulk_overpay(item),
                                  item.method_discount_bps_override, item.cash_tendered, item.tx, item.orders_tx,
                                  std::nullopt, std::nullopt, item.mac, cashier, state, false, gate);
    auto stopped = co_await std::move(stop);
    auto r = result_of(item.mac, stopped, std::nullopt);
    r.fiscal_receipt_printing = false;
    results.push_back(std::move(r));
  }
  co_return R{std::move(results)};
}

}  // namespace veradazud_server::models::session_road
