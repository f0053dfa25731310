// Drawing and giving back the product units of subscription benefits.

#include "veradazud_db/subscriptions/consumption.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_service.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::subscriptions::consumption {

namespace {

// The benefits an order line may draw on, in drawing order.
constexpr std::string_view USABLE_BENEFITS =
    "FROM member_subscription_benefits b JOIN member_subscriptions s ON s.id = b.subscription_id "
    "WHERE b.member_id = ?1 AND b.kind = 'product' AND b.product_id = ?2 AND b.status = 'active' "
    "AND b.remaining_qty > 0 AND s.status IN ('active', 'grace') "
    "AND (b.expires_at IS NULL OR b.expires_at > ?3)";

}  // namespace

// Sums with the same filter that consume_product_units_in_tx draws by, so both agree on which
// benefits count. A benefit without an expiry stays usable, while one expiring exactly now is
// already excluded.
Result<std::int64_t> available_product_units(Connection& c, std::string_view member_id, std::int64_t product_id) {
  auto const now = veradazud_db::members::membership_service::now_epoch();
  VZ_DB_TRY_ASSIGN(sum, c.query_int64("SELECT COALESCE(SUM(b.remaining_qty), 0) " + std::string(USABLE_BENEFITS),
                                      member_id, product_id, now));
  return std::max<std::int64_t>(sum.value_or(0), 0);
}

// Draws up to the requested units and returns how many were taken. A shortfall is not an error, so
// the caller must compare the result with its request. It opens no transaction itself: the caller
// has to hold one, or a failure midway could leave some benefits drawn and others not.
Result<std::int64_t> consume_product_units_in_tx(Connection& c, std::string_view member_id, std::int64_t product_id,
                                                 std::int64_t units, std::string_view context_type,
                                                 std::string_view context_ref, std::int64_t forgone_unit_minor,
                                                 std::optional<std::string_view> cashier_id) {
  if (units <= 0) return std::int64_t{0};
  auto const now = veradazud_db::members::membership_service::now_epoch();
  struct Draw {
    std::string benefit_id;
    std::int64_t remaining;
  };
  // The rows are copied out and the statement's scope closed before the updates, because changing
  // a table while a query is still walking it can disturb that query.
  std::vector<Draw> benefits;
  {
    // Benefits that expire soonest go first and those without an expiry last, since IS NULL sorts
    // as 0 for dated rows and 1 for the rest. Older benefits break ties.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT b.id, b.remaining_qty " + std::string(USABLE_BENEFITS) +
                                   " ORDER BY b.expires_at IS NULL, b.expires_at ASC, b.created_at ASC, b.rowid ASC"));
    st.bind(1, member_id);
    st.bind(2, product_id);
    st.bind(3, now);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      benefits.push_back({std::move(id), st.int64(1)});
    }
  }
  forgone_unit_minor = std::max<std::int64_t>(forgone_unit_minor, 0);
  std::int64_t left = units;
  for (auto const& b : benefits) {
    if (left <= 0) break;
    // Asking for 5 units from benefits holding 3 and 4 takes 3 and then 2; the first is used up
    // and the second keeps 2.
    auto const take = std::min(left, b.remaining);
    if (take <= 0) continue;
    // Both expressions see the quantity from before the update, so the status test subtracts the
    // units again: 3 - 3 gives 0 and 'consumed'.
    VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = remaining_qty - ?1, "
                     "status = CASE WHEN remaining_qty - ?1 <= 0 THEN 'consumed' ELSE status END WHERE id = ?2",
                     take, b.benefit_id));
    // One row per benefit drawn, so that a restore can return the units to the benefit they came
    // from.
    VZ_DB_TRY(c.exec("INSERT INTO member_subscription_consumptions (id, benefit_id, member_id, qty, consumed_at, "
                     "context_type, context_ref, forgone_unit_minor, cashier_id) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                     veradazud_types::new_uuid_v4(), b.benefit_id, member_id, take, now, context_type, context_ref,
                     forgone_unit_minor, cashier_id));
    left -= take;
  }
  return units - left;
}

// Gives back what was drawn under a reference or under its sub-references: "42" matches "42" and
// "42:1" but not "421", because of the colon in the prefix. Like the drawing, it relies on the
// caller's transaction.
Result<std::int64_t> restore_product_units_in_tx(Connection& c, std::string_view context_ref) {
  std::string const prefix = std::string(context_ref) + ":";
  struct Row {
    std::string id;
    std::string benefit_id;
    std::int64_t qty;
  };
  std::vector<Row> found;
  {
    // The prefix is compared with substr, not LIKE, so '%' or '_' in a
    // reference match only themselves.
    VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT id, benefit_id, qty FROM member_subscription_consumptions "
                                   "WHERE context_ref = ?1 OR substr(context_ref, 1, length(?2)) = ?2"));
    st.bind(1, context_ref);
    st.bind(2, prefix);
    while (true) {
      VZ_DB_TRY_ASSIGN(has, st.step());
      if (!has) break;
      VZ_TRY_ASSIGN(id, rows::text(st, 0));
      VZ_TRY_ASSIGN(benefit, rows::text(st, 1));
      found.push_back({std::move(id), std::move(benefit), st.int64(2)});
    }
  }
  std::int64_t given = 0;
  for (auto const& r : found) {
    // The cap keeps a benefit from holding more than it was granted. Only 'consumed' turns active
    // again; a cancelled benefit keeps its status and so stays out of later draws.
    VZ_DB_TRY(c.exec("UPDATE member_subscription_benefits SET remaining_qty = MIN(total_qty, remaining_qty + ?1), "
                     "status = CASE WHEN status = 'consumed' THEN 'active' ELSE status END WHERE id = ?2",
                     r.qty, r.benefit_id));
    // Deleting the record makes a repeated restore find nothing, so units aren't given back twice.
    VZ_DB_TRY(c.exec("DELETE FROM member_subscription_consumptions WHERE id = ?1", r.id));
    given += r.qty;
  }
  return given;
}

// Wraps the restore in its own transaction, for callers that don't already hold one.
Result<std::int64_t> restore_product_units(Connection& c, std::string_view context_ref) {
  VZ_DB_TRY_ASSIGN(tx, Transaction::begin(c, TxMode::Deferred));
  VZ_TRY_ASSIGN(given, restore_product_units_in_tx(c, context_ref));
  VZ_DB_TRY(tx.commit());
  return given;
}

// The end of the range is exclusive, so adjoining ranges don't count a consumption twice. The
// forgone value is quantity times unit price, so 3 units at 250 add 750, with the largest sums
// first. Restored units are absent because their records were deleted, and a product no longer in
// the table appears with an empty name.
Result<std::vector<SubscriptionGoodsRow>> subscription_goods_report(Connection& c, std::int64_t from, std::int64_t to) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT b.product_id, COALESCE((SELECT p.name FROM products p WHERE p.id = "
                                 "b.product_id), ''), SUM(x.qty), SUM(x.qty * x.forgone_unit_minor) AS forgone FROM "
                                 "member_subscription_consumptions x JOIN member_subscription_benefits b ON b.id = "
                                 "x.benefit_id WHERE x.consumed_at >= ?1 AND x.consumed_at < ?2 AND b.product_id IS "
                                 "NOT NULL GROUP BY b.product_id ORDER BY forgone DESC"));
  st.bind(1, from);
  st.bind(2, to);
  std::vector<SubscriptionGoodsRow> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back({st.int64(0), st.text(1), st.int64(2), st.int64(3)});
  }
  return out;
}

}  // namespace veradazud_db::subscriptions::consumption
