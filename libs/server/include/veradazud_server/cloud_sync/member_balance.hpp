#pragma once
// The member's central wallet at the vendor cloud, asked when a member has
// nothing to spend at this cafe: the balance this cafe may use, in its own
// currency and scale, or none. Nothing is charged or reserved by asking.
//
// Include from .cpp files (Asio, JSON).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json_fwd.hpp>

namespace veradazud_db {
class DbConn;
}

namespace veradazud_server::cloud_sync {

inline constexpr char MEMBER_BALANCE_PATH[] = "/v1/members/cafe/balance";
inline constexpr auto MEMBER_BALANCE_TIMEOUT = std::chrono::seconds(10);

// The usable balance in minor units from the cloud's answer, for a cafe
// keeping `cafe_currency` (trimmed, upper-cased) with `cafe_fraction_digits`;
// none when the wallet is missing, in another currency or scale, or the
// answer is malformed. A currency or scale mismatch is logged.
std::optional<std::int64_t> usable_wallet_balance(nlohmann::json const& answer, std::string_view cafe_currency,
                                                  std::int64_t cafe_fraction_digits);

// Asks the cloud for the wallet behind the member's link token; none at the
// first thing missing or failing (blank token, no cloud access token stored,
// the cloud unreachable or refusing, an unreadable or unusable answer). The
// connection is held only to read the cloud settings, never while the
// request is in flight.
boost::asio::awaitable<std::optional<std::int64_t>> member_cloud_balance(veradazud_db::DbConn& db,
                                                                         std::string link_token);

}  // namespace veradazud_server::cloud_sync
