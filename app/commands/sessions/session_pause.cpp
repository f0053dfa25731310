// UI commands that act on a station's session without moving money:
// "pause_session" (the station is told to pause, then its clock and pricing
// stop), "resume_session" and "relogin_session" (a station whose program
// restarted or lost its login is brought back into its running session).

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdio>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/sessions/tables.hpp"
#include "dispatch/row.hpp"
#include "veradazud_server/models/server/login/relogin_login.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/record.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace srv = veradazud_server::models::server;
namespace cl = veradazud_server::models::client;
using namespace dispatch;
using veradazud_types::in_error;

constexpr std::uint64_t PAUSE_RESUME_BIT = 0x8;
constexpr std::uint64_t RELOGIN_BIT = 0x1;

constexpr char PAUSE_CLIENT_NOT_FOUND[] = "pauseSessionClientNotFound";
constexpr char PAUSE_ADMIN_SESSION[] = "pauseSessionAdminSession";
constexpr char PAUSE_COMMAND_REJECTED[] = "pauseSessionCommandRejected:";
constexpr char RELOGIN_NOT_IDLE[] = "reloginSessionNotIdle";

std::string status_name(cl::ClientStatus s) {
  auto n = veradazud_types::record::enum_to_name(s);
  return std::string(n ? *n : std::string_view("None"));
}

// A command's failure as the window shows it: its name, " error: ", the code.
Result<Json> failed(std::string_view command, std::string const& why) {
  return fail(std::string(command) + " error: " + why);
}

// The station accepted the pause: only then does its clock stop and its
// pricing segment close (once, however often the pause is sent).
asio::awaitable<Result<void>> pause_station(srv::ServerHandle server, std::string mac) {
  using R = Result<void>;
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return R{in_error, std::string(PAUSE_CLIENT_NOT_FOUND)};
  {
    auto r = co_await (*rec)->lock();
    if (r->status == cl::ClientStatus::Admin || r->user_type == cs::UserType::Admin ||
        r->user_type == cs::UserType::Cashier) {
      std::fprintf(stderr, "❌ pause_session refused: admin session mac=%s status=%s\n", mac.c_str(),
                   status_name(r->status).c_str());
      co_return R{in_error, std::string(PAUSE_ADMIN_SESSION)};
    }
  }
  auto send = srv::send_command(server, mac, srv::Command{cs::command::Pause{}});
  auto reply = co_await std::move(send);
  if (!reply) co_return R{in_error, reply.error()};
  if (auto const* e = std::get_if<cs::ResponseStatus::Error>(&reply->status.value))
    co_return R{in_error, std::string(PAUSE_COMMAND_REJECTED) + std::to_string(e->v0) + ":" + e->v1};
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return R{in_error, std::string(PAUSE_CLIENT_NOT_FOUND)};
  bool changed = false;
  {
    auto r = co_await (*rec)->lock();
    if (r->status != cl::ClientStatus::Paused) {
      r->set_status(cl::ClientStatus::Paused);
      changed = true;
    }
  }
  if (changed) {
    auto sync = srv::sync_session_pricing(server, mac, veradazud_server::models::session_pricing::PricingSyncReason::Pause);
    (void)co_await std::move(sync);
  }
  auto tile = srv::client_callback(server, mac);
  co_await std::move(tile);
  co_return R{};
}

asio::awaitable<Result<Json>> pause_session(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, PAUSE_RESUME_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto pause = pause_station(state->server, std::move(mac));
  auto paused = co_await std::move(pause);
  if (!paused) co_return failed("pause_session", paused.error());
  co_return ok(Json("pause_session success!"));
}

asio::awaitable<Result<Json>> resume_session(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, PAUSE_RESUME_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto resume = srv::resume_session(state->server, std::move(mac));
  auto resumed = co_await std::move(resume);
  if (!resumed) co_return failed("resume_session", resumed.error());
  co_return ok(Json("resume_session success!"));
}

bool member_session(cl::Client const& r) {
  if (!r.session) return false;
  auto const& s = *r.session;
  return s.payment_type == cs::PaymentType::Member || s.user_type == cs::UserType::Member || s.member.has_value();
}

// Paused: the resume; idle with a running session: the session's login
// again; anything else is refused.
asio::awaitable<Result<void>> relogin_station(srv::ServerHandle server, std::string mac) {
  using R = Result<void>;
  std::optional<srv::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) {
    std::fprintf(stderr, "❌ relogin_session failed: client not found mac=%s\n", mac.c_str());
    co_return R{in_error, std::string(srv::RESUME_CLIENT_NOT_FOUND)};
  }
  cl::ClientStatus status = cl::ClientStatus::None;
  std::string session_id;
  bool member = false;
  std::size_t apps = 0;
  {
    auto r = co_await (*rec)->lock();
    status = r->status;
    if (r->session && r->session->session_id) session_id = *r->session->session_id;
    member = member_session(*r);
    apps = r->running_apps.size();
  }
  if (member) co_return R{in_error, std::string(srv::MEMBER_RELOGIN_NOT_ALLOWED)};
  auto line = [&](char const* prefix) {
    std::fprintf(stderr, "%s%s status=%s session_id=%s apps=%zu\n", prefix, mac.c_str(), status_name(status).c_str(),
                 session_id.c_str(), apps);
  };
  switch (status) {
    case cl::ClientStatus::Offline:
      line("❌ relogin_session failed: offline mac=");
      co_return R{in_error, std::string(srv::RESUME_CLIENT_OFFLINE)};
    case cl::ClientStatus::Paused: {
      line("ℹ️ relogin_session redirected to resume_session mac=");
      auto resume = srv::resume_session(server, mac);
      auto resumed = co_await std::move(resume);
      if (!resumed) co_return R{in_error, resumed.error()};
      co_return R{};
    }
    case cl::ClientStatus::Idle: {
      auto build = srv::build_relogin_login_data(server, mac);
      auto login = co_await std::move(build);
      if (!login) co_return R{in_error, login.error()};
      line("✅ relogin_session start_session mac=");
      auto start = srv::start_session(server, mac, std::move(*login));
      auto started = co_await std::move(start);
      if (!started) co_return R{in_error, started.error()};
      co_return R{};
    }
    default:
      line("❌ relogin_session failed: not idle mac=");
      co_return R{in_error, std::string(RELOGIN_NOT_IDLE)};
  }
}

asio::awaitable<Result<Json>> relogin_session(Ctx&, std::shared_ptr<AppState> state, std::string mac) {
  auto check = require_cashier_write_access(*state, PermissionArea::Auth, RELOGIN_BIT);
  auto access = co_await std::move(check);
  if (!access) co_return fail(access.error());
  auto scale_wait = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale = co_await std::move(scale_wait);
  auto relogin = relogin_station(state->server, std::move(mac));
  auto done = co_await std::move(relogin);
  if (!done) co_return failed("relogin_session", done.error());
  co_return ok(Json("relogin_session success!"));
}

}  // namespace

std::span<CommandRow const> session_pause_commands() {
  static CommandRow const ROWS[] = {
      async_row<pause_session>("pause_session", STATE, arg<std::string>("mac")),
      async_row<resume_session>("resume_session", STATE, arg<std::string>("mac")),
      async_row<relogin_session>("relogin_session", STATE, arg<std::string>("mac")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
