// Database steps of a session start: amounts, stale orders, member link.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/sessions/queries.hpp"
#include "veradazud_server/models/server/sessions/start_steps.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;
namespace sq = veradazud_db::settlement::queries;
namespace cs = veradazud_types::types::client_server;

namespace {

// Each amount may run from 0 to 10'000'000'000 inclusive. A refused row breaks exactly one of the
// three fields, so the net amount, the computed amount and the override are each shown to be
// checked on their own. A missing override passes, and so does an override of 0, while -1 is
// refused.
TEST(StartSteps, AmountBounds) {
  struct Case {
    std::int64_t net, computed;
    std::optional<std::int64_t> override_amount;
    bool ok;
  };
  for (auto const& k : {Case{10'000'000'000, 0, {}, true}, Case{10'000'000'001, 0, {}, false},
                        Case{-1, 0, {}, false}, Case{0, 10'000'000'001, {}, false}, Case{0, 0, -1, false},
                        Case{0, 0, 0, true}}) {
    cs::LoginData l;
    l.net_amount = k.net;
    l.computed_amount = k.computed;
    l.charged_amount_override = k.override_amount;
    auto const r = srv::check_start_amounts(l);
    EXPECT_EQ(r.has_value(), k.ok) << k.net << " " << k.computed;
    if (!r) {
      EXPECT_EQ(r.error(), "invalidAmount");
    }
  }
}

// The fake stores append a line to `names` for each call, so a test can check both what was asked
// for and that nothing else was. The lambdas hold `names` by reference, so the vector must outlive
// the returned stores.
sq::SettlementStores tab_store(std::vector<std::string>& names) {
  sq::SettlementStores s;
  s.create_tab = [&names](veradazud_db::Connection& c, sq::NewGuestTab const& t) -> veradazud_types::Result<std::int64_t> {
    names.push_back(t.name + "|" + t.cashier_id.value_or("-"));
    // A real row is inserted so that the id handed back belongs to an existing tab.
    auto r = c.exec("INSERT INTO guest_tabs (name) VALUES (?1)", t.name);
    if (!r) return {veradazud_types::in_error, r.error().message};
    return c.last_insert_rowid();
  };
  s.link_member_session = [&names](veradazud_db::Connection&, sq::MemberLinkOpen const& l) -> veradazud_types::Result<void> {
    names.push_back("link " + l.member_id + " " + l.session_id + " " + l.device_scope);
    return {};
  };
  return s;
}

TEST(StartSteps, StaleOrdersParkedOnlyWithoutRuntimeRow) {
  auto db = schema_db();
  std::vector<std::string> names;
  constexpr char MAC[] = "aa:01";
  // No finished session: nothing to park.
  EXPECT_FALSE(srv::park_stale_orders_before_start(*db, MAC, std::string("PC-1"), {}, tab_store(names)));

  veradazud_db::sessions::queries::ArchivedSessionInput a;
  a.runtime_session_id = "old";
  a.mac = MAC;
  a.start_time = 100;
  a.end_time = 500;
  ASSERT_TRUE(veradazud_db::sessions::queries::archive_pc_session(*db, a));
  // The archived session ends at 500, so the order at 400 belongs to it and the one at 900 does
  // not. Only the first may be parked.
  must(*db, "INSERT INTO orders (mac, created_at) VALUES ('aa:01', 400), ('aa:01', 900)");
  auto tab = srv::park_stale_orders_before_start(*db, MAC, std::string("  "), std::nullopt, tab_store(names));
  ASSERT_TRUE(tab);
  EXPECT_EQ(names, std::vector<std::string>{"aa:01|-"});  // blank host name: the MAC
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM orders WHERE tab_id IS NOT NULL"), 1);

  // 450 falls before the end of the archived session just as 400 did, so the runtime row added
  // next is what keeps this order from being parked.
  must(*db, "INSERT INTO orders (mac, created_at) VALUES ('aa:01', 450)");
  must(*db, "INSERT INTO client_runtime_sessions (mac_address, status, session_info_json) VALUES ('aa:01', 'Online', '{}')");
  EXPECT_FALSE(srv::park_stale_orders_before_start(*db, MAC, std::string("PC-1"), {}, tab_store(names)));
  // The orders at 900 and 450 are left without a tab.
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM orders WHERE tab_id IS NULL"), 2);
}

// The caller names no device scope, so the "client" in the recorded line comes from the function
// under test. With stores that have no link function set, the result is false.
TEST(StartSteps, MemberLink) {
  auto db = schema_db();
  std::vector<std::string> names;
  EXPECT_TRUE(srv::commit_start_member_link(*db, "aa:01", "m-1", "s-1", 100, tab_store(names)));
  EXPECT_EQ(names, std::vector<std::string>{"link m-1 s-1 client"});
  EXPECT_FALSE(srv::commit_start_member_link(*db, "aa:01", "m-1", "s-1", 100, sq::SettlementStores{}));
}

}  // namespace
