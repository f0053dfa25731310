#pragma once
// The PlayStation Network sign-in endpoint set: its last good copy on disk
// ("psn_endpoints.json" beside the settings file) and the vendor cloud's
// API base it is fetched from. The file holds the sign-in client's secret:
// it is written readable by its owner only, through a temporary file and a
// rename, and never logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "veradazud_server/state.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::psn_endpoints {

inline constexpr char FILE_NAME[] = "psn_endpoints.json";
inline constexpr char CONFIG_PATH[] = "/v1/console/psn-config";

struct StoredEndpoints {
  std::string authorize_url;
  std::string token_url;
  std::string redirect_uri;
  std::string client_id;
  std::string client_secret;
  std::uint32_t version = 0;

  bool operator==(StoredEndpoints const&) const = default;
  friend constexpr std::string_view record_name(StoredEndpoints const*) { return "StoredEndpoints"; }
  friend constexpr auto fields(StoredEndpoints const*) {
    using namespace veradazud_types::record;
    using R = StoredEndpoints;
    return std::tuple{field("authorize_url", &R::authorize_url), field("token_url", &R::token_url),
                      field("redirect_uri", &R::redirect_uri), field("client_id", &R::client_id),
                      field("client_secret", &R::client_secret),
                      field("version", &R::version, DEFAULT_IF_MISSING)};
  }
};

// The file in the settings folder of the current data paths.
std::filesystem::path cache_path();
// The stored set, or none when the file is missing, unreadable or not a
// valid record (a key given twice included).
std::optional<StoredEndpoints> read_stored(std::filesystem::path const& path);
// The file's bytes: pretty JSON, two-space indent, no final line break.
std::string file_text(StoredEndpoints const& e);
// Replaces the file whole: a 0600 temporary beside it, then a rename.
[[nodiscard]] veradazud_types::Result<void> write_stored(std::filesystem::path const& path, StoredEndpoints const& e);
// The vendor cloud's API base by the strict rule of the cloud requests:
// plain http only for a loopback host written as such.
std::string api_base(state::AppState const& app);
std::int64_t now_secs();

inline constexpr char ERR_CONFIG_UNAVAILABLE[] = "consoles.power.error.psnConfigUnavailable";
inline constexpr char INCOMPLETE[] = "incomplete configuration";
inline constexpr std::int64_t MEMORY_COPY_SECS = 21600;
// The cloud's set, complete, or why not: the client's error text, "http "
// and the status, the decoding error or "incomplete configuration" (an
// empty sign-in address, token address, redirect or client id). Blocking.
[[nodiscard]] veradazud_types::Result<StoredEndpoints> fetch(state::AppState const& app);
// The endpoint set: the memory copy while it is fresh, else the cloud's
// (stored to the file), else the stored copy, else
// "consoles.power.error.psnConfigUnavailable". Blocking (one HTTP request):
// callers run it on the blocking pool.
[[nodiscard]] veradazud_types::Result<StoredEndpoints> get(state::AppState const& app);
// The same with the stored copy at `file`.
[[nodiscard]] veradazud_types::Result<StoredEndpoints> get_with_file(state::AppState const& app,
                                                                     std::filesystem::path const& file);
// Forgets the memory copy (tests).
void forget_memory_copy();

}  // namespace veradazud_server::models::psn_endpoints
