#pragma once
// One WebSocket connection to the vendor cloud, from opening it to its loss
// and the small pieces around it: which URLs may be used, the fresh value
// of every Authenticate, the wait after a loss, the
// digest of the running program and the PC counts of the heartbeat.
//
// Every duration of the session is measured on the link's clock (LinkClock),
// so the tests run the whole timetable in virtual time.
//
// Include from .cpp files only (Asio).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/cloud_link.hpp"
#include "veradazud_server/models/cloud_link/link_state.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::cloud_link {

using namespace std::chrono_literals;

// The timing constants of the session and the link task; tests may shorten
// them, production uses the defaults.
struct LinkTimings {
  LinkClock::duration heartbeat_period = 30s;
  LinkClock::duration pc_count_period = 3s;
  // Before the cloud's ConfigPush: a heartbeat tick later than this after
  // Authenticate ends the session ("cloud_auth_timeout").
  LinkClock::duration confirm_window = 90s;
  // Once confirmed: a heartbeat tick with the last frame older than this
  // ends it ("cloud_heartbeat_timeout").
  LinkClock::duration silence_window = 90s;
  // After a permanent end.
  LinkClock::duration hold_off = 900s;
  // Opening the connection (TCP, TLS, upgrade) is bounded by this real-time
  // limit (the protocol sets none, so this is ours).
  std::chrono::seconds connect_timeout{30};
};

inline constexpr std::size_t MAX_INCOMING_BYTES = 1024 * 1024;
inline constexpr std::int64_t HOLD_OFF_MINUTES = 15;

// How a session ended; permanent ends hold the link off for 15 minutes.
struct SessionEnd {
  bool permanent = false;
  std::string reason;
  bool operator==(SessionEnd const&) const = default;
};

// What one session gets besides its inputs.
struct SessionEnv {
  LinkTimings timings;
};

// The pool for blocking work of the link (the digest of the program file,
// the catalogue request); set once at start-up. Without one that work runs
// on the link task itself.
void set_link_blocking_executor(boost::asio::any_io_executor ex);
std::optional<boost::asio::any_io_executor> link_blocking_executor();

// Runs one session; returns only when the connection is over. Every problem
// becomes the reason of the end.
boost::asio::awaitable<SessionEnd> run_session(std::string url, std::string token, std::string cafe_id,
                                               std::optional<server::ServerHandle> server,
                                               std::shared_ptr<veradazud_db::DbConn> db, SharedLinkState state,
                                               CloudLiveness liveness, SessionEnv env = {});

// The reason text of a close frame and whether the end is permanent: 4003
// "account_suspended (4003): {reason}" (permanent), 4001
// "auth_refresh_required (4001): {reason}", any other
// "server closed connection (code={code}): {reason}".
std::pair<std::string, bool> classify_close_frame(std::uint16_t code, std::string_view reason);

// "wss", or "ws" only to localhost, 127.0.0.1 or [::1]; the error texts of
[[nodiscard]] veradazud_types::Result<void> validate_wss_url(std::string_view url);

// 32 characters of A-Z, a-z, 0-9 from 16 random bytes.
std::string generate_nonce();
// 15,000 ms plus 0 to 499 ms, drawn anew on every call.
LinkClock::duration reconnect_delay();

// The SHA-256 of the running program file in lowercase hexadecimal, or the
// I/O error's text.
[[nodiscard]] veradazud_types::Result<std::string> compute_exe_sha256();
// EXE_SHA256: computed once per process (a failure is logged and leaves it
// empty for the rest of the run); later calls give the kept value.
std::optional<std::string> exe_sha256();
// The kept value without computing it.
std::optional<std::string> exe_sha256_if_known();

// The heartbeat's counts: the active count only while the link state holds a
// station server (stations whose status is Online), and the registered
// stations (0 when they cannot be counted).
struct PcCounts {
  std::optional<std::uint32_t> active;
  std::uint32_t total = 0;
  bool operator==(PcCounts const&) const = default;
};
boost::asio::awaitable<PcCounts> pc_counts(SharedLinkState state, std::shared_ptr<veradazud_db::DbConn> db);

// The running program's version (fixed at build time).
std::string_view server_version();

}  // namespace veradazud_server::models::cloud_link
