#pragma once
// The kind and quality of a remote view of a station. Shared by the
// `remote_management` settings section and the remote-management messages of
// the client link (where a value's position is its wire code).

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace veradazud_types::types::remote_management {

enum class RemoteMode : std::uint8_t { ViewOnly, FullControl, Thumbnail };

constexpr auto enum_names(RemoteMode const*) {
  using E = RemoteMode;
  return std::array{std::pair{E::ViewOnly, std::string_view{"ViewOnly"}},
                    std::pair{E::FullControl, std::string_view{"FullControl"}},
                    std::pair{E::Thumbnail, std::string_view{"Thumbnail"}}};
}
constexpr std::string_view record_name(RemoteMode const*) { return "RemoteMode"; }

enum class RemoteQuality : std::uint8_t { Auto, P480, P720, P1080, P2K, P4K };

constexpr auto enum_names(RemoteQuality const*) {
  using E = RemoteQuality;
  return std::array{std::pair{E::Auto, std::string_view{"Auto"}},  std::pair{E::P480, std::string_view{"480p"}},
                    std::pair{E::P720, std::string_view{"720p"}},  std::pair{E::P1080, std::string_view{"1080p"}},
                    std::pair{E::P2K, std::string_view{"2K"}},     std::pair{E::P4K, std::string_view{"4K"}}};
}
constexpr std::string_view record_name(RemoteQuality const*) { return "RemoteQuality"; }
// The variant names, for debug text (the JSON names above differ).
constexpr auto enum_debug_names(RemoteQuality const*) {
  using E = RemoteQuality;
  return std::array{std::pair{E::Auto, std::string_view{"Auto"}},   std::pair{E::P480, std::string_view{"P480"}},
                    std::pair{E::P720, std::string_view{"P720"}},   std::pair{E::P1080, std::string_view{"P1080"}},
                    std::pair{E::P2K, std::string_view{"P2K"}},     std::pair{E::P4K, std::string_view{"P4K"}}};
}

}  // namespace veradazud_types::types::remote_management
