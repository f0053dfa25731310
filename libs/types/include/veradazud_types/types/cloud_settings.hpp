#pragma once
// Records shared by the cloud settings sync: the sync sections, the phase
// shown to the cashier, the state record and the description of one stored
// snapshot. When and how the sync uploads, merges and restores is the sync
// job's.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::cloud_settings {

// The sync sections, in their fixed order; each stands for a group of
// top-level document keys (or, for the last two, data outside the document).
enum class SettingsSection : std::uint8_t {
  Pricing,
  PricingSchedule,
  Clients,
  Sessions,
  Cafeteria,
  System,
  Consoles,
  Remote,
  Maintenance,
  Gateway,
};
constexpr auto enum_names(SettingsSection const*) {
  using S = SettingsSection;
  return std::array{std::pair{S::Pricing, std::string_view{"pricing"}},
                    std::pair{S::PricingSchedule, std::string_view{"pricing_schedule"}},
                    std::pair{S::Clients, std::string_view{"clients"}},
                    std::pair{S::Sessions, std::string_view{"sessions"}},
                    std::pair{S::Cafeteria, std::string_view{"cafeteria"}},
                    std::pair{S::System, std::string_view{"system"}},
                    std::pair{S::Consoles, std::string_view{"consoles"}},
                    std::pair{S::Remote, std::string_view{"remote"}},
                    std::pair{S::Maintenance, std::string_view{"maintenance"}},
                    std::pair{S::Gateway, std::string_view{"gateway"}}};
}

inline constexpr std::size_t SETTINGS_SECTION_COUNT = 10;

// The section's key text ("pricing_schedule").
std::string_view section_key(SettingsSection section);
// The section whose key equals `key` exactly (case and blanks included); none otherwise.
std::optional<SettingsSection> settings_section_from_key(std::string_view key);
// The group the section stands for: document keys, or the group name
// "app_settings" (maintenance) or "gateway" for data outside the document.
std::span<std::string_view const> section_group(SettingsSection section);
// The document keys that belong to no sync section: never hashed, never
// changed by a restore or merge.
std::span<std::string_view const> unsynced_document_keys();

enum class SettingsSyncPhase : std::uint8_t { Synced, Syncing, Queued };
constexpr auto enum_names(SettingsSyncPhase const*) {
  return std::array{std::pair{SettingsSyncPhase::Synced, std::string_view{"synced"}},
                    std::pair{SettingsSyncPhase::Syncing, std::string_view{"syncing"}},
                    std::pair{SettingsSyncPhase::Queued, std::string_view{"queued"}}};
}

struct CloudSettingsSyncState {
  SettingsSyncPhase phase = SettingsSyncPhase::Synced;
  std::optional<std::int64_t> last_sync_at;  // seconds since the Unix epoch; none before the first sync
  std::string last_error;
  bool operator==(CloudSettingsSyncState const&) const = default;
};
constexpr std::string_view record_name(CloudSettingsSyncState const*) { return "CloudSettingsSyncState"; }
constexpr auto fields(CloudSettingsSyncState const*) {
  using record::field;
  using S = CloudSettingsSyncState;
  return std::tuple{field("phase", &S::phase), field("last_sync_at", &S::last_sync_at),
                    field("last_error", &S::last_error)};
}

// One settings snapshot stored in the cloud; every member is required.
struct CloudSettingsSnapshotMeta {
  std::string snapshot_id;
  std::int64_t snapshot_at = 0;
  std::int64_t created_at = 0;
  std::int64_t size_bytes = 0;
  std::string device_name;
  std::string app_version;
  std::vector<std::string> sections;
  std::vector<std::string> changed;
  bool operator==(CloudSettingsSnapshotMeta const&) const = default;
};
constexpr std::string_view record_name(CloudSettingsSnapshotMeta const*) { return "CloudSettingsSnapshotMeta"; }
constexpr auto fields(CloudSettingsSnapshotMeta const*) {
  using record::field;
  using M = CloudSettingsSnapshotMeta;
  return std::tuple{field("snapshot_id", &M::snapshot_id), field("snapshot_at", &M::snapshot_at),
                    field("created_at", &M::created_at),   field("size_bytes", &M::size_bytes),
                    field("device_name", &M::device_name), field("app_version", &M::app_version),
                    field("sections", &M::sections),       field("changed", &M::changed)};
}

// Compact JSON for the window.
[[nodiscard]] Result<std::string> write_sync_state(CloudSettingsSyncState const& state);
[[nodiscard]] Result<std::string> write_snapshot_meta(CloudSettingsSnapshotMeta const& meta);
[[nodiscard]] Result<std::string> write_snapshot_list(std::vector<CloudSettingsSnapshotMeta> const& list);

// Strict reading from text (errors carry their place). A list is a JSON array
// of entries; the first entry that fails fails the whole list.
[[nodiscard]] Result<CloudSettingsSnapshotMeta> decode_snapshot_meta_text(std::string_view text);
[[nodiscard]] Result<std::vector<CloudSettingsSnapshotMeta>> decode_snapshot_list_text(std::string_view text);

}  // namespace veradazud_types::types::cloud_settings
