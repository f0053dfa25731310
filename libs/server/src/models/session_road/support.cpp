// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/session_road/support.hpp"

#include <algorithm>
#include <charconv>

#include "veradazud_db/clients/pricing_group.hpp"
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::session_road {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace ledger = veradazud_db::transactions::queries;
namespace text = veradazud_types::text;
namespace ll = veradazud_server::models::live_log;

// Either amount counts by being nonzero, not by their sum: a discount of 500 with an adjustment of
// -500 still returns true. A missing draft returns false.
bool has_bill_discount(std::optional<gen::TransactionDraft> const& d) {
  return d && (d->discount_amount != 0 || d->adjustment_amount != 0);
}

// A missing id, an empty one and one of only whitespace are the same to callers; book_start_write
// treats a running session with such an id as gone.
bool blank(std::optional<std::string> const& s) { return !s || text::trim(*s).empty(); }

// Falls back from display name to hostname to the MAC. Names are trimmed first, so one made of
// spaces is passed over.
std::string station_label(veradazud_db::DbConn& db, std::string const& mac) {
  auto conn = db.get_conn();
  auto row = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
  // A failed lookup and an unknown station both end in the MAC, so the caller gets a label without
  // handling a database error.
  if (!row || !*row) return mac;
  if (auto n = text::trim((*row)->display_name); !n.empty()) return std::string(n);
  if (auto n = text::trim((*row)->hostname); !n.empty()) return std::string(n);
  return mac;
}

std::optional<std::string> pricing_group_of(veradazud_db::DbConn& db, std::string const& mac) {
  auto conn = db.get_conn();
  return veradazud_db::clients::queries::get_pricing_group_id_by_mac(*conn, mac);
}

// Returns a copy taken under the station's lock. The session can change or end once that lock is
// released, so callers must read again after other waits. An unknown station and one without a
// session both give nullopt.
boost::asio::awaitable<std::optional<RunningSession>> running_session(srv::ServerHandle server, std::string mac) {
  std::optional<srv::ClientHandle> handle;
  {
    // The inner scope releases the server lock before the station's lock is awaited, so a busy
    // station does not hold up the whole server.
    auto g = co_await server->lock();
    handle = g->get_client(mac);
  }
  if (!handle) co_return std::nullopt;
  auto rec = co_await (*handle)->lock();
  if (!rec->session) co_return std::nullopt;
  co_return RunningSession{rec->session->session_id, rec->session->net_amount, rec->session->payment_type};
}

// The strings are taken by value but state by reference, so the caller must keep state alive until
// this coroutine has finished.
boost::asio::awaitable<void> log_cashier_activity(veradazud_server::state::AppState const& state,
                                                  std::string cashier_id, std::optional<std::string> member_id,
                                                  std::optional<std::string> station, std::string action,
                                                  std::string message) {
  auto line = ll::record_and_push(*state.db, "cashier", std::move(action), std::move(station), std::nullopt,
                                  std::move(message), std::move(member_id), std::move(cashier_id));
  co_await std::move(line);
}

}  // namespace veradazud_server::models::session_road
