#pragma once
// The ErpNet.FP fiscal printer's local side: the one operator login of the
// register (its password sealed by the driver before it gets here) and the
// seven-digit sale sequence numbers, each bound for good to one settlement
// key so that a retried sale prints the same number and a new sale never
// reuses one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::erpnet_fp::queries {

using veradazud_types::Result;

inline constexpr char ERPNET_FP_SALE_KEY_MISSING[] = "erpnetFpSaleKeyMissing";
inline constexpr char ERPNET_FP_SALE_SEQUENCE_EXHAUSTED[] = "erpnetFpSaleSequenceExhausted";
inline constexpr std::uint32_t SALE_SEQUENCE_MAX = 9999999;

struct StoredErpNetFpOperator {
  std::string operator_code;
  std::string operator_;
  std::optional<std::vector<std::uint8_t>> password_cipher;
  std::optional<std::vector<std::uint8_t>> password_nonce;

  bool operator==(StoredErpNetFpOperator const&) const = default;
};

// The sale number of the key (trimmed): the one it was given before, or one
// above every number handed out so far. "erpnetFpSaleKeyMissing" for a blank
// key, "erpnetFpSaleSequenceExhausted" once 9,999,999 is taken.
[[nodiscard]] Result<std::uint32_t> allocate_sale_sequence(Connection& c, std::string_view idempotency_key);
// None until an operator was saved.
[[nodiscard]] Result<std::optional<StoredErpNetFpOperator>> get_erpnet_fp_operator(Connection& c);
// Saves the one operator row whole; without a password the stored one goes.
// A cipher without its nonce (or the reverse) is refused by the table.
[[nodiscard]] Result<void> save_erpnet_fp_operator(Connection& c, StoredErpNetFpOperator const& op);

}  // namespace veradazud_db::erpnet_fp::queries
