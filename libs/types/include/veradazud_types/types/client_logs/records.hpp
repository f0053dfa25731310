#pragma once
// Diagnostic logs: fetching a station's log files for chosen days, and the
// records through which the management UI browses and exports logs.

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::client_logs {

using namespace std::string_view_literals;

struct ClientLogRequest {
  std::vector<std::string> dates;

  bool operator==(ClientLogRequest const&) const = default;
  friend constexpr std::string_view record_name(ClientLogRequest const*) { return "ClientLogRequest"; }
  friend constexpr auto fields(ClientLogRequest const*) {
    using namespace veradazud_types::record;
    using R = ClientLogRequest;
    return field_list(field("dates", &R::dates));
  }
};

struct LogFilePayload {
  std::string date;
  std::vector<std::uint8_t> gzip_data;
  std::uint64_t original_size = 0;
  bool truncated = false;

  bool operator==(LogFilePayload const&) const = default;
  friend constexpr std::string_view record_name(LogFilePayload const*) { return "LogFilePayload"; }
  friend constexpr auto fields(LogFilePayload const*) {
    using namespace veradazud_types::record;
    using R = LogFilePayload;
    return field_list(field("date", &R::date),
                      field("gzip_data", &R::gzip_data),
                      field("original_size", &R::original_size),
                      field("truncated", &R::truncated));
  }
};

struct ClientLogBundle {
  std::vector<std::string> requested_dates;
  std::vector<LogFilePayload> files;

  bool operator==(ClientLogBundle const&) const = default;
  friend constexpr std::string_view record_name(ClientLogBundle const*) { return "ClientLogBundle"; }
  friend constexpr auto fields(ClientLogBundle const*) {
    using namespace veradazud_types::record;
    using R = ClientLogBundle;
    return field_list(field("requested_dates", &R::requested_dates),
                      field("files", &R::files));
  }
};

enum class DiagnosticLogSource : std::uint8_t { Client, Server, Gateway };
constexpr std::string_view record_name(DiagnosticLogSource const*) { return "DiagnosticLogSource"; }
constexpr auto enum_names(DiagnosticLogSource const*) {
  using enum DiagnosticLogSource;
  return std::array{std::pair{Client, "client"sv}, std::pair{Server, "server"sv}, std::pair{Gateway, "gateway"sv}};
}
constexpr auto enum_debug_names(DiagnosticLogSource const*) {
  using enum DiagnosticLogSource;
  return std::array{std::pair{Client, "Client"sv}, std::pair{Server, "Server"sv}, std::pair{Gateway, "Gateway"sv}};
}

struct DiagnosticLogDay {
  std::string date;
  std::optional<std::uint64_t> size;

  bool operator==(DiagnosticLogDay const&) const = default;
  friend constexpr std::string_view record_name(DiagnosticLogDay const*) { return "DiagnosticLogDay"; }
  friend constexpr auto fields(DiagnosticLogDay const*) {
    using namespace veradazud_types::record;
    using R = DiagnosticLogDay;
    return field_list(field("date", &R::date),
                      field("size", &R::size));
  }
};

struct DiagnosticLogClient {
  std::string mac;
  std::string name;
  std::string version;
  bool supported = false;

  bool operator==(DiagnosticLogClient const&) const = default;
  friend constexpr std::string_view record_name(DiagnosticLogClient const*) { return "DiagnosticLogClient"; }
  friend constexpr auto fields(DiagnosticLogClient const*) {
    using namespace veradazud_types::record;
    using R = DiagnosticLogClient;
    return field_list(field("mac", &R::mac),
                      field("name", &R::name),
                      field("version", &R::version),
                      field("supported", &R::supported));
  }
};

struct DiagnosticLogText {
  std::string date;
  std::string text;
  std::uint64_t original_size = 0;
  bool truncated = false;

  bool operator==(DiagnosticLogText const&) const = default;
  friend constexpr std::string_view record_name(DiagnosticLogText const*) { return "DiagnosticLogText"; }
  friend constexpr auto fields(DiagnosticLogText const*) {
    using namespace veradazud_types::record;
    using R = DiagnosticLogText;
    return field_list(field("date", &R::date),
                      field("text", &R::text),
                      field("original_size", &R::original_size),
                      field("truncated", &R::truncated));
  }
};

struct DiagnosticExportFailure {
  DiagnosticLogSource source = DiagnosticLogSource::Client;
  std::string name;
  std::string date;
  std::string reason;

  bool operator==(DiagnosticExportFailure const&) const = default;
  friend constexpr std::string_view record_name(DiagnosticExportFailure const*) { return "DiagnosticExportFailure"; }
  friend constexpr auto fields(DiagnosticExportFailure const*) {
    using namespace veradazud_types::record;
    using R = DiagnosticExportFailure;
    return field_list(field("source", &R::source),
                      field("name", &R::name),
                      field("date", &R::date),
                      field("reason", &R::reason));
  }
};

// Log shipping sends a log file of more than a mebibyte as its beginning and
// its end around one marker line: the first 65,536 bytes cut after their last
// line feed (all of them and an added line feed when they hold none), the line
// "[log trimmed: N bytes omitted]", and the last 1,048,448 bytes less the
// head's length, from their first line start on (whole when their only line
// feed is their last byte). N counts the file's bytes that are in neither
// part. `size` is the file's size; the file is read, never changed, and the
// first read or seek error (a file shorter than the head too) is the result.
inline constexpr std::size_t TRIMMED_LOG_HEAD = 65536;
inline constexpr std::size_t TRIMMED_LOG_BUDGET = 1048448;  // 1 MiB less room for the marker
Result<std::vector<std::uint8_t>> trim_oversized_log(std::FILE* file, std::uint64_t size);

// The server's own log days as the window lists them: by `date` as text,
// greatest (newest) first; equal dates keep their order.
void sort_log_days_newest_first(std::vector<DiagnosticLogDay>& days);
// The connected stations as the window lists them: by `name` in Unicode lower
// case, ascending; equal names keep their order.
void sort_log_clients_by_name(std::vector<DiagnosticLogClient>& clients);

}  // namespace veradazud_types::types::client_logs
