// What a station receives once per station record, half a second after its
// first answered status report: its client menu (narrowed by its occupant's
// age gate), its security configuration, access-log configuration, client
// restrictions and web-filter policy. Each push runs whatever became of the
// ones before it; none is retried.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/link/first_contact.hpp"

#include <atomic>
#include <cstdio>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;

asio::awaitable<void> first_contact_pushes(ServerHandle h, std::string mac, std::chrono::milliseconds delay) {
  {
    asio::steady_timer t(co_await asio::this_coro::executor, delay);
    co_await t.async_wait(asio::use_awaitable);
  }
  {
    auto menu = age_gate::push_client_menu_to_single(h, mac);
    auto r = co_await std::move(menu);
    if (!r) std::fprintf(stderr, "❌ initial menu push failed for %s: %s\n", mac.c_str(), r.error().c_str());
  }
  {
    auto sec = push_security_config_to_single_client(h, mac);
    auto r = co_await std::move(sec);
    if (!r) std::fprintf(stderr, "❌ initial security config push failed for %s: %s\n", mac.c_str(), r.error().c_str());
  }
  {
    auto al = push_access_log_config_to_single_client(h, mac);
    co_await std::move(al);
  }
  {
    auto res = push_client_restrictions_to_single_client(h, mac);
    auto r = co_await std::move(res);
    if (!r)
      std::fprintf(stderr, "❌ initial client restrictions push failed for %s: %s\n", mac.c_str(), r.error().c_str());
  }
  {
    auto wf = push_web_filter_to_single_client(h, mac);
    auto r = co_await std::move(wf);
    if (!r) std::fprintf(stderr, "❌ initial web filter push failed for %s: %s\n", mac.c_str(), r.error().c_str());
  }
}

namespace {
std::atomic<std::int64_t> first_contact_delay_ms{FIRST_CONTACT_DELAY.count()};
}

void set_first_contact_delay(std::chrono::milliseconds delay) { first_contact_delay_ms.store(delay.count()); }

void spawn_first_contact_pushes(asio::any_io_executor ex, ServerHandle h, std::string mac) {
  std::chrono::milliseconds const delay{first_contact_delay_ms.load()};
  asio::co_spawn(ex, first_contact_pushes(std::move(h), std::move(mac), delay), asio::detached);
}

}  // namespace veradazud_server::models::server
