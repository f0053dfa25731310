// Loading a member's lots and the one order in which every draw-down takes
// them.

#include <algorithm>
#include <limits>

#include "store_rows.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace veradazud_db::members::membership_service {

namespace {

// Ranks a lot's kind for spending: bonus goes first, then paid, then manual. A kind not named here
// ranks last but still takes part in the sort.
int kind_rank(std::string_view kind) {
  if (kind == "bonus") return 0;
  if (kind == "paid") return 1;
  if (kind == "manual") return 2;
  return 3;
}

// Stands in for a missing expiry in the sort key, so within one kind an open-ended lot comes after
// every lot that has a date.
constexpr std::int64_t NO_EXPIRY = std::numeric_limits<std::int64_t>::max();

// Shared by the time and wallet sorts; the caller's lambda says which field holds what is left.
// Because the sort is stable, lots with equal keys keep the order they came in.
template <class Lot, class Remaining>
void sort_lots(std::vector<Lot>& lots, Remaining remaining) {
  std::stable_sort(lots.begin(), lots.end(), [&](Lot const& a, Lot const& b) {
    auto key = [&](Lot const& l) {
      // Kind outweighs expiry: a bonus lot with no expiry is still drawn before a paid lot that
      // ends tomorrow. Within a kind the soonest expiry wins, then the oldest lot, then the one
      // with least left.
      return std::tuple{kind_rank(l.source_kind), l.expires_at.value_or(NO_EXPIRY), l.created_at, remaining(l)};
    };
    return key(a) < key(b);
  });
}

}  // namespace

// Tells whether a lot may serve the requested device. The stored text is normalized first; "both"
// fits any request, "client" only a Client one, and whatever else remains is treated as console.
bool scope_fits(std::string_view stored_scope, MembershipDeviceScope requested) {
  auto const s = normalize_device_scope(stored_scope);
  if (s == "both") return true;
  if (s == "client") return requested == MembershipDeviceScope::Client;
  return requested == MembershipDeviceScope::Console;
}

// Returns the lots unsorted and for all device scopes; a caller filters with scope_fits and then
// sorts, as grant_manual_time does. A lot whose expiry equals now is already left out, since the
// test is strictly greater.
Result<std::vector<TimeLot>> load_active_time_lots(Connection& c, std::string_view member_id, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, member_id, purchase_id, source_kind, device_scope, total_minutes, "
                           "remaining_minutes, expires_at, created_at FROM member_time_lots WHERE member_id = ?1 "
                           "AND status = 'active' AND remaining_minutes > 0 AND (expires_at IS NULL OR expires_at > ?2)"));
  st.bind(1, member_id).bind(2, now);
  std::vector<TimeLot> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    TimeLot l;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(member, rows::text(st, 1));
    VZ_TRY_ASSIGN(purchase, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(kind, rows::text(st, 3));
    VZ_TRY_ASSIGN(scope, rows::text(st, 4));
    VZ_TRY_ASSIGN(total, rows::int64(st, 5));
    VZ_TRY_ASSIGN(remaining, rows::int64(st, 6));
    VZ_TRY_ASSIGN(expires, rows::opt_int64(st, 7));
    VZ_TRY_ASSIGN(created, rows::int64(st, 8));
    // Filled by position, and total and remaining are both plain integers, so swapping them would
    // compile and go unnoticed. The column numbers above must follow the SELECT list in the same
    // way.
    out.push_back(TimeLot{std::move(id), std::move(member), std::move(purchase), std::move(kind), std::move(scope),
                          total, remaining, expires, created});
  }
  return out;
}

// The wallet twin of load_active_time_lots, with the same cut-off at now and also no order or
// scope filter. It adds the category, which may be null, and the cross-category flag, stored as an
// integer where nonzero means true.
Result<std::vector<WalletLot>> load_active_wallet_lots(Connection& c, std::string_view member_id, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                           "SELECT id, member_id, purchase_id, source_kind, eligible_scope, wallet_category, "
                           "cross_category_spend, total_minor, remaining_minor, expires_at, created_at "
                           "FROM member_wallet_lots WHERE member_id = ?1 AND status = 'active' AND remaining_minor > 0 "
                           "AND (expires_at IS NULL OR expires_at > ?2)"));
  st.bind(1, member_id).bind(2, now);
  std::vector<WalletLot> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_TRY_ASSIGN(id, rows::text(st, 0));
    VZ_TRY_ASSIGN(member, rows::text(st, 1));
    VZ_TRY_ASSIGN(purchase, rows::opt_text(st, 2));
    VZ_TRY_ASSIGN(kind, rows::text(st, 3));
    VZ_TRY_ASSIGN(scope, rows::text(st, 4));
    VZ_TRY_ASSIGN(category, rows::opt_text(st, 5));
    VZ_TRY_ASSIGN(cross, rows::int64(st, 6));
    VZ_TRY_ASSIGN(total, rows::int64(st, 7));
    VZ_TRY_ASSIGN(remaining, rows::int64(st, 8));
    VZ_TRY_ASSIGN(expires, rows::opt_int64(st, 9));
    VZ_TRY_ASSIGN(created, rows::int64(st, 10));
    out.push_back(WalletLot{std::move(id), std::move(member), std::move(purchase), std::move(kind), std::move(scope),
                            std::move(category), cross != 0, total, remaining, expires, created});
  }
  return out;
}

// Looks up one lot by id whatever its status or expiry, so spent and expired lots are found too.
Result<std::optional<TimeLotState>> load_time_lot_state(Connection& c, std::string_view lot_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, purchase_id, source_kind, remaining_minutes FROM member_time_lots "
                                        "WHERE id = ?1 LIMIT 1"));
  st.bind(1, lot_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  // An unknown id is a success holding an empty optional; only a failed query or column read is an
  // error.
  if (!has) return std::optional<TimeLotState>{};
  VZ_TRY_ASSIGN(id, rows::text(st, 0));
  VZ_TRY_ASSIGN(purchase, rows::opt_text(st, 1));
  VZ_TRY_ASSIGN(kind, rows::text(st, 2));
  VZ_TRY_ASSIGN(remaining, rows::int64(st, 3));
  return std::optional<TimeLotState>{TimeLotState{std::move(id), std::move(purchase), std::move(kind), remaining}};
}

// Same contract as load_time_lot_state: no status or expiry filter, and an empty optional for an
// unknown id.
Result<std::optional<WalletLotState>> load_wallet_lot_state(Connection& c, std::string_view lot_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, purchase_id, source_kind, remaining_minor FROM member_wallet_lots "
                                        "WHERE id = ?1 LIMIT 1"));
  st.bind(1, lot_id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<WalletLotState>{};
  VZ_TRY_ASSIGN(id, rows::text(st, 0));
  VZ_TRY_ASSIGN(purchase, rows::opt_text(st, 1));
  VZ_TRY_ASSIGN(kind, rows::text(st, 2));
  VZ_TRY_ASSIGN(remaining, rows::int64(st, 3));
  return std::optional<WalletLotState>{WalletLotState{std::move(id), std::move(purchase), std::move(kind), remaining}};
}

void sort_time_lots_for_consumption(std::vector<TimeLot>& lots) {
  sort_lots(lots, [](TimeLot const& l) { return l.remaining_minutes; });
}

void sort_wallet_lots_for_consumption(std::vector<WalletLot>& lots) {
  sort_lots(lots, [](WalletLot const& l) { return l.remaining_minor; });
}

}  // namespace veradazud_db::members::membership_service
