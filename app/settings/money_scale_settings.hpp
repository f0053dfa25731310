#pragma once
// The crash-safe core of a money-scale change: the money fields of the
// settings follow the scale, and one commit moves the database, the live
// settings and the settings file from one number of fraction digits to
// another.
//
// The database is the authority: its digits and every stored amount change
// in one transaction that also writes two recovery markers (money_scale_db).
// The live settings change with it; the settings file, a projection of the
// authority, is written afterwards and may lag behind after a crash, which
// the recovery at the next start (money_scale_recovery) completes from the
// markers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "settings/money_scale_db.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/money_scale.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/settings.hpp"

namespace VeradAzud::settings {

using veradazud_db::money_scale::MoneyRescale;
using veradazud_types::types::settings::LiveSettings;
using veradazud_types::types::settings::PricingSettings;
using veradazud_types::types::settings::Settings;

// The money fields of the pricing section, in a fixed order: the section's
// prices, fees and rounding step, its member price, the equipment rule and
// item prices, and each group's base price and set optional prices (unset
// ones stay unset). Stops at the first refusal, with the fields before it
// already changed: callers work on a copy.
[[nodiscard]] Result<void> rescale_pricing_section(PricingSettings& pricing, MoneyRescale rescale);

// The fixed commission of every payment method (minor units).
[[nodiscard]] Result<void> rescale_payment_method_fees(Settings& settings, MoneyRescale rescale);

// Every money field of the document: the pricing section and the payment
// method fees.
[[nodiscard]] Result<void> rescale_pricing_settings(Settings& settings, MoneyRescale rescale);

// The pricing section as the compact JSON of the recovery marker, and back
// (strictly).
[[nodiscard]] Result<std::string> pricing_marker_json(PricingSettings const& pricing);
[[nodiscard]] Result<PricingSettings> parse_pricing_marker(std::string_view text);

// The points of the commit at which a test can stop the process.
enum class CommitStep { DatabaseCommitted, LiveReplaced, FileWritten };

// Moves the database (amounts, digits, markers), then the live settings (to
// `next`), then the settings file (to `file_bytes`). Takes the live settings
// first and only tries the database connection, retrying every millisecond
// without holding the live settings. Blocking: never call it on an
// asynchronous worker.
//
// Returns whether the settings file was written ("projected"): false means
// the database and the live settings are at `to` and the markers stand for
// the recovery. Errors leave everything as before: "fractionDigitsChangeFailed"
// when the live digits are no longer `from`, the database step's error
// otherwise.
[[nodiscard]] Result<bool> commit_pricing_fraction_digits_transition(
    veradazud_db::DbConn& db, LiveSettings& live, Settings const& next, std::uint8_t from, std::uint8_t to,
    std::filesystem::path const& settings_file, std::string const& file_bytes, std::string const& pricing_json,
    std::function<void(CommitStep)> const& hook = {});

}  // namespace VeradAzud::settings
