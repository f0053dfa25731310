#pragma once
// The access log's records: the collection settings pushed to stations,
// the connection batches they send, the lines the UI shows and its query.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::access_log {

using namespace std::string_view_literals;

struct AccessLogClientConfig {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;

  bool operator==(AccessLogClientConfig const&) const = default;
  friend constexpr std::string_view record_name(AccessLogClientConfig const*) { return "AccessLogClientConfig"; }
  friend constexpr auto fields(AccessLogClientConfig const*) {
    using namespace veradazud_types::record;
    using R = AccessLogClientConfig;
    return field_list(field("collect_connections", &R::collect_connections),
                      field("snapshot_interval_secs", &R::snapshot_interval_secs),
                      field("dedup_window_secs", &R::dedup_window_secs));
  }
};

struct AccessLogClientConfigV2 {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;
  bool resolve_domains = false;

  bool operator==(AccessLogClientConfigV2 const&) const = default;
  friend constexpr std::string_view record_name(AccessLogClientConfigV2 const*) { return "AccessLogClientConfigV2"; }
  friend constexpr auto fields(AccessLogClientConfigV2 const*) {
    using namespace veradazud_types::record;
    using R = AccessLogClientConfigV2;
    return field_list(field("collect_connections", &R::collect_connections),
                      field("snapshot_interval_secs", &R::snapshot_interval_secs),
                      field("dedup_window_secs", &R::dedup_window_secs),
                      field("resolve_domains", &R::resolve_domains));
  }
};

struct AccessLogClientConfigV3 {
  bool collect_connections = false;
  std::uint32_t snapshot_interval_secs = 0;
  std::uint32_t dedup_window_secs = 0;
  bool resolve_domains = false;
  bool resolve_processes = false;

  bool operator==(AccessLogClientConfigV3 const&) const = default;
  friend constexpr std::string_view record_name(AccessLogClientConfigV3 const*) { return "AccessLogClientConfigV3"; }
  friend constexpr auto fields(AccessLogClientConfigV3 const*) {
    using namespace veradazud_types::record;
    using R = AccessLogClientConfigV3;
    return field_list(field("collect_connections", &R::collect_connections),
                      field("snapshot_interval_secs", &R::snapshot_interval_secs),
                      field("dedup_window_secs", &R::dedup_window_secs),
                      field("resolve_domains", &R::resolve_domains),
                      field("resolve_processes", &R::resolve_processes));
  }
};

struct AccessConnectionEntry {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;

  bool operator==(AccessConnectionEntry const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionEntry const*) { return "AccessConnectionEntry"; }
  friend constexpr auto fields(AccessConnectionEntry const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionEntry;
    return field_list(field("observed_at", &R::observed_at),
                      field("protocol", &R::protocol),
                      field("remote_ip", &R::remote_ip),
                      field("remote_port", &R::remote_port),
                      field("local_port", &R::local_port));
  }
};

struct AccessConnectionEntryV2 {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string domain;

  bool operator==(AccessConnectionEntryV2 const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionEntryV2 const*) { return "AccessConnectionEntryV2"; }
  friend constexpr auto fields(AccessConnectionEntryV2 const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionEntryV2;
    return field_list(field("observed_at", &R::observed_at),
                      field("protocol", &R::protocol),
                      field("remote_ip", &R::remote_ip),
                      field("remote_port", &R::remote_port),
                      field("local_port", &R::local_port),
                      field("domain", &R::domain));
  }
};

struct AccessConnectionEntryV3 {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string domain;
  std::string process;

  bool operator==(AccessConnectionEntryV3 const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionEntryV3 const*) { return "AccessConnectionEntryV3"; }
  friend constexpr auto fields(AccessConnectionEntryV3 const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionEntryV3;
    return field_list(field("observed_at", &R::observed_at),
                      field("protocol", &R::protocol),
                      field("remote_ip", &R::remote_ip),
                      field("remote_port", &R::remote_port),
                      field("local_port", &R::local_port),
                      field("domain", &R::domain),
                      field("process", &R::process));
  }
};

struct AccessConnectionBatch {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntry> entries;

  bool operator==(AccessConnectionBatch const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionBatch const*) { return "AccessConnectionBatch"; }
  friend constexpr auto fields(AccessConnectionBatch const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionBatch;
    return field_list(field("session_id", &R::session_id),
                      field("mac_address", &R::mac_address),
                      field("local_ip", &R::local_ip),
                      field("generated_at", &R::generated_at),
                      field("entries", &R::entries));
  }
};

struct AccessConnectionBatchV2 {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntryV2> entries;

  bool operator==(AccessConnectionBatchV2 const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionBatchV2 const*) { return "AccessConnectionBatchV2"; }
  friend constexpr auto fields(AccessConnectionBatchV2 const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionBatchV2;
    return field_list(field("session_id", &R::session_id),
                      field("mac_address", &R::mac_address),
                      field("local_ip", &R::local_ip),
                      field("generated_at", &R::generated_at),
                      field("entries", &R::entries));
  }
};

struct AccessConnectionBatchV3 {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<AccessConnectionEntryV3> entries;

  bool operator==(AccessConnectionBatchV3 const&) const = default;
  friend constexpr std::string_view record_name(AccessConnectionBatchV3 const*) { return "AccessConnectionBatchV3"; }
  friend constexpr auto fields(AccessConnectionBatchV3 const*) {
    using namespace veradazud_types::record;
    using R = AccessConnectionBatchV3;
    return field_list(field("session_id", &R::session_id),
                      field("mac_address", &R::mac_address),
                      field("local_ip", &R::local_ip),
                      field("generated_at", &R::generated_at),
                      field("entries", &R::entries));
  }
};

enum class AccessLogEvent : std::uint8_t { DeviceUp, DeviceDown, SessionStart, SessionEnd, Connection };
constexpr std::string_view record_name(AccessLogEvent const*) { return "AccessLogEvent"; }
constexpr auto enum_names(AccessLogEvent const*) {
  using enum AccessLogEvent;
  return std::array{std::pair{DeviceUp, "DeviceUp"sv}, std::pair{DeviceDown, "DeviceDown"sv}, std::pair{SessionStart, "SessionStart"sv}, std::pair{SessionEnd, "SessionEnd"sv}, std::pair{Connection, "Connection"sv}};
}

enum class AccessLogKind : std::uint8_t { Sessions, Connections, All };
constexpr std::string_view record_name(AccessLogKind const*) { return "AccessLogKind"; }
constexpr auto enum_names(AccessLogKind const*) {
  using enum AccessLogKind;
  return std::array{std::pair{Sessions, "Sessions"sv}, std::pair{Connections, "Connections"sv}, std::pair{All, "All"sv}};
}

struct AccessLogRecord {
  std::uint64_t line = 0;
  std::int64_t timestamp = 0;
  AccessLogEvent event = AccessLogEvent::DeviceUp;
  std::string local_ip;
  std::string mac;
  std::string hostname;
  std::string member_id;
  std::string member_name;
  std::string session_id;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
  std::string protocol;
  std::string domain;
  std::string process;
  std::string public_ip;
  std::string raw;

  bool operator==(AccessLogRecord const&) const = default;
  friend constexpr std::string_view record_name(AccessLogRecord const*) { return "AccessLogRecord"; }
  friend constexpr auto fields(AccessLogRecord const*) {
    using namespace veradazud_types::record;
    using R = AccessLogRecord;
    return field_list(field("line", &R::line),
                      field("timestamp", &R::timestamp),
                      field("event", &R::event),
                      field("local_ip", &R::local_ip),
                      field("mac", &R::mac),
                      field("hostname", &R::hostname),
                      field("member_id", &R::member_id),
                      field("member_name", &R::member_name),
                      field("session_id", &R::session_id),
                      field("remote_ip", &R::remote_ip),
                      field("remote_port", &R::remote_port),
                      field("local_port", &R::local_port),
                      field("protocol", &R::protocol),
                      field("domain", &R::domain),
                      field("process", &R::process),
                      field("public_ip", &R::public_ip),
                      field("raw", &R::raw));
  }
};

struct AccessLogQuery {
  std::string date_from;
  std::string date_to;
  AccessLogKind kind = AccessLogKind::Sessions;
  std::optional<AccessLogEvent> event;
  std::optional<std::string> protocol;
  std::string query;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;

  bool operator==(AccessLogQuery const&) const = default;
  friend constexpr std::string_view record_name(AccessLogQuery const*) { return "AccessLogQuery"; }
  friend constexpr auto fields(AccessLogQuery const*) {
    using namespace veradazud_types::record;
    using R = AccessLogQuery;
    return field_list(field("date_from", &R::date_from),
                      field("date_to", &R::date_to),
                      field("kind", &R::kind),
                      field("event", &R::event),
                      field("protocol", &R::protocol),
                      field("query", &R::query),
                      field("offset", &R::offset),
                      field("limit", &R::limit));
  }
};

}  // namespace veradazud_types::types::access_log
