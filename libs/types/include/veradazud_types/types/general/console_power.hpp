/*
 * Translates the power enumerations to and from text and describes the records that carry a device
 * from discovery through pairing to its live view. Two spellings run side by side: enum_names
 * gives the variant names used in JSON, and separate text functions give the stored form; only
 * ConsolePowerState uses one spelling for both. Device snapshots are gathered into a console
 * snapshot, and the update payloads wrap snapshots or the summary with a revision. The functions
 * at the end turn these records into JSON text.
 */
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
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::general {

enum class ConsolePowerRole { Console, Display };
// These are the JSON names, not the stored ones. Passing "Display" from here to
// power_role_from_text gives Console, because that function knows only "display".
constexpr auto enum_names(ConsolePowerRole const*) {
  return std::array{std::pair{ConsolePowerRole::Console, std::string_view{"Console"}},
                    std::pair{ConsolePowerRole::Display, std::string_view{"Display"}}};
}
constexpr std::string_view record_name(ConsolePowerRole const*) { return "ConsolePowerRole"; }
// Tests for Display alone, so it always returns a text, and power_role_from_text turns that text
// back into the same role.
constexpr std::string_view power_role_text(ConsolePowerRole r) {
  return r == ConsolePowerRole::Display ? "display" : "console";
}
// Exactly "display" is the TV; any other text the console.
constexpr ConsolePowerRole power_role_from_text(std::string_view s) {
  // The match is exact: "Display" or "display " with a trailing space reads as Console.
  return s == "display" ? ConsolePowerRole::Display : ConsolePowerRole::Console;
}

// A new protocol needs a row both in enum_names and in POWER_PROTOCOL_TEXTS. Without the second it
// would be stored as "playstation" and come back as a PlayStation.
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
// One table serves both directions, so a value written through it reads back unchanged as long as
// each value and each text appears once. The size is spelled out, so a seventh row does not
// compile until the 6 is raised.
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
  // Reached only by a value without a row in the table. It agrees with the fallback of the reader
  // below, so such a value ends up as PlayStation either way.
  return "playstation";
}
// The six stored texts exactly; any other text is PlayStation.
constexpr ConsolePowerProtocol power_protocol_from_str_lossy(std::string_view s) {
  // Walks the rows in order and compares whole texts: "lg_tv" matches the fourth row and gives
  // LgTv, while the JSON name "LgTv" matches none and falls through to PlayStation.
  for (auto const& [v, t] : POWER_PROTOCOL_TEXTS)
    if (t == s) return v;
  return ConsolePowerProtocol::PlayStation;
}

// Stored as the value's name.
enum class ConsolePowerState { Online, Standby, Unreachable, Unpaired, StandbyFailed };
// These names are also the stored texts, as both functions below search this list. Changing a
// spelling would make rows stored under the old one read as Unpaired.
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
  // The null pointer only picks the overload. The array is a temporary that lives as long as the
  // loop, and the returned view stays valid afterwards because it points at a string literal.
  for (auto const& [v, t] : enum_names(static_cast<ConsolePowerState const*>(nullptr)))
    if (v == s) return t;
  return "Unpaired";
}
// The five names exactly; any other text is Unpaired.
constexpr ConsolePowerState power_state_from_str_lossy(std::string_view s) {
  // Case counts here as well: "Standby" is found, but "standby", the stored text of the event
  // kind, gives Unpaired.
  for (auto const& [v, t] : enum_names(static_cast<ConsolePowerState const*>(nullptr)))
    if (t == s) return v;
  return ConsolePowerState::Unpaired;
}

// PlayStation generation. Written "PS4" and "PS5".
enum class PsHostType { Ps4, Ps5 };
// The JSON spelling, with a small s. ps_host_type_text writes "PS4" and "PS5" instead, which the
// header reader accepts in any case but ps_host_type_from_json refuses.
constexpr auto enum_names(PsHostType const*) {
  return std::array{std::pair{PsHostType::Ps4, std::string_view{"Ps4"}},
                    std::pair{PsHostType::Ps5, std::string_view{"Ps5"}}};
}
constexpr std::string_view record_name(PsHostType const*) { return "PsHostType"; }
// What it writes can be read back with ps_host_type_from_header, giving the same generation.
constexpr std::string_view ps_host_type_text(PsHostType t) { return t == PsHostType::Ps5 ? "PS5" : "PS4"; }
// "PS4" or "PS5" in any ASCII letter case, once white space around it is
// removed; none for any other text (the empty one included).
std::optional<PsHostType> ps_host_type_from_header(std::string_view s);

// A console's state from its devices' (role, state) pairs in the console's
// device order: a failed standby anywhere wins, then the first console
// device, then the first device; no devices is Unpaired.
ConsolePowerState power_state_aggregate(std::span<std::pair<ConsolePowerRole, ConsolePowerState> const> devices);

// Command arguments: the exact JSON text of a variant ("Ps4", "Ps5",
// "Console", "Display"); any other text or JSON type is refused. The
// optional readers take null as absent.
Result<PsHostType> ps_host_type_from_json(nlohmann::json const& j);
// Two layers to test: a refused value such as "Ps6" is a failed Result, while null is a successful
// Result holding an empty optional. Reading the inner value after checking only the Result would
// go wrong on null.
Result<std::optional<PsHostType>> optional_ps_host_type_from_json(nlohmann::json const& j);
// Takes "Display" and refuses the stored text "display". This is the strict counterpart of
// power_role_from_text, which turns an unknown text into Console without any error.
Result<ConsolePowerRole> power_role_from_json(nlohmann::json const& j);
// Null comes back as an absent role, not as Console, so the caller decides what a missing role
// means.
Result<std::optional<ConsolePowerRole>> optional_power_role_from_json(nlohmann::json const& j);

// Kinds of action, not states of a device: Standby here says that a standby was asked for or
// tried, while ConsolePowerState::Standby says what was observed.
enum class ConsolePowerEventKind { Discovery, Pairing, Wake, Standby, Test };
constexpr auto enum_names(ConsolePowerEventKind const*) {
  using K = ConsolePowerEventKind;
  return std::array{std::pair{K::Discovery, std::string_view{"Discovery"}},
                    std::pair{K::Pairing, std::string_view{"Pairing"}}, std::pair{K::Wake, std::string_view{"Wake"}},
                    std::pair{K::Standby, std::string_view{"Standby"}}, std::pair{K::Test, std::string_view{"Test"}}};
}
constexpr std::string_view record_name(ConsolePowerEventKind const*) { return "ConsolePowerEventKind"; }
// Holds the lower-case stored texts and is searched both ways, like the protocol table. A new kind
// needs a row here and one in enum_names.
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
  // Only a value without a row gets here, and it then takes the same kind that the reader below
  // gives to an unknown text.
  return "discovery";
}
// The five stored texts exactly; any other text is Discovery.
constexpr ConsolePowerEventKind power_event_kind_from_str_lossy(std::string_view s) {
  // "wake" gives Wake, but "Wake" matches no row and gives Discovery, so a misspelt kind appears
  // in the history as a discovery and not as an error.
  for (auto const& [v, t] : POWER_EVENT_KIND_TEXTS)
    if (t == s) return v;
  return ConsolePowerEventKind::Discovery;
}

// One device of a console station as the power service keeps it. The sealed
// pairing secret has no field here on purpose.
struct ConsolePowerLink {
  std::int64_t id = 0;
  std::uint32_t console_id = 0;
  // The defaults of role, protocol and last_power_state equal the fallbacks of the lenient
  // readers, so a fresh link looks the same as one read from unknown texts.
  ConsolePowerRole role = ConsolePowerRole::Console;
  ConsolePowerProtocol protocol = ConsolePowerProtocol::PlayStation;
  std::string host_id;
  std::string host_name;
  // The generation concerns PlayStations only, so a link to a TV or a smart plug can leave it
  // empty.
  std::optional<PsHostType> host_type;
  std::optional<std::string> ip_address;
  std::optional<std::string> mac_address;
  std::optional<std::string> input_id;
  bool manual_address = false;
  // Nothing in the record ties this flag to paired_at or last_power_state; code that pairs or
  // unpairs a device has to change them together.
  bool paired = false;
  std::optional<std::int64_t> paired_at;
  ConsolePowerState last_power_state = ConsolePowerState::Unpaired;
  std::optional<std::string> last_app_name;
  std::optional<std::string> last_app_title_id;
  // An empty value means no sighting is recorded, which differs from a time of 0.
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(ConsolePowerLink const&) const = default;
  friend constexpr std::string_view record_name(ConsolePowerLink const*) { return "ConsolePowerLink"; }
  // Found through the type of the pointer, as a friend of the struct. The list is kept by hand and
  // its order is the key order, so a new member has to be added here too.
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
  // An event names the console but neither the link nor the role, so the record by itself does not
  // tell whether the console or its TV was acted on.
  std::uint32_t console_id = 0;
  ConsolePowerEventKind kind = ConsolePowerEventKind::Discovery;
  // False until set, so an event whose outcome was never filled in counts as a failure.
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

// A PlayStation that answered discovery. `console_id` stays absent until a
// power link claims the device.
struct PsDiscoveredDevice {
  std::string host_id;
  std::string host_name;
  // Always holds a generation, while ps_host_type_from_header may return none. The code that
  // builds the record must settle that case first, or the device passes for a PS5.
  PsHostType host_type = PsHostType::Ps5;
  // Plain text, because an answer comes from some address; a link keeps its address optional.
  std::string ip_address;
  std::optional<std::string> system_version;
  std::optional<std::string> running_app_name;
  std::optional<std::string> running_app_title_id;
  // Starts as Online, not as Unpaired like links and snapshots, so a device that answers while in
  // standby needs this set explicitly.
  ConsolePowerState power_state = ConsolePowerState::Online;
  std::optional<std::uint32_t> console_id;
  std::int64_t discovered_at = 0;

  bool operator==(PsDiscoveredDevice const&) const = default;
  friend constexpr std::string_view record_name(PsDiscoveredDevice const*) { return "PsDiscoveredDevice"; }
  friend constexpr auto fields(PsDiscoveredDevice const*) {
    using namespace veradazud_types::record;
    using R = PsDiscoveredDevice;
    return field_list(field("host_id", &R::host_id), field("host_name", &R::host_name),
                      field("host_type", &R::host_type), field("ip_address", &R::ip_address),
                      field("system_version", &R::system_version), field("running_app_name", &R::running_app_name),
                      field("running_app_title_id", &R::running_app_title_id),
                      field("power_state", &R::power_state), field("console_id", &R::console_id),
                      field("discovered_at", &R::discovered_at));
  }
};

// The live view of one device of a console.
struct ConsoleDevicePowerSnapshot {
  // The snapshot carries no console or link id. Its place in the `devices` list of a
  // ConsolePowerSnapshot tells which console it belongs to, and the role tells which kind of
  // device it is.
  ConsolePowerRole role = ConsolePowerRole::Console;
  ConsolePowerProtocol protocol = ConsolePowerProtocol::PlayStation;
  ConsolePowerState power_state = ConsolePowerState::Unpaired;
  std::string host_name;
  std::optional<std::string> running_app_name;
  std::optional<std::string> ip_address;
  std::optional<std::string> system_version;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::string> last_error_key;
  bool command_pending = false;

  bool operator==(ConsoleDevicePowerSnapshot const&) const = default;
  friend constexpr std::string_view record_name(ConsoleDevicePowerSnapshot const*) {
    return "ConsoleDevicePowerSnapshot";
  }
  friend constexpr auto fields(ConsoleDevicePowerSnapshot const*) {
    using namespace veradazud_types::record;
    using R = ConsoleDevicePowerSnapshot;
    return field_list(field("role", &R::role), field("protocol", &R::protocol),
                      field("power_state", &R::power_state), field("host_name", &R::host_name),
                      field("running_app_name", &R::running_app_name), field("ip_address", &R::ip_address),
                      field("system_version", &R::system_version), field("last_seen_at", &R::last_seen_at),
                      field("last_error_key", &R::last_error_key), field("command_pending", &R::command_pending));
  }
};

// The live view of one console; `power_state` is the aggregate of `devices`.
struct ConsolePowerSnapshot {
  std::uint32_t console_id = 0;
  // A stored value, not computed on reading: after any change to `devices` it must be worked out
  // again with power_state_aggregate, or the two disagree.
  ConsolePowerState power_state = ConsolePowerState::Unpaired;
  std::optional<std::string> running_app_name;
  std::optional<std::string> ip_address;
  std::optional<std::string> system_version;
  std::optional<std::int64_t> last_seen_at;
  std::optional<std::string> last_error_key;
  bool command_pending = false;
  // The order matters to the aggregate. A display that is Online followed by a console in Standby
  // gives Standby, since the first console device goes before the first device; if the display
  // were StandbyFailed, that would win.
  std::vector<ConsoleDevicePowerSnapshot> devices;

  // Compares the device lists element by element, so the same devices in another order make two
  // snapshots unequal, and so does a change of command_pending alone.
  bool operator==(ConsolePowerSnapshot const&) const = default;
  friend constexpr std::string_view record_name(ConsolePowerSnapshot const*) { return "ConsolePowerSnapshot"; }
  friend constexpr auto fields(ConsolePowerSnapshot const*) {
    using namespace veradazud_types::record;
    using R = ConsolePowerSnapshot;
    return field_list(field("console_id", &R::console_id), field("power_state", &R::power_state),
                      field("running_app_name", &R::running_app_name), field("ip_address", &R::ip_address),
                      field("system_version", &R::system_version), field("last_seen_at", &R::last_seen_at),
                      field("last_error_key", &R::last_error_key), field("command_pending", &R::command_pending),
                      field("devices", &R::devices));
  }
};

// The counters above the console list.
struct ConsolePowerSummary {
  // The first five counters match the values of ConsolePowerState one for one, so a new state
  // needs a counter here and a key below. All are unsigned, and lowering one from 0 would wrap to
  // 4294967295.
  std::uint32_t online = 0;
  std::uint32_t standby = 0;
  std::uint32_t unreachable = 0;
  std::uint32_t unpaired = 0;
  std::uint32_t standby_failed = 0;
  std::uint32_t undiscovered_devices = 0;

  bool operator==(ConsolePowerSummary const&) const = default;
  friend constexpr std::string_view record_name(ConsolePowerSummary const*) { return "ConsolePowerSummary"; }
  friend constexpr auto fields(ConsolePowerSummary const*) {
    using namespace veradazud_types::record;
    using R = ConsolePowerSummary;
    return field_list(field("online", &R::online), field("standby", &R::standby),
                      field("unreachable", &R::unreachable), field("unpaired", &R::unpaired),
                      field("standby_failed", &R::standby_failed),
                      field("undiscovered_devices", &R::undiscovered_devices));
  }
};

// The answer to a pairing attempt.
struct ConsolePairingResult {
  // The outcome is read from this flag, not from the other members: a default result is a failure
  // with neither an error key nor a link.
  bool success = false;
  std::optional<std::string> error_key;
  // A full copy of the link record, and therefore without the pairing secret, which that type
  // cannot hold.
  std::optional<ConsolePowerLink> link;
  // Independent of success and false by default, so an attempt that stopped for want of a PIN must
  // set it to be told apart from other failures.
  bool needs_pin = false;
  std::optional<ConsolePowerProtocol> protocol;

  bool operator==(ConsolePairingResult const&) const = default;
  friend constexpr std::string_view record_name(ConsolePairingResult const*) { return "ConsolePairingResult"; }
  friend constexpr auto fields(ConsolePairingResult const*) {
    using namespace veradazud_types::record;
    using R = ConsolePairingResult;
    return field_list(field("success", &R::success), field("error_key", &R::error_key), field("link", &R::link),
                      field("needs_pin", &R::needs_pin), field("protocol", &R::protocol));
  }
};

// The payloads of the power events toward the window. The three revisions
// come from one counter of the power service.
struct ConsolePowerUpdated {  // "console_power_updated"
  // Because the counter is shared, one kind of event can skip numbers: if a snapshot takes 5, the
  // summary 6 and the next snapshot 7, a listener to snapshots alone sees 5 and then 7 with
  // nothing lost. A higher number is the later one across all three kinds.
  std::uint64_t revision = 0;
  ConsolePowerSnapshot snapshot;
  // The three payload types define no operator==, unlike the records they wrap; to find out
  // whether the content changed, compare the snapshot or summary inside, as the revision differs
  // anyway.
  friend constexpr std::string_view record_name(ConsolePowerUpdated const*) { return "ConsolePowerUpdated"; }
  friend constexpr auto fields(ConsolePowerUpdated const*) {
    using namespace veradazud_types::record;
    return field_list(field("revision", &ConsolePowerUpdated::revision),
                      field("snapshot", &ConsolePowerUpdated::snapshot));
  }
};
struct ConsolePowerSummaryUpdated {  // "console_power_summary_updated"
  std::uint64_t revision = 0;
  ConsolePowerSummary summary;
  friend constexpr std::string_view record_name(ConsolePowerSummaryUpdated const*) {
    return "ConsolePowerSummaryUpdated";
  }
  friend constexpr auto fields(ConsolePowerSummaryUpdated const*) {
    using namespace veradazud_types::record;
    return field_list(field("revision", &ConsolePowerSummaryUpdated::revision),
                      field("summary", &ConsolePowerSummaryUpdated::summary));
  }
};
// Carries several consoles under a single revision, so all snapshots in the list share the same
// place in the order of events.
struct ConsolePowerSnapshotsUpdated {  // "console_power_snapshots_updated"
  std::uint64_t revision = 0;
  std::vector<ConsolePowerSnapshot> snapshots;
  friend constexpr std::string_view record_name(ConsolePowerSnapshotsUpdated const*) {
    return "ConsolePowerSnapshotsUpdated";
  }
  friend constexpr auto fields(ConsolePowerSnapshotsUpdated const*) {
    using namespace veradazud_types::record;
    return field_list(field("revision", &ConsolePowerSnapshotsUpdated::revision),
                      field("snapshots", &ConsolePowerSnapshotsUpdated::snapshots));
  }
};

// Plain functions that return an owned string, so callers need no full JSON library header; this
// one includes only its forward declarations.
std::string console_power_link_json(ConsolePowerLink const& link);
std::string console_power_event_json(ConsolePowerEvent const& event);
std::string ps_discovered_device_json(PsDiscoveredDevice const& device);
std::string console_power_snapshot_json(ConsolePowerSnapshot const& snapshot);
std::string console_power_summary_json(ConsolePowerSummary const& summary);
std::string console_pairing_result_json(ConsolePairingResult const& result);
// The revision must be set in the payload before the call, since its default is 0. The discovery
// function below takes only a device list, so it is given no revision to order it by.
std::string console_power_updated_json(ConsolePowerUpdated const& payload);
std::string console_power_summary_updated_json(ConsolePowerSummaryUpdated const& payload);
std::string console_power_snapshots_updated_json(ConsolePowerSnapshotsUpdated const& payload);
// "console_power_discovery": the unclaimed PlayStations of the latest sweep.
std::string console_power_discovery_json(std::vector<PsDiscoveredDevice> const& devices);

}  // namespace veradazud_types::types::general
