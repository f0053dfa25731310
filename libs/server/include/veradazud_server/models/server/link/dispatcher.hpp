#pragma once
// The dispatcher of admitted station messages: finds the sending station,
// picks the handler by the message's variant and returns exactly one answer.
// Also the pieces the handlers share: the answer builders, the tamper event
// state, the bookkeeping write pause and the licensed-application liveness.
// Include from .cpp files (pulls in Asio).

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace veradazud_server::models::server {

// ---- answers ----
ServerResponse ok_payload(std::string request_id, Bytes payload);
// 401 with the message.
ServerResponse err_response(std::string request_id, std::string_view message);
// 503 when the message begins with "serverStorageError", else 401.
ServerResponse handler_error_response(std::string request_id, std::string_view message);

// The failure text of a message whose handler this server does not have yet.
inline constexpr std::string_view ERR_MESSAGE_NOT_HANDLED = "messageNotHandledYet";
inline constexpr std::string_view ERR_APP_STATE_NOT_INITIALIZED = "appStateNotInitialized";

// Every admitted station message: its answer, or an error text that the
// handshake turns into a failure answer.
boost::asio::awaitable<Result<ServerResponse>> handle_client_data(ServerHandle server, ClientServerData const& data,
                                                                  std::string peer_ip);

// The Ping message as shown to the window: the same envelope fields with an
// empty protocol password and the payload-less `RequestPing`.
ClientServerData ui_ping_data(ClientServerData const& msg);

// ---- tamper events ----
struct TamperEventRecord {
  std::string mac;
  std::string category;
  std::string detail;
  std::optional<std::string> request_id;
  std::string id;
  std::int64_t created_at = 0;
  bool persisted = false;
  client_server::TamperSeverity severity = client_server::TamperSeverity::Info;

  bool is_enforcement_eligible() const;
};

struct TamperRequestReceipt {
  std::string mac;
  std::string request_id;
  std::chrono::steady_clock::time_point received_at;
};

struct TamperEventState {
  static constexpr std::size_t RECENT_CAP = 256;
  static constexpr std::size_t PENDING_CAP = 8192;
  static constexpr std::size_t RECEIPTS_CAP = 8192;
  std::deque<TamperEventRecord> recent;
  std::deque<TamperEventRecord> pending;
  std::deque<TamperRequestReceipt> receipts;
  // Removes written events from pending and marks them in recent.
  void mark_persisted(std::set<std::string> const& ids);
};

enum class TamperAdmission : std::uint8_t { Admitted, Duplicate, QueueFull };

boost::asio::awaitable<TamperAdmission> record_tamper_event_with_request_id(
    ServerHandle server, std::string mac, std::string category, std::string detail,
    client_server::TamperSeverity severity, std::optional<std::string> request_id);
boost::asio::awaitable<void> record_tamper_event(ServerHandle server, std::string mac, std::string category,
                                                 std::string detail, client_server::TamperSeverity severity);
// true (admitted), false (duplicate), or the 503 "tamperReportBackpressure" answer.
std::variant<bool, ServerResponse> tamper_admission_result(std::string request_id, TamperAdmission a);
std::string bounded_tamper_detail(std::string_view detail);
bool tamper_detail_has_report_only_action(std::string_view detail);
std::uint32_t recent_enforcement_tamper_count(std::deque<TamperEventRecord> const& recent, std::string_view mac,
                                              std::int64_t since);
inline constexpr std::string_view EVENT_USB = "security://usb-event";

// ---- bookkeeping write pause ----
bool is_storage_failure(std::string_view error_text);
class BookkeepingWritePause {
 public:
  void pause_from(std::chrono::steady_clock::time_point at);
  bool paused_at(std::chrono::steady_clock::time_point at);

 private:
  std::mutex m_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};
BookkeepingWritePause& bookkeeping_writes();
void pause_bookkeeping_writes();
bool bookkeeping_writes_paused();

// ---- licensed-application liveness ----
// Which licensed applications each station was last seen running, kept while
// the licence pool cannot be written. Without readable rules every live
// application is kept (at most 1024 per station).
struct ObservedStationApps {
  std::string mac;
  std::vector<std::pair<std::string, std::string>> apps;
  std::int64_t observed_at = 0;
};
class LicenseLiveness {
 public:
  static constexpr std::size_t MAX_STATIONS = 4096;
  static constexpr std::size_t MAX_UNFILTERED = 1024;
  static constexpr std::int64_t MAX_AGE = 21601;
  using Rules = std::vector<std::pair<std::string, std::string>>;
  void record(std::string const& mac, std::vector<client_server::RunningAppState> const& apps, std::int64_t now,
              Rules const* rules);
  std::vector<ObservedStationApps> snapshot(std::int64_t now);
  void forget(std::string const& mac);

 private:
  void prune(std::int64_t now);
  std::mutex m_;
  std::unordered_map<std::string, ObservedStationApps> sightings_;
  // No sighting can be too old before this time (a lower bound: the oldest
  // sighting plus the age limit). Every station reports each second, so
  // walking all sightings only when one may have aged out keeps a report
  // from costing a pass over every station.
  std::int64_t earliest_expiry_ = INT64_MAX;
};
LicenseLiveness& license_liveness();

}  // namespace veradazud_server::models::server
