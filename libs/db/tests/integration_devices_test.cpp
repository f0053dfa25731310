// The fiscal device list is checked whole before it replaces the stored one,
// and reads back in the order it was saved.

#include "veradazud_db/integrations/devices.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::integrations::queries;
using veradazud_types::types::integrations::FiscalDeviceConfig;

// Fields not named here keep the defaults of FiscalDeviceConfig. For a local brand such as epson
// that is enough to pass the save rules, so tests set further values only where they matter.
FiscalDeviceConfig device(std::string id, std::string brand, bool active) {
  FiscalDeviceConfig d;
  d.id = std::move(id);
  d.brand = std::move(brand);
  d.active = active;
  return d;
}

// An active Odeal device that passes every rule.
FiscalDeviceConfig odeal(std::string id) {
  // Starts from a device that is accepted as it stands, so a refusal in a case below comes from
  // the field that case changes.
  auto d = device(std::move(id), "odeal", true);
  d.external_device_key = "DEV-1";
  d.environment = "prod";
  d.customer_city = "Izmir";
  d.customer_town = "Konak";
  d.payment_timeout_sec = 120;
  return d;
}

// A failed read is recorded as a test failure and gives an empty list, so the caller never touches
// the value of a failed result.
std::vector<std::string> ids(veradazud_db::Connection& c) {
  auto l = q::list_fiscal_devices(c);
  EXPECT_TRUE(l) << l.error();
  std::vector<std::string> out;
  if (l)
    for (auto const& d : *l) out.push_back(d.id);
  return out;
}

TEST(IntegrationDevices, SaveRulesRefuseOrAcceptTheWholeList) {
  struct Case {
    char const* what;
    std::vector<FiscalDeviceConfig> list;
    char const* error;  // nullptr: accepted
  };
  // The device is taken by value, so f changes a copy and the result can stand directly in the
  // table of cases.
  auto with = [](FiscalDeviceConfig d, auto f) {
    f(d);
    return d;
  };
  // An active odeal device with no key, an empty environment and a timeout of 0 would break
  // several rules at once. Being inactive, it is accepted, which shows that the rules look at
  // active devices.
  auto inactive_bare = device("o", "odeal", false);
  inactive_bare.payment_timeout_sec = 0;
  inactive_bare.environment = "";
  // The timeout cases sit on both edges: 10 and 600 are accepted, 9 and 601 refused. The brand is
  // compared with its case, so "Odeal" beside an active "odeal" counts neither as a second odeal
  // device nor as a second provider.
  std::vector<Case> const cases = {
      {"empty list", {}, nullptr},
      {"two active odeal", {odeal("a"), odeal("b")}, "odealOnlyOneActiveDevice"},
      {"odeal and checkbox", {odeal("a"), device("b", "checkbox", true)}, "fiscalMultipleActiveProviders"},
      {"three local brands", {device("a", "epson", true), device("b", "epson", true), device("c", "x", true)},
       nullptr},
      {"Odeal is a local brand", {device("a", "Odeal", true), odeal("b")}, nullptr},
      {"inactive odeal untested", {inactive_bare}, nullptr},
      {"leading blank in env", {with(odeal("a"), [](auto& d) { d.environment = " prod"; })},
       "odealEnvironmentInvalid"},
      {"blank key", {with(odeal("a"), [](auto& d) { d.external_device_key = "   "; })},
       "odealExternalDeviceKeyRequired"},
      {"blank key and bad env",
       {with(odeal("a"), [](auto& d) {
         // Both fields are wrong at once; the expected code shows that the key is checked before
         // the environment.
         d.external_device_key = "";
         d.environment = "Prod";
       })},
       "odealExternalDeviceKeyRequired"},
      {"no town", {with(odeal("a"), [](auto& d) { d.customer_town = " "; })}, "odealCustomerLocationRequired"},
      {"timeout 9", {with(odeal("a"), [](auto& d) { d.payment_timeout_sec = 9; })}, "odealPaymentTimeoutInvalid"},
      {"timeout 601", {with(odeal("a"), [](auto& d) { d.payment_timeout_sec = 601; })},
       "odealPaymentTimeoutInvalid"},
      {"timeout 10", {with(odeal("a"), [](auto& d) { d.payment_timeout_sec = 10; })}, nullptr},
      {"timeout 600", {with(odeal("a"), [](auto& d) { d.payment_timeout_sec = 600; })}, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    money_test::TempDb t;
    auto conn = t.conn();
    // The stored row gives a refused save something to lose and an accepted one something to
    // replace. For the empty list, success means that this row is gone.
    auto keep = device("old", "epson", true);
    ASSERT_TRUE(q::replace_fiscal_devices(*conn, std::vector{keep}));
    auto r = q::replace_fiscal_devices(*conn, c.list);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      // The refusal must come before the old rows are deleted, or the deletion must be undone;
      // either way "old" is still there alone.
      EXPECT_EQ(ids(*conn), std::vector<std::string>{"old"});
    } else {
      ASSERT_TRUE(r) << r.error();
      auto back = q::list_fiscal_devices(*conn);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.list);
    }
  }
}

TEST(IntegrationDevices, ReadsBackInSavedOrderWithEveryValue) {
  money_test::TempDb t;
  auto c = t.conn();
  // Saving b before a makes the saved order differ from the order of ids, so a read sorted by id
  // would fail here.
  auto b = odeal("b");
  b.port = 9100;
  b.vat_session = 18;
  b.line_name_member = "Uyelik";
  auto a = device("a", "epson", false);  // saved without a port
  ASSERT_TRUE(q::replace_fiscal_devices(*c, std::vector{b, a}));
  auto l = q::list_fiscal_devices(*c);
  ASSERT_TRUE(l) << l.error();
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0], b);
  EXPECT_EQ((*l)[1], a);
  EXPECT_FALSE((*l)[1].port.has_value());
  // The outer star unwraps the result of the query, the inner one the value, which can be missing.
  EXPECT_EQ(**c->query_int64("SELECT active FROM integration_devices WHERE id = 'b'"), 1);
  // created_at holds Unix seconds. The margin of 5 lets the clock move on between the save and
  // this query.
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM integration_devices "
                             "WHERE created_at >= strftime('%s','now') - 5"),
            2);
}

TEST(IntegrationDevices, ARepeatedIdKeepsTheLaterEntryAndItsPosition) {
  money_test::TempDb t;
  auto c = t.conn();
  auto first = device("x", "epson", false);
  first.name = "first";
  auto later = device("x", "epson", true);
  later.name = "later";
  // The entry x stands at positions 0 and 2 with y at 1. The later x wins with its own position,
  // so y is read first, and sort_order stays 2 instead of being closed up to 1.
  ASSERT_TRUE(q::replace_fiscal_devices(*c, std::vector{first, device("y", "epson", false), later}));
  auto l = q::list_fiscal_devices(*c);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 2u);
  EXPECT_EQ((*l)[0].id, "y");
  EXPECT_EQ((*l)[1], later);
  EXPECT_EQ(**c->query_int64("SELECT sort_order FROM integration_devices WHERE id = 'x'"), 2);
}

TEST(IntegrationDevices, AFailingSecondWriteLeavesTheOldListWhole) {
  money_test::TempDb t;
  auto c = t.conn();
  auto old1 = device("old1", "epson", true);
  old1.serial = "S1";
  auto old2 = device("old2", "epson", false);
  ASSERT_TRUE(q::replace_fiscal_devices(*c, std::vector{old1, old2}));
  // The trigger lets "new" in and stops "bad", so the save fails when part of the list is already
  // written. In SQLite, ABORT undoes just the failing statement and leaves the transaction open,
  // so the save itself has to roll back the rest.
  ASSERT_TRUE(c->execute("CREATE TRIGGER refuse_bad BEFORE INSERT ON integration_devices WHEN NEW.id = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'device refused'); END"));
  auto r = q::replace_fiscal_devices(*c, std::vector{device("new", "epson", true), device("bad", "epson", true)});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "device refused");
  // A transaction left open would swallow later writes on this connection, and the read below
  // would not prove what is really stored.
  EXPECT_FALSE(c->in_transaction());
  auto l = q::list_fiscal_devices(*c);
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (std::vector{old1, old2}));
}

TEST(IntegrationDevices, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    char const* what;
    char const* sql;
  };
  // SQLite keeps text or a blob in a column declared with another type, so these updates succeed
  // and the fault shows up first when the row is read. 70000 is past 65535, the largest 16-bit
  // port.
  std::vector<Case> const cases = {
      {"port beyond 16 bits", "UPDATE integration_devices SET port = 70000 WHERE id = 'b'"},
      {"text in a number column", "UPDATE integration_devices SET timeout_sec = 'soon' WHERE id = 'b'"},
      {"blob in a text column", "UPDATE integration_devices SET name = x'00ff' WHERE id = 'b'"},
  };
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    money_test::TempDb t;
    auto c = t.conn();
    // Row a stays readable in each case. The read must still fail as a whole, because a shortened
    // list would look like a complete one.
    ASSERT_TRUE(q::replace_fiscal_devices(*c, std::vector{device("a", "epson", true), device("b", "epson", true)}));
    ASSERT_TRUE(c->execute(cs.sql));
    auto l = q::list_fiscal_devices(*c);
    ASSERT_FALSE(l);
    EXPECT_FALSE(l.error().empty());
  }
}

}  // namespace
