// The cached reservation list on the station server's tick: emptied while
// reservations are off, left as it is when the cloud cannot be asked, and
// tried at most once a minute.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_server/models/reservation_cloud.hpp"
#include "veradazud_server/models/server/sessions/reservation_refresh.hpp"
#include "veradazud_server/models/server/sessions/session_time.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace srv = veradazud_server::models::server;
namespace rc = veradazud_server::models::reservation_cloud;
namespace st = veradazud_types::types::settings;

struct Reservations {
  st::Settings saved = st::global_settings()->snapshot();
  boost::asio::io_context io;
  srv::ServerHandle server = srv::Server::new_shared();

  explicit Reservations(bool enabled) {
    auto doc = saved;
    doc.system.reservations_enabled = enabled;
    st::global_settings()->replace(doc);
    server->lock_blocking()->app_state = std::make_shared<veradazud_server::state::AppState>();
    srv::reset_reservation_refresh();
    veradazud_server::models::reservation_guard::ReservationLite held;
    rc::store_snapshot({held}, rc::now_epoch());
  }
  ~Reservations() {
    st::global_settings()->replace(saved);
    rc::clear_snapshot();
    srv::reset_reservation_refresh();
    server->lock_blocking()->app_state.reset();
  }
  void refresh() {
    auto f = boost::asio::co_spawn(io, srv::refresh_reservation_snapshot(server), boost::asio::use_future);
    io.run();
    io.restart();
    f.get();
  }
};

}  // namespace

TEST(ReservationRefresh, SwitchedOffEmptiesTheListAndAsksNothing) {
  Reservations r(false);
  r.refresh();
  EXPECT_TRUE(rc::snapshot(1'000'000).empty());
  EXPECT_EQ(srv::last_reservation_refresh_at(), 0);
}

TEST(ReservationRefresh, WithoutACloudLinkTheListStays) {
  Reservations r(true);
  r.refresh();
  EXPECT_EQ(rc::snapshot(1'000'000).size(), 1u);
  // The try counts: the next one waits a minute.
  EXPECT_GE(srv::last_reservation_refresh_at(), static_cast<std::int64_t>(srv::current_epoch_seconds()) - 5);
}
