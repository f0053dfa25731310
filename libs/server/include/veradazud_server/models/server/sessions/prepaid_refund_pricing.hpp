#pragma once
// What the unused part of a prepaid guest session is worth when time is
// taken back (a time reduction with refund, its quote) or converted: the
// money is valued pro rata over the time bought, after what was turned into
// goods and the flat equipment charge, and the part the cafe keeps goes
// through the minimum price and the rounding step. Time given for free is
// taken back first and is worth nothing: a refund never pays more than the
// paid seconds still unused, at what was paid for them.
//
// Include from .cpp files (Asio).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"

namespace veradazud_server::models::server {

struct PrepaidRefundPricing {
  std::shared_ptr<session_pricing::PricingSettingsView const> settings;
  std::string refund_method;
  bool card_pos = false;
  std::optional<std::string> pricing_group;
  std::int64_t locked_minor = 0;  // the start charge, not below 0
  std::int64_t goods_minor = 0;
  std::uint32_t consumed_seconds = 0;
  std::uint32_t goods_seconds = 0;
  std::uint32_t free_seconds = 0;  // given without money, still in the allowance
  bool no_rounding = false;
  std::string session_id;
  std::uint8_t fraction_digits = 0;
};

struct PrepaidRefundResult {
  std::int64_t refund_minor = 0;
  std::int64_t kept_minor = 0;
  bool capped = false;  // the pricing rules made the refund smaller than the plain share

  bool operator==(PrepaidRefundResult const&) const = default;
};

// Of `seconds` taken back from the seat, the free ones (they go first).
std::uint32_t free_part_of(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint64_t seconds);
// The refund for that many minutes taken back.
PrepaidRefundResult refund_for(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint32_t minutes);
// The same without the rounding step (only the minimum price applies).
PrepaidRefundResult conversion_refund_for(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat,
                                          std::uint32_t minutes);

// The pricing inputs of the seat's session; none when it has no prepaid
// start settlement. Errors: "appStateMissing", "transaction_write_failed"
// (the session's prepaid consumption could not be written earlier, so its
// settlement is short of it), or a database read's text.
boost::asio::awaitable<Result<std::optional<PrepaidRefundPricing>>> prepaid_refund_pricing(ServerHandle server,
                                                                                          std::string mac,
                                                                                          PrepaidRefundSeat seat);

}  // namespace veradazud_server::models::server

namespace veradazud_server::models::server {

// What taking that many minutes off the station's prepaid session would give
// back, priced as the reduction prices it; none for 0 minutes, a station not
// connected, nothing reducible, or a session that is not a prepaid guest's.
// Errors: those of `prepaid_refund_pricing`.
boost::asio::awaitable<Result<std::optional<session_pricing::ReduceTimeRefundQuote>>> reduce_time_refund_quote(
    ServerHandle server, std::string mac, std::uint32_t minutes);

}  // namespace veradazud_server::models::server
