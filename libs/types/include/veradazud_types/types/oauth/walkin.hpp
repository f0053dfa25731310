/*
 * Carries guest signup, station claims and QR login as plain value records, each struct with
 * friend functions that give its name and its ordered field list. A claim is followed by its
 * claim_id, which recurs in the pending notice, the answer and the resolved notice. The form rules
 * and the signup display, with its optional welcome offer, hold what a station needs to present
 * the signup. Nothing here validates or computes; the records only hold values, and the order
 * within a field list matters where trailing fields may be left off.
 */
#pragma once
// Walk-in signup, QR login and station claims at a client PC.
// Money in minor units.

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
#include "veradazud_types/types/settings/walkin_signup.hpp"

namespace veradazud_types::types::oauth {

using namespace std::string_view_literals;

// A guest's filled-in signup form. Older client PCs stop after `mobile`; the
// fields after it then take their defaults.
struct WalkinSignupDirectData {
  std::string username;
  std::string password;
  std::string display_name;
  std::string mobile;
  std::string email;
  std::string birth_date;
  std::string gender;
  std::string national_id;
  // Last in the list, so it stays false for a message that ended after `mobile`. A newer PC that
  // sends false looks the same.
  bool form_fields = false;

  bool operator==(WalkinSignupDirectData const&) const = default;
  friend constexpr std::string_view record_name(WalkinSignupDirectData const*) { return "WalkinSignupDirectData"; }
  friend constexpr auto fields(WalkinSignupDirectData const*) {
    using namespace veradazud_types::record;
    using R = WalkinSignupDirectData;
    // The order is part of the format. A message from an older PC fills the first four fields, and
    // the five marked WIRE_TRAILING keep their defaults. A new field therefore belongs after
    // form_fields with the same mark; placed earlier, it would shift the values that older PCs
    // send.
    return field_list(field("username", &R::username),
                      field("password", &R::password, DEBUG_SECRET),
                      field("display_name", &R::display_name),
                      field("mobile", &R::mobile),
                      field("email", &R::email, WIRE_TRAILING),
                      field("birth_date", &R::birth_date, WIRE_TRAILING),
                      field("gender", &R::gender, WIRE_TRAILING),
                      field("national_id", &R::national_id, WIRE_TRAILING),
                      field("form_fields", &R::form_fields, WIRE_TRAILING));
  }
};

// Tells a station that a claim is waiting for the guest's decision. The claim_id given here is the
// one WalkinClaimAnswerData has a place for.
struct WalkinClaimPendingData {
  std::string claim_id;
  std::string member_display_name;
  // Nothing in this type does the masking, so the text has to be masked before it is stored here.
  std::string masked_contact;
  std::int64_t amount_minor = 0;
  std::uint32_t gift_minutes = 0;
  // A length of time and not a clock time. The start results in member_qr.hpp give their field of
  // this name in seconds.
  std::uint64_t expires_in = 0;

  bool operator==(WalkinClaimPendingData const&) const = default;
  friend constexpr std::string_view record_name(WalkinClaimPendingData const*) { return "WalkinClaimPendingData"; }
  friend constexpr auto fields(WalkinClaimPendingData const*) {
    using namespace veradazud_types::record;
    using R = WalkinClaimPendingData;
    return field_list(field("claim_id", &R::claim_id),
                      field("member_display_name", &R::member_display_name),
                      field("masked_contact", &R::masked_contact),
                      field("amount_minor", &R::amount_minor),
                      field("gift_minutes", &R::gift_minutes),
                      field("expires_in", &R::expires_in));
  }
};

struct WalkinClaimAnswerData {
  std::string claim_id;
  // Starts as false, so an answer that was never filled in counts as a refusal and not as consent.
  bool accept = false;

  bool operator==(WalkinClaimAnswerData const&) const = default;
  friend constexpr std::string_view record_name(WalkinClaimAnswerData const*) { return "WalkinClaimAnswerData"; }
  friend constexpr auto fields(WalkinClaimAnswerData const*) {
    using namespace veradazud_types::record;
    using R = WalkinClaimAnswerData;
    return field_list(field("claim_id", &R::claim_id),
                      field("accept", &R::accept));
  }
};

// Holds only the endings in which the claim is not taken up. There is no enumerator for
// acceptance, so an accepted claim cannot be reported through it.
enum class WalkinClaimOutcome : std::uint8_t { Declined, Expired };
constexpr std::string_view record_name(WalkinClaimOutcome const*) { return "WalkinClaimOutcome"; }
constexpr auto enum_names(WalkinClaimOutcome const*) {
  using enum WalkinClaimOutcome;
  // The sv suffix makes each name a string_view, so both pairs have one type and the array's
  // element type can be deduced. The tokens are capitalised, unlike the lower-case ones in
  // maintenance.hpp, and a reader that compares exactly has to keep that.
  return std::array{std::pair{Declined, "Declined"sv}, std::pair{Expired, "Expired"sv}};
}

struct WalkinClaimResolvedData {
  std::string claim_id;
  // The default is a real outcome and not a neutral one, so a record whose outcome was never set
  // reads as declined.
  WalkinClaimOutcome outcome = WalkinClaimOutcome::Declined;

  bool operator==(WalkinClaimResolvedData const&) const = default;
  friend constexpr std::string_view record_name(WalkinClaimResolvedData const*) { return "WalkinClaimResolvedData"; }
  friend constexpr auto fields(WalkinClaimResolvedData const*) {
    using namespace veradazud_types::record;
    using R = WalkinClaimResolvedData;
    return field_list(field("claim_id", &R::claim_id),
                      field("outcome", &R::outcome));
  }
};

// Reports a finished signup. The credited amount and gift minutes have the same integer types as
// in WalkinClaimPendingData, so values can pass from one to the other without narrowing.
struct WalkinSignupCompletedData {
  std::string member_display_name;
  // Independent of the two amounts below: the type does not force them to 0 when this is false, so
  // read each field for itself.
  bool converted_to_member = false;
  std::int64_t credited_minor = 0;
  std::uint32_t gift_minutes = 0;

  bool operator==(WalkinSignupCompletedData const&) const = default;
  friend constexpr std::string_view record_name(WalkinSignupCompletedData const*) { return "WalkinSignupCompletedData"; }
  friend constexpr auto fields(WalkinSignupCompletedData const*) {
    using namespace veradazud_types::record;
    using R = WalkinSignupCompletedData;
    return field_list(field("member_display_name", &R::member_display_name),
                      field("converted_to_member", &R::converted_to_member),
                      field("credited_minor", &R::credited_minor),
                      field("gift_minutes", &R::gift_minutes));
  }
};

struct MemberQrPollData {
  std::string poll_token;

  bool operator==(MemberQrPollData const&) const = default;
  friend constexpr std::string_view record_name(MemberQrPollData const*) { return "MemberQrPollData"; }
  friend constexpr auto fields(MemberQrPollData const*) {
    using namespace veradazud_types::record;
    using R = MemberQrPollData;
    // Marked DEBUG_SECRET like the token in MemberQrStartResult, so keep the mark if the field is
    // renamed or moved.
    return field_list(field("poll_token", &R::poll_token, DEBUG_SECRET));
  }
};

// Has no members, so the type alone carries the meaning and any two values compare equal. The two
// start records below are built the same way, yet remain distinct types with names of their own.
struct MemberQrStartData {

  bool operator==(MemberQrStartData const&) const = default;
  friend constexpr std::string_view record_name(MemberQrStartData const*) { return "MemberQrStartData"; }
  friend constexpr auto fields(MemberQrStartData const*) { return veradazud_types::record::field_list(); }
};

struct MemberClaimStartData {

  bool operator==(MemberClaimStartData const&) const = default;
  friend constexpr std::string_view record_name(MemberClaimStartData const*) { return "MemberClaimStartData"; }
  friend constexpr auto fields(MemberClaimStartData const*) { return veradazud_types::record::field_list(); }
};

struct WalkinSignupStartData {

  bool operator==(WalkinSignupStartData const&) const = default;
  friend constexpr std::string_view record_name(WalkinSignupStartData const*) { return "WalkinSignupStartData"; }
  friend constexpr auto fields(WalkinSignupStartData const*) { return veradazud_types::record::field_list(); }
};

// How the station's signup form behaves.
struct WalkinFormRules {
  // 0 sets no minimum, so a default-built record puts no length rule on the password.
  std::uint32_t password_min_length = 0;
  settings::WalkinWindowPosition desktop_window_position = settings::WalkinWindowPosition::BottomRight;
  std::string shown_session_key;
  // All six modes start as Off, so a default-built record asks for none of these fields. The last
  // four share their names with members of WalkinSignupDirectData; full_name and phone have no
  // namesake there.
  settings::WalkinFieldMode full_name = settings::WalkinFieldMode::Off;
  settings::WalkinFieldMode phone = settings::WalkinFieldMode::Off;
  settings::WalkinFieldMode email = settings::WalkinFieldMode::Off;
  settings::WalkinFieldMode birth_date = settings::WalkinFieldMode::Off;
  settings::WalkinFieldMode gender = settings::WalkinFieldMode::Off;
  settings::WalkinFieldMode national_id = settings::WalkinFieldMode::Off;
  // A plain yes or no: false does not tell which other country applies, nor whether the flag was
  // ever set.
  bool country_is_tr = false;

  bool operator==(WalkinFormRules const&) const = default;
  friend constexpr std::string_view record_name(WalkinFormRules const*) { return "WalkinFormRules"; }
  friend constexpr auto fields(WalkinFormRules const*) {
    using namespace veradazud_types::record;
    using R = WalkinFormRules;
    // Unlike the signup form, no field here is marked WIRE_TRAILING, so the list makes no
    // provision for a peer that stops early. Change it on both sides together.
    return field_list(field("password_min_length", &R::password_min_length),
                      field("desktop_window_position", &R::desktop_window_position),
                      field("shown_session_key", &R::shown_session_key),
                      field("full_name", &R::full_name),
                      field("phone", &R::phone),
                      field("email", &R::email),
                      field("birth_date", &R::birth_date),
                      field("gender", &R::gender),
                      field("national_id", &R::national_id),
                      field("country_is_tr", &R::country_is_tr));
  }
};

// A package offered to the guest at signup.
struct WalkinWelcomeOffer {
  std::uint32_t package_id = 0;
  std::string name;
  std::string description;
  // In minor units, so 1250 means 12.50 in a currency with two decimals.
  std::int64_t pay_price = 0;
  std::string base_type;
  // Has no unit of its own and is meaningful only together with base_type; bonus_qty and
  // bonus_type form a pair in the same way. Copy or change the two halves together.
  std::int64_t base_qty = 0;
  std::string bonus_type;
  std::int64_t bonus_qty = 0;
  std::uint32_t valid_days = 0;

  bool operator==(WalkinWelcomeOffer const&) const = default;
  friend constexpr std::string_view record_name(WalkinWelcomeOffer const*) { return "WalkinWelcomeOffer"; }
  friend constexpr auto fields(WalkinWelcomeOffer const*) {
    using namespace veradazud_types::record;
    using R = WalkinWelcomeOffer;
    return field_list(field("package_id", &R::package_id),
                      field("name", &R::name),
                      field("description", &R::description),
                      field("pay_price", &R::pay_price),
                      field("base_type", &R::base_type),
                      field("base_qty", &R::base_qty),
                      field("bonus_type", &R::bonus_type),
                      field("bonus_qty", &R::bonus_qty),
                      field("valid_days", &R::valid_days));
  }
};

// What the station shows to invite the guest to sign up.
struct WalkinSignupDisplay {
  // Two separate flags, both false by default. Neither is derived from the other here, so code
  // that sets one has to consider the other as well.
  bool enabled = false;
  bool available = false;
  std::string title;
  std::string message;
  std::vector<std::string> perks;
  std::uint32_t gift_minutes = 0;
  bool convert_prepaid = false;
  settings::WalkinShowAt show_at = settings::WalkinShowAt::SessionStart;
  // Always part of the record, whatever show_at says, so a number here does not prove that a delay
  // applies; read show_at first. The same goes for reshow_after_minutes and `reshow`.
  std::uint32_t show_after_minutes = 0;
  settings::WalkinReshow reshow = settings::WalkinReshow::Never;
  std::uint32_t reshow_after_minutes = 0;
  // No value means there is no offer, which differs from a default-built offer with package_id 0.
  // Test for presence before reading it. The offer is held by value, so its type has to be defined
  // above this one.
  std::optional<WalkinWelcomeOffer> welcome_offer;

  bool operator==(WalkinSignupDisplay const&) const = default;
  friend constexpr std::string_view record_name(WalkinSignupDisplay const*) { return "WalkinSignupDisplay"; }
  friend constexpr auto fields(WalkinSignupDisplay const*) {
    using namespace veradazud_types::record;
    using R = WalkinSignupDisplay;
    // List order follows the member order above, and welcome_offer, the one optional field, comes
    // last without a WIRE_TRAILING mark. Optional here concerns the value and does not mean that a
    // message may end before it.
    return field_list(field("enabled", &R::enabled),
                      field("available", &R::available),
                      field("title", &R::title),
                      field("message", &R::message),
                      field("perks", &R::perks),
                      field("gift_minutes", &R::gift_minutes),
                      field("convert_prepaid", &R::convert_prepaid),
                      field("show_at", &R::show_at),
                      field("show_after_minutes", &R::show_after_minutes),
                      field("reshow", &R::reshow),
                      field("reshow_after_minutes", &R::reshow_after_minutes),
                      field("welcome_offer", &R::welcome_offer));
  }
};

}  // namespace veradazud_types::types::oauth
