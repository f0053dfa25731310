// The value of unused prepaid time: the pricing inputs of a session read
// from its start settlement, and the refund for minutes taken back.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/prepaid_refund_pricing.hpp"

#include <algorithm>
#include <limits>

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/sessions/stop_settlement.hpp"
#include "veradazud_server/models/session_pricing/quotes.hpp"
#include "veradazud_server/models/session_pricing/refunds.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace {

namespace spq = veradazud_db::session_pricing::queries;
namespace spr = session_pricing;
using veradazud_types::in_error;
using u128 = unsigned __int128;

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

// Free seconds can't exceed the remaining allowance nor the span asked about. With 600 free, an
// allowance of 3600 and a span of 300, the result is 300.
std::uint32_t free_part_in(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint64_t seconds) {
  std::uint64_t const free = std::min<std::uint64_t>(p.free_seconds, seat.allowance);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(free, seconds));
}

// Splits the locked money into goods, a flat equipment part and refundable time money, then prices
// the time that is kept; the refund is what remains. Example: 1000 locked, flat 100, no goods or
// free time, 3600 seconds, 30 minutes taken back. Kept is 1800 * 900 / 3600 = 450, so 450 is
// refunded and 550 kept. If rounding lifts 450 to 500, the refund falls to 400 and the result is
// marked capped.
PrepaidRefundResult refund_with(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint32_t minutes,
                                bool no_rounding) {
  // Widened to 64 bits before multiplying, because a large minute count times 60 would wrap in 32
  // bits.
  std::uint64_t const s_seconds_all = std::min<std::uint64_t>(static_cast<std::uint64_t>(minutes) * 60, U32_MAX);
  std::int64_t const locked = std::max<std::int64_t>(p.locked_minor, 0);
  // Goods can't take more than the locked money, so time_money below is not negative.
  std::int64_t const goods = std::clamp<std::int64_t>(p.goods_minor, 0, locked);
  std::int64_t const time_money = std::max<std::int64_t>(locked - goods, 0);
  // Seconds consumed for anything but goods are added back to the allowance, since the money
  // covered them too. Goods seconds stay out because their money has already been split off. With
  // 1500 consumed, 600 of them for goods, 900 are added.
  std::uint64_t const extra = p.consumed_seconds > p.goods_seconds ? p.consumed_seconds - p.goods_seconds : 0;
  std::uint64_t const whole = std::min<std::uint64_t>(static_cast<std::uint64_t>(seat.allowance) + extra, U32_MAX);
  // Free seconds carry no money: the money is spread over the paid seconds
  // only, and the seconds taken back come off the free ones first.
  std::uint64_t const free = free_part_in(p, seat, whole);
  std::uint64_t const basis = whole - free;
  // With 600 free seconds, taking back 1800 uses up the 600 first and only 1200 count as paid.
  std::uint64_t const taken_free = free_part_in(p, seat, s_seconds_all);
  std::uint64_t const s_seconds = s_seconds_all - taken_free;

  PrepaidRefundResult nothing{0, time_money + goods, false};
  // Nothing is refunded if only free seconds are taken, or if the paid part taken reaches the
  // whole paid time. Past this line basis is above zero and at least one second is kept, which the
  // division below relies on.
  if (s_seconds == 0 || basis <= s_seconds) return nothing;
  std::int64_t const flat = std::clamp<std::int64_t>(seat.equipment_flat_minor, 0, time_money);
  if (time_money == flat) return nothing;

  std::int64_t const refundable = time_money - flat;
  std::uint64_t const kept_seconds = basis - s_seconds;
  // Seconds times minor units can exceed 64 bits, hence the 128-bit product.
  u128 const product = static_cast<u128>(kept_seconds) * static_cast<u128>(refundable);
  std::int64_t plain_kept = 0;
  if (product >= 1) {
    // Rounds up, so a fraction stays with the kept amount: 1200 of 3600 seconds at 100 gives 34,
    // not 33.
    u128 const v = (product + basis - 1) / basis;
    plain_kept = v > static_cast<u128>(I64_MAX) ? I64_MAX : static_cast<std::int64_t>(v);
  }
  std::optional<std::string_view> group;
  if (p.pricing_group) group = *p.pricing_group;
  std::int64_t const priced = spr::session_total_with_rules(*p.settings, plain_kept, false, group, no_rounding);
  // Pricing rules may lift the kept amount above the refundable money; the limit keeps the refund
  // from going negative.
  std::int64_t const kept_of_refundable = std::min(priced, refundable);
  PrepaidRefundResult out;
  out.refund_minor = refundable - kept_of_refundable;
  out.capped = out.refund_minor < refundable - plain_kept;
  out.kept_minor = flat + kept_of_refundable + goods;
  return out;
}

}  // namespace

std::uint32_t free_part_of(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint64_t seconds) {
  return free_part_in(p, seat, seconds);
}

PrepaidRefundResult refund_for(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat, std::uint32_t minutes) {
  return refund_with(p, seat, minutes, p.no_rounding);
}

// Ignores the session's own rounding setting and always prices without rounding.
PrepaidRefundResult conversion_refund_for(PrepaidRefundPricing const& p, PrepaidRefundSeat const& seat,
                                          std::uint32_t minutes) {
  return refund_with(p, seat, minutes, true);
}

// An empty optional means the session has no prepaid start settlement, which is not an error. The
// arguments are taken by value so that they live in the coroutine across its awaits.
boost::asio::awaitable<Result<std::optional<PrepaidRefundPricing>>> prepaid_refund_pricing(ServerHandle server,
                                                                                          std::string mac,
                                                                                          PrepaidRefundSeat seat) {
  using R = Result<std::optional<PrepaidRefundPricing>>;
  std::shared_ptr<state::AppState> app;
  {
    // The lock covers only the copy of the shared pointer, which keeps the application state alive
    // during the reads that follow.
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{in_error, std::string(APP_STATE_MISSING)};
  // The stored consumption of such a session is incomplete, so a refund based on it would be
  // wrong.
  if (has_unrecorded_consumption(seat.session_id)) co_return R{in_error, std::string(TRANSACTION_WRITE_FAILED)};
  auto settings = co_await pricing_settings_now(server);

  PrepaidRefundPricing p;
  p.settings = settings;
  p.session_id = seat.session_id;
  p.fraction_digits = settings->pricing.fraction_digits;
  std::optional<spq::PricingSettlementRecord> start;
  {
    // The connection is held only in this block, which contains no co_await, so it isn't kept
    // across a suspension.
    auto conn = app->db->get_conn();
    auto read = spq::get_settlement(*conn, seat.session_id, spq::STAGE_START);
    if (!read) co_return R{in_error, read.error()};
    start = std::move(*read);
    auto consumed = spq::prepaid_consumed_seconds(*conn, seat.session_id);
    if (!consumed) co_return R{in_error, consumed.error()};
    auto goods = spq::prepaid_goods_consumption(*conn, seat.session_id);
    if (!goods) co_return R{in_error, goods.error()};
    auto scope = spr::rounding_scope_from_start_settlement(*conn, seat.session_id);
    if (!scope) co_return R{in_error, scope.error()};
    auto free = spq::prepaid_free_seconds(*conn, seat.session_id);
    if (!free) co_return R{in_error, free.error()};
    p.free_seconds = *free;
    p.consumed_seconds = *consumed;
    p.goods_seconds = goods->first;
    p.goods_minor = goods->second;
    p.no_rounding = *scope;
    p.pricing_group = veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, mac);
  }
  if (!start || start->payment_type != "PrePaid") co_return R{std::nullopt};

  std::optional<std::string_view> method;
  // The method stored at the start takes precedence; the seat's method is used only when that one
  // is missing or blank.
  if (start->payment_method && !veradazud_types::text::trim(*start->payment_method).empty())
    method = veradazud_types::text::trim(*start->payment_method);
  else if (seat.payment_method)
    method = *seat.payment_method;
  auto [method_id, card] = spr::reduce_time_refund_method(*settings, method);
  p.refund_method = std::move(method_id);
  p.card_pos = card;
  p.locked_minor = std::max<std::int64_t>(start->charged_amount, 0);
  co_return R{std::optional<PrepaidRefundPricing>(std::move(p))};
}

}  // namespace veradazud_server::models::server
