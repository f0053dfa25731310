#include "veradazud_types/types/age_restriction/enforcement.hpp"

#include <algorithm>
#include <array>

#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"

namespace veradazud_types::types::age_restriction {

namespace {

namespace cr = veradazud_types::types::client_restrictions;
using namespace std::string_view_literals;

// Launchers and runtimes that start many games or the system's own tools:
// blocking one would take far more than the rated game away.
constexpr std::array NEVER_BLOCKED{
    "cmd.exe"sv,          "upc.exe"sv,           "java.exe"sv,           "javaw.exe"sv,
    "steam.exe"sv,        "dotnet.exe"sv,        "origin.exe"sv,         "python.exe"sv,
    "launcher.exe"sv,     "rundll32.exe"sv,      "galaxyclient.exe"sv,   "gamingservices.exe"sv,
    "steamwebhelper.exe"sv, "ubisoftconnect.exe"sv, "rockstarlauncher.exe"sv, "epicgameslauncher.exe"sv,
    "minecraftlauncher.exe"sv, "riotclientservices.exe"sv, "battle.net launcher.exe"sv, "battle.net.exe"sv,
    "eadesktop.exe"sv,    "xboxapp.exe"sv,       "pythonw.exe"sv,        "powershell.exe"sv,
};

std::optional<std::string> unless_never_blocked(std::string name) {
  if (cr::is_protected_exe(name)) return std::nullopt;
  if (std::find(NEVER_BLOCKED.begin(), NEVER_BLOCKED.end(), name) != NEVER_BLOCKED.end()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> enforcement_exe(std::optional<std::string_view> process_exe,
                                           std::optional<std::string_view> windows_path, std::string_view exe_path) {
  if (process_exe) {
    if (auto name = cr::normalize_exe(*process_exe)) return unless_never_blocked(std::move(*name));
  }
  std::string_view line = exe_path;
  if (windows_path && !veradazud_types::text::trim(*windows_path).empty()) line = *windows_path;
  line = veradazud_types::text::trim(line);
  while (!line.empty() && line.front() == '"') line.remove_prefix(1);
  while (!line.empty() && line.back() == '"') line.remove_suffix(1);
  auto const lower = veradazud_types::text::ascii_lower(line);
  std::size_t end = std::string::npos;
  for (auto at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 1)) {
    auto const after = at + 4;
    if (after == lower.size() || lower[after] == ' ' || lower[after] == '"') {
      end = after;
      break;
    }
  }
  if (end == std::string::npos) return std::nullopt;
  auto const cut = line.substr(0, end);
  auto const slash = cut.find_last_of("\\/");
  auto const piece = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
  auto name = cr::normalize_exe(piece);
  if (!name) return std::nullopt;
  return unless_never_blocked(std::move(*name));
}

}  // namespace veradazud_types::types::age_restriction
