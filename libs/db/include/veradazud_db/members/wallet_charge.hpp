#pragma once
// A charge of a member's paid wallet money for something a station reported
// (a USB copy, a print job), with its ledger row, inside the caller's
// transaction.

#include <cstdint>
#include <optional>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_db::members::membership_service {

using veradazud_types::Result;

struct PaidWalletCharge {
  std::int64_t drawn_minor = 0;
  std::optional<std::int64_t> tx_id;  // none when nothing was drawn
};

// Draws up to `amount_minor` from the member's paid (never bonus) wallet
// money. When anything was drawn, one ledger row of `transaction_type` paid
// by "member_wallet" records it for the station, VAT included at
// `vat_rate` (a fraction). A key already drawn against draws nothing again.
[[nodiscard]] Result<PaidWalletCharge> consume_wallet_spend_paid_only_recorded_in_tx(
    Connection& c, std::string_view member_id, std::int64_t amount_minor, std::string_view idempotency_key,
    std::string_view note, std::string_view mac, std::string_view transaction_type, std::string_view currency,
    double vat_rate);

}  // namespace veradazud_db::members::membership_service
