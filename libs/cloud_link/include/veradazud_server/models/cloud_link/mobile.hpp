#pragma once
// The owner's mobile app over the cloud link: the request handler for the
// kinds this build serves ("reports", "earnings", "active", "member_credit",
// "member_time", "stock_adjust"; every other kind answers "unknown mobile
// request kind: {kind}"), the money checks and stock and time operations,
// the framed screenshot answer and the audit key of the owner app's audited
// actions.
//
// Include from .cpp files only (Asio, JSON).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/general/transaction.hpp"

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db
namespace veradazud_types::types::settings {
struct Settings;
}

namespace veradazud_server::models::cloud_link {

inline constexpr std::string_view MONEY_AMOUNT_EXCEEDS_LIMIT = "moneyAmountExceedsLimit";
inline constexpr std::string_view MONEY_SCALE_MISMATCH = "moneyScaleMismatch";
inline constexpr std::string_view UNKNOWN_KIND_PREFIX = "unknown mobile request kind: ";
inline constexpr std::string_view CAFE_IDENTITY_UNAVAILABLE = "cafeIdentityUnavailable";
inline constexpr std::string_view CAFE_CHANGED = "cafeChanged";
inline constexpr std::string_view PRODUCT_NOT_FOUND = "productNotFound";
inline constexpr std::string_view QTY_CHANGE_REQUIRED = "stock_adjust: qty_change required";
inline constexpr std::string_view INVALID_QTY_CHANGE = "invalidQtyChange";
inline constexpr std::string_view INVALID_REASON = "invalidReason";

// The labels under which the writes keep their idempotency keys.
inline constexpr std::string_view LABEL_MEMBER_CREDIT = "MobileMemberCredit";
inline constexpr std::string_view LABEL_MEMBER_TIME = "MobileMemberTime";
inline constexpr std::string_view LABEL_STOCK_ADJUST = "MobileStockAdjust";

// Serves one request; the value or the error text that goes to the app.
boost::asio::awaitable<veradazud_types::Result<nlohmann::json>> handle_mobile_request(
    std::string kind, nlohmann::json params, std::shared_ptr<veradazud_db::DbConn> db,
    std::optional<server::ServerHandle> server);

// The 13 kinds served under the read side of the money-scale lock.
bool mobile_request_uses_money_scale(std::string_view kind);
// 1 ≤ amount ≤ 100,000 × 10^digits (overflow refuses every amount).
[[nodiscard]] veradazud_types::Result<void> reject_out_of_range_mobile_money(std::int64_t amount,
                                                                              std::uint8_t fraction_digits);
// "fraction_digits" a JSON integer ≥ 0 equal to the server's scale.
[[nodiscard]] veradazud_types::Result<void> reject_mismatched_money_scale(nlohmann::json const& params);

// The live settings' currency text (trimmed, "---" when empty), and with it
// the money scale, read under one lock.
std::string mobile_currency();
std::pair<std::string, std::uint8_t> mobile_money_format();
// system.day_start_hour, held to 0..23.
std::uint8_t reporting_day_start_hour();
// The two values a membership action takes from the live settings: the day
// start hour and the VAT percentage (pricing.vat / 100, 0 below 1).
std::pair<std::uint8_t, double> membership_settings();

// "mac" a text not blank after trimming (returned as sent), else
// "{kind}: mac required".
[[nodiscard]] veradazud_types::Result<std::string> mobile_mac_param(nlohmann::json const& params,
                                                                    std::string_view kind);

struct ValidatedMobileStockAdjust {
  std::string reason;
  std::optional<std::string> note;
  double qty_change = 0;
  std::uint32_t product_id = 0;
};
[[nodiscard]] veradazud_types::Result<ValidatedMobileStockAdjust> validate_mobile_stock_adjust(
    veradazud_db::DbConn& db, nlohmann::json const& params);
// {"in_stock": n, "ok": true} or the stock store's error.
[[nodiscard]] veradazud_types::Result<nlohmann::json> apply_mobile_stock_adjust(
    veradazud_db::DbConn& db, ValidatedMobileStockAdjust const& adjust);

// The ledger row of a time charge ("sessions", VAT included); with a
// partial-payment reference whose flag is set, the note names it.
veradazud_types::types::general::Transaction mobile_add_time_ledger_row(
    veradazud_types::types::settings::Settings const& settings, std::string_view mac, std::int32_t minutes,
    std::int64_t charge_minor, std::optional<std::pair<std::string, bool>> const& partial_payment);

// The MobileResponse frame; "error" null without an error.
[[nodiscard]] veradazud_types::Result<std::string> build_mobile_response(std::string_view request_id, bool ok,
                                                                         nlohmann::json result,
                                                                         std::optional<std::string> error);

// MOBILE_AUDIT_KEY: the first key offered is kept.
using AuditKeyBytes = std::array<std::uint8_t, 32>;
void set_mobile_audit_key(AuditKeyBytes const& key);
std::optional<AuditKeyBytes> mobile_audit_key();

}  // namespace veradazud_server::models::cloud_link
