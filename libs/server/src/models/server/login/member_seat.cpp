// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/member_seat.hpp"

#include <ctime>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/server/login/member_store_reads.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace {

namespace text = veradazud_types::text;

// The trimmed id of a member record, none when it has none or a blank one.
std::optional<std::string_view> occupant_id(std::optional<veradazud_types::types::general::Member> const& m) {
  if (!m || !m->id) return std::nullopt;
  auto const id = text::trim(*m->id);
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> find_member_console(ServerHandle server, std::string member_id,
                                                                       std::optional<std::string> except) {
  auto const wanted = std::string(text::trim(member_id));
  if (wanted.empty() || !server) co_return std::nullopt;
  std::shared_ptr<sync::AsyncMutex<console_container::ConsoleContainer>> consoles;
  {
    auto g = co_await server->lock();
    if (g->app_state) consoles = g->app_state->console_container;
  }
  if (!consoles) co_return std::nullopt;
  auto g = co_await consoles->lock();
  for (auto const& [name, d] : g->consoles) {
    if (except && name == *except) continue;
    using veradazud_types::types::general::ConsoleStatus;
    if (d.status != ConsoleStatus::Online && d.status != ConsoleStatus::Paused && d.status != ConsoleStatus::Unpaid) {
      continue;
    }
    if (d.member_id && text::trim(*d.member_id) == wanted) co_return name;
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> find_member_seat(ServerHandle server, std::string member_id,
                                                                    std::optional<std::string> except) {
  auto const wanted = text::trim(member_id);
  if (wanted.empty() || !server) co_return std::nullopt;
  std::vector<std::pair<std::string, ClientHandle>> stations;
  {
    auto g = co_await server->lock();
    stations = g->client_list();
  }
  for (auto const& [mac, handle] : stations) {
    if (except && mac == *except) continue;
    auto r = co_await handle->lock();
    if (!r->session || !r->session->session_id || text::trim(*r->session->session_id).empty()) continue;
    auto occupant = occupant_id(r->member);
    if (!occupant) occupant = occupant_id(r->session->member);
    if (occupant && *occupant == wanted) co_return mac;
  }
  auto console = find_member_console(server, std::string(wanted), std::move(except));
  co_return co_await std::move(console);
}

boost::asio::awaitable<MemberBilling> resolve_member_billing(ServerHandle server, veradazud_db::DbConn& db,
                                                             std::string mac, std::string member_id) {
  auto settings = co_await pricing_settings_now(server);
  auto conn = db.get_conn();
  co_return resolve_member_billing_at(&*conn, *settings, mac, std::optional<std::string>(std::move(member_id)),
                                      member_store_billing_reads(), static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace veradazud_server::models::server
