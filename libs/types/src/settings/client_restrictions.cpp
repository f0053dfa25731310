#include "veradazud_types/types/settings/client_restrictions.hpp"

#include <algorithm>
#include <array>

#include "unicode_text.hpp"

namespace veradazud_types::types::client_restrictions {

namespace text = veradazud_types::types::settings::section_text;

namespace {

constexpr std::string_view PROTECTED_PREFIX = "veradazud";

constexpr std::array<std::string_view, 35> PROTECTED_EXES = {
    "veradazud-client.exe", "veradazud-watchdog.exe", "msedgewebview2.exe", "explorer.exe",
    "system", "registry", "smss.exe", "csrss.exe", "wininit.exe", "winlogon.exe", "logonui.exe",
    "userinit.exe", "lsass.exe", "services.exe", "svchost.exe", "dwm.exe", "sihost.exe",
    "fontdrvhost.exe", "ctfmon.exe", "conhost.exe", "dllhost.exe", "taskhostw.exe",
    "runtimebroker.exe", "wmiprvse.exe", "spoolsv.exe", "audiodg.exe", "searchhost.exe",
    "searchapp.exe", "startmenuexperiencehost.exe", "shellexperiencehost.exe",
    "textinputhost.exe", "applicationframehost.exe", "lockapp.exe", "msmpeng.exe",
    "securityhealthservice.exe"};

constexpr std::string_view FORBIDDEN_EXE_CHARS = "\"*/:<>?\\|";

// True when the UTF-8 text holds a C0 or C1 control character or DEL.
bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto const b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < s.size()) {
      auto const next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool contains_ci(std::vector<std::string> const& lowered, std::string_view mac) {
  auto const l = text::ascii_lower(mac);
  return std::find(lowered.begin(), lowered.end(), l) != lowered.end();
}

}  // namespace

std::optional<std::string> normalize_exe(std::string_view name) {
  auto const stripped = text::trim(strip_quotes(text::trim(name)));
  if (!text::is_valid_utf8(stripped)) return std::nullopt;
  auto lowered = text::unicode_lower(stripped);
  if (lowered.size() < 5 || lowered.size() > 120) return std::nullopt;
  if (!std::string_view(lowered).ends_with(".exe")) return std::nullopt;
  if (lowered.find_first_of(FORBIDDEN_EXE_CHARS) != std::string::npos) return std::nullopt;
  if (has_control_char(lowered)) return std::nullopt;
  return lowered;
}

bool is_protected_exe(std::string_view name) {
  auto const n = text::ascii_lower(text::trim(name));
  if (std::string_view(n).starts_with(PROTECTED_PREFIX)) return true;
  return std::find(PROTECTED_EXES.begin(), PROTECTED_EXES.end(), n) != PROTECTED_EXES.end();
}

std::vector<RestrictedApp> normalize_app_list(std::vector<RestrictedApp> const& apps) {
  std::vector<RestrictedApp> out;
  for (auto const& app : apps) {
    auto exe = normalize_exe(app.exe);
    if (!exe || is_protected_exe(*exe)) continue;
    bool const seen = std::any_of(out.begin(), out.end(), [&](RestrictedApp const& a) { return a.exe == *exe; });
    if (seen) continue;
    out.push_back(RestrictedApp{std::move(*exe), std::string(text::trim(app.source)), app.added_at});
  }
  return out;
}

std::vector<std::string> normalize_drives(std::vector<std::string> const& drives) {
  std::vector<std::string> out;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    bool const named = std::any_of(drives.begin(), drives.end(), [&](std::string const& d) {
      auto const t = text::trim(d);
      return t.size() == 1 && (t[0] == letter || t[0] == letter + ('a' - 'A'));
    });
    if (named) out.emplace_back(1, letter);
  }
  return out;
}

RestrictionProfile ClientRestrictionsSettings::global() const {
  for (auto const& p : profiles) {
    if (p.id == GLOBAL_PROFILE_ID) return p;
  }
  return RestrictionProfile{};
}

RestrictionProfile const* ClientRestrictionsSettings::profile_for_mac(std::string_view mac) const {
  auto const wanted = text::trim(mac);
  for (auto const& p : profiles) {
    if (p.id == GLOBAL_PROFILE_ID) continue;
    for (auto const& entry : p.client_macs) {
      if (text::ascii_iequal(text::trim(entry), wanted)) return &p;
    }
  }
  return nullptr;
}

ClientRestrictionsSettings ClientRestrictionsSettings::normalized() const {
  ClientRestrictionsSettings out;
  out.profiles.clear();

  auto g = global();
  g.id = std::string(GLOBAL_PROFILE_ID);
  g.client_macs.clear();
  out.profiles.push_back(std::move(g));

  std::vector<std::string> used_ids{std::string(GLOBAL_PROFILE_ID)};
  std::vector<std::string> used_macs;  // ASCII lower case
  for (auto const& p : profiles) {
    if (p.id == GLOBAL_PROFILE_ID) continue;  // the global profile is already in place
    std::string id(text::trim(p.id));
    if (id.empty() || std::find(used_ids.begin(), used_ids.end(), id) != used_ids.end()) continue;
    used_ids.push_back(id);

    std::vector<std::string> macs;
    for (auto const& entry : p.client_macs) {
      auto const mac = text::trim(entry);
      if (mac.empty() || contains_ci(used_macs, mac)) continue;
      used_macs.push_back(text::ascii_lower(mac));
      macs.emplace_back(mac);  // keeps its case
    }

    RestrictionProfile copy = p;
    copy.id = std::move(id);
    copy.name = std::string(text::trim(p.name));
    copy.client_macs = std::move(macs);
    out.profiles.push_back(std::move(copy));
  }

  for (auto& p : out.profiles) {
    p.exempt_apps = normalize_app_list(p.exempt_apps);
    auto blocked = normalize_app_list(p.blocked_apps);
    std::erase_if(blocked, [&](RestrictedApp const& b) {
      return std::any_of(p.exempt_apps.begin(), p.exempt_apps.end(),
                         [&](RestrictedApp const& e) { return e.exe == b.exe; });
    });
    p.blocked_apps = std::move(blocked);
    p.hide_drives = normalize_drives(p.hide_drives);
    p.deny_drives = normalize_drives(p.deny_drives);
  }
  return out;
}

}  // namespace veradazud_types::types::client_restrictions
