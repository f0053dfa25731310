#include "settings/money_scale_settings.hpp"

#include <chrono>
#include <optional>
#include <thread>

#include "settings/persist.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace ms = veradazud_db::money_scale;
namespace vzlog = veradazud_types::log;
constexpr std::string_view LOG = "VeradAzud::settings";

Result<void> step(std::int64_t& field, MoneyRescale r) {
  auto v = ms::rescale_value(field, r);
  if (!v) return {veradazud_types::in_error, v.error()};
  field = *v;
  return {};
}

Result<void> step(std::optional<std::int64_t>& field, MoneyRescale r) {
  if (!field) return {};
  return step(*field, r);
}

}  // namespace

Result<void> rescale_pricing_section(PricingSettings& p, MoneyRescale r) {
  VZ_TRY(step(p.base_price_per_hour, r));
  VZ_TRY(step(p.base_console_price_per_hour, r));
  VZ_TRY(step(p.startup_fee, r));
  VZ_TRY(step(p.console_startup_fee, r));
  VZ_TRY(step(p.rounding, r));
  VZ_TRY(step(p.color_print_price_per_page, r));
  VZ_TRY(step(p.bw_print_price_per_page, r));
  VZ_TRY(step(p.usb_copy_price_per_mb, r));
  // The member hourly price is an amount like every other price of the
  // section: left alone it would change its value by a power of ten.
  VZ_TRY(step(p.member_price_per_hour, r));
  for (auto& rule : p.equipment_rules) VZ_TRY(step(rule.price_minor, r));
  for (auto& item : p.equipment_items) VZ_TRY(step(item.price_minor, r));
  for (auto& g : p.groups) {
    VZ_TRY(step(g.base_hourly_price, r));
    VZ_TRY(step(g.startup_fee, r));
    VZ_TRY(step(g.base_console_price_per_hour, r));
    VZ_TRY(step(g.console_startup_fee, r));
    VZ_TRY(step(g.rounding, r));
    VZ_TRY(step(g.member_price_per_hour, r));
  }
  return {};
}

Result<void> rescale_payment_method_fees(Settings& settings, MoneyRescale r) {
  for (auto& m : settings.payment_methods.methods) VZ_TRY(step(m.commission_fixed, r));
  return {};
}

Result<void> rescale_pricing_settings(Settings& settings, MoneyRescale r) {
  VZ_TRY(rescale_pricing_section(settings.pricing, r));
  return rescale_payment_method_fees(settings, r);
}

Result<std::string> pricing_marker_json(PricingSettings const& pricing) {
  auto const value = veradazud_types::json_codec::to_json<veradazud_types::json_codec::OrderedJson>(pricing);
  return veradazud_types::json_text::write_compact(value);
}

Result<PricingSettings> parse_pricing_marker(std::string_view text) {
  return veradazud_types::json_text::from_text<PricingSettings>(text);
}

Result<bool> commit_pricing_fraction_digits_transition(veradazud_db::DbConn& db, LiveSettings& live,
                                                       Settings const& next, std::uint8_t from, std::uint8_t to,
                                                       std::filesystem::path const& settings_file,
                                                       std::string const& file_bytes, std::string const& pricing_json,
                                                       std::function<void(CommitStep)> const& hook) {
  auto const at = [&](CommitStep s) {
    if (hook) hook(s);
  };
  {
    // 1. Live settings first; the connection only tried, never waited for
    // while the live settings are held.
    std::optional<LiveSettings::Guard> settings;
    std::optional<veradazud_db::ConnGuard> conn;
    for (;;) {
      settings.emplace(live.lock());
      if (auto tried = db.try_get_conn()) {
        conn.emplace(std::move(*tried));
        break;
      }
      settings.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 2.
    if (conn->poisoned()) vzlog::error(LOG, "DB mutex was poisoned before money-scale transition; recovering connection");
    // 3. The scale must not have moved since the caller took its copy.
    if ((*settings)->pricing.fraction_digits != from) {
      return Result<bool>(boost::system::in_place_error, std::string(ERR_CHANGE_FAILED));
    }
    // 4-5. The database half.
    if (auto r = commit_database_step(**conn, from, to, pricing_json); !r) {
      return Result<bool>(boost::system::in_place_error, r.error());
    }
    at(CommitStep::DatabaseCommitted);
    // 6. The live settings follow the authority at once.
    **settings = next;
    at(CommitStep::LiveReplaced);
    // 7. Both released here, before the file is written.
  }
  // 8. The projection; a failure leaves it to the recovery.
  if (auto w = persist_settings_bytes_atomically(settings_file, std::span<char const>(file_bytes.data(), file_bytes.size()));
      !w) {
    vzlog::error(LOG, "CRITICAL: money-scale DB commit succeeded but settings-file projection is pending recovery",
                 {{"error", w.error()}});
    return Result<bool>(boost::system::in_place_value, false);
  }
  at(CommitStep::FileWritten);
  return Result<bool>(boost::system::in_place_value, true);
}

}  // namespace VeradAzud::settings
