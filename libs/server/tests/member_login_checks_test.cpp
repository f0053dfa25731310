// Whether a member without balance or time may still log in post-paid: the
// two switches of the live settings and the member's own permission to run a
// debt. Another reader holding the settings at that instant changes nothing.

#include "veradazud_server/models/server/login/member_login_checks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace srv = veradazud_server::models::server;
namespace st = veradazud_types::types::settings;
namespace gen = veradazud_types::types::general;

namespace {

struct SavedSettings {
  st::Settings saved = st::global_settings()->snapshot();
  ~SavedSettings() { st::global_settings()->replace(saved); }
};

void set_switches(bool postpaid, bool empty_login) {
  auto doc = st::global_settings()->snapshot();
  doc.sessions.enable_member_postpaid = postpaid;
  doc.sessions.enable_member_postpaid_empty_login = empty_login;
  st::global_settings()->replace(doc);
}

gen::Member member(std::string id) {
  gen::Member m;
  m.id = std::move(id);
  return m;
}

}  // namespace

TEST(MemberEmptyPostpaidLogin, TheSwitchesAndTheMembersDebtPermissionDecide) {
  SavedSettings keep;
  auto c = veradazud_db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->execute_batch("CREATE TABLE members (id TEXT PRIMARY KEY, allow_debt INTEGER NOT NULL);"
                                  "INSERT INTO members VALUES ('owes', 1), ('pays', 0);"));
  struct Case {
    char const* name;
    bool postpaid, empty_login;
    char const* id;
    bool allowed;
  };
  Case const cases[] = {
      {"both on, debt allowed", true, true, "owes", true},
      {"both on, no debt", true, true, "pays", false},
      {"both on, unknown member", true, true, "nobody", false},
      {"both on, blank id", true, true, "  ", false},
      {"post-paid off", false, true, "owes", false},
      {"empty login off", true, false, "owes", false},
  };
  for (auto const& k : cases) {
    set_switches(k.postpaid, k.empty_login);
    EXPECT_EQ(srv::member_empty_postpaid_login_allowed(**c, member(k.id)), k.allowed) << k.name;
  }

  // The settings held by another reader at that instant: the answer waits
  // for them instead of saying no.
  set_switches(true, true);
  std::promise<void> holding;
  std::thread reader([&] {
    auto guard = st::global_settings()->lock();
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  holding.get_future().wait();
  EXPECT_TRUE(srv::member_empty_postpaid_login_allowed(**c, member("owes")));
  reader.join();
}
