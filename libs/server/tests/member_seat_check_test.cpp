// The member's one seat: whether another station runs a session for the
// member, including stations whose record is busy while the check runs.

#include "veradazud_server/models/server/login/member_login_checks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/sync/async_mutex.hpp"

namespace {

namespace asio = boost::asio;
namespace srv = veradazud_server::models::server;
namespace client = veradazud_server::models::client;
using namespace std::chrono_literals;

srv::ClientHandle station(std::optional<std::string> member) {
  client::Client c;
  if (member) {
    c.session.emplace();
    c.session->session_id = "session-of-" + *member;
    c.member.emplace();
    c.member->id = *member;
  }
  return std::make_shared<veradazud_server::sync::AsyncMutex<client::Client>>(std::move(c));
}

struct SeatCase {
  char const* name;
  std::optional<std::string> on_a, on_b, on_c;  // the member whose session each station runs
  bool hold_b;                                  // station b's record is held while the check starts
  bool waits;                                   // the answer waits for b's record
  bool taken;
};

TEST(MemberSeat, AnotherStationsSessionTakesTheSeatEvenWhileItsRecordIsBusy) {
  SeatCase const cases[] = {
      {"elsewhere on a free record", std::nullopt, "m1", std::nullopt, false, false, true},
      {"elsewhere on a busy record", std::nullopt, "m1", std::nullopt, true, true, true},
      {"only on the asking station", "m1", std::nullopt, std::nullopt, false, false, false},
      {"elsewhere on a free record, another busy", std::nullopt, "m2", " m1 ", true, false, true},
      {"nobody, one record busy", std::nullopt, std::nullopt, "m2", true, true, false},
  };
  asio::thread_pool pool(2);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = station(c.on_a), b = station(c.on_b), cc = station(c.on_c);
    std::vector<std::pair<std::string, srv::ClientHandle>> list{{"a", a}, {"b", b}, {"c", cc}};
    std::future<bool> answer;
    {
      std::optional<srv::ClientHandle::element_type::Guard> held;
      if (c.hold_b) held.emplace(b->lock_blocking());
      answer = asio::co_spawn(pool, srv::member_seat_taken_among(list, "a", " m1"), asio::use_future);
      // A busy record is waited for, never skipped, unless a free one
      // already settles the answer.
      if (c.waits) EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    }
    EXPECT_EQ(answer.get(), c.taken);
  }
  pool.join();
}

}  // namespace
