#pragma once
// What the session commands (start, stop, quotes) share: the station's label
// on ledger rows and its running session. Included by the session command
// files only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/general/transaction.hpp"
#include "veradazud_types/types/settings.hpp"

namespace veradazud_db {
class DbConn;
}

namespace VeradAzud::commands {

inline constexpr char BILL_DISCOUNT_UNSUPPORTED[] = "billDiscountUnsupported";

// A draft that carries a bill discount or an adjustment.
bool has_bill_discount(std::optional<veradazud_types::types::general::TransactionDraft> const& d);

// Absent, or nothing but white space.
bool blank(std::optional<std::string> const& s);

// The label of the station on its ledger rows: its directory name, else its
// host name, else the MAC as given.
std::string station_label(veradazud_db::DbConn& db, std::string const& mac);

// The running session of a station: its id and its amount as it holds them.
struct RunningSession {
  std::optional<std::string> id;
  std::int64_t net_amount = 0;
  veradazud_types::types::client_server::PaymentType payment_type =
      veradazud_types::types::client_server::PaymentType::PrePaid;
};

boost::asio::awaitable<std::optional<RunningSession>> running_session(
    veradazud_server::models::server::ServerHandle server, std::string mac);

}  // namespace VeradAzud::commands
