#pragma once
// The life of a billed session on a station, over the live link: the start
// (with the login sent to the station, or armed and the station woken when
// it is off), the stop with its one settlement commit and the release of the
// station, the prepaid expiry pass, and the re-pricing of a running session.
//
// These run as tasks on the shared runtime and take the server object's
// lock only for look-ups and copies; no lock is held while a station, the
// pricing engine or a settlement commit is awaited. Include from .cpp files.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/session_guards.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/repricing.hpp"
#include "veradazud_server/models/session_pricing/snapshot.hpp"

namespace veradazud_db {
class Connection;
}

namespace veradazud_server::models::server {

inline constexpr std::string_view MEMBER_RELOGIN_NOT_ALLOWED = "memberReloginNotAllowed";
inline constexpr std::string_view RESUME_CLIENT_NOT_FOUND = "resumeSessionClientNotFound";
inline constexpr std::string_view RESUME_CLIENT_OFFLINE = "resumeSessionClientOffline";
inline constexpr std::string_view RESUME_SEND_FAILED = "resumeSessionSendFailed";
inline constexpr std::string_view RESUME_NOT_PAUSED = "resumeSessionNotPaused";
inline constexpr std::string_view SESSION_MISSING_CODE = "sessionMissing";
inline constexpr std::string_view APP_STATE_MISSING = "appStateMissing";
// How long a stop waits for the station's time-reduction claim.
inline constexpr std::chrono::milliseconds STOP_CLAIM_WAIT{15000};

// The pricing sections in force (the server's source, else the defaults).
boost::asio::awaitable<std::shared_ptr<session_pricing::PricingSettingsView const>> pricing_settings_now(
    ServerHandle server);

// What the pricing engine needs of a station, copied under its lock.
session_pricing::ClientSnapshot pricing_snapshot_of(client::Client const& rec);

// Re-prices the station's running session and puts the figures back into
// its record (and its runtime row). An error leaves the record alone.
boost::asio::awaitable<Result<session_pricing::SyncOutcome>> sync_session_pricing(
    ServerHandle server, std::string mac, session_pricing::PricingSyncReason reason);

// Puts a re-pricing's figures into the station's record, unless the record
// has moved on to another session than the snapshot's. Under the record's lock.
void apply_pricing_update(client::Client& rec, session_pricing::ClientSnapshot const& snapshot,
                          session_pricing::StationPricingUpdate const& update);

// What one tick's pricing pass did.
struct TickPricingPass {
  std::size_t priced = 0;   // sessions priced and written
  std::size_t failed = 0;   // sessions whose pricing failed (their record is left alone)
  std::size_t skipped = 0;  // sessions claimed by a stop or a time change
};

// The per-second usage tick's pricing: every running billed session of a
// station whose usage timer runs is priced with one settings copy and
// written in one transaction, and the figures go back into the records. A
// pass still running when the next tick comes makes that tick do nothing.
boost::asio::awaitable<TickPricingPass> price_sessions_on_tick(ServerHandle server);

// Starts (or, with `relogin`, resumes) a session on the station: the login
// is sent and the station's reply is the result; an offline registered
// station is armed and woken (reply code 404 without message); an unknown
// station gets the "clientNotConnected" reply. Errors:
// "sessionStartInProgress", "invalidAmount", "memberReloginNotAllowed",
// "resumeSessionClientNotFound", "resumeSessionClientOffline",
// "prepaidSettlementFailed:<why>", "resumeSessionSendFailed", or the send's
// error.
boost::asio::awaitable<Result<ServerResponse>> start_session(ServerHandle server, std::string mac,
                                                             client::LoginData login);

// What a caller adds to the commit that puts a session on its station: the
// record's runtime row, a prepaid start's settlement, the live-log line and,
// for a connected station, the pricing. `write` runs on the held connection
// inside that commit's transaction, with the session's id and the amount the
// station now holds, while the station record is locked (it must lock neither
// a record nor the server). An error from it rolls the start back. With
// `durable` the commit reaches stable storage before the station is asked to
// open the seat. `committed` is set once the commit has happened.
struct StartCommitHook {
  std::function<Result<void>(veradazud_db::Connection&, std::string const& session_id, std::int64_t net_amount)> write;
  bool durable = false;
  bool committed = false;
};

// start_session with the caller's writes in the start's commit (nullptr:
// none). Errors also: the error of `hook->write` as it returned it.
boost::asio::awaitable<Result<ServerResponse>> start_session(ServerHandle server, std::string mac,
                                                             client::LoginData login, StartCommitHook* hook);

struct StopSessionReply {
  ServerResponse response;            // the station's answer to the logout
  std::optional<std::int64_t> tab_id;  // the guest tab charged, if any
};

// The stop itself: checks, settles with the pricing engine, commits the
// settlement once, releases the station and sends the logout. The caller
// holds the station's time-reduction claim when it can race a time change.
boost::asio::awaitable<Result<StopSessionReply>> stop_session_inner(ServerHandle server, std::string mac,
                                                                    StopSessionRequest request);

// The stop as the window asks for it: claims the station (waiting up to
// 15 s, else "reduceTimeInProgress") around `stop_session_inner`.
boost::asio::awaitable<Result<StopSessionReply>> stop_session(ServerHandle server, std::string mac,
                                                              StopSessionRequest request);

// The stop of a session whose time is up, under the claim the caller took
// (released when the stop has ended); refused when the station now runs
// another session than `session_id`.
boost::asio::awaitable<Result<StopSessionReply>> stop_expired_session(ServerHandle server, std::string mac,
                                                                      veradazud_types::types::client_server::LogoutData logout,
                                                                      ReduceTimeGuard claim,
                                                                      std::optional<std::string> session_id);

// The start of a session armed while the station was off, once the station
// has connected: the login is built from the armed session and the start
// runs again; a failure is printed.
boost::asio::awaitable<void> deliver_armed_login(ServerHandle server, std::string mac);

// Rebuilds the registry from the station directory and restores the
// sessions of the runtime rows after a restart (see session_reload.cpp).
// Errors: a failed read of the directory or of the runtime rows.
boost::asio::awaitable<Result<void>> load_sessions(ServerHandle server);

// Continues a paused session: the station is Online again, the pricing is
// brought up to date and the station receives `Resume`; its reply is the
// result. Errors: "resumeSessionClientNotFound", "resumeSessionClientOffline",
// "resumeSessionNotPaused", or the send's error (the station stays Online).
boost::asio::awaitable<Result<ServerResponse>> resume_session(ServerHandle server, std::string mac);

// One pass over the registry that stops every prepaid session whose time is
// used up; a pass that finds another running does nothing.
boost::asio::awaitable<void> check_prepaid_session_expiry(ServerHandle server);

}  // namespace veradazud_server::models::server
