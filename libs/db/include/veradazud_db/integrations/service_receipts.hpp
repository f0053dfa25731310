#pragma once
// The owed fiscal service receipts of cash movements, as far as a deleted
// cash movement deals with them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::checkbox_service_receipts::queries {

struct ServiceReceipt {
  std::string source;
  std::string source_id;
  std::string receipt_id;
  std::int64_t amount_minor = 0;
  std::string state;
};

inline constexpr char STATE_CONFIRMED[] = "confirmed";

// Reads the receipt of that source and id and deletes it unless it is
// already filed ("confirmed"); the record as read, or none.
[[nodiscard]] veradazud_types::Result<std::optional<ServiceReceipt>> forget_service_receipt(
    Connection& c, std::string_view source, std::string_view source_id);

}  // namespace veradazud_db::checkbox_service_receipts::queries
