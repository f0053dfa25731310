/*
 * Stores and reads packages and campaigns, and supplies the minute packages for telemetry. Reads
 * go through shared step loops that turn each row into a struct and fail on a value of the wrong
 * type or range. Package writes first pass one field check, then a normalising step that fills in
 * defaults, so single creates, edits and imports store the same form. Deleting only sets a flag,
 * and the lists leave flagged rows out. The bulk imports run in one transaction each and commit
 * after the last row.
 */
#include "veradazud_db/campaigns/queries.hpp"

#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "row_reader.hpp"
#include "store_rows.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::campaigns::queries {

namespace gen = veradazud_types::types::general;
using detail::err;
using detail::RowReader;

namespace {

// The alias p is needed because the sellable condition refers to the row by that name. The columns
// are read by name in read_package, so their order is free, but a missing one fails the read.
constexpr char PACKAGE_COLUMNS[] =
    "SELECT id, created_at, expires_at, name, description, campaign_id, base_type, bonus_type, base_qty, "
    "bonus_qty, pay_price, currency, deleted, active, cashier_id, device_scope, valid_days, validity_mode, "
    "valid_week_mask, wallet_category, cross_category_spend, allow_member_discount_stack, new_member_only, "
    "new_member_window_days FROM packages p";
constexpr char CAMPAIGN_COLUMNS[] =
    "SELECT id, created_at, expires_at, name, description, deleted, active, cashier_id FROM campaigns";

// The database's clock in Unix seconds; 'now' is the same for every use
// within one statement.
#define VZ_NOW "CAST(strftime('%s','now') AS INTEGER)"

// 1 when the package row `p` is sellable, else 0.
constexpr char PACKAGE_SELLABLE[] = "CASE WHEN " VZ_PACKAGE_LIVE_SQL " THEN 1 ELSE 0 END";

// The accepted stored words. An absent scope becomes "both" in normalised, so that word has to
// stay in this list.
constexpr std::array<std::string_view, 5> DEVICE_SCOPES = {"both", "client", "console", "client_only",
                                                           "console_only"};
// An absent mode becomes "days", which must stay accepted for the same reason.
constexpr std::array<std::string_view, 2> VALIDITY_MODES = {"days", "business_day_end"};
// Both bounds are allowed values: 1 and 365 pass, 0 and 366 are refused.
constexpr std::int64_t NEW_MEMBER_WINDOW_MIN = 1;
constexpr std::int64_t NEW_MEMBER_WINDOW_MAX = 365;

template <std::size_t N>
bool one_of(std::string_view v, std::array<std::string_view, N> const& words) {
  for (auto const w : words)
    if (v == w) return true;
  return false;
}

// Reads an optional integer column as 32 bits. NULL stays absent, and a value that does not fit is
// an error naming the column, instead of being cut by the cast.
Result<std::optional<std::uint32_t>> opt_u32(RowReader const& r, std::string_view name) {
  VZ_TRY_ASSIGN(v, r.opt_i64(name));
  if (!v) return std::optional<std::uint32_t>{};
  // Without this test 4294967296 would turn into 0 and -1 into 4294967295.
  if (*v < 0 || *v > std::numeric_limits<std::uint32_t>::max())
    return {in_error, "Integral value out of range: " + std::to_string(*v) + ", name: " + std::string(name)};
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*v)};
}

// The same for 8 bits: 255 passes, while 256 is an error and does not wrap to 0.
Result<std::optional<std::uint8_t>> opt_u8(RowReader const& r, std::string_view name) {
  VZ_TRY_ASSIGN(v, r.opt_i64(name));
  if (!v) return std::optional<std::uint8_t>{};
  if (*v < 0 || *v > std::numeric_limits<std::uint8_t>::max())
    return {in_error, "Integral value out of range: " + std::to_string(*v) + ", name: " + std::string(name)};
  return std::optional<std::uint8_t>{static_cast<std::uint8_t>(*v)};
}

// Reads the column as text, so NULL or a number fails there, and then lets the shared parser turn
// the text into the type.
Result<gen::PackageType> package_type(RowReader const& r, std::string_view name) {
  VZ_TRY_ASSIGN(t, r.text(name));
  return gen::package_type_from_column(t);
}

// The first byte of the stored mask; null or an empty blob is no mask.
Result<std::optional<std::uint8_t>> week_mask(Stmt const& st, RowReader const& r) {
  constexpr char NAME[] = "valid_week_mask";
  // The column type has to be examined before reading, so this needs the position and not one of
  // the typed readers. A negative index means that the query did not select the column.
  int const i = r.index(NAME);
  if (i < 0) return {in_error, std::string("Invalid column name: ") + NAME};
  switch (st.column_type(i)) {
    case ColumnType::Null: return std::optional<std::uint8_t>{};
    case ColumnType::Blob: {
      auto const bytes = st.blob(i);
      if (bytes.empty()) return std::optional<std::uint8_t>{};
      return std::optional<std::uint8_t>{bytes.front()};
    }
    // Integers and text are refused, since a mask is written only as a blob or NULL.
    default: return {in_error, rows::wrong_type(st, i)};
  }
}

// Fills a package from the current row. The first column that cannot be read ends the function
// with its error.
Result<Package> read_package(Stmt const& st) {
  RowReader const r(st);
  Package p;
  VZ_READ_INTO(p.valid_week_mask, week_mask(st, r));
  VZ_READ_INTO(p.id, opt_u32(r, "id"));
  VZ_READ_INTO(p.name, r.text("name"));
  VZ_READ_INTO(p.description, r.text("description"));
  VZ_READ_INTO(p.campaign_id, r.opt_text("campaign_id"));
  VZ_READ_INTO(p.created_at, r.opt_i64("created_at"));
  VZ_READ_INTO(p.expires_at, r.opt_i64("expires_at"));
  VZ_READ_INTO(p.deleted, opt_u8(r, "deleted"));
  VZ_READ_INTO(p.active, opt_u8(r, "active"));
  VZ_READ_INTO(p.currency, r.opt_text("currency"));
  VZ_READ_INTO(p.cashier_id, r.opt_text("cashier_id"));
  VZ_READ_INTO(p.base_type, package_type(r, "base_type"));
  VZ_READ_INTO(p.bonus_type, package_type(r, "bonus_type"));
  VZ_READ_INTO(p.base_qty, r.i64("base_qty"));
  VZ_READ_INTO(p.bonus_qty, r.i64("bonus_qty"));
  VZ_READ_INTO(p.pay_price, r.i64("pay_price"));
  VZ_READ_INTO(p.device_scope, r.opt_text("device_scope"));
  VZ_READ_INTO(p.valid_days, r.opt_i64("valid_days"));
  VZ_READ_INTO(p.validity_mode, r.opt_text("validity_mode"));
  VZ_READ_INTO(p.wallet_category, r.opt_text("wallet_category"));
  VZ_READ_INTO(p.cross_category_spend, opt_u8(r, "cross_category_spend"));
  VZ_READ_INTO(p.allow_member_discount_stack, opt_u8(r, "allow_member_discount_stack"));
  VZ_READ_INTO(p.new_member_only, opt_u8(r, "new_member_only"));
  VZ_READ_INTO(p.new_member_window_days, r.opt_i64("new_member_window_days"));
  return p;
}

// The campaign counterpart of read_package, matching CAMPAIGN_COLUMNS by name.
Result<Campaign> read_campaign(Stmt const& st) {
  RowReader const r(st);
  Campaign c;
  VZ_READ_INTO(c.id, opt_u32(r, "id"));
  VZ_READ_INTO(c.created_at, r.opt_i64("created_at"));
  VZ_READ_INTO(c.expires_at, r.opt_i64("expires_at"));
  VZ_READ_INTO(c.name, r.text("name"));
  VZ_READ_INTO(c.description, r.text("description"));
  VZ_READ_INTO(c.deleted, opt_u8(r, "deleted"));
  VZ_READ_INTO(c.active, opt_u8(r, "active"));
  VZ_READ_INTO(c.cashier_id, r.opt_text("cashier_id"));
  return c;
}

// Steps through a prepared and bound statement and maps each row with the given reader. A step
// error or an unreadable row discards the rows gathered so far. No rows give an empty list.
template <class T, class Read>
Result<std::vector<T>> read_all(Stmt& st, Read read) {
  std::vector<T> out;
  for (;;) {
    auto has = st.step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    VZ_TRY_ASSIGN(row, read(st));
    out.push_back(std::move(row));
  }
  return out;
}

// Reads the first row only. Unlike read_all it treats an empty result as an error, so an unknown
// id is reported as NO_ROWS.
template <class T, class Read>
Result<T> read_one(Stmt& st, Read read) {
  auto has = st.step();
  if (!has) return {in_error, err(has.error())};
  if (!*has) return {in_error, detail::NO_ROWS};
  return read(st);
}

// The values of the columns that a package write sets, after the package
// check: absent scope and mode take their defaults, absent flags are 0, the
// new-member window is kept only for a new-member package and the week mask
// is a one-byte blob.
struct PackageColumns {
  std::string device_scope;
  std::string validity_mode;
  std::int64_t cross_category_spend = 0;
  std::int64_t allow_member_discount_stack = 0;
  std::int64_t new_member_only = 0;
  // Empty unless new_member_only is 1; it is then stored as NULL.
  std::optional<std::int64_t> new_member_window_days;
  std::optional<std::uint8_t> valid_week_mask;
};

// Turns the optional fields into the values to be stored. It checks nothing itself, so
// validate_package_fields has to run first. Inserts and edits both use it, which keeps their
// defaults the same.
PackageColumns normalised(Package const& p) {
  PackageColumns n;
  n.device_scope = p.device_scope.value_or("both");
  n.validity_mode = p.validity_mode.value_or("days");
  n.cross_category_spend = p.cross_category_spend.value_or(0);
  n.allow_member_discount_stack = p.allow_member_discount_stack.value_or(0);
  // Only exactly 1 switches the rule on; an absent flag or a 2 is stored as 0.
  // validate_package_fields makes the same comparison, so a window is checked precisely when it
  // will be kept.
  n.new_member_only = p.new_member_only == std::uint8_t{1} ? 1 : 0;
  // With the flag at 0 and a window of 30, the 30 is dropped and the column becomes NULL.
  if (n.new_member_only == 1) n.new_member_window_days = p.new_member_window_days;
  n.valid_week_mask = p.valid_week_mask;
  return n;
}

// Binds the mask as a blob of one byte, the form that week_mask reads back, or as NULL when there
// is none. An integer bind would store a type that week_mask refuses.
void bind_week_mask(Stmt& st, int idx, std::optional<std::uint8_t> const& mask) {
  if (!mask) {
    st.bind(idx, std::nullopt);
    return;
  }
  std::uint8_t const byte = *mask;
  st.bind_blob(idx, std::span<std::uint8_t const>(&byte, 1));
}

// Inserts a checked package; the row's creation time, `active` and `deleted`
// come from the column defaults.
Result<void> insert_package(Connection& c, Package const& p, std::string_view name, std::string_view description,
                            std::optional<std::string> const& cashier_id) {
  // The name, description and cashier come as separate arguments, so the bulk import can pass
  // trimmed texts and its own cashier in place of the row's.
  auto const n = normalised(p);
  auto st = c.prepare(
      "INSERT INTO packages (expires_at, name, description, cashier_id, campaign_id, base_type, bonus_type, "
      "base_qty, bonus_qty, discount, pay_price, currency, device_scope, valid_days, valid_week_mask, "
      "wallet_category, cross_category_spend, allow_member_discount_stack, validity_mode, new_member_only, "
      "new_member_window_days) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)");
  if (!st) return {in_error, err(st.error())};
  // These thirteen values fill ?1 to ?13. The discount is a literal 0 in the statement and takes
  // no number, so pay_price is ?10 although it is the eleventh column.
  st->bind_all(p.expires_at, name, description, cashier_id, p.campaign_id, gen::package_type_text(p.base_type),
               gen::package_type_text(p.bonus_type), p.base_qty, p.bonus_qty, p.pay_price, p.currency,
               n.device_scope, p.valid_days);
  // The mask needs a blob bind, so it is set apart from bind_all, and the numbering goes on by
  // hand from 15.
  bind_week_mask(*st, 14, n.valid_week_mask);
  st->bind(15, p.wallet_category)
      .bind(16, n.cross_category_spend)
      .bind(17, n.allow_member_discount_stack)
      .bind(18, n.validity_mode)
      .bind(19, n.new_member_only)
      .bind(20, n.new_member_window_days);
  VZ_DB_TRY(st->run());
  return {};
}

// Shared by the pause and resume functions. The statement must take the id as ?1 and the flag as
// ?2. True says that the statement ran, not that a row matched.
Result<bool> set_active(Connection& c, char const* sql, std::uint32_t id, bool active) {
  VZ_DB_TRY(c.exec(sql, static_cast<std::int64_t>(id), active));
  return true;
}

}  // namespace

// ---- the package check -----------------------------------------------------

Result<void> validate_package_fields(Package const& p) {
  // The base quantity must be at least 1, while the bonus and the price may be 0, so a package
  // without a bonus or free of charge is valid. The first broken rule decides the error.
  if (p.base_qty <= 0) return {in_error, INVALID_PACKAGE_BASE_QTY};
  if (p.bonus_qty < 0) return {in_error, INVALID_PACKAGE_BONUS_QTY};
  if (p.pay_price < 0) return {in_error, INVALID_PACKAGE_PRICE};
  // An absent scope or mode passes, because normalised supplies the default. An empty string is
  // present and is refused.
  if (p.device_scope && !one_of(*p.device_scope, DEVICE_SCOPES)) return {in_error, INVALID_DEVICE_SCOPE};
  if (p.validity_mode && !one_of(*p.validity_mode, VALIDITY_MODES)) return {in_error, INVALID_VALIDITY_MODE};
  // The window is tested only for a new-member package; otherwise its value does not matter, since
  // it is not stored.
  if (p.new_member_only == std::uint8_t{1}) {
    auto const w = p.new_member_window_days;
    if (!w || *w < NEW_MEMBER_WINDOW_MIN || *w > NEW_MEMBER_WINDOW_MAX)
      return {in_error, INVALID_NEW_MEMBER_WINDOW_DAYS};
  }
  return {};
}

// ---- reads -----------------------------------------------------------------

Result<Package> get_package(Connection& c, std::uint32_t id) {
  // There is no filter on deleted, so a deleted package can still be fetched by its id.
  auto st = c.prepare(std::string(PACKAGE_COLUMNS) + " WHERE id = ?1");
  if (!st) return {in_error, err(st.error())};
  st->bind(1, static_cast<std::int64_t>(id));
  return read_one<Package>(*st, read_package);
}

Result<Campaign> get_campaign(Connection& c, std::uint32_t id) {
  // As with get_package, a deleted campaign is found too.
  auto st = c.prepare(std::string(CAMPAIGN_COLUMNS) + " WHERE id = ?1");
  if (!st) return {in_error, err(st.error())};
  st->bind(1, static_cast<std::int64_t>(id));
  return read_one<Campaign>(*st, read_campaign);
}

// Splits the packages that are not deleted in two: true lists the sellable ones and false lists
// only the others, not everything.
Result<std::vector<Package>> get_packages(Connection& c, bool sellable) {
  // The CASE yields 1 or 0, so one statement serves both lists by comparing it with the bound
  // flag.
  auto st = c.prepare(std::string(PACKAGE_COLUMNS) + " WHERE p.deleted = 0 AND (" + PACKAGE_SELLABLE +
                      ") = ?1 ORDER BY p.name ASC, p.id ASC");
  if (!st) return {in_error, err(st.error())};
  st->bind(1, sellable);
  return read_all<Package>(*st, read_package);
}

// Without a value for live, the list holds both running and ended campaigns; deleted ones are left
// out in each case.
Result<std::vector<Campaign>> get_campaigns(Connection& c, std::optional<bool> live) {
  std::string sql = std::string(CAMPAIGN_COLUMNS) + " WHERE deleted = 0";
  // An empty optional equals neither true nor false, so it skips both branches. The comparison
  // with true matters: a bare test of the optional would also accept one that holds false.
  if (live == true) {
    sql += " AND active = 1 AND (expires_at IS NULL OR expires_at >= " VZ_NOW ")";
  } else if (live == false) {
    // The reverse of the condition above: paused, or past its expiry. A campaign that expires in
    // the current second still counts as live.
    sql += " AND (active = 0 OR (expires_at IS NOT NULL AND expires_at < " VZ_NOW "))";
  }
  // Campaigns with a coming expiry are first, the soonest on top, then those without an expiry,
  // then the expired ones. At time 100, expiries of 90, none, 150 and 120 come out as 120, 150,
  // none, 90.
  sql +=
      " ORDER BY CASE WHEN expires_at IS NULL THEN 1 WHEN expires_at >= " VZ_NOW
      " THEN 0 ELSE 2 END, expires_at ASC, id ASC";
  auto st = c.prepare(sql);
  if (!st) return {in_error, err(st.error())};
  return read_all<Campaign>(*st, read_campaign);
}

// ---- writes ----------------------------------------------------------------

Result<bool> create_package(Connection& c, Package const& p) {
  // The check has to precede the insert, because insert_package writes what it is given.
  VZ_TRY(validate_package_fields(p));
  VZ_TRY(insert_package(c, p, p.name, p.description, p.cashier_id));
  return true;
}

// Overwrites the editable fields of the package. Its active and deleted flags, its cashier and its
// creation time are not in the statement and stay as they are.
Result<Package> edit_package(Connection& c, Package const& p) {
  VZ_TRY(validate_package_fields(p));
  auto const n = normalised(p);
  auto st = c.prepare(
      "UPDATE packages SET expires_at = ?1, name = ?2, description = ?3, base_qty = ?4, bonus_qty = ?5, "
      "base_type = ?6, bonus_type = ?7, pay_price = ?8, currency = ?9, campaign_id = ?10, device_scope = ?11, "
      "valid_days = ?12, valid_week_mask = ?13, wallet_category = ?14, cross_category_spend = ?15, "
      "allow_member_discount_stack = ?16, validity_mode = ?17, new_member_only = ?18, "
      "new_member_window_days = ?19 WHERE id = ?20");
  if (!st) return {in_error, err(st.error())};
  st->bind_all(p.expires_at, p.name, p.description, p.base_qty, p.bonus_qty, gen::package_type_text(p.base_type),
               gen::package_type_text(p.bonus_type), p.pay_price, p.currency, p.campaign_id, n.device_scope,
               p.valid_days);
  // Parameter 13 follows the twelve values bound above. This statement's order differs from the
  // insert's, so the two sets of numbers cannot be shared.
  bind_week_mask(*st, 13, n.valid_week_mask);
  st->bind(14, p.wallet_category)
      .bind(15, n.cross_category_spend)
      .bind(16, n.allow_member_discount_stack)
      .bind(17, n.validity_mode)
      .bind(18, n.new_member_only)
      .bind(19, n.new_member_window_days);
  if (p.id) st->bind(20, static_cast<std::int64_t>(*p.id));
  else st->bind(20, std::nullopt);  // matches no row
  VZ_DB_TRY(st->run());
  // Returns the caller's package and not a fresh read. A scope left absent is still absent here,
  // though the row now holds "both".
  return p;
}

// Only four columns are given; the id, the creation time and the two flags are left to the table.
Result<bool> create_campaign(Connection& c, Campaign const& campaign) {
  VZ_DB_TRY(c.exec("INSERT INTO campaigns (expires_at, name, description, cashier_id) VALUES (?1, ?2, ?3, ?4)",
                   campaign.expires_at, campaign.name, campaign.description, campaign.cashier_id));
  return true;
}

// Changes the expiry, name and description only. Pausing, resuming and deleting have functions of
// their own.
Result<Campaign> edit_campaign(Connection& c, Campaign const& campaign) {
  // A missing id is bound as NULL, and a comparison with NULL matches no row, so nothing is
  // updated. The campaign passed in is returned either way.
  std::optional<std::int64_t> id;
  if (campaign.id) id = static_cast<std::int64_t>(*campaign.id);
  VZ_DB_TRY(c.exec("UPDATE campaigns SET expires_at = ?1, name = ?2, description = ?3 WHERE id = ?4",
                   campaign.expires_at, campaign.name, campaign.description, id));
  return campaign;
}

Result<bool> pause_package(Connection& c, std::uint32_t id) {
  return set_active(c, "UPDATE packages SET active = ?2 WHERE id = ?1", id, false);
}
Result<bool> resume_package(Connection& c, std::uint32_t id) {
  return set_active(c, "UPDATE packages SET active = ?2 WHERE id = ?1", id, true);
}
Result<bool> pause_campaign(Connection& c, std::uint32_t id) {
  return set_active(c, "UPDATE campaigns SET active = ?2 WHERE id = ?1", id, false);
}
Result<bool> resume_campaign(Connection& c, std::uint32_t id) {
  return set_active(c, "UPDATE campaigns SET active = ?2 WHERE id = ?1", id, true);
}

// Marks the package as deleted and also switches it off. The row stays, so get_package can still
// read it.
Result<bool> delete_package(Connection& c, std::uint32_t id) {
  VZ_DB_TRY(c.exec("UPDATE packages SET deleted = 1, active = 0 WHERE id = ?1 AND deleted = 0",
                   static_cast<std::int64_t>(id)));
  // The condition on deleted makes a second call change nothing, and it then returns false.
  return c.changes() > 0;
}

Result<bool> delete_campaign(Connection& c, std::uint32_t id) {
  VZ_DB_TRY(c.exec("UPDATE campaigns SET deleted = 1, active = 0 WHERE id = ?1 AND deleted = 0",
                   static_cast<std::int64_t>(id)));
  // Must be read before the next UPDATE, which replaces the connection's change count. The result
  // therefore speaks of the campaign alone and not of its packages.
  bool const changed = c.changes() > 0;
  // The packages go whatever the first statement changed, so packages left
  // behind by an earlier interrupted delete are caught up. The cast gives the
  // id integer affinity: the text column is compared by value, as the
  // sellable rule compares it.
  VZ_DB_TRY(c.exec("UPDATE packages SET deleted = 1, active = 0 WHERE campaign_id = CAST(?1 AS INTEGER) "
                   "AND deleted = 0",
                   static_cast<std::int64_t>(id)));
  return changed;
}

// ---- bulk import -----------------------------------------------------------

Result<BulkImportResult> bulk_create_campaigns(Connection& c, std::vector<Campaign> const& campaigns,
                                               std::optional<std::string> const& cashier_id) {
  namespace text = veradazud_types::text;
  // One transaction covers the whole list, and the commit comes only after the last row. A row
  // with an error returns before it, so the import does not commit the rows ahead of it.
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, err(tx.error())};
  BulkImportResult result;
  for (auto const& row : campaigns) {
    // The trimmed name is used for the check, the search and the insert, so names that differ only
    // in outer blanks count as the same.
    auto const name = text::trim(row.name);
    if (name.empty()) return {in_error, CAMPAIGN_NAME_REQUIRED};
    // Deleted campaigns do not block a name. The query also sees rows inserted earlier in this
    // transaction, so a name repeated in the list is found: "Summer" followed by " Summer " gives
    // one inserted and one skipped.
    auto dup = c.query_int64("SELECT 1 FROM campaigns WHERE deleted = 0 AND name = ?1 LIMIT 1", name);
    if (!dup) return {in_error, err(dup.error())};
    // The outer result tells whether the query ran, the inner optional whether it found a row.
    if (dup->has_value()) {
      ++result.skipped;
      continue;
    }
    VZ_DB_TRY(c.exec("INSERT INTO campaigns (expires_at, name, description, cashier_id) VALUES (?1, ?2, ?3, ?4)",
                     row.expires_at, name, text::trim(row.description), cashier_id));
    ++result.inserted;
  }
  VZ_DB_TRY(tx->commit());
  return result;
}

// Works like the campaign import, with the package check added. The given cashier is stored for
// each row, whatever cashier the row itself carries.
Result<BulkImportResult> bulk_create_packages(Connection& c, std::vector<Package> const& packages,
                                              std::optional<std::string> const& cashier_id) {
  namespace text = veradazud_types::text;
  auto tx = Transaction::begin(c);
  if (!tx) return {in_error, err(tx.error())};
  BulkImportResult result;
  for (auto const& row : packages) {
    auto const name = text::trim(row.name);
    if (name.empty()) return {in_error, PACKAGE_NAME_REQUIRED};
    if (!row.campaign_id || text::trim(*row.campaign_id).empty()) return {in_error, PACKAGE_CAMPAIGN_REQUIRED};
    // Runs before the search for duplicates, so a row with invalid fields fails the import even if
    // it would have been skipped.
    VZ_TRY(validate_package_fields(row));
    // The same name may exist in different campaigns; only the pair of name and campaign makes a
    // duplicate.
    auto dup = c.query_int64("SELECT 1 FROM packages WHERE deleted = 0 AND name = ?1 AND campaign_id = ?2 LIMIT 1",
                             name, *row.campaign_id);
    if (!dup) return {in_error, err(dup.error())};
    if (dup->has_value()) {
      ++result.skipped;
      continue;
    }
    // Written as a single create writes it: the row's scope, validity, week
    // mask, wallet category and new-member terms are kept, not replaced by
    // the column defaults.
    VZ_TRY(insert_package(c, row, name, text::trim(row.description), cashier_id));
    ++result.inserted;
  }
  VZ_DB_TRY(tx->commit());
  return result;
}

// ---- telemetry -------------------------------------------------------------

Result<std::vector<TelemetryMinutePackageInput>> list_telemetry_minute_package_inputs(Connection& c,
                                                                                   std::int64_t now) {
  // Selects priced minute packages that are on, not deleted and offered to clients. Zero
  // quantities and free packages are left out, so both base_qty and pay_price are positive in the
  // result.
  auto st = c.prepare(
      "SELECT base_qty, bonus_type, bonus_qty, pay_price FROM packages WHERE active = 1 AND deleted = 0 "
      "AND base_type = 'minutes' AND base_qty > 0 AND pay_price > 0 AND (expires_at IS NULL OR expires_at >= ?1) "
      "AND device_scope IN ('client', 'client_only', 'both') ORDER BY id ASC");
  if (!st) return {in_error, err(st.error())};
  // The caller supplies the time here, unlike the campaign list, which uses the database clock. A
  // package that expires exactly at now is still included.
  st->bind(1, now);
  // The bonus type is passed on as stored text, without the parsing that read_package applies.
  return read_all<TelemetryMinutePackageInput>(*st, [](Stmt const& row) -> Result<TelemetryMinutePackageInput> {
    RowReader const r(row);
    TelemetryMinutePackageInput t;
    VZ_READ_INTO(t.base_qty, r.i64("base_qty"));
    VZ_READ_INTO(t.bonus_type, r.text("bonus_type"));
    VZ_READ_INTO(t.bonus_qty, r.i64("bonus_qty"));
    VZ_READ_INTO(t.pay_price, r.i64("pay_price"));
    return t;
  });
}

#undef VZ_NOW

}  // namespace veradazud_db::campaigns::queries
