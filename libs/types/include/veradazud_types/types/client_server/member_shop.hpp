/*
 * Carries the data of a member's purchase at a station, from the offer to the result, along with a
 * password change. MemberShopData holds the packages and top-up settings, a start record names
 * what is wanted, a started record answers with a reference and a checkout URL, and a result
 * record reports the outcome under a reference. The records only hold values; choosing a kind,
 * checking amounts and moving between the steps is left to the code that uses them. Field flags
 * mark the passwords for special treatment.
 */
#pragma once
// The station shop of a signed-in member: offer, checkout and its outcome,
// and the password change typed at a station. Money in minor units.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct MemberShopPackage {
  std::int64_t id = 0;
  std::string name;
  std::string description;
  std::string base_type;
  // A bare integer whose meaning depends on the base_type text beside it; bonus_qty and bonus_type
  // form the same kind of pair. Change the two halves of a pair together.
  std::int64_t base_qty = 0;
  std::string bonus_type;
  std::int64_t bonus_qty = 0;
  std::int64_t price_minor = 0;
  // A package without a day limit has no value here, which is not the same as a limit of 0 days.
  std::optional<std::int64_t> valid_days;
  std::string validity_mode;
  std::string device_scope;
  bool new_member_only = false;

  bool operator==(MemberShopPackage const&) const = default;
  friend constexpr std::string_view record_name(MemberShopPackage const*) { return "MemberShopPackage"; }
  friend constexpr auto fields(MemberShopPackage const*) {
    using namespace veradazud_types::record;
    using R = MemberShopPackage;
    return field_list(field("id", &R::id),
                      field("name", &R::name),
                      field("description", &R::description),
                      field("base_type", &R::base_type),
                      field("base_qty", &R::base_qty),
                      field("bonus_type", &R::bonus_type),
                      field("bonus_qty", &R::bonus_qty),
                      field("price_minor", &R::price_minor),
                      field("valid_days", &R::valid_days),
                      field("validity_mode", &R::validity_mode),
                      field("device_scope", &R::device_scope),
                      field("new_member_only", &R::new_member_only));
  }
};

struct MemberShopData {
  // A default-built shop is switched off. The flag does not clear the other members, so a disabled
  // shop can still carry packages, and readers have to test the flag itself.
  bool enabled = false;
  std::string currency;
  // An 8-bit integer is usually a character type, so writing it to a standard stream prints a
  // character. Convert it to int first to print the number.
  std::uint8_t fraction_digits = 0;
  std::vector<MemberShopPackage> packages;
  bool topup_enabled = false;
  std::vector<std::int64_t> topup_presets;
  // The limits are stored without being applied to topup_presets. With a minimum of 1000, a preset
  // of 500 stays in the list unless the producer removes it.
  std::int64_t topup_min_minor = 0;
  std::int64_t topup_max_minor = 0;
  std::int64_t debt_minor = 0;
  // Kept apart from debt_minor, and neither is computed from the other.
  std::int64_t session_debt_minor = 0;

  bool operator==(MemberShopData const&) const = default;
  friend constexpr std::string_view record_name(MemberShopData const*) { return "MemberShopData"; }
  friend constexpr auto fields(MemberShopData const*) {
    using namespace veradazud_types::record;
    using R = MemberShopData;
    return field_list(field("enabled", &R::enabled),
                      field("currency", &R::currency),
                      field("fraction_digits", &R::fraction_digits),
                      field("packages", &R::packages),
                      field("topup_enabled", &R::topup_enabled),
                      field("topup_presets", &R::topup_presets),
                      field("topup_min_minor", &R::topup_min_minor),
                      field("topup_max_minor", &R::topup_max_minor),
                      field("debt_minor", &R::debt_minor),
                      field("session_debt_minor", &R::session_debt_minor));
  }
};

struct MemberShopCheckoutStartData {
  // Both package_id and amount_minor are present whatever the kind and start at 0, so a 0 alone
  // does not show whether the sender set the member. Read kind first.
  std::int64_t package_id = 0;
  std::string kind;
  std::int64_t amount_minor = 0;

  bool operator==(MemberShopCheckoutStartData const&) const = default;
  friend constexpr std::string_view record_name(MemberShopCheckoutStartData const*) { return "MemberShopCheckoutStartData"; }
  friend constexpr auto fields(MemberShopCheckoutStartData const*) {
    using namespace veradazud_types::record;
    using R = MemberShopCheckoutStartData;
    return field_list(field("package_id", &R::package_id),
                      field("kind", &R::kind),
                      field("amount_minor", &R::amount_minor));
  }
};

struct MemberShopCheckoutStarted {
  std::string reference;
  std::string checkout_url;
  // Check for a value before starting a countdown, because an absent expiry is different from 0.
  std::optional<std::int64_t> expires_in;
  std::int64_t amount_minor = 0;
  std::string name;
  std::string kind;

  bool operator==(MemberShopCheckoutStarted const&) const = default;
  friend constexpr std::string_view record_name(MemberShopCheckoutStarted const*) { return "MemberShopCheckoutStarted"; }
  friend constexpr auto fields(MemberShopCheckoutStarted const*) {
    using namespace veradazud_types::record;
    using R = MemberShopCheckoutStarted;
    return field_list(field("reference", &R::reference),
                      field("checkout_url", &R::checkout_url),
                      field("expires_in", &R::expires_in),
                      field("amount_minor", &R::amount_minor),
                      field("name", &R::name),
                      field("kind", &R::kind));
  }
};

struct MemberShopCheckoutResultData {
  // The one member this record shares with MemberShopCheckoutStarted, and so the one that can tie
  // a result to its checkout.
  std::string reference;
  std::string outcome;
  // A plain string with no separate absent state, unlike the optional error_code of
  // InstallGameAckData. Having no code can only be shown as empty text.
  std::string error_code;
  std::int64_t debt_paid_minor = 0;
  std::int64_t balance_added_minor = 0;

  bool operator==(MemberShopCheckoutResultData const&) const = default;
  friend constexpr std::string_view record_name(MemberShopCheckoutResultData const*) { return "MemberShopCheckoutResultData"; }
  friend constexpr auto fields(MemberShopCheckoutResultData const*) {
    using namespace veradazud_types::record;
    using R = MemberShopCheckoutResultData;
    return field_list(field("reference", &R::reference),
                      field("outcome", &R::outcome),
                      field("error_code", &R::error_code),
                      field("debt_paid_minor", &R::debt_paid_minor),
                      field("balance_added_minor", &R::balance_added_minor));
  }
};

// The JSON form and the debug text mask both passwords.
struct MemberPasswordChangeRequest {
  // Optional, so a request without a current password stays distinct from one that gives an empty
  // string.
  std::optional<std::string> current_password;
  std::string new_password;
  bool setup_mode = false;

  // Compares the real password text, not the masked form, so requests that look alike in a log can
  // still be unequal.
  bool operator==(MemberPasswordChangeRequest const&) const = default;
  friend constexpr std::string_view record_name(MemberPasswordChangeRequest const*) { return "MemberPasswordChangeRequest"; }
  friend constexpr auto fields(MemberPasswordChangeRequest const*) {
    using namespace veradazud_types::record;
    using R = MemberPasswordChangeRequest;
    // The two flags are joined with a bitwise or and belong to this entry, not to the string type.
    // Any further secret member needs both flags in its own entry, as setup_mode shows that an
    // entry without them is accepted.
    return field_list(field("current_password", &R::current_password, DEBUG_SECRET | JSON_MASK),
                      field("new_password", &R::new_password, DEBUG_SECRET | JSON_MASK),
                      field("setup_mode", &R::setup_mode));
  }
};

}  // namespace veradazud_types::types::client_server
