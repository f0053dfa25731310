#pragma once
// The client directory: the `clients` table, one row per station that has
// reported, keyed by its MAC as reported. Display names are unique without
// regard to ASCII letter case. Every call runs under the caller's database
// lock; errors are the database's text unless a code is named.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/station_directory.hpp"

namespace veradazud_db::clients::queries {

using veradazud_types::types::general::ClientDirectoryEntry;

inline constexpr char CLIENT_NOT_FOUND[] = "clientNotFound";
inline constexpr char CLIENT_DISPLAY_NAME_REQUIRED[] = "clientDisplayNameRequired";
inline constexpr char CLIENT_DISPLAY_NAME_TAKEN[] = "clientDisplayNameTaken";
inline constexpr char CLIENT_INSERT_FAILED[] = "clientInsertFailed";
inline constexpr char CLIENT_NAME_SPACE_EXHAUSTED[] = "clientNameSpaceExhausted";
// Tries of each naming phase of a new station.
inline constexpr std::uint32_t NAME_ATTEMPTS = 64;

// How a new station is named: after its host name first, or numbered after
// the prefix at once ("PC #" when the prefix is blank).
struct ClientAutoNaming {
  bool hostname_first = false;
  std::string prefix;
};

// What a reporting station tells besides its MAC and host name. Empty
// version, platform and OS name mean "unknown" and keep the stored values.
struct ClientConnectReport {
  std::string ip;
  ClientAutoNaming naming;
  std::int64_t now = 0;
  std::string version;
  std::string os_platform;
  std::string os_name;
};

struct ClientConnectUpsert {
  ClientDirectoryEntry entry;
  bool created = false;
  // A failed refresh of a known station: the call still answers the stored record.
  std::optional<std::string> write_error;
};

struct Inserted {
  ClientDirectoryEntry entry;
};
struct DisplayNameTaken {};
struct MacExists {
  ClientDirectoryEntry entry;
};
using ClientInsertOutcome = std::variant<Inserted, DisplayNameTaken, MacExists>;

// Every station, by display name (letter case ignored), then MAC.
[[nodiscard]] Result<std::vector<ClientDirectoryEntry>> get_clients(Connection& c);
[[nodiscard]] Result<std::uint32_t> count_clients(Connection& c);
// The station whose MAC equals `mac` ignoring ASCII letter case.
[[nodiscard]] Result<std::optional<ClientDirectoryEntry>> get_client_by_mac(Connection& c, std::string_view mac);
// True when a row was deleted (the MAC compared exactly).
[[nodiscard]] Result<bool> delete_client(Connection& c, std::string_view mac);
[[nodiscard]] Result<void> set_client_floor(Connection& c, std::string_view mac, std::optional<std::int32_t> floor_id);
[[nodiscard]] Result<void> set_client_pricing_group(Connection& c, std::string_view mac,
                                                    std::optional<std::string> group_id);
// Moves the group's stations back to the standard group; answers their MACs.
[[nodiscard]] Result<std::vector<std::string>> clear_clients_pricing_group(Connection& c, std::string_view group_id);
// The MAC of a station whose MAC or host name equals the text, or whose
// display name equals it ignoring letter case; none also on failure.
std::optional<std::string> resolve_mac_by_identifier(Connection& c, std::string_view identifier);
[[nodiscard]] Result<ClientDirectoryEntry> update_client_display_name(Connection& c, std::string_view mac,
                                                                     std::string_view new_name);
[[nodiscard]] Result<ClientInsertOutcome> insert_client_row(Connection& c, std::string_view display_name,
                                                            std::string_view mac, std::string_view ip,
                                                            std::string_view hostname, std::string_view version,
                                                            std::string_view os_platform, std::string_view os_name,
                                                            std::int64_t now);
// Whether a known row already says what the report says, with a last-seen
// time less than 60 s old (a refresh then writes nothing).
bool connect_report_unchanged(ClientDirectoryEntry const& stored, std::string_view hostname,
                              ClientConnectReport const& report);

// Records a station's report: refreshes a known row (writing nothing when
// nothing changed within 60 s) or inserts a new station under a free name.
[[nodiscard]] Result<ClientConnectUpsert> upsert_client_on_connect_reporting(Connection& c, std::string_view mac,
                                                                             std::string_view hostname,
                                                                             ClientConnectReport const& report);

}  // namespace veradazud_db::clients::queries
