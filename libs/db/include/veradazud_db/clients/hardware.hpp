#pragma once
// The hardware inventory of the cafe's stations: at most one record per MAC
// in `client_hardware`, kept apart from the directory. Every record says who
// wrote it last ("agent", "manual" or "migration"); a station's own report
// never replaces a record the operator typed. Every call runs under the
// caller's database lock; errors are the database's text unless named.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/client_hardware.hpp"

namespace veradazud_db::clients::hardware {

using veradazud_types::Result;
using veradazud_types::types::general::ClientHardware;
using veradazud_types::types::general::ClientInventoryRow;

inline constexpr char MAC_ADDRESS_REQUIRED[] = "macAddressRequired";
inline constexpr char SOURCE_AGENT[] = "agent";
inline constexpr char SOURCE_MANUAL[] = "manual";
inline constexpr char SOURCE_MIGRATION[] = "migration";
// Characters kept of each hardware text and of the note.
inline constexpr std::size_t FIELD_MAX_CHARS = 255;
inline constexpr std::size_t NOTE_MAX_CHARS = 2000;

// The text trimmed of white space at both ends and cut to at most `max`
// characters (Unicode scalar values, never inside a UTF-8 sequence).
std::string clamp(std::string_view text, std::size_t max);

// The record of that exact MAC, or none.
[[nodiscard]] Result<std::optional<ClientHardware>> get_client_hardware(Connection& c, std::string_view mac);

// Every station by display name (case ignored), with its hardware record or
// none; a NULL in a read column fails the whole list.
[[nodiscard]] Result<std::vector<ClientInventoryRow>> get_client_inventory(Connection& c);

// True when a record was deleted (the MAC compared exactly).
[[nodiscard]] Result<bool> delete_client_hardware(Connection& c, std::string_view mac);

// Writes the record under its trimmed MAC with the given source, the texts
// clamped; the record's own `source` and `updated_at` are not used. An
// "agent" write over a "manual" record writes nothing. Answers the record as
// stored after the call.
[[nodiscard]] Result<std::optional<ClientHardware>> upsert_client_hardware(Connection& c, ClientHardware const& hw,
                                                                           std::string_view source);

}  // namespace veradazud_db::clients::hardware
