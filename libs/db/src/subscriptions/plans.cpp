/*
 * Stores and reads subscription plans, their benefits and the single settings row. A plan is read
 * in two steps: its row is turned into an object, then the benefits and the number of running
 * subscriptions are added by further queries. Saving checks the plan before anything is written,
 * then replaces the row and its whole benefit list under one savepoint. Deleting only sets a flag,
 * which the listing and lookup here respect but the period grants do not. Reminder days are kept
 * as comma-separated text and cleaned by the same helper when written and when read.
 */
#include "veradazud_db/subscriptions/plans.hpp"

#include <algorithm>
#include <charconv>
#include <functional>

#include "store_rows.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::subscriptions::plans {

namespace {

namespace sub = veradazud_types::types::subscriptions;
namespace text = veradazud_types::text;
using veradazud_types::in_error;
using veradazud_types::record::enum_to_name;

// plan_from_row reads these columns by position, so the order here and the indexes there must
// change together. The trailing space lets callers append their WHERE clause.
constexpr char PLAN_COLUMNS[] =
    "SELECT id, name, description, billing_months, price_minor, currency, grant_mode, device_scope, "
    "rollover_enabled, rollover_months, rollover_cap_minutes, color, sort_order, active FROM subscription_plans ";

// Leaves benefits and active_member_count unset; fill adds them. Any grant mode other than
// "upfront", including null, is read as monthly.
SubscriptionPlan plan_from_row(Stmt const& s) {
  SubscriptionPlan p;
  p.id = s.text(0);
  p.name = s.opt_text(1).value_or(std::string());
  p.description = s.opt_text(2).value_or(std::string());
  p.billing_months = static_cast<std::int32_t>(s.int64(3));
  p.price_minor = s.int64(4);
  p.currency = s.opt_text(5);
  p.grant_mode = s.opt_text(6) == std::optional<std::string>("upfront") ? sub::SubscriptionGrantMode::Upfront
                                                                        : sub::SubscriptionGrantMode::Monthly;
  p.device_scope = s.opt_text(7).value_or(std::string());
  p.rollover_enabled = s.int64(8) != 0;
  p.rollover_months = static_cast<std::int32_t>(s.int64(9));
  p.rollover_cap_minutes = s.opt_int64(10);
  p.color = s.opt_text(11);
  p.sort_order = static_cast<std::int32_t>(s.int64(12));
  p.active = s.int64(13) != 0;
  return p;
}

// Runs two more queries for the plan and assigns only after both succeed, so an error leaves p as
// it was.
Result<void> fill(Connection& c, SubscriptionPlan& p) {
  VZ_TRY_ASSIGN(benefits, list_plan_benefits(c, p.id));
  VZ_TRY_ASSIGN(members, count_active_members(c, p.id));
  p.benefits = std::move(benefits);
  p.active_member_count = members;
  return {};
}

// Text that is not recognised, or null, is read as Time and not reported as an error.
sub::SubscriptionBenefitKind kind_from(std::optional<std::string> const& t) {
  if (t == "product") return sub::SubscriptionBenefitKind::Product;
  if (t == "discount") return sub::SubscriptionBenefitKind::Discount;
  if (t == "money") return sub::SubscriptionBenefitKind::Money;
  return sub::SubscriptionBenefitKind::Time;
}

// The match is exact and refuses an empty string. A plan stored with a null scope is read back
// with an empty one, so it needs a scope before it can be saved again.
bool known_scope(std::string_view s) {
  return s == "both" || s == "client" || s == "console" || s == "client_only" || s == "console_only";
}

// Reports the first rule broken, and runs before upsert_subscription_plan writes anything. Both 1
// and 60 billing months are accepted, and so is a price of 0.
Result<void> validate(SubscriptionPlan const& p) {
  if (text::trim(p.name).empty()) return {in_error, std::string(PLAN_NAME_EMPTY)};
  if (p.billing_months < 1 || p.billing_months > 60) return {in_error, std::string(PLAN_BILLING_MONTHS_INVALID)};
  if (p.price_minor < 0) return {in_error, std::string(PLAN_PRICE_INVALID)};
  if (!known_scope(p.device_scope)) return {in_error, std::string(PLAN_DEVICE_SCOPE_INVALID)};
  for (auto const& b : p.benefits) {
    // Zero passes here; the period grant simply hands out nothing for such a benefit.
    if (b.amount < 0) return {in_error, std::string(PLAN_BENEFIT_AMOUNT_INVALID)};
    if (b.kind == sub::SubscriptionBenefitKind::Product && (!b.product_id || *b.product_id <= 0))
      return {in_error, std::string(PLAN_BENEFIT_PRODUCT_MISSING)};
  }
  return {};
}

// An id of blanks counts as none and gets a fresh UUID, which makes the save an insert; a given id
// is used without its surrounding blanks.
std::string id_or_new(std::string_view given) {
  auto const trimmed = text::trim(given);
  return trimmed.empty() ? veradazud_types::new_uuid_v4() : std::string(trimmed);
}

// Gives the days as positive, distinct and largest first: 3, 7, 0, 3 becomes 7, 3. The sort has to
// come before std::unique, which removes only equal neighbours.
std::vector<std::int32_t> cleaned_days(std::vector<std::int32_t> days) {
  std::erase_if(days, [](std::int32_t d) { return d <= 0; });
  std::sort(days.begin(), days.end(), std::greater<>());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

}  // namespace

Result<std::vector<SubscriptionPlan>> list_subscription_plans(Connection& c, bool include_inactive) {
  std::string sql = std::string(PLAN_COLUMNS) + "WHERE deleted = 0";
  if (!include_inactive) sql += " AND active = 1";
  sql += " ORDER BY sort_order ASC, name ASC";
  VZ_DB_TRY_ASSIGN(st, c.prepare(sql));
  std::vector<SubscriptionPlan> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    out.push_back(plan_from_row(st));
  }
  // Filled once the listing has been read to its end. An error on one plan fails the whole list.
  for (auto& p : out) VZ_TRY(fill(c, p));
  return out;
}

// A deleted plan gives an empty result like an unknown id, while an inactive one is still found.
Result<std::optional<SubscriptionPlan>> get_subscription_plan(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare(std::string(PLAN_COLUMNS) + "WHERE id = ?1 AND deleted = 0"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<SubscriptionPlan>{};
  auto p = plan_from_row(st);
  VZ_TRY(fill(c, p));
  return std::optional<SubscriptionPlan>{std::move(p)};
}

Result<std::vector<SubscriptionPlanBenefit>> list_plan_benefits(Connection& c, std::string_view plan_id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT id, kind, amount, product_id, discount_scope, sort_order FROM "
                                        "subscription_plan_benefits WHERE plan_id = ?1 ORDER BY sort_order ASC, "
                                        "rowid ASC"));
  st.bind(1, plan_id);
  std::vector<SubscriptionPlanBenefit> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    SubscriptionPlanBenefit b;
    b.id = st.text(0);
    b.kind = kind_from(st.opt_text(1));
    b.amount = st.int64(2);
    b.product_id = st.opt_int64(3);
    // Kept in a local because the string_view passed on points into it.
    auto const scope = st.opt_text(4);
    b.discount_scope = discount_scope_from(scope ? std::optional<std::string_view>(*scope) : std::nullopt);
    b.sort_order = static_cast<std::int32_t>(st.int64(5));
    out.push_back(std::move(b));
  }
  return out;
}

// Counts subscriptions that are active or in grace, so a member holding two of them on this plan
// counts twice.
Result<std::int64_t> count_active_members(Connection& c, std::string_view plan_id) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM member_subscriptions WHERE plan_id = ?1 AND status IN "
                                    "('active', 'grace')",
                                    plan_id));
  return n.value_or(0);
}

// Inserts the plan, or updates the one with the same id, and returns the id used, which matters
// when it was just generated. An update touches neither cashier_id nor the deleted flag, so the
// first cashier stays on record and saving does not bring back a deleted plan.
Result<std::string> upsert_subscription_plan(Connection& c, SubscriptionPlan const& plan,
                                             std::optional<std::string> const& cashier_id) {
  VZ_TRY(validate(plan));
  auto const id = id_or_new(plan.id);
  std::string const name(text::trim(plan.name));
  std::string const description(text::trim(plan.description));
  // With rollover off, months are stored as 0 and the cap as null whatever the caller sent, so old
  // values do not come back to life when rollover is switched on again.
  std::int64_t const rollover_months = plan.rollover_enabled ? std::max<std::int32_t>(plan.rollover_months, 0) : 0;
  // A cap of 0 or less is stored as null, meaning no cap, in line with the period grant, which
  // ignores caps below 1.
  std::optional<std::int64_t> const cap = plan.rollover_enabled && plan.rollover_cap_minutes &&
                                                  *plan.rollover_cap_minutes > 0
                                              ? plan.rollover_cap_minutes
                                              : std::nullopt;
  std::string_view const mode = plan.grant_mode == sub::SubscriptionGrantMode::Upfront ? "upfront" : "monthly";

  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_plan_upsert"));
  VZ_DB_TRY(c.exec(
      "INSERT INTO subscription_plans (id, name, description, billing_months, price_minor, currency, grant_mode, "
      "device_scope, rollover_enabled, rollover_months, rollover_cap_minutes, color, sort_order, active, cashier_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) ON CONFLICT(id) DO UPDATE SET "
      "name = excluded.name, description = excluded.description, billing_months = excluded.billing_months, "
      "price_minor = excluded.price_minor, currency = excluded.currency, grant_mode = excluded.grant_mode, "
      "device_scope = excluded.device_scope, rollover_enabled = excluded.rollover_enabled, "
      "rollover_months = excluded.rollover_months, rollover_cap_minutes = excluded.rollover_cap_minutes, "
      "color = excluded.color, sort_order = excluded.sort_order, active = excluded.active, "
      "updated_at = strftime('%s','now')",
      id, name, description, static_cast<std::int64_t>(plan.billing_months), plan.price_minor, plan.currency, mode,
      plan.device_scope, std::int64_t{plan.rollover_enabled ? 1 : 0}, rollover_months, cap, plan.color,
      static_cast<std::int64_t>(plan.sort_order), std::int64_t{plan.active ? 1 : 0}, cashier_id));
  // The list is replaced as a whole, so a benefit missing from plan.benefits is gone afterwards.
  // Subscriptions with a readable snapshot keep the benefits they were sold with.
  VZ_DB_TRY(c.exec("DELETE FROM subscription_plan_benefits WHERE plan_id = ?1", id));
  std::int64_t position = 0;
  for (auto const& b : plan.benefits) {
    std::optional<std::string> scope;
    if (b.discount_scope) scope = std::string(*enum_to_name(*b.discount_scope));
    // The order in the vector decides the stored position, counted from 0; the benefit's own
    // sort_order is not used. A benefit that already has an id keeps it.
    VZ_DB_TRY(c.exec("INSERT INTO subscription_plan_benefits (id, plan_id, kind, amount, product_id, discount_scope, "
                     "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     id_or_new(b.id), id, *enum_to_name(b.kind), b.amount, b.product_id, scope, position++));
  }
  VZ_DB_TRY(sp.release());
  return {boost::system::in_place_value, id};
}

// The row must stay, because later periods of subscriptions already sold still look up its terms
// and would be skipped without it. An unknown id changes nothing and still succeeds.
Result<void> delete_subscription_plan(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("UPDATE subscription_plans SET deleted = 1, active = 0, updated_at = strftime('%s','now') "
                   "WHERE id = ?1",
                   id));
  return {};
}

// Each plan gets its place in ids, so "b", "a" gives b 0 and a 1. Plans left out keep their old
// number and may then tie with a listed one, in which case the listing falls back to the name. An
// unknown id still uses up a place.
Result<void> reorder_subscription_plans(Connection& c, std::vector<std::string> const& ids) {
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "subscription_plan_reorder"));
  std::int64_t position = 0;
  for (auto const& id : ids) {
    VZ_DB_TRY(c.exec("UPDATE subscription_plans SET sort_order = ?2, updated_at = strftime('%s','now') WHERE id = ?1",
                     id, position++));
  }
  VZ_DB_TRY(sp.release());
  return {};
}

Result<SubscriptionConfig> get_subscription_config(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT auto_renew, grace_days, reminder_days_before, remind_on_end, "
                                 "remind_overdue, channel_email, channel_sms, channel_client, online_payment_enabled "
                                 "FROM subscription_config WHERE id = 1"));
  VZ_DB_TRY_ASSIGN(has, st.step());
  // Without a stored row the caller gets the struct's own defaults, not an error.
  if (!has) return SubscriptionConfig{};
  SubscriptionConfig cfg;
  cfg.auto_renew = st.int64(0) != 0;
  cfg.grace_days = static_cast<std::int32_t>(st.int64(1));
  cfg.reminder_days_before = parse_reminder_days(st.opt_text(2).value_or(std::string()));
  cfg.remind_on_end = st.int64(3) != 0;
  cfg.remind_overdue = st.int64(4) != 0;
  cfg.channel_email = st.int64(5) != 0;
  cfg.channel_sms = st.int64(6) != 0;
  cfg.channel_client = st.int64(7) != 0;
  cfg.online_payment_enabled = st.int64(8) != 0;
  return cfg;
}

// Writes to id 1 each time, so there is one settings row to insert or overwrite. Days 3, 7, 3 are
// stored as "7,3", no days as an empty text that reads back as an empty list, and a negative grace
// as 0.
Result<void> set_subscription_config(Connection& c, SubscriptionConfig const& config) {
  std::string days;
  for (auto const d : cleaned_days(config.reminder_days_before)) {
    if (!days.empty()) days += ",";
    days += std::to_string(d);
  }
  auto const flag = [](bool b) { return std::int64_t{b ? 1 : 0}; };
  VZ_DB_TRY(c.exec(
      "INSERT INTO subscription_config (id, auto_renew, grace_days, reminder_days_before, remind_on_end, "
      "remind_overdue, channel_email, channel_sms, channel_client, online_payment_enabled, updated_at) VALUES (1, ?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, strftime('%s','now')) ON CONFLICT(id) DO UPDATE SET auto_renew = "
      "excluded.auto_renew, grace_days = excluded.grace_days, reminder_days_before = excluded.reminder_days_before, "
      "remind_on_end = excluded.remind_on_end, remind_overdue = excluded.remind_overdue, channel_email = "
      "excluded.channel_email, channel_sms = excluded.channel_sms, channel_client = excluded.channel_client, "
      "online_payment_enabled = excluded.online_payment_enabled, updated_at = excluded.updated_at",
      flag(config.auto_renew), static_cast<std::int64_t>(std::max<std::int32_t>(config.grace_days, 0)), days,
      flag(config.remind_on_end), flag(config.remind_overdue), flag(config.channel_email), flag(config.channel_sms),
      flag(config.channel_client), flag(config.online_payment_enabled)));
  return {};
}

// Lenient by design of its checks: a piece that is not a whole number is dropped and the others
// are kept. "7, +3,x,,3" yields 7, 3 and 3, which cleaned_days reduces to 7, 3.
std::vector<std::int32_t> parse_reminder_days(std::string_view t) {
  std::vector<std::int32_t> out;
  std::size_t start = 0;
  // After a trailing comma start equals the size, which substr still allows; the piece is then
  // empty and the loop ends.
  while (start <= t.size()) {
    auto const comma = t.find(',', start);
    auto const end = comma == std::string_view::npos ? t.size() : comma;
    auto piece = text::trim(t.substr(start, end - start));
    // std::from_chars does not accept a plus sign, so one is removed first. A second plus, or a
    // blank after the first, makes the piece invalid.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int32_t v = 0;
    if (!piece.empty() && piece.front() != '+' && piece.front() != ' ') {
      auto const [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
      // The number must use up the whole piece, so "7d" is dropped, and a value too large for 32
      // bits fails through ec.
      if (ec == std::errc() && p == piece.data() + piece.size()) out.push_back(v);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cleaned_days(std::move(out));
}

// Unknown text gives no scope, the same as null, so callers cannot tell the two apart.
std::optional<SubscriptionDiscountScope> discount_scope_from(std::optional<std::string_view> t) {
  if (!t) return std::nullopt;
  if (*t == "cafeteria") return SubscriptionDiscountScope::Cafeteria;
  if (*t == "session") return SubscriptionDiscountScope::Session;
  if (*t == "all") return SubscriptionDiscountScope::All;
  return std::nullopt;
}

}  // namespace veradazud_db::subscriptions::plans
