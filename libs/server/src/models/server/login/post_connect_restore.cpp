// What a station that comes back gets of the session it left: a prepaid or
// post-paid walk-in session with time left resumes through a relogin; one
// whose time ran out meanwhile is archived and dropped.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/login/post_connect_restore.hpp"

#include <cstdio>
#include <ctime>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_db/tickets/queries.hpp"
#include "veradazud_server/models/server/login/relogin_login.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace tk = veradazud_db::tickets::queries;

namespace {

std::int64_t now_secs() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::int64_t>(t) : 0;
}

std::optional<std::string> trimmed(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto const t = veradazud_types::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool member_session(cs::SessionInfo const& s) {
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

}  // namespace

std::uint32_t snapshot_used_seconds(cs::SessionInfo const& s, std::int64_t now) {
  std::uint64_t used = s.used_seconds;
  if (s.status == cs::ClientStatus::Online && s.active_from) {
    auto const from = static_cast<std::int64_t>(*s.active_from);
    if (now > from) used += static_cast<std::uint64_t>(now - from);
  }
  return used > 4294967295ULL ? 4294967295U : static_cast<std::uint32_t>(used);
}

std::optional<RestoreDecision> restore_decision(client::Client const& r, bool auto_relogin, std::int64_t now) {
  if (!r.session) return std::nullopt;
  auto const& s = *r.session;
  bool const has_id = trimmed(s.session_id).has_value();
  bool const member = member_session(s);
  auto const used = snapshot_used_seconds(s, now);
  bool const expired = s.total_seconds != 0 && used >= s.total_seconds;
  bool const possible = auto_relogin && !member && (used < s.total_seconds || (s.total_seconds == 0 && used != 0));
  if (has_id && !member && s.payment_type != cs::PaymentType::PostPaid && expired) return RestoreDecision::Discard;
  // A login armed while the station was off is delivered by the start
  // itself once the station is back.
  if (r.waiting_for_login) return std::nullopt;
  if (has_id && possible) return RestoreDecision::AutoRelogin;
  return std::nullopt;
}

asio::awaitable<void> discard_expired_relogin_snapshot(ServerHandle server, std::string mac, std::string reason) {
  std::optional<ClientHandle> rec;
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
    app = g->app_state;
  }
  std::optional<cs::SessionInfo> snap;
  std::optional<std::string> ticket_id;
  if (rec) {
    auto r = co_await (*rec)->lock();
    // The decision to discard was taken under an earlier hold of this lock:
    // another path may have discarded the snapshot since, or a new session
    // may have started. Either way there is nothing of ours left to drop,
    // and resetting the record would wipe what that path left.
    if (restore_decision(*r, false, now_secs()) != std::optional(RestoreDecision::Discard)) {
      std::fprintf(stderr, "ℹ️ expired relogin snapshot already gone mac=%s reason=%s\n", mac.c_str(), reason.c_str());
      co_return;
    }
    snap = r->session;
    ticket_id = trimmed(r->ticket_id);
    bool const connected = r->connection != nullptr;
    r->reset_session_state();
    r->delete_session_file();
    if (snap) {
      if (auto id = trimmed(snap->session_id)) r->closed_session_id = *id;
    }
    r->waiting_for_login = false;
    r->set_status(connected ? client::ClientStatus::Idle : client::ClientStatus::Offline);
  }
  if (app && app->db) {
    auto conn = app->db->get_conn();
    auto const sid = snap ? trimmed(snap->session_id) : std::nullopt;
    if (snap && snap->user_type == cs::UserType::Ticket && sid) {
      auto elapsed = tk::active_session_single_use_window_elapsed(*conn, *sid);
      bool const window_gone = elapsed && *elapsed;
      if (!ticket_id) {
        auto found = tk::ticket_id_by_active_session(*conn, *sid);
        if (found && *found) ticket_id = **found;
      }
      if (ticket_id) {
        auto const now = now_secs();
        auto used = snapshot_used_seconds(*snap, now);
        if (snap->total_seconds != 0) used = std::min(used, snap->total_seconds);
        veradazud_db::sessions::queries::ArchivedSessionInput a;
        a.runtime_session_id = *sid;
        a.mac = mac;
        a.ip = snap->ip;
        a.hostname = snap->hostname;
        if (snap->member) a.member_id = snap->member->id;
        a.ticket_id = ticket_id;
        a.end_time = now;
        a.start_time = snap->start_time ? static_cast<std::int64_t>(*snap->start_time) : now - used;
        a.duration_minutes = (static_cast<std::int64_t>(used) + 59) / 60;
        a.amount = snap->net_amount;
        a.is_prepaid = snap->payment_type == cs::PaymentType::PrePaid;
        if (auto done = veradazud_db::sessions::queries::archive_pc_session(*conn, a); !done) {
          std::fprintf(stderr, "[discard_expired_relogin_snapshot] ticket archive failed session_id=%s err=%s\n",
                       sid->c_str(), done.error().c_str());
        }
        if (auto freed = tk::release_session(*conn, *ticket_id, *sid); !freed) {
          std::fprintf(stderr, "[discard_expired_relogin_snapshot] ticket release failed session_id=%s err=%s\n",
                       sid->c_str(), freed.error().c_str());
        }
        if (window_gone) (void)tk::mark_expired(*conn, *ticket_id);
      }
    }
    (void)veradazud_db::session_pricing::queries::delete_runtime_session(*conn, mac);
  }
  std::fprintf(stderr, "ℹ️ discarded expired relogin snapshot mac=%s reason=%s\n", mac.c_str(), reason.c_str());
  auto cb = client_callback(server, mac);
  co_await std::move(cb);
}

asio::awaitable<void> restore_after_connect(ServerHandle server, std::string mac, RestoreDecision decision,
                                            bool needs_logout) {
  auto shared = money::money_scale_transition_lock().read();
  auto scale = co_await std::move(shared);
  if (decision == RestoreDecision::Discard) {
    auto run = discard_expired_relogin_snapshot(server, mac, "post_connect");
    co_await std::move(run);
    co_return;
  }
  if (needs_logout) {
    cs::LogoutData leave;
    leave.just_logout = true;
    auto send = send_command(server, mac, Command{client_server::command::Logout{leave}});
    auto sent = co_await std::move(send);
    if (!sent) {
      std::fprintf(stderr, "❌ post-connect logout failed mac=%s err=%s\n", mac.c_str(), sent.error().c_str());
      co_return;
    }
  }
  auto build = build_relogin_login_data(server, mac);
  auto login = co_await std::move(build);
  // The error is taken by value: the coroutine runs after the caller's
  // temporaries are gone.
  auto settle_record = [&](std::string err) -> asio::awaitable<void> {
    std::optional<ClientHandle> rec;
    {
      auto g = co_await server->lock();
      rec = g->get_client(mac);
    }
    if (!rec) co_return;
    auto r = co_await (*rec)->lock();
    if (err == "ticketExpired" || err == RESUME_SESSION_EXPIRED || err == RESUME_SNAPSHOT_INVALID) {
      r->waiting_for_login = false;
      if (r->status == client::ClientStatus::Busy) r->set_status(client::ClientStatus::Idle);
    } else if (r->status == client::ClientStatus::Busy) {
      r->set_status(client::ClientStatus::Idle);
    }
  };
  if (!login) {
    std::fprintf(stderr, "❌ post-connect login data build failed mac=%s err=%s\n", mac.c_str(),
                 login.error().c_str());
    auto settle = settle_record(login.error());
    co_await std::move(settle);
    co_return;
  }
  auto start = start_session(server, mac, std::move(*login));
  auto started = co_await std::move(start);
  if (started && response_ok(*started)) {
    std::printf("✅ post-connect auto_relogin applied mac=%s\n", mac.c_str());
    co_return;
  }
  if (started) {
    std::fprintf(stderr, "❌ post-connect login failed mac=%s status=%u\n", mac.c_str(), response_code(*started));
  } else {
    std::fprintf(stderr, "❌ post-connect login error mac=%s err=%s\n", mac.c_str(), started.error().c_str());
  }
  auto settle = settle_record(std::string());
  co_await std::move(settle);
  (void)scale;
}

asio::awaitable<void> decide_restore_after_connect(ServerHandle server, std::string mac,
                                                   std::optional<std::string> claimed_session_id,
                                                   std::optional<StateAtBind> at_bind) {
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return;
  bool needs_logout = false;
  {
    auto r = co_await (*rec)->lock();
    std::optional<std::string_view> held, claimed;
    if (r->session && r->session->session_id) held = *r->session->session_id;
    if (claimed_session_id) claimed = *claimed_session_id;
    needs_logout = client::waiting_login_needs_server_session(r->waiting_for_login, held, claimed);
  }
  if (claimed_session_id && !needs_logout) co_return;
  bool const auto_relogin = veradazud_types::types::settings::global_settings()->snapshot().client_settings.enable_auto_relogin;
  std::optional<RestoreDecision> decision;
  {
    auto r = co_await (*rec)->lock();
    if (at_bind) {
      std::optional<std::string> now_held;
      if (r->session) now_held = trimmed(r->session->session_id);
      if (now_held != at_bind->session_id) co_return;
    }
    decision = restore_decision(*r, auto_relogin, now_secs());
    // A login armed at the bind is delivered by the start itself; by the
    // time this runs it may already be running, and is no snapshot to resume.
    if (at_bind && at_bind->login_armed && decision == RestoreDecision::AutoRelogin) co_return;
    if (decision == RestoreDecision::Discard) r->waiting_for_login = false;
    if (decision == RestoreDecision::AutoRelogin) r->set_status(client::ClientStatus::Busy);
  }
  if (!decision) co_return;
  auto run = restore_after_connect(server, mac, *decision, needs_logout);
  co_await std::move(run);
}

}  // namespace veradazud_server::models::server
