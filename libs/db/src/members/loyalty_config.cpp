// The loyalty programme's row, its tiers and the top-up bonus row, as the
// administrator saves them. The membership ledger reads them back when a
// member earns points, is priced or tops up.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "store_rows.hpp"
#include "veradazud_db/members/loyalty.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::loyalty {

namespace {

namespace text = veradazud_types::text;
using veradazud_types::in_error;

std::int64_t flag(bool b) { return b ? 1 : 0; }

}  // namespace

Result<void> set_loyalty_config(Connection& c, LoyaltyConfig const& config) {
  auto const scope = veradazud_types::record::enum_to_name(config.discount_scope);
  VZ_DB_TRY(c.exec("INSERT INTO loyalty_config (id, minor_per_point, earn_on_spend, earn_on_topup, earn_on_package, "
                   "discount_scope) VALUES (1, ?1, ?2, ?3, ?4, ?5) ON CONFLICT(id) DO UPDATE SET minor_per_point = "
                   "excluded.minor_per_point, earn_on_spend = excluded.earn_on_spend, earn_on_topup = "
                   "excluded.earn_on_topup, earn_on_package = excluded.earn_on_package, discount_scope = "
                   "excluded.discount_scope, updated_at = strftime('%s','now')",
                   std::max<std::int64_t>(config.minor_per_point, 1), flag(config.earn_on_spend),
                   flag(config.earn_on_topup), flag(config.earn_on_package),
                   std::string(scope.value_or(std::string_view{"session"}))));
  return {};
}

Result<std::vector<LoyaltyTier>> list_loyalty_tiers(Connection& c) {
  VZ_DB_TRY_ASSIGN(st, c.prepare("SELECT code, name, threshold_points, COALESCE(discount_bps, 0) AS discount_bps, "
                                 "color, active FROM member_loyalty_tiers ORDER BY threshold_points ASC"));
  std::vector<LoyaltyTier> out;
  while (true) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    LoyaltyTier t;
    VZ_TRY_ASSIGN(code, rows::text(st, 0));
    VZ_TRY_ASSIGN(name, rows::text(st, 1));
    VZ_TRY_ASSIGN(threshold, rows::int64(st, 2));
    VZ_TRY_ASSIGN(discount, rows::int64(st, 3));
    VZ_TRY_ASSIGN(color, rows::opt_text(st, 4));
    VZ_TRY_ASSIGN(active, rows::int64(st, 5));
    t.code = std::move(code);
    t.name = std::move(name);
    t.threshold_points = threshold;
    t.discount_bps = std::max<std::int64_t>(discount, 0);
    t.color = std::move(color);
    t.active = active != 0;
    out.push_back(std::move(t));
  }
  return out;
}

Result<void> upsert_loyalty_tier(Connection& c, LoyaltyTier const& tier) {
  auto const code = text::trim(tier.code);
  if (code.empty()) return {in_error, std::string(TIER_CODE_EMPTY)};
  auto const name = text::trim(tier.name);
  if (name.empty()) return {in_error, std::string(TIER_NAME_EMPTY)};
  // No upper bound on the discount here: the billing side holds it to 10000.
  VZ_DB_TRY(c.exec("INSERT INTO member_loyalty_tiers (code, name, threshold_points, discount_bps, color, active) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(code) DO UPDATE SET name = excluded.name, "
                   "threshold_points = excluded.threshold_points, discount_bps = excluded.discount_bps, color = "
                   "excluded.color, active = excluded.active, updated_at = strftime('%s','now')",
                   code, name, std::max<std::int64_t>(tier.threshold_points, 0),
                   std::max<std::int64_t>(tier.discount_bps, 0), tier.color, flag(tier.active)));
  return {};
}

Result<void> delete_loyalty_tier(Connection& c, std::string_view code) {
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "loyalty_tier_delete"));
  VZ_DB_TRY(c.exec("UPDATE members SET manual_tier_code = NULL WHERE manual_tier_code = ?1", code));
  VZ_DB_TRY(c.exec("DELETE FROM profile_layer_policies WHERE scope = ?1 AND scope_ref = ?2", std::string_view{"tier"},
                   code));
  VZ_DB_TRY(c.exec("DELETE FROM member_loyalty_tiers WHERE code = ?1", code));
  VZ_DB_TRY(sp.release());
  return {};
}

Result<void> set_topup_bonus_config(Connection& c, TopUpBonusConfig const& config) {
  if (config.percent_bps < 0 || config.percent_bps > 10000)
    return {in_error, std::string(INVALID_TOP_UP_BONUS_PERCENT)};
  if (config.min_amount_minor < 0) return {in_error, std::string(INVALID_TOP_UP_BONUS_MINIMUM)};
  std::vector<std::string> methods;
  for (auto const& m : config.payment_methods) {
    auto const t = text::trim(m);
    if (!t.empty()) methods.emplace_back(t);
  }
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string const methods_json = nlohmann::json(methods).dump();
  VZ_DB_TRY(c.exec("INSERT INTO member_topup_bonus_config (id, enabled, percent_bps, min_amount_minor, "
                   "payment_methods_json, apply_wallet, apply_time) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6) "
                   "ON CONFLICT(id) DO UPDATE SET enabled = excluded.enabled, percent_bps = excluded.percent_bps, "
                   "min_amount_minor = excluded.min_amount_minor, payment_methods_json = "
                   "excluded.payment_methods_json, apply_wallet = excluded.apply_wallet, apply_time = "
                   "excluded.apply_time, updated_at = strftime('%s','now')",
                   flag(config.enabled), config.percent_bps, config.min_amount_minor, methods_json,
                   flag(config.apply_wallet), flag(config.apply_time)));
  return {};
}

}  // namespace veradazud_db::members::loyalty
