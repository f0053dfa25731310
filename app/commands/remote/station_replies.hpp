#pragma once
// What the remote-management commands share: reading a station's reply
// record and the window's session ids.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/server_response.hpp"

namespace VeradAzud::commands {

// The message of a reply that carries an error (a refusal of the station,
// the not-connected answer); nothing for a reply with status Ok.
std::optional<std::string> reply_error(veradazud_types::types::client_server::ServerResponse const& reply);
// Why a station did not take a request: the round trip's error, or the
// message of a reply that carries one; nothing for an accepted reply.
std::optional<std::string> accepted_reply_error(
    veradazud_types::Result<veradazud_types::types::client_server::ServerResponse> const& outcome);

// A decimal unsigned 64-bit number with one optional leading "+" and nothing
// else (no blanks); the error is the parser's text.
veradazud_types::Result<std::uint64_t> parse_session_id(std::string_view text);

}  // namespace VeradAzud::commands

namespace VeradAzud::commands {

// Refuses ("exportTargetNotAllowed") a target on the server PC that lies in
// an autostart or system folder or inside the running program's folder:
// judged on the first ancestor of `path` that resolves; none resolving is
// accepted.
veradazud_types::Result<void> reject_autorun_export_target(std::string const& path);

// `folder` as given with each part of `rel` appended: parts are split at
// "/" and "\", trimmed, and skipped when empty or "."; a part ".." or one
// holding ":" refuses the whole target ("invalidPath"), as does a `rel`
// that leaves no part at all.
veradazud_types::Result<std::filesystem::path> join_download_target(std::string const& folder, std::string_view rel);

}  // namespace VeradAzud::commands
