#pragma once
// The client PCs of this cafe as the vendor cloud is told of them. Every
// station that names its machine (hardware fingerprint and public key) is
// kept in a bounded in-memory registry keyed by its fingerprint; one
// background reporter sends the new and changed stations to the cloud in
// batches, and sends a known one again at most every 12 hours while it keeps
// contacting the server. Nothing is kept on disk: after a restart every
// station is reported again as it reconnects.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::models::client_registry_cloud {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t MAX_ENTRIES = 2048;
// A MAC keeps at most this many fingerprints (reinstalled machines).
inline constexpr std::size_t MAX_PER_MAC = 4;
inline constexpr std::size_t MAX_BATCH = 500;
inline constexpr std::size_t MAX_MAC_CHARS = 64;
inline constexpr std::size_t MAX_NAME_CHARS = 128;
inline constexpr auto FORGET_AFTER = std::chrono::seconds(604800);
inline constexpr auto REPORT_AGAIN_AFTER = std::chrono::seconds(43200);
inline constexpr auto RETRY_AFTER = std::chrono::seconds(600);
inline constexpr auto FULL_WARNING_EVERY = std::chrono::seconds(3600);
inline constexpr auto REPORT_EVERY = std::chrono::seconds(60);
inline constexpr char REPORT_PATH[] = "/v1/cloud/client-registry";

// Trimmed and lower-cased; only exactly 64 hexadecimal digits are accepted.
std::optional<std::string> normalize_fingerprint(std::string_view text);
// Standard Base64 of 32 bytes after trimming: 43 alphabet characters and "=".
bool is_valid_public_key(std::string_view text);

struct Entry {
  std::string public_key;  // empty while no valid key was ever received
  std::string mac;
  std::string label;
  std::string hostname;
  Clock::time_point last_seen{};
  // When the cloud accepted a report holding this entry's current label,
  // host name and key; none while the entry is due in its current form.
  std::optional<Clock::time_point> reported_at;
};

struct Station {
  std::string fingerprint;
  Entry entry;
};

class Registry {
 public:
  // Records a station's identity as of `now` (an invalid fingerprint changes
  // nothing). Quick: it only takes the registry's mutex.
  void record(std::string_view fingerprint, std::string_view public_key, std::string_view mac,
              std::string_view label, std::string_view hostname, Clock::time_point now);
  // The stations due for a report (at most MAX_BATCH), after forgetting the
  // ones not seen for FORGET_AFTER; none while a failed report's pause lasts.
  std::optional<std::vector<Station>> take_due(Clock::time_point now);
  // The cloud accepted `batch`, taken at `at`: every station still as it
  // was sent counts as reported at `at`; the pause after failures ends.
  void reported(std::vector<Station> const& batch, Clock::time_point at);
  // A report failed: no other is tried for RETRY_AFTER after `now`.
  void failed(Clock::time_point now);

  std::size_t size() const;
  std::optional<Entry> find(std::string_view fingerprint) const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::optional<Clock::time_point> retry_after_;
  std::optional<Clock::time_point> last_full_warning_;
};

// The process-wide registry the station requests record into.
Registry& registry();
// Records into the process-wide registry, now.
void record(std::string_view fingerprint, std::string_view public_key, std::string_view mac, std::string_view label,
            std::string_view hostname);

// The installation's cloud account id from the last reply that carried one;
// 0 until then.
std::int64_t cloud_license_id();

// One report of `reg`: the due stations are posted to the cloud, and the
// outcome booked. Without a stored cloud access token nothing is sent and
// nothing is logged; every failure pauses reports for RETRY_AFTER. The HTTP
// call runs on `blocking`.
boost::asio::awaitable<void> report_once(Registry& reg, veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                         Clock::time_point now);

bool reporter_started();
// The first call in the process starts the reporter on `ex` (every
// REPORT_EVERY, the first pass at once, for the life of the process); later
// calls only let go of the handle.
void ensure_reporter(boost::asio::any_io_executor ex, std::shared_ptr<veradazud_db::DbConn> db);

}  // namespace veradazud_server::models::client_registry_cloud
