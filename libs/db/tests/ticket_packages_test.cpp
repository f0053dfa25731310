// Ticket packages: a batch written whole or not at all, its counts, the
// newest-first list, printing with passwords, and deletion while one of its
// tickets is in use.

#include <gtest/gtest.h>

#include <set>

#include "ticket_test_support.hpp"
#include "veradazud_db/tickets/packages.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::tickets;
using veradazud_types::types::general::TicketKind;

// Checks the package store against a database opened anew for each test. SetUp opens the schema
// first and then reads the ticket password key through that connection, so its two steps cannot be
// swapped. make() seals one password per ticket and hands them over with the package record; tests
// then alter tickets by raw SQL and compare what the store returns with what the tables hold.
// Tests that expect a refusal call the insert directly, because make() throws on an error.
class TicketPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = schema_db();
    material_ = value(tk::ticket_password_secret(c(), test_installation_key()));
  }
  Connection& c() { return *db_; }
  std::vector<tk::PreparedTicketSecret> secrets(std::size_t n) {
    std::vector<tk::PreparedTicketSecret> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(unhashed_secret(material_));
    return out;
  }
  // The quantity also sets the number of secrets, so the store's count check passes. It is
  // converted to an unsigned size, so a negative quantity would ask for an enormous vector; pass
  // zero or more.
  tk::TicketPackage make(std::string const& id, tk::NewTicketPackage const& p) {
    return value(tk::insert_package_records_with_prepared_secrets(c(), id, p, secrets(p.quantity)));
  }
  static tk::NewTicketPackage station(std::int64_t quantity) {
    tk::NewTicketPackage p;
    p.duration_minutes = 60;
    p.price_minor = 500;
    p.quantity = quantity;
    p.username_prefix = "hr";
    return p;
  }
  std::unique_ptr<Connection> db_;
  std::string material_;
};

TEST_F(TicketPackages, RefusedBeforeAnythingIsWritten) {
  auto zero = station(0);
  // Zero tickets and zero secrets agree with each other, so the count check cannot be what refuses
  // this; the quantity check has to.
  auto const r0 = tk::insert_package_records_with_prepared_secrets(c(), "p0", zero, {});
  ASSERT_FALSE(r0);
  EXPECT_EQ(r0.error(), "quantity must be positive");
  auto const r1 = tk::insert_package_records_with_prepared_secrets(c(), "p1", station(3), secrets(2));
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "prepared ticket count mismatch");
  EXPECT_EQ(int_of(c(), "SELECT (SELECT COUNT(*) FROM ticket_packages) + (SELECT COUNT(*) FROM tickets)"), 0);
}

TEST_F(TicketPackages, WifiSheetWritesEveryVoucherWithItsLimits) {
  ok(c().exec("INSERT INTO wifi_plans (id, name, data_mb, max_devices, price_minor) "
              "VALUES ('plan', 'Day', 500, 2, 300)"));
  tk::NewTicketPackage p;
  p.kind = TicketKind::Wifi;
  p.duration_minutes = 120;
  p.price_minor = 300;
  p.quantity = 10;
  p.code_letters = 2;
  p.wifi = tk::NewWifiTicketLimits{.wifi_plan_id = "plan", .data_mb = 500, .max_devices = 2};
  auto const pkg = make("sheet", p);
  EXPECT_EQ(pkg.quantity, 10);
  EXPECT_EQ(pkg.pending_count, 10);
  EXPECT_EQ(pkg.kind, TicketKind::Wifi);
  ASSERT_TRUE(pkg.wifi);
  EXPECT_EQ(pkg.wifi->wifi_plan_id, std::optional<std::string>("plan"));
  // One package with one limits row, then a pending voucher and a limits row of its own for each
  // of the ten tickets. The vouchers are stored with single_use = 0 although the request above
  // does not set it.
  EXPECT_EQ(rows_of(c(), "SELECT (SELECT COUNT(*) FROM ticket_packages), (SELECT COUNT(*) FROM "
                         "ticket_package_wifi_limits), (SELECT COUNT(*) FROM tickets WHERE package_id = 'sheet' AND "
                         "status = 'pending' AND ticket_kind = 'wifi' AND single_use = 0), "
                         "(SELECT COUNT(*) FROM ticket_wifi_limits WHERE wifi_plan_id = 'plan' AND max_devices = 2)"),
            std::vector<std::string>{"1|1|10|10"});
  auto const first = value(tk::first_pending_in_package(c(), "sheet"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->username->size(), 8u);
}

// The trigger counts before each insert: it sees 0, then 1, then 2 and aborts. RAISE(ABORT) undoes
// only the statement that failed, so the earlier rows would stay unless the store rolls the whole
// batch back.
TEST_F(TicketPackages, HalfWrittenPackageLeavesNothing) {
  // The third ticket fails: the package, its limits and the first two go too.
  ok(c().execute("CREATE TRIGGER third_fails BEFORE INSERT ON tickets "
                 "WHEN (SELECT COUNT(*) FROM tickets WHERE package_id = NEW.package_id) >= 2 "
                 "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END"));
  tk::NewTicketPackage p = station(5);
  p.kind = TicketKind::Wifi;
  p.wifi = tk::NewWifiTicketLimits{.max_devices = 1};
  auto const r = tk::insert_package_records_with_prepared_secrets(c(), "broken", p, secrets(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk trouble");
  EXPECT_EQ(int_of(c(), "SELECT (SELECT COUNT(*) FROM ticket_packages) + (SELECT COUNT(*) FROM tickets) + "
                        "(SELECT COUNT(*) FROM ticket_package_wifi_limits) + "
                        "(SELECT COUNT(*) FROM ticket_wifi_limits)"),
            0);
}

TEST_F(TicketPackages, ListCountsPackagesNewestFirstAndKeepsWifiApart) {
  make("old", station(3));
  // Creation times are set by hand because two packages made one after the other could get the
  // same time, which would leave their order open.
  ok(c().exec("UPDATE ticket_packages SET created_at = 100 WHERE id = 'old'"));
  make("new", station(4));
  ok(c().exec("UPDATE ticket_packages SET created_at = 200 WHERE id = 'new'"));
  tk::NewTicketPackage w = station(2);
  w.kind = TicketKind::Wifi;
  w.wifi = tk::NewWifiTicketLimits{.max_devices = 1};
  make("wifi", w);
  ok(c().exec("UPDATE tickets SET status = 'active' WHERE id IN (SELECT id FROM tickets WHERE package_id = 'new' "
              "LIMIT 1)"));

  auto const one = value(tk::list_packages(c(), std::nullopt, 1));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "new");
  EXPECT_EQ(one[0].pending_count, 3);
  EXPECT_EQ(one[0].active_count, 1);
  auto const all = value(tk::list_packages(c(), std::nullopt, 5000));
  ASSERT_EQ(all.size(), 2u) << "no Wi-Fi package without a kind";
  EXPECT_EQ(all[1].id, "old");
  auto const wifi = value(tk::list_packages(c(), std::string("wifi"), 10));
  ASSERT_EQ(wifi.size(), 1u);
  EXPECT_EQ(wifi[0].pending_count, 2);
  EXPECT_TRUE(value(tk::package_exists(c(), "old")));
  // Bound as a value, this text matches no id. Spliced into the SQL it would close the quote and
  // make the condition true, and the answer would flip.
  EXPECT_FALSE(value(tk::package_exists(c(), "' OR 1=1 --")));
}

TEST_F(TicketPackages, PrintingListsPasswordsAndRecordsPrints) {
  auto const secrets3 = secrets(3);
  ASSERT_TRUE(tk::insert_package_records_with_prepared_secrets(c(), "pk", station(3), secrets3));
  // By rowid the three tickets now differ: the first becomes active below and keeps its password,
  // the second stays pending with one, the third stays pending without.
  ok(c().exec("UPDATE tickets SET password_ciphertext = NULL WHERE id = (SELECT id FROM tickets ORDER BY rowid "
              "DESC LIMIT 1)"));
  ok(c().exec("UPDATE tickets SET status = 'active' WHERE id = (SELECT id FROM tickets ORDER BY rowid LIMIT 1)"));
  auto const printed = value(tk::list_by_package_id_with_passwords(c(), "pk", test_installation_key()));
  ASSERT_EQ(printed.size(), 3u);
  std::multiset<std::string> got;
  for (auto const& [t, pw] : printed) got.insert(pw);
  // A ticket without ciphertext is still listed, with a mask in place of its password.
  EXPECT_EQ(got.count("********"), 1u);
  EXPECT_EQ(got.count(secrets3[0].password) + got.count(secrets3[1].password), 2u);

  // Only the second and third tickets are pending. This list passes a missing ciphertext on as
  // empty instead of masking it, so one of the two comes without.
  auto const pending = value(tk::list_pending_by_package_id_with_ciphertexts(c(), "pk"));
  ASSERT_EQ(pending.size(), 2u);
  std::size_t without = 0;
  for (auto const& [t, ct] : pending) without += ct ? 0 : 1;
  EXPECT_EQ(without, 1u);

  // Both calls return the one row changed and each adds a print, hence a count of 2; the second
  // also records the mode.
  EXPECT_EQ(value(tk::mark_package_printed(c(), "pk")), 1);
  EXPECT_EQ(value(tk::mark_package_printed_with_mode(c(), "pk", "a4")), 1);
  auto const pkg = *value(tk::get_package_by_id(c(), "pk"));
  EXPECT_EQ(pkg.print_count, 2);
  EXPECT_EQ(pkg.print_mode, "a4");
  EXPECT_TRUE(pkg.last_printed_at);

  // Another installation's key opens no password: the list fails whole.
  EXPECT_FALSE(tk::list_by_package_id_with_passwords(c(), "pk", test_installation_key(7)));
}

TEST_F(TicketPackages, NullPrintModeReadsAsThermal) {
  // The column is NOT NULL now; an older file could hold NULL, so the row is
  // read from a copy of the table without the constraint.
  make("pk", station(1));
  ok(c().execute("PRAGMA foreign_keys = OFF"));
  ok(c().execute("ALTER TABLE ticket_packages RENAME TO ticket_packages_strict"));
  // CREATE TABLE AS copies column names and their order but not the NOT NULL rule, and WHERE 0
  // copies no rows. The matching order lets the SELECT * below fill the right columns.
  ok(c().execute("CREATE TABLE ticket_packages AS SELECT * FROM ticket_packages_strict WHERE 0"));
  ok(c().execute("INSERT INTO ticket_packages SELECT * FROM ticket_packages_strict"));
  ok(c().execute("UPDATE ticket_packages SET print_mode = NULL"));
  auto const pkg = value(tk::get_package_by_id(c(), "pk"));
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->print_mode, "thermal");
}

TEST_F(TicketPackages, DeleteKeepsThePackageWhileATicketIsInUse) {
  make("pk", station(3));
  ok(c().exec("UPDATE tickets SET active_session_id = 'rt-1', status = 'active' WHERE id = (SELECT id FROM tickets "
              "ORDER BY rowid LIMIT 1)"));
  ok(c().exec("INSERT INTO sessions (runtime_session_id, session_type, mac, ticket_id, is_open, start_time) "
              "SELECT 's-' || id, 'pc', 'AA', id, 0, 1 FROM tickets"));
  // The result counts packages, not tickets: it is 0 even though the two free tickets went and
  // their sessions lost the link. The package stays because the bound ticket still belongs to it.
  EXPECT_EQ(value(tk::delete_package(c(), "pk")), 0);
  EXPECT_EQ(rows_of(c(), "SELECT (SELECT COUNT(*) FROM tickets), (SELECT COUNT(*) FROM ticket_packages), "
                         "(SELECT COUNT(*) FROM sessions WHERE ticket_id IS NOT NULL)"),
            std::vector<std::string>{"1|1|1"});
  // The ticket's status is still active here; clearing the binding alone lets the delete finish.
  ok(c().exec("UPDATE tickets SET active_session_id = NULL"));
  EXPECT_EQ(value(tk::delete_package(c(), "pk")), 1);
  EXPECT_EQ(int_of(c(), "SELECT (SELECT COUNT(*) FROM tickets) + (SELECT COUNT(*) FROM ticket_packages)"), 0);
}

}  // namespace
