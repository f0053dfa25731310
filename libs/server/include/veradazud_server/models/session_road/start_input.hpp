#pragma once
// What a prepaid start was sold for, worked out before the seat opens: the
// window either types an amount of money ("amount" mode: the server works
// out the time it buys) or picks a duration ("minutes" mode: the server works
// out what to collect, with the payment method's discount and commission, a
// collection typed by the cashier, or a pricing plan's fixed price). The
// figures are written into the login sent to the station and into the
// ledger draft, so the station, the journal and the ledger agree.
//
// Also here: the start's two small request checks that the console start
// shares (the postpaid switch, a duration in minutes mode) and the rules of
// the amount collected in minutes mode.
//
// Pure functions over the values given, except `require_postpaid_allowed`,
// which reads the live settings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_server::models::session_road {

using veradazud_types::Result;

inline constexpr char POSTPAID_DISABLED[] = "postpaidDisabled";
inline constexpr char INVALID_DURATION[] = "invalidDuration";
inline constexpr char INVALID_PREPAID_INPUT_MODE[] = "invalidPrepaidInputMode";
inline constexpr char INVALID_AMOUNT[] = "invalidAmount";
inline constexpr char INVALID_COLLECTED_AMOUNT_EDITED[] = "invalidCollectedAmountEdited";
inline constexpr char AMOUNT_MODE_REQUIRES_PREPAID[] = "amountModeRequiresPrepaid";
inline constexpr char TRANSACTION_REQUIRED[] = "transactionRequired";
inline constexpr char AMOUNT_BELOW_STARTUP_FEE[] = "amountBelowStartupFee";
inline constexpr char AMOUNT_DURATION_TOO_SHORT[] = "amountDurationTooShort";
inline constexpr char INVALID_PAYMENT_METHOD[] = "invalidPaymentMethod";

inline constexpr char MODE_AMOUNT[] = "amount";
inline constexpr char MODE_MINUTES[] = "minutes";

inline constexpr char NOTE_AMOUNT_BASED_START[] = "amount_based_start";
inline constexpr char NOTE_PRICING_PLAN[] = "pricing_plan";
inline constexpr char NOTE_MANUAL_COLLECTION[] = "cashier_manual_collection";
inline constexpr char NOTE_METHOD_ADJUSTMENT[] = "payment_method_adjustment";

// The largest amount a start takes or quotes, in minor units.
inline constexpr std::int64_t MAX_START_AMOUNT = 10'000'000'000;

// Station kinds of the postpaid switch.
inline constexpr int POSTPAID_CLIENT_PC = 0;
inline constexpr int POSTPAID_CONSOLE = 1;

// "postpaidDisabled" when the live settings switch postpaid sessions off for
// that kind of station.
[[nodiscard]] Result<void> require_postpaid_allowed(int kind);

// "invalidDuration" when the mode is exactly "minutes" (byte for byte) and no
// duration was chosen.
[[nodiscard]] Result<void> validate_explicit_prepaid_duration(std::optional<std::string_view> mode,
                                                              std::uint32_t total_seconds);

// The "edited" flag may only come with a prepaid start in "minutes" mode that
// is not a relogin; a flag of false counts like true.
[[nodiscard]] Result<void> validate_collected_amount_edited(std::optional<bool> edited,
                                                            std::optional<std::string_view> mode, bool prepaid,
                                                            bool relogin);

// The amount collected for a start sold in minutes.
struct MinutesCollection {
  bool overridden = false;        // differs from the quote, or set by the cashier
  std::int64_t entered_minor = 0;  // meaningful only when overridden
  std::int64_t collected_minor = 0;
  std::optional<std::string> source;  // "pricing_plan", "cashier_manual_collection", "payment_method_adjustment"

  bool operator==(MinutesCollection const&) const = default;
};

// A pricing plan's price when the note says so; else, with the flag true or
// absent, the entered amount as the cashier's collection or the quote; else
// (the flag false) the amount the payment method's rules gave.
[[nodiscard]] Result<MinutesCollection> resolve_minutes_collection(std::int64_t quoted,
                                                                   std::optional<std::int64_t> entered,
                                                                   std::optional<std::string_view> note,
                                                                   std::optional<bool> edited,
                                                                   std::optional<std::int64_t> method_adjusted,
                                                                   std::int64_t startup_fee, std::int64_t bound);

// The window's inputs of a prepaid start, besides the login and the draft.
struct PrepaidStartInput {
  std::optional<std::string> mode;
  std::optional<std::int64_t> entered_amount_minor;
  std::optional<bool> collected_amount_edited;
  // The payment-method discount override once it was authorised.
  std::optional<std::int64_t> method_discount_bps_override;
};

// What pricing reads besides the inputs, asked for only when the start is
// priced: the settings copy, the station's pricing group and the time.
struct StartPricingSource {
  std::function<veradazud_server::models::session_pricing::PricingSettingsView()> settings;
  std::function<std::optional<std::string>()> pricing_group;
  std::function<std::int64_t()> now;
};

// Checks the inputs, prices a prepaid start and completes the login and the
// draft in place. Answers the payment-method discount applied (rate and
// amount; zero when none), which the ledger row adds back to form its gross.
// A refusal leaves the login and the draft partly written.
[[nodiscard]] Result<veradazud_server::models::session_pricing::MethodDiscount> normalize_prepaid_start_input(
    PrepaidStartInput const& in, veradazud_types::types::client_server::LoginData& data,
    std::optional<veradazud_types::types::general::TransactionDraft>& tx, StartPricingSource const& source);

}  // namespace veradazud_server::models::session_road
