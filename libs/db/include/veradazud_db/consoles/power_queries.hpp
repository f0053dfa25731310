#pragma once
// The power links of consoles and their TVs (one per console and role), the
// sealed pairing secret of each link, the observations of the power sweeps
// and the history of power actions.
//
// The secret is sealed and opened by the power service alone: this store
// keeps the sealed text as it is given, never inspects it, and hands it out
// only through get_power_credential. No link record carries it.
//
// Every call runs under the caller's database lock (a sweep may hold one
// write transaction around many calls); errors are the database's text
// unless a code is named. Every "now" is the database's clock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/console_power.hpp"

namespace veradazud_db::consoles::power_queries {

using veradazud_types::types::general::ConsolePowerEvent;
using veradazud_types::types::general::ConsolePowerEventKind;
using veradazud_types::types::general::ConsolePowerLink;
using veradazud_types::types::general::ConsolePowerProtocol;
using veradazud_types::types::general::ConsolePowerRole;
using veradazud_types::types::general::ConsolePowerState;
using veradazud_types::types::general::PsHostType;

inline constexpr char POWER_LINK_NOT_FOUND[] = "power_link_not_found";
inline constexpr char NOT_PAIRED[] = "consoles.power.error.notPaired";

// What upsert_power_link writes of a link.
struct PowerLinkInput {
  ConsolePowerProtocol protocol = ConsolePowerProtocol::PlayStation;
  std::string host_id;
  std::string host_name;
  std::optional<PsHostType> host_type;
  std::optional<std::string> ip_address;
  std::optional<std::string> mac_address;
  std::optional<std::string> input_id;
  bool manual_address = false;
};

[[nodiscard]] Result<std::optional<ConsolePowerLink>> get_power_link(Connection& c, std::uint32_t console_id,
                                                                     ConsolePowerRole role);
// By console, the console's own link before its TV.
[[nodiscard]] Result<std::vector<ConsolePowerLink>> get_power_links(Connection& c);
[[nodiscard]] Result<std::vector<ConsolePowerLink>> get_console_power_links(Connection& c, std::uint32_t console_id);
// Inserts or updates the link. On update an absent host type or address
// clears the stored one, an absent MAC address or input keeps it; the
// secret, the pairing and the last observation are kept.
[[nodiscard]] Result<ConsolePowerLink> upsert_power_link(Connection& c, std::uint32_t console_id,
                                                         ConsolePowerRole role, PowerLinkInput const& in);
// Without a role: every link of the console.
[[nodiscard]] Result<void> delete_power_link(Connection& c, std::uint32_t console_id,
                                             std::optional<ConsolePowerRole> role);

// The sealed secret of a paired link; none when unpaired or empty.
[[nodiscard]] Result<std::optional<std::string>> get_power_credential(Connection& c, std::uint32_t console_id,
                                                                      ConsolePowerRole role);
// Stores the sealed secret and marks the link paired now.
[[nodiscard]] Result<void> set_power_credential(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                std::string const& sealed);
// Replaces the secret of a paired link, keeping its pairing time.
[[nodiscard]] Result<void> replace_power_credential(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                    std::string const& sealed);

// Observation writers of the sweeps (cached statements).
[[nodiscard]] Result<void> touch_power_link_seen(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                 bool clear_error, std::optional<std::string> const& ip_address);
[[nodiscard]] Result<void> update_power_observation(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                    ConsolePowerState state,
                                                    std::optional<std::string> const& app_name,
                                                    std::optional<std::string> const& title_id,
                                                    std::optional<std::string> const& ip_address);
// Without clear_error nothing is written when the state did not change, so
// updated_at tells the last change of state.
[[nodiscard]] Result<void> update_power_state_only(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                   ConsolePowerState state, bool clear_error);
[[nodiscard]] Result<void> set_power_error(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                           ConsolePowerState state, std::string const& error);
// Keeps the state, except that "StandbyFailed" becomes "Unreachable".
[[nodiscard]] Result<void> set_power_error_reason(Connection& c, std::uint32_t console_id, ConsolePowerRole role,
                                                  std::string const& error);

[[nodiscard]] Result<void> log_power_event(Connection& c, std::uint32_t console_id, ConsolePowerEventKind kind,
                                           bool success, std::string const& source,
                                           std::optional<std::string> const& detail_key,
                                           std::optional<std::string> const& cashier_id);
// Newest first, at most `limit`.
[[nodiscard]] Result<std::vector<ConsolePowerEvent>> get_power_events(Connection& c, std::uint32_t console_id,
                                                                      std::uint32_t limit);
// Deletes the events older than `days` days; the number deleted.
[[nodiscard]] Result<std::uint64_t> prune_power_events(Connection& c, std::uint32_t days);

// The row reader of the link queries.
[[nodiscard]] Result<ConsolePowerLink> map_link(Stmt const& row);

}  // namespace veradazud_db::consoles::power_queries
