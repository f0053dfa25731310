#pragma once
// The cloud side's small records: a backup kept by the vendor cloud, the
// schedule of automatic cloud backups, the live link's status as the window
// shows it, and a cloud payment's content and confirmation. Written with
// every key (an absent optional as null); read with keys in any order,
// unknown keys ignored, a key given twice refused (read them from text with
// json_text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_types/record.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace veradazud_types::types::cloud_link {

struct CloudBackupMeta {
  std::string backup_id;
  std::int64_t size_bytes = 0;
  std::int64_t snapshot_at = 0;
  std::int64_t created_at = 0;
  std::string storage_kind;

  bool operator==(CloudBackupMeta const&) const = default;
};
constexpr std::string_view record_name(CloudBackupMeta const*) { return "CloudBackupMeta"; }
constexpr auto fields(CloudBackupMeta const*) {
  using namespace veradazud_types::record;
  using R = CloudBackupMeta;
  return field_list(field("backup_id", &R::backup_id), field("size_bytes", &R::size_bytes),
                    field("snapshot_at", &R::snapshot_at), field("created_at", &R::created_at),
                    field("storage_kind", &R::storage_kind));
}

struct CloudAutoBackupConfig {
  bool enabled = false;
  veradazud_types::types::maintenance::MaintenanceFrequency frequency =
      veradazud_types::types::maintenance::MaintenanceFrequency::Weekly;
  std::uint8_t hour = 4;
  std::int64_t retention_max = 50;
  std::int64_t retention_days = 60;
  std::optional<std::int64_t> next_run_at;
  bool backup_on_start = false;

  bool operator==(CloudAutoBackupConfig const&) const = default;
};
constexpr std::string_view record_name(CloudAutoBackupConfig const*) { return "CloudAutoBackupConfig"; }
// An absent "backup_on_start" reads as false (the reading default below).
constexpr auto fields(CloudAutoBackupConfig const*) {
  using namespace veradazud_types::record;
  using R = CloudAutoBackupConfig;
  return field_list(field("enabled", &R::enabled), field("frequency", &R::frequency), field("hour", &R::hour),
                    field("retention_max", &R::retention_max), field("retention_days", &R::retention_days),
                    field("next_run_at", &R::next_run_at),
                    field("backup_on_start", &R::backup_on_start, DEFAULT_IF_MISSING));
}

// The link's state as the window shows it; only written.
struct CloudConnectionStatus {
  bool connected = false;
  std::optional<std::int64_t> connected_at;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> next_reconnect_at;

  bool operator==(CloudConnectionStatus const&) const = default;
};
constexpr std::string_view record_name(CloudConnectionStatus const*) { return "CloudConnectionStatus"; }
constexpr auto fields(CloudConnectionStatus const*) {
  using namespace veradazud_types::record;
  using R = CloudConnectionStatus;
  return field_list(field("connected", &R::connected), field("connected_at", &R::connected_at),
                    field("last_error", &R::last_error), field("next_reconnect_at", &R::next_reconnect_at));
}

// The content of a cloud payment message; only read. "fraction_digits" is the
// sender's money scale of "amount_minor", checked against the cafe's before
// the wallet is credited.
struct CloudPaymentPayload {
  std::string member_id;
  std::int64_t amount_minor = 0;
  std::optional<std::uint8_t> fraction_digits;
  std::optional<std::string> currency;
  std::optional<std::string> external_ref;
  std::optional<std::string> note;

  bool operator==(CloudPaymentPayload const&) const = default;
};
constexpr std::string_view record_name(CloudPaymentPayload const*) { return "CloudPaymentPayload"; }
constexpr auto fields(CloudPaymentPayload const*) {
  using namespace veradazud_types::record;
  using R = CloudPaymentPayload;
  return field_list(field("member_id", &R::member_id), field("amount_minor", &R::amount_minor),
                    field("fraction_digits", &R::fraction_digits), field("currency", &R::currency),
                    field("external_ref", &R::external_ref), field("note", &R::note));
}

struct CloudPaymentConfirmResult {
  std::string member_id;
  std::int64_t credited_minor = 0;
  std::string message_id;

  bool operator==(CloudPaymentConfirmResult const&) const = default;
};
constexpr std::string_view record_name(CloudPaymentConfirmResult const*) { return "CloudPaymentConfirmResult"; }
constexpr auto fields(CloudPaymentConfirmResult const*) {
  using namespace veradazud_types::record;
  using R = CloudPaymentConfirmResult;
  return field_list(field("member_id", &R::member_id), field("credited_minor", &R::credited_minor),
                    field("message_id", &R::message_id));
}

}  // namespace veradazud_types::types::cloud_link
