#pragma once
// What the session services (start, stop, time, quotes) share: the station's
// label on ledger rows and its running session, the live pricing settings,
// and the cashier's activity line. Included by the session services and the
// window's session commands only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_db {
class DbConn;
}
namespace veradazud_server::state {
struct AppState;
}

namespace veradazud_server::models::session_road {

inline constexpr char BILL_DISCOUNT_UNSUPPORTED[] = "billDiscountUnsupported";
// The card terminal of the fiscal provider cannot be driven by this server.
inline constexpr char CARD_TERMINAL_UNSUPPORTED[] = "cardTerminalUnsupported";
inline constexpr char CLIENT_NOT_FOUND[] = "clientNotFound";

// A draft that carries a bill discount or an adjustment.
bool has_bill_discount(std::optional<veradazud_types::types::general::TransactionDraft> const& d);

// Absent, or nothing but white space.
bool blank(std::optional<std::string> const& s);

// The label of the station on its ledger rows: its directory name, else its
// host name, else the MAC as given.
std::string station_label(veradazud_db::DbConn& db, std::string const& mac);

// The pricing group of the station in the directory; none without one.
std::optional<std::string> pricing_group_of(veradazud_db::DbConn& db, std::string const& mac);

// The live pricing settings and the method-discount rule are the pricing
// engine's.
using veradazud_server::models::session_pricing::live_pricing;
using veradazud_server::models::session_pricing::method_discount_can_apply;

// The running session of a station: its id and its amount as it holds them.
struct RunningSession {
  std::optional<std::string> id;
  std::int64_t net_amount = 0;
  veradazud_types::types::client_server::PaymentType payment_type =
      veradazud_types::types::client_server::PaymentType::PrePaid;
};

boost::asio::awaitable<std::optional<RunningSession>> running_session(
    veradazud_server::models::server::ServerHandle server, std::string mac);

// One action-log line in a cashier's name, category "cashier", written to
// the database and pushed live as the window's cashier activity lines are;
// never fails its caller.
boost::asio::awaitable<void> log_cashier_activity(veradazud_server::state::AppState const& state,
                                                  std::string cashier_id, std::optional<std::string> member_id,
                                                  std::optional<std::string> station, std::string action,
                                                  std::string message);

}  // namespace veradazud_server::models::session_road
