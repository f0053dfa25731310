#include "commands/remote/station_replies.hpp"

#include <variant>

namespace VeradAzud::commands {

namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

std::optional<std::string> reply_error(cs::ServerResponse const& reply) {
  if (auto const* e = std::get_if<cs::ResponseStatus::Error>(&reply.status.value)) return e->v1;
  return std::nullopt;
}

std::optional<std::string> accepted_reply_error(veradazud_types::Result<cs::ServerResponse> const& outcome) {
  if (!outcome) return outcome.error();
  return reply_error(*outcome);
}

veradazud_types::Result<std::uint64_t> parse_session_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {in_error, "cannot parse integer from empty string"};
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {in_error, "invalid digit found in string"};
    auto const d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return {in_error, "number too large to fit in target type"};
    v = v * 10 + d;
  }
  return v;
}

}  // namespace VeradAzud::commands

#include <algorithm>
#include <array>
#include <filesystem>

#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

veradazud_types::Result<void> reject_autorun_export_target(std::string const& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::path(path).parent_path();
  std::optional<fs::path> resolved;
  while (!dir.empty()) {
    auto c = fs::canonical(dir, ec);
    if (!ec) {
      resolved = c;
      break;
    }
    auto up = dir.parent_path();
    if (up == dir) break;
    dir = up;
  }
  if (!resolved) return {};
  std::string text = resolved->string();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : static_cast<char>(ch); });
  static constexpr std::array<std::string_view, 10> REFUSED = {
      "\\start menu\\programs\\startup", "/start menu/programs/startup", "\\windows\\system32",
      "\\windows\\syswow64",             "/library/launchagents",        "/library/launchdaemons",
      "/.config/autostart",              "/etc/systemd/system",          "/etc/init.d",
      "/etc/cron.d"};
  for (auto r : REFUSED)
    if (text.find(r) != std::string::npos) return {in_error, "exportTargetNotAllowed"};
  auto program = fs::canonical("/proc/self/exe", ec);
  if (!ec) {
    auto const own = program.parent_path().string();
    if (resolved->string().rfind(own, 0) == 0) return {in_error, "exportTargetNotAllowed"};
  }
  return {};
}

veradazud_types::Result<std::filesystem::path> join_download_target(std::string const& folder, std::string_view rel) {
  std::filesystem::path out(folder);
  bool appended = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/' && rel[i] != '\\') continue;
    auto const part = veradazud_types::text::trim(rel.substr(start, i - start));
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.find(':') != std::string_view::npos) return {in_error, "invalidPath"};
    out /= std::string(part);
    appended = true;
  }
  if (!appended) return {in_error, "invalidPath"};
  // A path converts to text too: name the value side.
  return veradazud_types::Result<std::filesystem::path>(boost::system::in_place_value, std::move(out));
}

}  // namespace VeradAzud::commands
