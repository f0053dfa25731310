#pragma once
// What the session pricing engine is given: the settings sections it reads,
// and the station, session and member values it prices, as plain values.
//
// The engine never locks anything itself. Its callers copy the settings (or
// hold the live settings' lock) and take the station's values under the
// station's lock, then call in with those copies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/types/settings/payment_methods.hpp"
#include "veradazud_types/types/settings/pricing.hpp"
#include "veradazud_types/types/settings/pricing_scheme.hpp"
#include "veradazud_types/types/settings/sessions.hpp"

namespace veradazud_server::models::session_pricing {

namespace settings = veradazud_types::types::settings;

// The four sections of the settings document that pricing reads, under their
// keys in the document. A caller builds it from the live document with
// `pricing_settings_of`; the tick cache keeps one shared copy of it.
struct PricingSettingsView {
  settings::PricingSettings pricing;
  settings::PricingScheme pricing_scheme;
  settings::SessionSettings sessions;
  settings::PaymentMethods payment_methods;

  bool operator==(PricingSettingsView const&) const = default;
};

// Copies the sections from any document record that has them under these names.
template <class Document>
PricingSettingsView pricing_settings_of(Document const& doc) {
  return PricingSettingsView{doc.pricing, doc.pricing_scheme, doc.sessions, doc.payment_methods};
}

// The state of a station, in the client link's declaration order; its name is
// what a runtime row stores as the status text.
enum class ClientStatus : std::uint8_t {
  Offline,
  Online,
  Paused,
  ChangeTo,
  ChangeFrom,
  Idle,
  Maintenance,
  Admin,
  PreLogin,
  Busy,
  None,
};
std::string_view client_status_name(ClientStatus s);

// How a session is paid; its name is written into settlements.
enum class PaymentType : std::uint8_t { PrePaid, PostPaid, Member };
std::string_view payment_type_name(PaymentType t);

// A member's pricing rule: which hourly price applies, and the member's own
// price for the mode `custom`.
enum class MemberPricingMode : std::uint8_t { Standard, Member, Free, Custom };
struct MemberPricingRule {
  MemberPricingMode mode = MemberPricingMode::Member;
  std::optional<std::int64_t> custom_price_minor;

  bool operator==(MemberPricingRule const&) const = default;
};
// A stored mode text, trimmed and compared exactly; any other text, and none,
// reads as `member`.
MemberPricingMode member_pricing_mode_from_text(std::optional<std::string_view> text);

// The fields of a station's session record that the engine reads and writes.
// `json` is the whole record in its compact JSON form (keys in declaration
// order), taken with the other values under the station's lock; the engine
// stores it in the runtime row with `net_amount` replaced.
struct SessionRecord {
  std::optional<std::string> session_id;
  std::optional<std::int64_t> start_time;
  std::uint32_t used_seconds = 0;
  std::uint32_t total_seconds = 0;  // 0: no bought duration
  std::int64_t net_amount = 0;
  std::string json = "{}";

  bool operator==(SessionRecord const&) const = default;
};

}  // namespace veradazud_server::models::session_pricing
