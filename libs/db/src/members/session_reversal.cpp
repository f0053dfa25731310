// Giving back what a cancelled session drew from a member: minutes and money
// to the lots they came from, and the session's debt offset by one credit.

#include <string>
#include <utility>
#include <vector>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::members::membership_service {

namespace txt = veradazud_types::text;

namespace {

using veradazud_types::money::saturating_add;
using veradazud_types::money::saturating_sub;

// The draw-downs of one kind of lot. Table and column names are the
// program's own, never input.
struct LotKind {
  // Takes the member as ?1 and the session as ?2. Each row is one draw-down, read by position: the
  // lot id first, then the amount.
  char const* select_consumptions;
  // Takes the lot id as ?1 and the amount as ?2. MIN keeps a lot from rising above its total: with
  // total 600, remaining 500 and 200 given back, it ends at 600. Only the status 'consumed' turns
  // back to 'active'; a lot in another status keeps it.
  char const* restore_lot;
  // Has the same WHERE as select_consumptions, so it relabels the rows that were just given back
  // and a second run no longer finds them.
  char const* mark_adjusted;
};

constexpr LotKind WALLET{
    "SELECT lot_id, consumed_minor FROM member_wallet_consumptions "
    "WHERE member_id = ?1 AND context_type = 'session_time' AND context_ref = ?2",
    "UPDATE member_wallet_lots SET remaining_minor = MIN(total_minor, remaining_minor + ?2), "
    "status = CASE WHEN status = 'consumed' THEN 'active' ELSE status END WHERE id = ?1",
    "UPDATE member_wallet_consumptions SET context_type = 'refund_adjustment', context_ref = ?3 "
    "WHERE member_id = ?1 AND context_type = 'session_time' AND context_ref = ?2"};

constexpr LotKind TIME{
    "SELECT lot_id, consumed_minutes FROM member_time_consumptions "
    "WHERE member_id = ?1 AND context_type = 'session_time' AND context_ref = ?2",
    "UPDATE member_time_lots SET remaining_minutes = MIN(total_minutes, remaining_minutes + ?2), "
    "status = CASE WHEN status = 'consumed' THEN 'active' ELSE status END WHERE id = ?1",
    "UPDATE member_time_consumptions SET context_type = 'refund_adjustment', context_ref = ?3 "
    "WHERE member_id = ?1 AND context_type = 'session_time' AND context_ref = ?2"};

// Returns the total given back (the sum of the draw-downs, also where a
// lot's cap gave back less).
Result<std::int64_t> give_back(Connection& c, LotKind const& kind, std::string_view member, std::string_view session,
                               std::string const& ref) {
  // The rows are collected first, in a block of their own, so that the select has ended before the
  // updates start.
  std::vector<std::pair<std::string, std::int64_t>> drawn;
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare(kind.select_consumptions));
    st.bind(1, member).bind(2, session);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(lot, rows::text(st, 0));
      VZ_TRY_ASSIGN(amount, rows::int64(st, 1));
      drawn.emplace_back(std::move(lot), amount);
    }
  }
  std::int64_t total = 0;
  // A lot that was drawn on twice comes up twice, and each draw-down is added back on its own.
  for (auto const& [lot, amount] : drawn) {
    VZ_DB_TRY(c.exec(kind.restore_lot, lot, amount));
    total = saturating_add(total, amount);
  }
  // One statement relabels all the draw-downs, after every lot has been restored. With nothing
  // drawn there is nothing to write.
  if (!drawn.empty()) VZ_DB_TRY(c.exec(kind.mark_adjusted, member, session, ref));
  return total;
}

}  // namespace

// Begins and commits nothing itself. It writes lots, draw-downs and the ledger in turn, so on an
// error the caller has to roll back to undo the steps already done. A repeated call for the same
// session finds no rows left under the old labels and gives back nothing more.
Result<SessionUsageReversal> reverse_member_session_usage_in_tx(Connection& c, std::string_view member_id,
                                                                std::string_view session_id,
                                                                std::optional<std::string_view> cashier_id) {
  auto const member = txt::trim(member_id);
  auto const session = txt::trim(session_id);
  SessionUsageReversal out;
  if (member.empty() || session.empty()) return out;
  auto const ref = std::string(session) + ":cancelled";

  VZ_TRY_ASSIGN(wallet, give_back(c, WALLET, member, session, ref));
  out.wallet_minor = wallet;
  VZ_TRY_ASSIGN(minutes, give_back(c, TIME, member, session, ref));
  out.minutes = minutes;

  // With GROUP BY, a session without debits yields no row instead of a single NULL row.
  VZ_DB_TRY_ASSIGN(debt, c.query_int64("SELECT SUM(amount_minor) FROM member_debt_ledger WHERE member_id = ?1 AND "
                                       "source_entity = 'member_session_usage' AND source_entity_id = ?2 AND "
                                       "entry_type = 'debit' GROUP BY member_id",
                                       member, session));
  auto const sum = debt.value_or(0);
  if (sum > 0) {
    // The debits keep their amounts and only change their label, so the sum above cannot pick them
    // up again.
    VZ_DB_TRY(c.exec("UPDATE member_debt_ledger SET source_entity = 'member_session_usage_cancelled' "
                     "WHERE member_id = ?1 AND source_entity = 'member_session_usage' AND source_entity_id = ?2 AND "
                     "entry_type = 'debit'",
                     member, session));
    // Read before the credit goes in, because the new row stores the balance after it: a balance
    // of 1500 and a sum of 400 store 1100.
    VZ_TRY_ASSIGN(balance, debt_balance_minor_on_tx(c, member));
    VZ_DB_TRY(c.exec("INSERT INTO member_debt_ledger (id, member_id, entry_type, amount_minor, balance_after_minor, "
                     "source_entity, source_entity_id, cashier_id, note) "
                     "VALUES (?1, ?2, 'credit', ?3, ?4, 'member_session_cancel', ?5, ?6, 'session_cancelled')",
                     veradazud_types::new_uuid_v4(), member, sum, saturating_sub(balance, sum), session, cashier_id));
    out.debt_minor = sum;
  }
  return out;
}

}  // namespace veradazud_db::members::membership_service
