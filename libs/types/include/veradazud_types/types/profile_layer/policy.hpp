#pragma once
// What one scope (global, a tier, a member, the cashiers) says of profile
// layers. An empty field means that the scope does not set it, so a wider
// scope's value applies.

#include <cstdint>
#include <optional>

namespace veradazud_types::types::profile_layer {

struct ProfileLayerPolicy {
  std::optional<bool> enabled;
  std::optional<std::uint64_t> quota_bytes;
  std::optional<bool> allow_cookies;
  std::optional<bool> allow_passwords;
  std::optional<std::uint32_t> retention_days;
  std::optional<std::uint64_t> max_file_bytes;
  std::optional<bool> keep_downloads;
  std::optional<bool> keep_history;
  std::optional<bool> show_prep_screen;
  std::optional<std::uint64_t> station_download_bps;
  std::optional<std::uint64_t> station_upload_bps;
  std::optional<std::uint64_t> total_download_bps;
  std::optional<std::uint64_t> total_upload_bps;

  bool operator==(ProfileLayerPolicy const&) const = default;
};

}  // namespace veradazud_types::types::profile_layer
