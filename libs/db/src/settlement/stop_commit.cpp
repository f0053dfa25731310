// The stop settlement of a station session in one transaction, and the
// repeat-safe ledger steps it shares with the other session commits.

#include <algorithm>
#include <iostream>
#include <string>

#include "settlement/tab_steps.hpp"
#include "store_rows.hpp"
#include "veradazud_db/settlement/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"

namespace veradazud_db::settlement::queries {

namespace tq = veradazud_db::transactions::queries;
namespace sp = veradazud_db::session_pricing::queries;
namespace ss = veradazud_db::sessions::queries;

namespace {

template <class F>
Result<void> require(F const& f, std::string_view name) {
  if (f) return {};
  return {veradazud_types::in_error, std::string(STORE_MISSING_PREFIX) + std::string(name)};
}

Result<std::int64_t> session_row_id_or_fail(std::optional<std::int64_t> id) {
  if (!id) return {in_error, std::string(LEDGER_ROW_WITHOUT_SESSION_ID)};
  return *id;
}

// Writes a sale row unless a live row of the same session, type and kind is
// already stored.
Result<void> write_sale_row(Connection& c, Transaction row, std::optional<std::int64_t> session_row_id) {
  if (!row.session_id) {
    VZ_TRY_ASSIGN(id, session_row_id_or_fail(session_row_id));
    row.session_id = id;
  }
  VZ_TRY_ASSIGN(exists, sale_row_exists(c, *row.session_id, row.transaction_type, SESSION_KIND_PC));
  if (exists) return {};
  VZ_TRY(add_session_transaction(c, row, SESSION_KIND_PC));
  return {};
}

bool same_key(Transaction const& a, Transaction const& b) {
  return a.transaction_type == b.transaction_type && a.note == b.note && a.is_refund == b.is_refund &&
         a.payment_method == b.payment_method;
}

}  // namespace

Result<bool> sale_row_exists(Connection& c, std::int64_t session_row_id, std::string_view transaction_type,
                             std::string_view session_kind) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM transactions WHERE session_id = ?1 AND "
                                    "transaction_type = ?2 AND is_refund = 0 AND deleted = 0 AND "
                                    "(session_kind = ?3 OR session_kind IS NULL))",
                                    session_row_id, transaction_type, session_kind));
  return v.value_or(0) != 0;
}

Result<std::int64_t> add_session_transaction(Connection& c, Transaction const& row, std::string_view session_kind) {
  VZ_TRY_ASSIGN(id, tq::insert_transaction_row(c, row, std::nullopt));
  VZ_DB_TRY(c.exec("UPDATE transactions SET session_kind = ?1 WHERE id = ?2", session_kind, id));
  return id;
}

Result<void> write_overpay_reversals(Connection& c, std::int64_t session_row_id, std::string_view session_kind,
                                     std::vector<Transaction> rows, SettlementStores const& stores) {
  bool const links = std::any_of(rows.begin(), rows.end(),
                                 [](Transaction const& t) { return t.reverses_transaction_id.has_value(); });
  if (links) {
    VZ_TRY(require(stores.unlink_over_refunds, "unlink_over_refunds"));
    VZ_TRY_ASSIGN(n, stores.unlink_over_refunds(c, rows));
    if (n > 0) {
      std::cerr << "[settlement] " << n << " overpay refund row(s) no longer fit their sale; booked unlinked\n";
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& row = rows[i];
    if (!row.session_id) row.session_id = session_row_id;
    // The k-th row of a key is written only when fewer than k+1 rows of that
    // key are stored: a replay of the same list finds them all and adds none.
    std::int64_t k = 0;
    for (std::size_t j = 0; j < i; ++j) k += same_key(rows[j], row) ? 1 : 0;
    VZ_TRY_ASSIGN(stored, count_matching_ledger_rows(c, LedgerRowMatch{session_row_id, row.transaction_type,
                                                                       row.is_refund, row.note, row.payment_method,
                                                                       std::string(session_kind)}));
    if (stored >= k + 1) continue;
    VZ_TRY(add_session_transaction(c, row, session_kind));
  }
  return {};
}

Result<SettlementResult> commit_session_settlement(Connection& c, SettlementInput in, SettlementStores const& stores) {
  SettlementResult out;
  auto r = run_in_commit(c, [&]() -> Result<void> {
    if (in.segment_close) {
      auto const& s = *in.segment_close;
      VZ_TRY_ASSIGN(changed, sp::close_open_segment_by_id(c, s.segment_id, s.session_id, s.segment_end,
                                                          s.calculated_amount, s.boundary_reason));
      if (!changed) return {in_error, std::string(SEGMENT_CLOSE_FAILED)};
    }
    if (in.settlement) VZ_TRY(sp::upsert_settlement(c, *in.settlement));

    std::optional<std::int64_t> session_row_id;
    if (in.archive) {
      VZ_TRY(ss::archive_pc_session(c, *in.archive));
      VZ_TRY_ASSIGN(id, archive_row_id(c, in.archive->runtime_session_id));
      session_row_id = id;
    }

    if (auto const* by_session = std::get_if<CloseLinksOfSession>(&in.member_link_close)) {
      VZ_TRY(require(stores.close_member_session_link, "close_member_session_link"));
      VZ_TRY(stores.close_member_session_link(c, by_session->session_id));
    } else if (auto const* by_mac = std::get_if<CloseLinksOfMac>(&in.member_link_close)) {
      VZ_TRY(require(stores.close_member_session_links_by_mac, "close_member_session_links_by_mac"));
      VZ_TRY(stores.close_member_session_links_by_mac(c, by_mac->mac));
    }

    if (in.settlement && in.archive && in.reverse_on_cancel &&
        ss::is_session_cancel_note(in.settlement->override_note)) {
      auto const& a = *in.archive;
      SettlementCancellation cancel;
      if (a.member_id && !a.member_id->empty()) {
        VZ_TRY(require(stores.reverse_member_session_usage_in_tx, "reverse_member_session_usage_in_tx"));
        std::optional<std::string_view> cashier;
        if (a.cashier_id) cashier = *a.cashier_id;
        VZ_TRY_ASSIGN(usage, stores.reverse_member_session_usage_in_tx(c, *a.member_id, a.runtime_session_id,
                                                                        cashier));
        cancel.member_usage_reversal = usage;
      }
      VZ_TRY(require(stores.reverse_session_collections, "reverse_session_collections"));
      VZ_TRY_ASSIGN(reversed, stores.reverse_session_collections(c, a.runtime_session_id, a.mac, a.end_time,
                                                                 in.settlement->override_note.value_or("")));
      cancel.reversed_collections = reversed;
      std::optional<std::string_view> cashier;
      if (a.cashier_id) cashier = *a.cashier_id;
      VZ_TRY(ss::mark_session_cancelled(c, a.runtime_session_id, a.end_time, cashier));
      out.cancellation = cancel;
    }

    if (in.sale_transaction) VZ_TRY(write_sale_row(c, std::move(*in.sale_transaction), session_row_id));

    if (in.close_open_orders && !in.tab_charge) {
      VZ_TRY(require(stores.close_open_orders_in_tx, "close_open_orders_in_tx"));
      std::optional<std::string_view> member;
      if (in.orders_member_id) member = *in.orders_member_id;
      VZ_TRY_ASSIGN(closed, stores.close_open_orders_in_tx(c, in.mac, member, std::nullopt, std::nullopt));
      out.closed_order_ids = std::move(closed);
      if (in.walkin_conversion && !out.closed_order_ids.empty()) {
        return {in_error, std::string(WALKIN_CONVERSION_OPEN_ORDERS)};
      }
    }

    if (in.extra_transaction) VZ_TRY(write_sale_row(c, std::move(*in.extra_transaction), session_row_id));

    if (!in.overpay_reversals.empty()) {
      VZ_TRY_ASSIGN(id, session_row_id_or_fail(session_row_id));
      VZ_TRY(write_overpay_reversals(c, id, SESSION_KIND_PC, std::move(in.overpay_reversals), stores));
    }

    if (in.ticket_release) {
      VZ_TRY(require(stores.release_session, "release_session"));
      VZ_TRY(stores.release_session(c, in.ticket_release->ticket_id, in.ticket_release->session_id));
    }

    if (in.tab_charge) {
      VZ_TRY_ASSIGN(tab_id, tab_steps::charged_tab(c, *in.tab_charge, stores));
      if (in.tab_charge->attach_session) {
        if (!in.archive) return {in_error, std::string(BILL_ATTACH_SESSION_FAILED)};
        VZ_TRY(require(stores.attach_session_to_tab, "attach_session_to_tab"));
        VZ_TRY_ASSIGN(attached, stores.attach_session_to_tab(c, tab_id, in.archive->runtime_session_id));
        if (!attached) return {in_error, std::string(BILL_ATTACH_SESSION_FAILED)};
      }
      if (in.close_open_orders) {
        std::optional<std::string_view> member;
        if (in.orders_member_id) member = *in.orders_member_id;
        VZ_TRY(tab_steps::move_open_orders_to_tab(c, tab_id, in.mac, member, stores));
      }
      out.tab_id = tab_id;
    }
    return {};
  });
  if (!r) return {in_error, std::move(r).error()};
  return out;
}

}  // namespace veradazud_db::settlement::queries
