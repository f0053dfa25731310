#pragma once
// The cloud's remote commands (dispatch_cloud_command, for the command types
// this build serves) and the member updates. A command
// reaches the dispatcher only after its idempotency key was claimed
// (idempotency.hpp); the dispatcher logs its own failures.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_link {

using veradazud_types::types::cloud_link::AckStatus;
using veradazud_types::types::cloud_link::CloudCommand;
using veradazud_types::types::cloud_link::UpdateMemberParams;

inline constexpr char UPDATE_MEMBER_NEEDS_ID_OR_EMAIL[] = "update_member requires member_id or email";

inline constexpr char EVENT_RESERVATION_NEW[] = "reservations://new";
inline constexpr char EVENT_RESERVATION_CANCELLED[] = "reservations://cancelled";
inline constexpr char EVENT_FORCE_LOGOUT[] = "cloud-force-logout";
inline constexpr char EVENT_PROVIDERS_CHANGED[] = "online-pay://providers-changed";

boost::asio::awaitable<AckStatus> dispatch_cloud_command(std::shared_ptr<veradazud_db::DbConn> db,
                                                         std::optional<server::ServerHandle> server,
                                                         CloudCommand command);

// True for a SessionControl or SessionAddCredit command whose parameters
// parse while a station server is available: its failure may follow an
// effect on a station, so its key is never released.
bool command_may_start_external_effect(CloudCommand const& command, bool server_available);

// Finds the member by id, else by e-mail (created when no member has it),
// overlays the given fields and writes it; the member's id or the error.
[[nodiscard]] veradazud_types::Result<std::string> apply_update_member(veradazud_db::DbConn& db,
                                                                       UpdateMemberParams const& params);

// Adds minutes to the station's session and records the money collected
// for them through the money-write journal (journal entry first, then the
// time, then the booking). With an expected session id only that session
// gets the time.
boost::asio::awaitable<veradazud_types::Result<void>> add_time_recording_charge(
    std::string mac, server::ServerHandle server, std::shared_ptr<veradazud_db::DbConn> db, std::int64_t charge_minor,
    std::optional<std::string> expected_session_id, std::int32_t minutes);

}  // namespace veradazud_server::models::cloud_link
