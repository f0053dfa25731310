#pragma once
// The login that puts a station back into the session the server holds for
// it: after its program restarted, when a cashier asks for a relogin, and
// for the target of a moved or swapped session. Include from .cpp files.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace veradazud_server::models::server {

inline constexpr std::string_view RESUME_SNAPSHOT_MISSING = "resumeSessionSnapshotMissing";
inline constexpr std::string_view RESUME_SESSION_EXPIRED = "resumeSessionExpired";
inline constexpr std::string_view RESUME_SNAPSHOT_INVALID = "resumeSessionSnapshotInvalid";
inline constexpr std::string_view TICKET_EXPIRED = "ticketExpired";

// The resume login of the station's running session: marked `relogin`, with
// the time used so far (capped at the allowance), the session's amount as
// both net and computed amount, the station's hourly price and the pricing
// section's start-up fee, rounding, digits and currency. Errors:
// "resumeSessionClientNotFound", "resumeSessionSnapshotMissing",
// "memberReloginNotAllowed", "resumeSessionExpired",
// "resumeSessionSnapshotInvalid", "ticketExpired".
boost::asio::awaitable<Result<veradazud_types::types::client_server::LoginData>> build_relogin_login_data(
    ServerHandle server, std::string mac);

}  // namespace veradazud_server::models::server
