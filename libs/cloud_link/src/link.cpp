// The link task: one session after another, with the
// wait after each loss.

#include "veradazud_server/models/cloud_link/link.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/endpoint.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_link";
constexpr char CAFE_ID_KEY[] = "cafe.id";

// Drops the fraction: a 1.5 s delay is recorded as now + 1, while the sleep still gets the full
// duration.
std::int64_t whole_seconds(LinkClock::duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

struct Credentials {
  std::optional<std::string> token;
  std::string cafe_id;
};

// One lock for both reads; a read error counts as empty.
Credentials read_credentials(veradazud_db::DbConn& db) {
  Credentials out;
  auto conn = db.get_conn();
  out.token = cloud_credential::cloud_access_token(*conn);
  // The first test covers a failed read, the second a missing row. Both leave cafe_id empty, and
  // link_loop still runs a session then, since it insists on the token alone.
  if (auto v = veradazud_db::app_settings::get(*conn, CAFE_ID_KEY); v && *v) out.cafe_id = **v;
  return out;
}

}  // namespace

// Returns early when no URL is set; otherwise it loops until an exception leaves it. Each pass
// either finds a reason to wait or runs one session, then records the next attempt and sleeps.
asio::awaitable<void> link_loop(LinkHandles h, LinkOptions o) {
  auto const url = resolve_cloud_url();
  if (!url) {
    vzlog::info(LOG, "cloud_link: no VERADAZUD_CLOUD_URL configured, Live Link disabled");
    co_return;
  }
  vzlog::debug(LOG, "cloud_link: starting Live Link", {{"url", *url}});
  auto const delay = o.delay ? o.delay : std::function<LinkClock::duration()>(reconnect_delay);
  namespace cloud_q = veradazud_db::cloud::queries;
  for (;;) {
    h.liveness.clear_authenticated();
    // Taken before the switch and credentials are read, so a generation change that lands after
    // those reads still cuts the sleep short.
    auto const generation = h.liveness.generation();
    std::optional<std::string_view> waiting_reason;
    Credentials creds;
    // A null switch counts as on. When it is off, the credentials are not read at all.
    if (h.link_switch && !h.link_switch->load()) {
      waiting_reason = SWITCHED_OFF_REASON;
    } else {
      creds = read_credentials(*h.db);
      if (!creds.token || veradazud_types::text::trim(*creds.token).empty()) waiting_reason = NO_TOKEN_REASON;
    }
    if (waiting_reason) {
      // Drawn once per wait, so the recorded reconnect time and the sleep agree.
      auto const d = delay();
      auto mark = mark_disconnected(h.state, h.db, cloud_q::now_epoch() + whole_seconds(d), std::string(*waiting_reason));
      co_await std::move(mark);
      auto sleep = h.liveness.sleep_unless_generation_changes(d, generation);
      co_await std::move(sleep);
      continue;
    }
    // The token is present here because the branch above ends the pass without one. creds is
    // rebuilt on every pass, so its strings can be moved out.
    auto session = run_session(*url, std::move(*creds.token), std::move(creds.cafe_id), h.server, h.db, h.state,
                               h.liveness, o.session);
    SessionEnd const end = co_await std::move(session);
    h.liveness.clear_authenticated();
    if (!end.permanent) {
      auto const d = delay();
      vzlog::warn(LOG, "cloud_link: transient session failure, reconnecting",
                  {{"reason", end.reason}, {"seconds", whole_seconds(d)}});
      auto mark = mark_disconnected(h.state, h.db, cloud_q::now_epoch() + whole_seconds(d), end.reason);
      co_await std::move(mark);
      // The number dates from the start of the pass, so a change made while the session was
      // running ends this wait too.
      auto sleep = h.liveness.sleep_unless_generation_changes(d, generation);
      co_await std::move(sleep);
    } else {
      auto const d = o.session.timings.hold_off;
      vzlog::error(LOG, "cloud_link: permanent error, holding off before retry (operator action required)",
                   {{"reason", end.reason}, {"minutes", HOLD_OFF_MINUTES}});
      auto mark = mark_disconnected(h.state, h.db, cloud_q::now_epoch() + whole_seconds(d), end.reason);
      co_await std::move(mark);
      auto sleep = h.liveness.sleep_unless_generation_changes(d, generation);
      co_await std::move(sleep);
    }
  }
}

void start_cloud_link(LinkHandles handles, asio::any_io_executor ex, LinkOptions options) {
  // The handler gets a null pointer when the loop returned for lack of a URL. An exception is
  // logged and ends the link, as nothing here starts the task again.
  asio::co_spawn(ex, link_loop(std::move(handles), std::move(options)), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (std::exception const& x) {
      vzlog::error(LOG, "cloud_link: link task ended by an exception", {{"error", x.what()}});
    } catch (...) {
      vzlog::error(LOG, "cloud_link: link task ended by an exception");
    }
  });
}

}  // namespace veradazud_server::models::cloud_link
