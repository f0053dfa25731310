#pragma once
// The server's side of the access log: the switches, the cafe's public
// address, and the calls through which sessions, the station server and the
// client-request handling record device, session and connection events.
//
// Recording never waits for a file: it completes the entry and puts it on an
// unbounded queue that one writer task drains into the day files (see
// access_log_async.hpp for starting and stopping that task). With logging off,
// or with no writer running, entries are dropped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_access_log_core/line.hpp"
#include "veradazud_access_log_core/store.hpp"
#include "veradazud_types/types/access_log/day_info.hpp"

namespace veradazud_server::models::access_log {

namespace fs = std::filesystem;
using veradazud_access_log_core::line::Entry;
using veradazud_access_log_core::line::EventKind;
using veradazud_types::types::access_log::AccessLogDayInfo;

// Batches of client PCs keep at most this many entries.
inline constexpr std::size_t MAX_BATCH_ENTRIES = 10000;

// ---- the access-log folder --------------------------------------------------

// Where log_dir() looks the folder up; asked afresh on every call so that a
// moved folder takes effect at once. Set by start-up from the resolved data
// folders; without a source the folder is unknown and writes fail.
void set_log_dir_source(std::function<fs::path()> source);
fs::path log_dir();

// ---- switches ---------------------------------------------------------------

// `public_ip` is kept trimmed of white space.
void set_config(bool enabled, bool log_domains, bool log_processes, std::string_view public_ip);
bool is_enabled();
bool domains_enabled();
bool processes_enabled();

// ---- recording --------------------------------------------------------------

// Completes and queues one entry: the current time when `timestamp` is below
// 1, the cafe's public address when it has none, the server's LAN address
// when its local address is empty, unspecified or loopback; names and ids
// cut to 256 bytes; the remote address in canonical form or empty.
void record(Entry entry);

// One device or session event stamped with the current time.
void record_lifecycle(EventKind kind, std::string_view local_ip, std::string_view mac, std::string_view hostname,
                      std::optional<std::string_view> member_id = std::nullopt,
                      std::optional<std::string_view> member_name = std::nullopt,
                      std::optional<std::string_view> session_id = std::nullopt);

namespace detail {

// The station's texts stamped on every line of a connection batch.
struct StationTexts {
  std::string_view hostname;
  std::string_view member_id;
  std::string_view member_name;
  std::string_view public_ip;
};

struct BatchHeader {
  std::string_view session_id;
  std::string_view mac_address;
  std::string_view local_ip;
  std::int64_t generated_at = 0;
  std::size_t entry_count = 0;
};

struct ConnectionItem {
  std::int64_t observed_at = 0;
  std::string_view protocol;
  std::string_view remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string_view domain;
  std::string_view process;
};

// One Connection entry per item, the first MAX_BATCH_ENTRIES only; with
// `warn_oversize` a larger batch is reported on standard error.
void record_batch(BatchHeader const& header, std::function<ConnectionItem(std::size_t)> const& item_at,
                  StationTexts const& texts, bool log_domains, bool log_processes, bool warn_oversize);

template <class Batch>
BatchHeader header_of(Batch const& b) {
  return {b.session_id, b.mac_address, b.local_ip, b.generated_at, b.entries.size()};
}

}  // namespace detail

// The three versions of the connection batches that client PCs send (the
// client link's AccessConnectionBatch, ...V2 and ...V3 records). Each queues
// one Connection entry per batch entry. Only version 3 warns about a batch
// over the limit; the older versions are cut to it before conversion.
template <class BatchV3>
void record_connections_v3(BatchV3 const& batch, std::string_view hostname, std::string_view member_id,
                           std::string_view member_name, std::string_view public_ip, bool log_domains,
                           bool log_processes) {
  detail::record_batch(
      detail::header_of(batch),
      [&batch](std::size_t i) {
        auto const& e = batch.entries[i];
        return detail::ConnectionItem{e.observed_at, e.protocol, e.remote_ip, e.remote_port,
                                      e.local_port,  e.domain,   e.process};
      },
      {hostname, member_id, member_name, public_ip}, log_domains, log_processes, true);
}

template <class BatchV2>
void record_connections_v2(BatchV2 const& batch, std::string_view hostname, std::string_view member_id,
                           std::string_view member_name, std::string_view public_ip, bool log_domains) {
  detail::record_batch(
      detail::header_of(batch),
      [&batch](std::size_t i) {
        auto const& e = batch.entries[i];
        return detail::ConnectionItem{e.observed_at, e.protocol, e.remote_ip, e.remote_port, e.local_port, e.domain,
                                      {}};
      },
      {hostname, member_id, member_name, public_ip}, log_domains, false, false);
}

template <class BatchV1>
void record_connections(BatchV1 const& batch, std::string_view hostname, std::string_view member_id,
                        std::string_view member_name, std::string_view public_ip) {
  detail::record_batch(
      detail::header_of(batch),
      [&batch](std::size_t i) {
        auto const& e = batch.entries[i];
        return detail::ConnectionItem{e.observed_at, e.protocol, e.remote_ip, e.remote_port, e.local_port, {}, {}};
      },
      {hostname, member_id, member_name, public_ip}, false, false, false);
}

// ---- the server's LAN address ----------------------------------------------

// This server's preferred LAN IPv4 address, or empty: 192.168.0.0/16 first,
// then 10.0.0.0/8, then 172.16.0.0/12, then any other; loopback,
// unspecified, link-local and carrier-grade NAT addresses never.
std::string resolve_server_lan_ip();

// ---- the day files ----------------------------------------------------------

// Seals past days and applies retention in the access-log folder.
void seal_pending_and_prune(std::uint32_t retention_days);
std::vector<std::string> available_days(std::size_t limit);
// A key that is not a date written "%Y-%m-%d" (four, two and two digits)
// touches no file: it is answered as a day without files.
AccessLogDayInfo day_info(std::string_view day);
[[nodiscard]] veradazud_access_log_core::store::IoResult<void> export_day(std::string_view day,
                                                                          fs::path const& destination);

namespace detail {

// record()'s completion of an entry, with the module's state passed in.
// `server_lan_ip` is asked only when the entry's local address needs it.
Entry complete_entry(Entry entry, std::string_view public_ip, std::string (*server_lan_ip)());

// The ranking of resolve_server_lan_ip over addresses in host order
// (a.b.c.d as a << 24 | b << 16 | c << 8 | d).
std::string pick_server_lan_ip(std::vector<std::uint32_t> const& ipv4_addresses);

}  // namespace detail

}  // namespace veradazud_server::models::access_log
