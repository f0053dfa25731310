#include "veradazud_server/models/server/link/version_gates.hpp"

#include <string>
#include <vector>

namespace veradazud_server::models::server {

namespace {

// Unicode white space at both ends (the ASCII set plus the common
// multi-byte spaces: NBSP, the U+2000 block, line/paragraph separators,
// narrow NBSP, medium mathematical space, ideographic space, NEL).
std::string_view trim(std::string_view s) {
  auto lead = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    auto const c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0xA0 || static_cast<unsigned char>(t[1]) == 0x85))
      return 2;
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80) {
      auto const d = static_cast<unsigned char>(t[2]);
      if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;
    }
    if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x81 && static_cast<unsigned char>(t[2]) == 0x9F)
      return 3;
    if (t.size() >= 3 && c == 0xE3 && static_cast<unsigned char>(t[1]) == 0x80 && static_cast<unsigned char>(t[2]) == 0x80)
      return 3;
    if (t.size() >= 3 && c == 0xE1 && static_cast<unsigned char>(t[1]) == 0x9A && static_cast<unsigned char>(t[2]) == 0x80)
      return 3;
    return 0;
  };
  auto trail = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    auto const c = static_cast<unsigned char>(t.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && static_cast<unsigned char>(t[t.size() - 2]) == 0xC2 && (c == 0xA0 || c == 0x85)) return 2;
    if (t.size() >= 3) {
      auto const a = static_cast<unsigned char>(t[t.size() - 3]);
      auto const b = static_cast<unsigned char>(t[t.size() - 2]);
      if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
      if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
      if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
      if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    }
    return 0;
  };
  for (std::size_t n; (n = lead(s)) > 0;) s.remove_prefix(n);
  for (std::size_t n; (n = trail(s)) > 0;) s.remove_suffix(n);
  return s;
}

// An unsigned 32-bit decimal: digits with one optional leading '+'.
std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto const p = s.find(sep);
    out.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return out;
    s.remove_prefix(p + 1);
  }
}

bool at_least(std::string_view v, std::uint32_t minor, std::uint32_t patch) {
  auto const t = parse_client_version(v);
  if (!t) return false;
  if ((*t)[0] != 5) return (*t)[0] > 5;
  if ((*t)[1] != minor) return (*t)[1] > minor;
  return (*t)[2] >= patch;
}

}  // namespace

std::optional<VersionTriple> parse_client_version(std::string_view text) {
  auto s = trim(text);
  if (s.empty()) return std::nullopt;
  if (s[0] == 'v') s.remove_prefix(1);
  s = s.substr(0, s.find('-'));
  auto const parts = split(s, '.');
  if (parts.size() != 3) return std::nullopt;
  VersionTriple out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto const n = read_u32(parts[i]);
    if (!n) return std::nullopt;
    out[i] = *n;
  }
  return out;
}

bool client_supports_access_log(std::string_view v) { return at_least(v, 0, 6); }
bool client_supports_web_filter(std::string_view v) { return at_least(v, 2, 1); }
bool client_supports_access_log_v2(std::string_view v) { return at_least(v, 0, 14); }
bool client_supports_access_log_v3(std::string_view v) { return at_least(v, 0, 15); }
bool client_supports_session_time_adjust(std::string_view v) { return at_least(v, 1, 0); }
bool client_supports_client_logs(std::string_view v) { return at_least(v, 1, 0); }
bool client_supports_server_identity_pin(std::string_view v) { return at_least(v, 1, 0); }
bool client_supports_shell_command(std::string_view v) { return at_least(v, 1, 1); }
bool client_supports_disk_protection(std::string_view v) { return at_least(v, 1, 1); }
bool client_supports_communication(std::string_view v) { return at_least(v, 1, 1); }
bool client_supports_client_tasks(std::string_view v) { return at_least(v, 1, 1); }
bool client_supports_remote_fs(std::string_view v) { return at_least(v, 1, 1); }
bool client_supports_client_restrictions(std::string_view v) { return at_least(v, 1, 4); }
bool client_supports_credential_cipher_v2(std::string_view v) { return at_least(v, 1, 4); }
bool client_supports_idle_tasks(std::string_view v) { return at_least(v, 2, 7); }
bool client_supports_idle_until_input(std::string_view v) { return at_least(v, 2, 10); }
bool client_supports_rich_clipboard(std::string_view v) { return at_least(v, 2, 11); }
bool client_supports_profile_layer(std::string_view v) { return at_least(v, 2, 12); }
bool client_supports_session_usage_shift(std::string_view v) { return at_least(v, 3, 1); }
bool client_supports_virtual_print(std::string_view v) { return at_least(v, 3, 3); }

bool client_supports_security_config(std::string_view v) {
  auto s = trim(v);
  if (s.empty()) return false;
  if (s[0] == 'v') s.remove_prefix(1);
  auto const dash = s.find('-');
  std::optional<std::string_view> tag;
  if (dash != std::string_view::npos) tag = s.substr(dash + 1);
  auto const parts = split(s.substr(0, dash), '.');
  if (parts.size() != 3) return false;
  VersionTriple t{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto const n = read_u32(parts[i]);
    if (!n) return false;
    t[i] = *n;
  }
  if (t[0] != 5) return t[0] > 5;
  if (t[1] >= 1) return true;
  if (t[2] == 0) return false;
  if (t[2] >= 2) return true;
  if (!tag) return true;
  if (!tag->starts_with("beta.")) return false;
  auto const beta = read_u32(tag->substr(5));
  return beta && *beta >= 13;
}

bool client_decodes_trigger(std::string_view v, ClientTaskTrigger t) {
  switch (t) {
    case ClientTaskTrigger::idle_locked:
    case ClientTaskTrigger::idle_in_session: return client_supports_idle_tasks(v);
    case ClientTaskTrigger::idle_locked_until_input: return client_supports_idle_until_input(v);
    default: return true;
  }
}

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  auto s = trim(text);
  if (s.empty()) return std::nullopt;
  if (s[0] == 'v') s.remove_prefix(1);
  ReleaseVersion out;
  auto const dash = s.find('-');
  if (dash != std::string_view::npos) {
    out.pre_release = true;
    auto const tag = s.substr(dash + 1);
    if (tag.starts_with("beta.")) out.beta = read_u32(tag.substr(5));
  }
  std::vector<std::uint32_t> nums;
  for (auto part : split(s.substr(0, dash), '.')) {
    if (auto n = read_u32(part)) nums.push_back(*n);
    if (nums.size() == 3) break;
  }
  if (nums.empty()) return std::nullopt;
  out.major = nums[0];
  out.minor = nums.size() > 1 ? nums[1] : 0;
  out.patch = nums.size() > 2 ? nums[2] : 0;
  return out;
}

bool client_version_is_older(std::string_view version, std::string_view reference) {
  auto const ref = parse_version(reference);
  if (!ref) return false;
  auto const v = parse_version(version);
  if (!v) return true;
  if (v->major != ref->major) return v->major < ref->major;
  if (v->minor != ref->minor) return v->minor < ref->minor;
  if (v->patch != ref->patch) return v->patch < ref->patch;
  if (!v->pre_release) return false;
  if (!ref->pre_release) return v->beta.has_value();
  return v->beta && ref->beta && *v->beta < *ref->beta;
}

}  // namespace veradazud_server::models::server
