#pragma once
// The fiscal service receipt that a cash movement out of the till owes while
// the Checkbox cash register is the active fiscal provider: one row of
// `checkbox_service_receipts` per movement, recorded as pending here and
// filed later. The receipt id is derived from the movement, so every attempt
// to file it names the same receipt at the provider.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::expenses::service_receipts {

using veradazud_types::Result;

inline constexpr std::int64_t SERVICE_RECEIPT_LIMIT_MINOR = 10000000000;

struct ServiceReceiptRecord {
  std::string source;
  std::string source_id;
  std::string receipt_id;
  std::int64_t amount_minor = 0;
  std::string state;
  std::optional<std::string> fiscal_receipt_no;
  std::optional<std::string> error;
  std::int64_t created_at = 0;
};

// The version 5 UUID of "mc-service-<source>-<source id>" under the fixed
// 16-byte namespace "VeradAzudCheckbx", lower-case and hyphenated.
std::string service_receipt_id(std::string_view source, std::string_view source_id);
// Records the movement as owing a receipt, unless one is recorded for it
// already (that row is left as it is). An amount of 0 or beyond ±10^10
// minor units records nothing. True when a row was written.
[[nodiscard]] Result<bool> owe_service_receipt(Connection& c, std::string_view source, std::string_view source_id,
                                               std::int64_t amount_minor);
// Drops the movement's receipt unless it was filed ("confirmed"); the row
// found, if any.
[[nodiscard]] Result<std::optional<ServiceReceiptRecord>> forget_service_receipt(Connection& c,
                                                                                std::string_view source,
                                                                                std::string_view source_id);

}  // namespace veradazud_db::expenses::service_receipts
