#include "settings/money_scale_db.hpp"

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/money_scale.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace app_settings = veradazud_db::app_settings;
using veradazud_db::Connection;

Result<void> fail(std::string text) { return {veradazud_types::in_error, std::move(text)}; }

Result<void> transaction_body(Connection& c, std::uint8_t from, std::uint8_t to, std::string_view pricing_json) {
  if (auto b = c.execute("BEGIN DEFERRED"); !b) return fail(b.error().message);
  auto stored = app_settings::get(c, KEY_FRACTION_DIGITS);
  if (!stored) return fail(stored.error().message);
  if (*stored && **stored != std::to_string(from)) return fail(std::string(ERR_RECOVERY_FAILED));
  if (auto r = veradazud_db::money_scale::rescale_all_in_existing_transaction(c, from, to); !r) return fail(r.error());
  if (auto r = app_settings::set_i64(c, KEY_FRACTION_DIGITS, to); !r) return fail(r.error().message);
  if (auto r = app_settings::set(c, KEY_PENDING_PRICING_JSON, pricing_json); !r) return fail(r.error().message);
  if (auto r = app_settings::set_i64(c, KEY_PENDING_FROM_DIGITS, from); !r) return fail(r.error().message);
  if (auto r = c.execute("COMMIT"); !r) return fail(r.error().message);
  return {};
}

}  // namespace

Result<void> commit_database_step(Connection& c, std::uint8_t from, std::uint8_t to, std::string_view pricing_json) {
  if (auto r = c.execute("PRAGMA synchronous = FULL"); !r) return fail(r.error().message);
  auto result = transaction_body(c, from, to, pricing_json);
  if (c.in_transaction()) (void)c.execute("ROLLBACK");
  if (auto r = c.execute("PRAGMA synchronous = NORMAL"); !r) {
    veradazud_types::log::warn("VeradAzud::settings", "money-scale transition left SQLite synchronous mode at FULL",
                               {{"error", r.error().message}});
  }
  return result;
}

Result<void> clear_money_scale_recovery_marker(veradazud_db::DbConn& db) {
  auto conn = db.get_conn();
  Connection& c = *conn;
  auto body = [&]() -> Result<void> {
    if (auto r = c.execute("BEGIN DEFERRED"); !r) return fail(r.error().message);
    if (auto r = app_settings::delete_(c, KEY_PENDING_PRICING_JSON); !r) return fail(r.error().message);
    if (auto r = app_settings::delete_(c, KEY_PENDING_FROM_DIGITS); !r) return fail(r.error().message);
    if (auto r = c.execute("COMMIT"); !r) return fail(r.error().message);
    return {};
  };
  auto result = body();
  if (!result && c.in_transaction()) (void)c.execute("ROLLBACK");
  return result;
}

}  // namespace VeradAzud::settings
