#pragma once
// The station record: the live state of one client PC known to the station
// server, one record per station ever seen since start, each behind its own
// asynchronous mutex in the server's registry. It holds the station's
// identity and network data, its link while it is connected, the billed
// session with its bookkeeping, the login-level data of whoever sits at it,
// its traffic counters, its clock-skew alarm and its equipment add-ons.
//
// Every operation below runs with the record's lock held by the caller.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veradazud_server/models/station_policies/occupant.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/client_status.hpp"
#include "veradazud_types/types/client_server/ping.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"
#include "veradazud_types/types/client_server/ui_records.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"
#include "veradazud_types/types/general/member.hpp"

namespace veradazud_server::network {
class TcpConnection;
}
namespace veradazud_server::sync {
template <class T>
class AsyncMutex;
}
namespace veradazud_server::models::server {
class Server;
}
namespace veradazud_db {
class Connection;
}
namespace veradazud_db::money_scale {
struct MoneyRescale;
}

namespace veradazud_server::models::client {

namespace client_server = veradazud_types::types::client_server;
using client_server::ClientStatus;
using client_server::LoginData;
using client_server::PaymentType;
using client_server::SessionInfo;
using client_server::UserType;
using veradazud_types::Result;

// Server-versus-station clock samples (station minus server, seconds) and the
// alarm raised when they stay apart.
class ClockSkewTracker {
 public:
  static constexpr std::size_t MAX_SAMPLES = 9;
  void reset();
  // One sample; answers the median only at the moment the alarm goes on.
  std::optional<std::int64_t> observe(std::uint64_t station_clock, std::uint64_t server_clock);
  std::optional<std::int64_t> median() const;
  bool alarm() const { return alarm_; }
  std::size_t size() const { return samples_.size(); }

 private:
  std::deque<std::int64_t> samples_;
  bool alarm_ = false;
};

// Offsets added to the used and total seconds that the station reports for
// one session.
struct ClientCounterOffset {
  std::string session_id;
  std::int64_t used_seconds = 0;
  std::int64_t total_seconds = 0;

  static ClientCounterOffset add(std::optional<ClientCounterOffset> const& existing, std::string session_id,
                                 std::int64_t used, std::int64_t total);
  bool operator==(ClientCounterOffset const&) const = default;
};

// A move of the session start sent to the station and not yet seen applied.
struct PendingStationShift {
  std::string session_id;
  std::int64_t used_delta = 0;
  std::int64_t total_delta = 0;
  std::uint64_t created_at = 0;
  std::uint8_t decision = 2;  // 0 not applied, 1 applied, 2 undecided
  std::uint8_t decision_count = 0;
  bool operator==(PendingStationShift const&) const = default;
};

// What the database says about a session that a station reports.
struct RuntimeSessionReference {
  std::string session_id;
  std::optional<std::string> member_id;
  bool closed = false;
};

// The seconds reconciled from a station's offline counting.
struct OfflineUsageAcceptance {
  std::uint32_t previous = 0;
  std::uint32_t accepted = 0;
  std::uint32_t reported = 0;
  std::uint32_t maximum = 0;
};

// Process-wide idle-alert threshold in seconds (0: off).
extern std::atomic<std::uint64_t> IDLE_ALERT_AFTER_SECS;
void set_idle_alert_threshold(std::optional<std::uint64_t> seconds);

struct Client {
  Client() = default;
  ~Client();
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  // ---- texts, lists, options and handles ----
  std::string display_name;
  std::string hostname;
  std::string mac_address;
  std::string ip;
  std::optional<veradazud_types::types::general::Member> member;
  std::string version;
  // The station server object (reached for the application state and the
  // database); a weak reference, so a record never keeps the server alive.
  std::weak_ptr<sync::AsyncMutex<server::Server>> server;
  // The usage timer's stop flag and task marker (set by the timer).
  std::shared_ptr<std::atomic<bool>> timer_stop;
  std::shared_ptr<void> timer_task;
  std::optional<std::string> payment_method;
  std::optional<std::string> ticket_id;
  std::optional<SessionInfo> session;
  std::optional<std::string> server_issued_session_id;
  std::optional<std::pair<std::string, std::uint32_t>> offline_guest_usage;
  std::optional<ClientCounterOffset> counter_offset;
  std::optional<PendingStationShift> pending_shift;
  std::optional<std::pair<std::string, std::int64_t>> session_age_offset;
  std::optional<std::string> tamper_alert_session_id;
  // (detail, kind) of the last tamper finding waiting to be reported.
  std::optional<std::pair<std::string, std::string>> pending_tamper;
  std::optional<client_server::AppInfo> current_app;
  std::vector<client_server::RunningAppState> running_apps;
  client_server::OsInfo os;
  // The station's client link connection, present exactly while it is connected.
  std::shared_ptr<network::TcpConnection> connection;
  std::optional<std::string> closed_session_id;
  std::vector<veradazud_types::types::general::ConsoleEquipmentState> equipment;
  ClockSkewTracker clock_skew;
  std::optional<std::uint64_t> pending_admin_login;
  std::optional<std::int64_t> server_issued_at;
  std::optional<client_server::RamInfo> ram;
  std::optional<std::int64_t> idle_since;
  std::optional<std::int64_t> online_since;

  // ---- amounts, counters and times ----
  std::int64_t computed_amount = 0;
  std::int64_t hour_price = -1;  // -1: no price known
  std::uint64_t rx_total_bytes = 0;
  std::uint64_t tx_total_bytes = 0;
  std::uint64_t last_rx_counter = 0;
  std::uint64_t last_tx_counter = 0;
  std::int64_t last_traffic_sample_at = 0;
  double dl_speed = 0;
  double ul_speed = 0;
  std::int64_t member_cost = 0;
  std::uint64_t login_locked_until = 0;
  std::uint64_t tamper_alert_at = 0;
  std::uint64_t last_refusal_at = 0;
  std::uint64_t system_idle = 0;
  std::int64_t equipment_total_minor = 0;
  std::uint32_t total_seconds = 0;
  std::uint32_t member_remaining_seconds = 0;
  std::uint32_t login_failed_attempts = 0;
  std::uint8_t stale_idle_passes = 0;

  // ---- flags ----
  bool time_limited = false;
  bool busy = false;
  // A session is armed and waits for the station's login.
  bool waiting_for_login = false;
  // The wake watch: when the last wake began, and whether it failed.
  std::optional<std::int64_t> wake_sent_at;
  bool wake_failed = false;
  bool unverified_session = false;
  bool traffic_baseline_pending = false;
  bool time_up_notified = false;
  bool move_in_flight = false;
  bool closed_session_transferred = false;
  // Set by the dispatcher when it starts its once-per-connection pushes.
  bool first_contact = false;
  // The occupant the age gate last saw at a status report (or Stale after a
  // failed refresh); a different one starts the station's refresh.
  age_gate::Occupant last_age_gate_occupant;

  PaymentType payment_type = PaymentType::PostPaid;
  UserType user_type = UserType::None;
  ClientStatus status = ClientStatus::None;
  // When the status last changed, and when the station went offline (Unix seconds).
  std::optional<std::int64_t> status_changed_at;
  std::optional<std::int64_t> offline_since;

  // ---- identity and network (station record) ----
  void set_display_name(std::string v) { display_name = std::move(v); }
  void set_hostname(std::string v) { hostname = std::move(v); }
  void set_mac_address(std::string v) { mac_address = std::move(v); }
  void set_ip(std::string v) { ip = std::move(v); }
  // The traffic counters and idle time of a periodic status report.
  void update_network(client_server::PingInfo const& report);

  // ---- status ----
  // Changes the status and keeps the session's time accounting in step;
  // saves the session when the status changed.
  void set_status(ClientStatus s);

  // ---- session state ----
  std::uint32_t get_used_seconds() const;
  std::uint32_t get_remaining_seconds() const;
  // Puts the login's session on the record and saves it, unless
  // `save_row` is false: then the caller writes the runtime row itself
  // (write_session_row) in the commit that starts the session.
  void session_start(LoginData const& login, bool save_row = true);
  bool login(LoginData login);
  // Writes the session to the station's runtime row. Skipped (success) when
  // the server object is busy or has no application state; only the two
  // serialisation failures are returned.
  Result<void> save_session();
  // The same row written on a connection the caller holds (inside its
  // transaction, when it has one); a failed write is returned. Nothing is
  // written without a session.
  Result<void> write_session_row(veradazud_db::Connection& c);
  void delete_session_file();
  void reset_session_state();
  bool mark_server_issued_session(std::optional<std::string> const& session_id);
  bool session_is_server_authoritative() const;
  std::optional<SessionInfo> runtime_sync_session() const;
  static Result<std::pair<SessionInfo, std::vector<client_server::RunningAppState>>> parse_persisted_session_snapshot(
      std::string_view text);

  // ---- money scale ----
  // The amounts that follow the money scale (computed amount, a known hour
  // price, the session's net amount), checked in that order: the first
  // rescale error, or success.
  Result<void> validate_money_rescale(veradazud_db::money_scale::MoneyRescale const& plan) const;
  // Validates first and changes nothing on an error; otherwise stores the
  // rescaled amounts and the session's new number of fraction digits.
  Result<void> rescale_money_state(veradazud_db::money_scale::MoneyRescale const& plan, std::uint8_t new_digits);

  // ---- station-reported sessions ----
  // Merges a station's session report; answers the refusal (true when the
  // refused session was moved to another station) at most once per 5 s.
  std::optional<bool> update_session(SessionInfo const& report, std::optional<RuntimeSessionReference> const& ref);
  // Settles a pending change of the session start from a report.
  void settle_pending_station_shift(SessionInfo const& report);

  // ---- window ----
  client_server::UiInfo get_ui_info() const;

  // True when the record holds a member session.
  bool has_member_session() const;
};

// Live used seconds of `s` on a station that is (or is not) connected, at `now`.
std::uint32_t live_used_seconds(SessionInfo const& s, bool connected, std::int64_t now);
// Whether a session held by the server must be pushed to a station that was
// waiting for a login: the mark is set, the server's id is present and the
// station reports no id or another one (both trimmed).
bool waiting_login_needs_server_session(bool waiting, std::optional<std::string_view> server_session_id,
                                        std::optional<std::string_view> station_session_id);
// Folds seconds a station counted while offline into `session`.
std::optional<OfflineUsageAcceptance> accept_offline_usage(SessionInfo& session, std::uint32_t reported,
                                                           std::uint64_t now);
// What the database says about a reported session of station `mac`.
std::optional<RuntimeSessionReference> load_runtime_session_reference(veradazud_db::Connection& c,
                                                                     std::string_view mac,
                                                                     std::optional<std::string_view> session_id);
// An unsigned decimal counter text: optional "+", digits only; else 0.
std::uint64_t parse_counter(std::string_view text);
// A session id trimmed of white space; none when absent or blank.
std::optional<std::string> trimmed_id(std::optional<std::string> const& id);

}  // namespace veradazud_server::models::client
