#include "veradazud_types/types/general/console_power.hpp"

#include <nlohmann/json.hpp>

#include "compact_json.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_types::types::general {

std::optional<PsHostType> ps_host_type_from_header(std::string_view s) {
  auto const t = text::trim(s);
  if (text::equals_ignore_ascii_case(t, "PS4")) return PsHostType::Ps4;
  if (text::equals_ignore_ascii_case(t, "PS5")) return PsHostType::Ps5;
  return std::nullopt;
}

ConsolePowerState power_state_aggregate(std::span<std::pair<ConsolePowerRole, ConsolePowerState> const> devices) {
  if (devices.empty()) return ConsolePowerState::Unpaired;
  for (auto const& [role, state] : devices)
    if (state == ConsolePowerState::StandbyFailed) return state;
  for (auto const& [role, state] : devices)
    if (role == ConsolePowerRole::Console) return state;
  return devices.front().second;
}

namespace {

// Only a string naming a variant exactly; the codec's other spellings (the
// one-member object) are not command arguments.
template <class E>
Result<E> exact_variant(nlohmann::json const& j) {
  if (!j.is_string()) return {in_error, std::string("invalid type: expected a variant name of ") +
                                            std::string(record_name(static_cast<E const*>(nullptr)))};
  auto const& s = j.get_ref<std::string const&>();
  for (auto const& [v, name] : enum_names(static_cast<E const*>(nullptr)))
    if (name == s) return v;
  return {in_error, "unknown variant `" + s + "`"};
}

template <class E>
Result<std::optional<E>> optional_variant(nlohmann::json const& j) {
  if (j.is_null()) return std::optional<E>{};
  auto r = exact_variant<E>(j);
  if (!r) return {in_error, r.error()};
  return std::optional<E>{*r};
}

}  // namespace

Result<PsHostType> ps_host_type_from_json(nlohmann::json const& j) { return exact_variant<PsHostType>(j); }
Result<std::optional<PsHostType>> optional_ps_host_type_from_json(nlohmann::json const& j) {
  return optional_variant<PsHostType>(j);
}
Result<ConsolePowerRole> power_role_from_json(nlohmann::json const& j) { return exact_variant<ConsolePowerRole>(j); }
Result<std::optional<ConsolePowerRole>> optional_power_role_from_json(nlohmann::json const& j) {
  return optional_variant<ConsolePowerRole>(j);
}

std::string console_power_link_json(ConsolePowerLink const& link) { return detail::compact_json_text(link); }
std::string console_power_event_json(ConsolePowerEvent const& event) { return detail::compact_json_text(event); }
std::string ps_discovered_device_json(PsDiscoveredDevice const& device) { return detail::compact_json_text(device); }
std::string console_power_snapshot_json(ConsolePowerSnapshot const& snapshot) {
  return detail::compact_json_text(snapshot);
}
std::string console_power_summary_json(ConsolePowerSummary const& summary) {
  return detail::compact_json_text(summary);
}
std::string console_pairing_result_json(ConsolePairingResult const& result) {
  return detail::compact_json_text(result);
}
std::string console_power_updated_json(ConsolePowerUpdated const& payload) {
  return detail::compact_json_text(payload);
}
std::string console_power_summary_updated_json(ConsolePowerSummaryUpdated const& payload) {
  return detail::compact_json_text(payload);
}
std::string console_power_snapshots_updated_json(ConsolePowerSnapshotsUpdated const& payload) {
  return detail::compact_json_text(payload);
}
std::string console_power_discovery_json(std::vector<PsDiscoveredDevice> const& devices) {
  return detail::compact_json_text(devices);
}

}  // namespace veradazud_types::types::general
