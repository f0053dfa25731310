#pragma once
// The power links of a console and its TV (how each device is switched on
// and off, what was last observed of it) and the history of power actions.
// A link record never carries the device's sealed pairing secret.
//
// Stored texts are read leniently: a text the enumeration does not know
// reads as its fixed fallback, never as an error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::general {

enum class ConsolePowerRole { Console, Display };
constexpr auto enum_names(ConsolePowerRole const*) {
  return std::array{std::pair{ConsolePowerRole::Console, std::string_view{"Console"}},
                    std::pair{ConsolePowerRole::Display, std::string_view{"Display"}}};
}
constexpr std::string_view record_name(ConsolePowerRole const*) { return "ConsolePowerRole"; }
constexpr std::string_view power_role_text(ConsolePowerRole r) {
  return r == ConsolePowerRole::Display ? "display" : "console";
}
// Exactly "display" is the TV; any other text the console.
constexpr ConsolePowerRole power_role_from_text(std::string_view s) {
  return s == "display" ? ConsolePowerRole::Display : ConsolePowerRole::Console;
}

enum class ConsolePowerProtocol { PlayStation, Xbox, SamsungTv, LgTv, AndroidTv, SmartPlug };
constexpr auto enum_names(ConsolePowerProtocol const*) {
  using P = ConsolePowerProtocol;
  return std::array{std::pair{P::PlayStation, std::string_view{"PlayStation"}},
                    std::pair{P::Xbox, std::string_view{"Xbox"}},
                    std::pair{P::SamsungTv, std::string_view{"SamsungTv"}},
                    std::pair{P::LgTv, std::string_view{"LgTv"}},
                    std::pair{P::AndroidTv, std::string_view{"AndroidTv"}},
                    std::pair{P::SmartPlug, std::string_view{"SmartPlug"}}};
}
constexpr std::string_view record_name(ConsolePowerProtocol const*) { return "ConsolePowerProtocol"; }
inline constexpr std::array<std::pair<ConsolePowerProtocol, std::string_view>, 6> POWER_PROTOCOL_TEXTS{{
    {ConsolePowerProtocol::PlayStation, "playstation"},
    {ConsolePowerProtocol::Xbox, "xbox"},
    {ConsolePowerProtocol::SamsungTv, "samsung_tv"},
    {ConsolePowerProtocol::LgTv, "lg_tv"},
    {ConsolePowerProtocol::AndroidTv, "android_tv"},
    {ConsolePowerProtocol::SmartPlug, "smart_plug"},
}};
constexpr std::string_view power_protocol_text(ConsolePowerProtocol p) {
  for (auto const& [v, t] : POWER_PROTOCOL_TEXTS)
    if (v == p) return t;
  return "playstation";
}
// The six stored texts exactly; any other text is PlayStation.
constexpr ConsolePowerProtocol power_protocol_from_str_lossy(std::string_view s) {
  for (auto const& [v, t] : POWER_PROTOCOL_TEXTS)
    if (t == s) return v;
  return ConsolePowerProtocol::PlayStation;
}

// Stored as the value's name.
enum class ConsolePowerState { Online, Standby, Unreachable, Unpaired, StandbyFailed };
constexpr auto enum_names(ConsolePowerState const*) {
  using S = ConsolePowerState;
  return std::array{std::pair{S::Online, std::string_view{"Online"}},
                    std::pair{S::Standby, std::string_view{"Standby"}},
                    std::pair{S::Unreachable, std::string_view{"Unreachable"}},
                    std::pair{S::Unpaired, std::string_view{"Unpaired"}},
                    std::pair{S::StandbyFailed, std::string_view{"StandbyFailed"}}};
}
constexpr std::string_view record_name(ConsolePowerState const*) { return "ConsolePowerState"; }
constexpr std::string_view power_state_text(ConsolePowerState s) {
  for (auto const& [v, t] : enum_names(static_cast<ConsolePowerState const*>(nullptr)))
    if (v == s) return t;
  return "Unpaired";
}
// The five names exactly; any other text is Unpaired.
constexpr ConsolePowerState power_state_from_str_lossy(std::string_view s) {
  for (auto const& [v, t] : enum_names(static_cast<ConsolePowerState const*>(nullptr)))
    if (t == s) return v;
  return ConsolePowerState::Unpaired;
}

// PlayStation generation. Written "PS4" and "PS5".
enum class PsHostType { Ps4, Ps5 };
constexpr auto enum_names(PsHostType const*) {
  return std::array{std::pair{PsHostType::Ps4, std::string_view{"Ps4"}},
                    std::pair{PsHostType::Ps5, std::string_view{"Ps5"}}};
}
constexpr std::string_view record_name(PsHostType const*) { return "PsHostType"; }
constexpr std::string_view ps_host_type_text(PsHostType t) { return t == PsHostType::Ps5 ? "PS5" : "PS4"; }
// "PS4" or "PS5" in any letter case; none for any other text.
std::optional<PsHostType> ps_host_type_from_header(std::string_view s);

enum class ConsolePowerEventKind { Discovery, Pairing, Wake, Standby, Test };
constexpr auto enum_names(ConsolePowerEventKind const*) {
  using K = ConsolePowerEventKind;
  return std::array{std::pair{K::Discovery, std::string_view{"Discovery"}},
                    std::pair{K::Pairing, std::string_view{"Pairing"}}, std::pair{K::Wake, std::string_view{"Wake"}},
                    std::pair{K::Standby, std::string_view{"Standby"}}, std::pair{K::Test, std::string_view{"Test"}}};
}
constexpr std::string_view record_name(ConsolePowerEventKind const*) { return "ConsolePowerEventKind"; }
inline constexpr std::array<std::pair<ConsolePowerEventKind, std::string_view>, 5> POWER_EVENT_KIND_TEXTS{{
    {ConsolePowerEventKind::Discovery, "discovery"},
    {ConsolePowerEventKind::Pairing, "pairing"},
    {ConsolePowerEventKind::Wake, "wake"},
    {ConsolePowerEventKind::Standby, "standby"},
    {ConsolePowerEventKind::Test, "test"},
}};
constexpr std::string_view power_event_kind_text(ConsolePowerEventKind k) {
  for (auto const& [v, t] : POWER_EVENT_KIND_TEXTS)
    if (v == k) return t;
  return "discovery";
}
// The five stored texts exactly; any other text is Discovery.
constexpr ConsolePowerEventKind power_event_kind_from_str_lossy(std::string_view s) {
  for (auto const& [v, t] : POWER_EVENT_KIND_TEXTS)
    if (t == s) return v;
  return ConsolePowerEventKind::Discovery;
}

// One device of a console station as the power service keeps it. The sealed
// pairing secret has no field here on purpose.
struct ConsolePowerLink {
  std::int64_t id = 0;
  std::uint32_t console_id = 0;
  ConsolePowerRole role = ConsolePowerRole::Console;
  ConsolePowerProtocol protocol = ConsolePowerProtocol::PlayStation;
  std::string host_id;
  std::string host_name;
  std::optional<PsHostType> host_type;
  std::optional<std::string> ip_address;
  std::optional<std::string> mac_address;
  std::optional<std::string> input_id;
  bool manual_address = false;
  bool paired = false;
  std::optional<std::int64_t> paired_at;
  ConsolePowerState last_power_state = ConsolePowerState::Unpaired;
  std::optional<std::string> last_app_name;
  std::optional<std::string> last_app_title_id;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(ConsolePowerLink const&) const = default;
  friend constexpr std::string_view record_name(ConsolePowerLink const*) { return "ConsolePowerLink"; }
  friend constexpr auto fields(ConsolePowerLink const*) {
    using namespace veradazud_types::record;
    using R = ConsolePowerLink;
    return field_list(field("id", &R::id), field("console_id", &R::console_id), field("role", &R::role),
                      field("protocol", &R::protocol), field("host_id", &R::host_id),
                      field("host_name", &R::host_name), field("host_type", &R::host_type),
                      field("ip_address", &R::ip_address), field("mac_address", &R::mac_address),
                      field("input_id", &R::input_id), field("manual_address", &R::manual_address),
                      field("paired", &R::paired), field("paired_at", &R::paired_at),
                      field("last_power_state", &R::last_power_state), field("last_app_name", &R::last_app_name),
                      field("last_app_title_id", &R::last_app_title_id), field("last_seen_at", &R::last_seen_at),
                      field("last_error", &R::last_error), field("created_at", &R::created_at),
                      field("updated_at", &R::updated_at));
  }
};

// One entry of a console's power history.
struct ConsolePowerEvent {
  std::int64_t id = 0;
  std::uint32_t console_id = 0;
  ConsolePowerEventKind kind = ConsolePowerEventKind::Discovery;
  bool success = false;
  std::string source;
  std::optional<std::string> detail_key;
  std::optional<std::string> cashier_id;
  std::int64_t created_at = 0;

  bool operator==(ConsolePowerEvent const&) const = default;
  friend constexpr std::string_view record_name(ConsolePowerEvent const*) { return "ConsolePowerEvent"; }
  friend constexpr auto fields(ConsolePowerEvent const*) {
    using namespace veradazud_types::record;
    using R = ConsolePowerEvent;
    return field_list(field("id", &R::id), field("console_id", &R::console_id), field("kind", &R::kind),
                      field("success", &R::success), field("source", &R::source),
                      field("detail_key", &R::detail_key), field("cashier_id", &R::cashier_id),
                      field("created_at", &R::created_at));
  }
};

std::string console_power_link_json(ConsolePowerLink const& link);
std::string console_power_event_json(ConsolePowerEvent const& event);

}  // namespace veradazud_types::types::general
