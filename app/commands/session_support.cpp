// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/session_support.hpp"

#include <algorithm>
#include <charconv>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/server/station_link.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace ledger = veradazud_db::transactions::queries;
namespace text = veradazud_types::text;

bool has_bill_discount(std::optional<gen::TransactionDraft> const& d) {
  return d && (d->discount_amount != 0 || d->adjustment_amount != 0);
}

bool blank(std::optional<std::string> const& s) { return !s || text::trim(*s).empty(); }

std::string station_label(veradazud_db::DbConn& db, std::string const& mac) {
  auto conn = db.get_conn();
  auto row = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
  if (!row || !*row) return mac;
  if (auto n = text::trim((*row)->display_name); !n.empty()) return std::string(n);
  if (auto n = text::trim((*row)->hostname); !n.empty()) return std::string(n);
  return mac;
}

boost::asio::awaitable<std::optional<RunningSession>> running_session(srv::ServerHandle server, std::string mac) {
  std::optional<srv::ClientHandle> handle;
  {
    auto g = co_await server->lock();
    handle = g->get_client(mac);
  }
  if (!handle) co_return std::nullopt;
  auto rec = co_await (*handle)->lock();
  if (!rec->session) co_return std::nullopt;
  co_return RunningSession{rec->session->session_id, rec->session->net_amount, rec->session->payment_type};
}

}  // namespace VeradAzud::commands
