// The reload of running sessions after a restart: the station registry is
// rebuilt from the station directory, every runtime row is read back, its
// used time taken from the priced segments (so the time the server was down
// counts when a segment was still open), prepaid sessions whose time ran out
// meanwhile are archived (so are ticket sessions whose single-use window
// closed, and their tickets freed and expired), the rows of sessions that a
// stop had already settled are removed, and the others restored on Offline
// stations until their clients reconnect. Tickets bound to sessions that no
// runtime row carries any more are freed first.
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"

namespace veradazud_server::models::server {

namespace cs = veradazud_types::types::client_server;
namespace json_codec = veradazud_types::json_codec;
namespace pq = veradazud_db::session_pricing::queries;
namespace tq = veradazud_db::tickets::queries;
using veradazud_types::in_error;

namespace {

template <class T>
std::optional<T> from_text(std::optional<std::string> const& text, std::string* err = nullptr) {
  if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) {
    if (err) *err = "not JSON";
    return std::nullopt;
  }
  auto v = json_codec::from_json<T>(j);
  if (!v) {
    if (err) *err = v.error();
    return std::nullopt;
  }
  return std::move(*v);
}

client::ClientStatus runtime_status(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (s == "offline") return client::ClientStatus::Offline;
  if (s == "online") return client::ClientStatus::Online;
  if (s == "paused") return client::ClientStatus::Paused;
  if (s == "admin") return client::ClientStatus::Admin;
  if (s == "busy") return client::ClientStatus::Busy;
  return client::ClientStatus::Idle;
}

asio::awaitable<std::optional<ClientHandle>> registered(ServerHandle server, std::string const& mac) {
  auto g = co_await server->lock();
  if (auto rec = g->get_client(mac)) co_return rec;
  auto rec = std::make_shared<sync::AsyncMutex<client::Client>>();
  if (!g->add_client(mac, rec)) co_return std::nullopt;
  co_return g->get_client(mac);
}

}  // namespace

asio::awaitable<Result<void>> load_sessions(ServerHandle server) {
  using R = Result<void>;
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{};
  mark_session_load_started();

  // The station directory.
  std::vector<veradazud_types::types::general::ClientDirectoryEntry> directory;
  {
    auto conn = app->db->get_conn();
    auto r = veradazud_db::clients::queries::get_clients(*conn);
    if (!r) co_return R{in_error, r.error()};
    directory = std::move(*r);
  }
  for (auto const& e : directory) {
    auto rec = co_await registered(server, e.mac);
    if (!rec) continue;
    {
      auto r = co_await (*rec)->lock();
      r->server = server;
      r->mac_address = e.mac;
      r->set_display_name(e.display_name);
      r->hostname = e.hostname;
      r->ip = e.ip;
      if (!e.version.empty()) r->version = e.version;
      if (!r->connection) r->set_status(client::ClientStatus::Offline);
    }
    auto cb = client_callback(server, e.mac);
    co_await std::move(cb);
  }

  // The runtime rows.
  std::vector<pq::RuntimeSessionSnapshot> rows;
  {
    auto conn = app->db->get_conn();
    auto r = pq::list_runtime_sessions(*conn);
    if (!r) co_return R{in_error, r.error()};
    rows = std::move(*r);
  }
  // A ticket whose station session has no runtime row any more is bound to
  // nothing: the binding goes (its claim stays), then tickets whose validity
  // ran out while the server was down expire.
  {
    auto conn = app->db->get_conn();
    if (auto released = tq::release_sessions_without_runtime(*conn); !released) {
      std::fprintf(stderr, "[load_sessions] stale ticket session release failed err=%s\n", released.error().c_str());
    }
    (void)tq::expire_elapsed(*conn);
  }
  for (auto const& row : rows) {
    std::string err;
    auto session = from_text<cs::SessionInfo>(row.session_info_json, &err);
    if (!session) {
      std::fprintf(stderr, "❌ load_sessions skip invalid runtime session mac=%s err=%s\n", row.mac_address.c_str(),
                   err.c_str());
      continue;
    }
    auto apps = from_text<std::vector<cs::RunningAppState>>(row.running_apps_json, &err);
    if (!apps && row.running_apps_json.find_first_not_of(" \t\r\n") != std::string::npos && !err.empty()) {
      std::fprintf(stderr, "❌ load_sessions invalid running_apps_json mac=%s err=%s\n", row.mac_address.c_str(),
                   err.c_str());
    }
    err.clear();
    auto equipment = from_text<std::vector<veradazud_types::types::general::ConsoleEquipmentState>>(row.equipment_json,
                                                                                                   &err);
    if (!equipment && !err.empty()) {
      std::fprintf(stderr, "❌ load_sessions invalid equipment_json mac=%s err=%s\n", row.mac_address.c_str(),
                   err.c_str());
    }
    auto const row_status = runtime_status(row.status);
    auto const now = static_cast<std::int64_t>(current_epoch_seconds());
    session->active_from.reset();
    auto const id = client::trimmed_id(session->session_id);
    if (!id) {
      auto conn = app->db->get_conn();
      (void)pq::delete_runtime_session(*conn, row.mac_address);
      continue;
    }
    session->session_id = *id;
    // A stop commits its settlement and the archived row first and removes
    // the runtime row after: a row whose session is already archived closed
    // is what a stop interrupted between the two left behind. The session was
    // settled; restoring it would open a paid-off seat again.
    {
      auto conn = app->db->get_conn();
      auto closed = veradazud_db::sessions::queries::pc_session_closed(*conn, *id);
      if (!closed) {
        std::fprintf(stderr, "[load_sessions] archived session lookup failed session_id=%s err=%s\n", id->c_str(),
                     closed.error().c_str());
      } else if (*closed) {
        (void)pq::delete_runtime_session(*conn, row.mac_address);
        std::fprintf(stderr, "ℹ️ load_sessions removed the runtime row of a settled session mac=%s session_id=%s\n",
                     row.mac_address.c_str(), id->c_str());
        continue;
      }
    }
    // The used time from the priced segments: an open segment counts up to
    // now, so the time the server was down is billed.
    bool open_segment = false;
    std::uint32_t used = session->used_seconds;
    {
      auto conn = app->db->get_conn();
      auto sum = pq::sum_session_used_seconds(*conn, *id, now);
      if (sum && *sum > 0) {
        auto open = pq::get_open_segment(*conn, *id);
        open_segment = open && *open;
        used = static_cast<std::uint32_t>(std::min<std::int64_t>(*sum, UINT32_MAX));
      }
    }
    if (session->total_seconds != 0) used = std::min(used, session->total_seconds);
    session->used_seconds = used;
    session->remaining_seconds = session->total_seconds == 0 ? 0 : session->total_seconds - used;
    bool const expired = session->total_seconds != 0 && used >= session->total_seconds;
    std::int64_t const amount = std::max(row.computed_amount, session->net_amount);
    bool const ticket_session = session->user_type == cs::UserType::Ticket;
    bool window_elapsed = false;
    if (ticket_session) {
      auto conn = app->db->get_conn();
      auto elapsed = tq::active_session_single_use_window_elapsed(*conn, *id);
      window_elapsed = elapsed && *elapsed;  // an unreadable window counts as open
    }

    if (window_elapsed || (expired && session->payment_type != cs::PaymentType::PostPaid)) {
      std::optional<std::string> ticket_id;
      if (ticket_session) {
        auto conn = app->db->get_conn();
        auto found = tq::ticket_id_by_active_session(*conn, *id);
        if (found) {
          ticket_id = std::move(*found);
        } else {
          std::fprintf(stderr, "[load_sessions] expired ticket lookup failed session_id=%s err=%s\n", id->c_str(),
                       found.error().c_str());
        }
      }
      veradazud_db::sessions::queries::ArchivedSessionInput a;
      a.runtime_session_id = *id;
      a.mac = session->mac_address;
      a.ip = session->ip;
      a.hostname = session->hostname;
      if (session->member) a.member_id = session->member->id;
      a.ticket_id = ticket_id;
      a.is_prepaid = session->payment_type == cs::PaymentType::PrePaid;
      a.start_time = session->start_time ? static_cast<std::int64_t>(*session->start_time) : now - used;
      a.end_time = now;
      a.duration_minutes = (static_cast<std::int64_t>(used) + 59) / 60;
      a.amount = amount;
      // A ticket's session was paid by the ticket, not by the hour.
      if (!ticket_id && used != 0 && amount > 0 && a.duration_minutes > 0) {
        a.hourly_price = static_cast<std::int64_t>(
            std::llround(static_cast<double>(amount) * 60.0 / static_cast<double>(a.duration_minutes)));
      }
      auto conn = app->db->get_conn();
      if (auto done = veradazud_db::sessions::queries::archive_pc_session(*conn, a); !done) {
        std::fprintf(stderr, "[load_sessions] expired session archive failed session_id=%s err=%s\n", id->c_str(),
                     done.error().c_str());
      }
      if (ticket_id) {
        if (auto released = tq::release_session(*conn, *ticket_id, *id); !released) {
          std::fprintf(stderr, "[load_sessions] expired ticket release failed session_id=%s err=%s\n", id->c_str(),
                       released.error().c_str());
        }
        if (window_elapsed) (void)tq::mark_expired(*conn, *ticket_id);
      }
      (void)pq::delete_runtime_session(*conn, row.mac_address);
      std::fprintf(stderr,
                   "ℹ️ load_sessions archived expired time-limited runtime session mac=%s session_id=%s "
                   "used_seconds=%u total_seconds=%u\n",
                   row.mac_address.c_str(), id->c_str(), used, session->total_seconds);
      continue;
    }

    // Restored on an Offline station until its client reconnects.
    // The ticket that pays for a restored ticket session, so that the usage
    // tick keeps checking its budget and the stop settles against it.
    std::optional<std::string> ticket_id;
    if (ticket_session) {
      auto conn = app->db->get_conn();
      if (auto found = tq::ticket_id_by_active_session(*conn, *id)) ticket_id = std::move(*found);
    }
    auto os = from_text<cs::OsInfo>(row.os_json);
    auto ram = from_text<cs::RamInfo>(row.ram_json);
    session->status = client::ClientStatus::Offline;
    if (open_segment) session->last_ping = static_cast<std::uint64_t>(now);
    else if (row.updated_at > 0) session->last_ping = static_cast<std::uint64_t>(row.updated_at);
    else session->last_ping.reset();
    auto rec = co_await registered(server, session->mac_address);
    if (!rec) continue;
    {
      auto r = co_await (*rec)->lock();
      r->server = server;
      r->mac_address = session->mac_address;
      r->hostname = session->hostname;
      r->ip = session->ip;
      r->unverified_session = false;
      r->server_issued_session_id.reset();
      r->running_apps = apps.value_or(std::vector<cs::RunningAppState>{});
      r->current_app.reset();
      r->os = os.value_or(cs::OsInfo{});
      r->ram = ram;
      r->equipment = equipment.value_or(std::vector<veradazud_types::types::general::ConsoleEquipmentState>{});
      r->payment_type = session->payment_type;
      r->payment_method = session->payment_method;
      r->user_type = session->user_type;
      if (ticket_id) r->ticket_id = ticket_id;
      r->member = session->member;
      r->member_remaining_seconds = session->payment_type == cs::PaymentType::Member ? session->remaining_seconds : 0;
      r->total_seconds = session->total_seconds;
      r->time_limited = session->total_seconds != 0;
      r->computed_amount = amount;
      r->rx_total_bytes = client::parse_counter(session->rx);
      r->tx_total_bytes = client::parse_counter(session->tx);
      r->last_rx_counter = client::parse_counter(session->last_rx);
      r->last_tx_counter = client::parse_counter(session->last_tx);
      r->last_traffic_sample_at = 0;
      r->dl_speed = 0;
      r->ul_speed = 0;
      r->session = std::move(*session);
      r->waiting_for_login = row_status == client::ClientStatus::Busy;
      if (r->waiting_for_login && r->session) {
        r->session->status = client::ClientStatus::Busy;
        r->session->start_time.reset();
        r->session->active_from.reset();
        r->session->used_seconds = 0;
        r->session->remaining_seconds = r->session->total_seconds;
      }
      r->status = client::ClientStatus::Offline;
    }
    auto cb = client_callback(server, row.mac_address);
    co_await std::move(cb);
  }
  mark_sessions_loaded_at(current_epoch_seconds());
  co_return R{};
}

}  // namespace veradazud_server::models::server
