// Station and group usage statistics over one fixture day whose figures are
// worked out by hand: earnings per MAC with sorting and paging, every
// registered PC with its sessions and charged services, and the PCs summed
// per pricing group and floor. Guest-tab rows, deleted rows, open sessions
// and unregistered stations stay out where the reports say so.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "store_fixtures.hpp"
#include "veradazud_db/transactions/usage_stats.hpp"

namespace {

using namespace vz_test;
namespace tq = veradazud_db::transactions::queries;
using veradazud_types::types::general::TransactionFilter;
using veradazud_types::types::insight::DailyDataPoint;
using veradazud_types::types::insight::GroupUsageRow;
using veradazud_types::types::insight::StatsFilter;

constexpr std::int64_t T0 = 1714608000;  // 2024-05-02 00:00 UTC
constexpr std::int64_t H = 3600;
constexpr char A[] = "AA:01";
constexpr char B[] = "BB:02";
constexpr char C[] = "CC:03";
constexpr char D[] = "DD:04";
constexpr char E[] = "EE:05";

// Unwraps a result for tests that expect success. An error becomes an exception carrying its text,
// which GoogleTest reports as a failure of the running test.
template <class T>
T ok(veradazud_types::Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  return std::move(*r);
}

// Holds the process time zone at UTC for the lifetime of the object and then puts the old one
// back. The expected day label 2024-05-02 relies on it: in a zone west of UTC, T0 + 1 hour is
// still 1 May in local time.
class UtcClock {
 public:
  UtcClock() {
    // The text is copied at once because the pointer from getenv may no longer be valid after the
    // setenv below.
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcClock() {
    // An empty optional means TZ was not set at all, so it is removed again rather than set to an
    // empty string.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Writes one ledger row. The amount goes into the base, gross, net and total columns with zero
// VAT, so the expected figures don't depend on which of them a report adds up. A refund is stored
// as a positive amount with a flag, and it is the report that must subtract it.
void row(Connection& c, std::int64_t ts, std::string const& mac, char const* type, std::int64_t amount,
         char const* method, char const* cashier, bool refund = false, bool deleted = false) {
  must(c.exec("INSERT INTO transactions (timestamp, transaction_type, mac, cashier_id, payment_method, base_amount, "
              "vat_amount, gross_amount, net_amount, amount, currency, is_refund, deleted) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?6, ?6, ?6, 'EUR', ?7, ?8)",
              ts, type, mac, cashier, method, amount, refund ? 1 : 0, deleted ? 1 : 0));
}

// The end time is worked out from start and length, and an open session gets one too. What sets an
// open session apart in this fixture is therefore is_open alone, not a missing end time.
void session(Connection& c, std::string const& mac, char const* type, std::int64_t start, std::int64_t minutes,
             std::int64_t equipment, char const* cashier, bool open = false) {
  must(c.exec("INSERT INTO sessions (session_type, mac, start_time, end_time, duration_minutes, is_open, cashier_id, "
              "equipment_amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              type, mac, start, start + minutes * 60, minutes, open ? 1 : 0, cashier, equipment));
}

// Five PCs: A (group g1, floor 3), B (group of blanks, floor 3), C (no group,
// no floor, no activity), D (group unknown to the names, no floor, a console
// session only), E (group g2, nothing at all).
struct UsageDb {
  // Declared before the database, so the zone is set before the database is opened and put back
  // after it is closed.
  UtcClock utc;
  SettlementDb db;
  UsageDb() {
    auto& k = c();
    // The rows below name pricing groups and cashiers that have no parent row here, for example g1
    // and ana. Enforced foreign keys could refuse such rows.
    must(k.exec("PRAGMA foreign_keys = OFF"));
    must(k.exec("INSERT INTO floors (id, name) VALUES (3, 'Upstairs')"));
    struct Pc {
      char const* mac;
      char const* name;
      std::optional<std::string> group;
      std::optional<std::int64_t> floor;
    };
    for (auto const& p : {Pc{A, "PC-A", "g1", 3}, Pc{B, "PC-B", "  ", 3}, Pc{C, "PC-C", {}, {}},
                          Pc{D, "PC-D", "g-unknown", {}}, Pc{E, "PC-E", "g2", {}}}) {
      // The host name is the display name in lower case, made from the same parameter: PC-A
      // becomes pc-a.
      must(k.exec("INSERT INTO clients (mac, display_name, hostname, last_seen, add_time, pricing_group_id, floor_id) "
                  "VALUES (?1, ?2, lower(?2), 0, 0, ?3, ?4)",
                  p.mac, p.name, p.group, p.floor));
    }
    // A's rows that count in the day are 1000, 500 and a refund of 200, which gives 1300. Each row
    // that must stay out has an amount of its own (5000, 777, 999), so a wrong total shows which
    // one slipped in.
    row(k, T0 + 1 * H, A, "sessions", 1000, "cash", "ana");
    // Paid on account: it counts as A's revenue but not in the daily series, which takes collected
    // money.
    row(k, T0 + 2 * H, A, "orders", 500, "on_account", "ana");
    row(k, T0 + 5 * H, A, "sessions", 200, "cash", "bo", true);
    row(k, T0 + 6 * H, A, "sessions", 5000, "cash", "ana", false, true);  // deleted
    // Ten seconds before the start of the range, to test the lower bound.
    row(k, T0 - 10, A, "sessions", 777, "cash", "ana");                    // the day before
    row(k, T0 + 3 * H, B, "sessions", 700, "card", "bo");
    row(k, T0 + 6 * H, B, "orders", 300, "cash", "bo");
    row(k, T0 + 4 * H, D, "consoles", 400, "cash", "ana");
    row(k, T0 + 7 * H, "tab:7", "orders", 999, "cash", "ana");  // a guest tab
    row(k, T0 + 8 * H, "ZZ:99", "orders", 50, "cash", "ana");   // not a registered PC
    session(k, A, "pc", T0 + 1 * H, 60, 150, "ana");
    // Bo's session on a PC that ana also served, so that filtering by cashier has to split a
    // single PC's time.
    session(k, A, "pc", T0 + 3 * H, 30, 0, "bo");
    // With its 999 minutes and 999 of equipment, this session would visibly spoil A's duration and
    // equipment sums if it were counted.
    session(k, A, "pc", T0 + 4 * H, 999, 999, "ana", true);  // still open
    session(k, B, "pc", T0 + 2 * H, 90, 0, "bo");
    session(k, D, "console", T0 + 4 * H, 45, 0, "ana");
    // Transfer u2 is recorded but not charged, so neither its cost of 999 nor its 5 bytes may show
    // up in A's figures.
    must(k.exec("INSERT INTO usb_transfers (transfer_id, created_at, mac, bytes, cost_minor, status) VALUES "
                "('u1', ?1, ?2, 1000, 250, 'charged'), ('u2', ?1, ?2, 5, 999, 'recorded')",
                T0 + H, A));
    // Job p1 has 2 colour and 4 black-and-white pages, reported together as 6. Job p2 is charged,
    // but on a MAC that no client row has.
    must(k.exec("INSERT INTO print_jobs (job_id, created_at, mac, color_pages, bw_pages, cost_minor, status) VALUES "
                "('p1', ?1, ?2, 2, 4, 120, 'charged'), ('p2', ?1, 'ZZ:99', 1, 0, 500, 'charged')",
                T0 + H, B));
    // A has two charged chats of 30, together 60. D's chat of 80 failed and must add neither money
    // nor a count.
    must(k.exec("INSERT INTO ai_chat_usage (request_id, created_at, mac, charged_minor, status) VALUES "
                "('a1', ?1, ?2, 30, 'charged'), ('a2', ?1 + 60, ?2, 30, 'charged'), ('a3', ?1, ?3, 80, 'failed')",
                T0 + H, A, D));
  }
  Connection& c() { return db.c(); }
};

// The custom range includes both ends, so the last second of the day is T0 + 86399. A bound of T0
// + 86400 would already belong to the next day.
TransactionFilter day() {
  TransactionFilter f;
  f.date_key = "custom";
  f.from = T0;
  f.to = T0 + 86400 - 1;
  return f;
}
StatsFilter stats_day() {
  StatsFilter f;
  f.date_key = "custom";
  f.from = T0;
  f.to = T0 + 86400 - 1;
  return f;
}

TEST(ComputersUsage, EarningsPerMacSortedAndPaged) {
  UsageDb db;
  auto const all = ok(tq::get_computers_usage(db.c(), day(), "total_amount", 0, 0));
  struct Want {
    char const* mac;
    std::int64_t total, avg;
    std::uint32_t rows;
  };
  // A: 1000 + 500 (on account counts) - 200; guest tab and deleted rows out.
  Want const want[] = {{A, 1300, 433, 3}, {B, 1000, 500, 2}, {D, 400, 400, 1}, {"ZZ:99", 50, 50, 1}};
  // The average is per ledger row and in whole units: A's 1300 over 3 rows is 433.33 and is
  // reported as 433. ZZ:99 is listed although it is not a registered PC, unlike in the per-PC
  // report.
  ASSERT_EQ(all.size(), std::size(want));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].mac, want[i].mac) << i;
    EXPECT_EQ(all[i].total_amount, want[i].total) << want[i].mac;
    EXPECT_EQ(all[i].avg_amount, want[i].avg) << want[i].mac;
    EXPECT_EQ(all[i].total_sessions, want[i].rows) << want[i].mac;
    EXPECT_EQ(all[i].total_duration, 0);
    EXPECT_EQ(all[i].avg_duration, 0.0);
    EXPECT_FALSE(all[i].device_type);
  }
  auto paged = day();
  // The order by total is A, B, D, ZZ:99. Skipping one and taking two leaves B and D.
  paged.limit = 2;
  paged.offset = 1;
  auto const page = ok(tq::get_computers_usage(db.c(), paged, "total_amount", 0, 0));
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].mac, B);
  EXPECT_EQ(page[1].mac, D);
  paged.limit.reset();
  EXPECT_EQ(ok(tq::get_computers_usage(db.c(), paged, "total_amount", 0, 0)).size(), 4u) << "offset alone is ignored";

  auto orders = day();
  // The category narrows the rows before they are summed, so A keeps its 500 of orders and loses
  // the session money. D has no order and drops out of the list.
  orders.category = "orders";
  auto const o = ok(tq::get_computers_usage(db.c(), orders, "mac", 0, 0));
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].mac, "ZZ:99") << "mac descending";
  EXPECT_EQ(o[2].mac, A);
  EXPECT_EQ(o[2].total_amount, 500);
  auto bo = day();
  bo.cashier_id = "bo";
  auto const b = ok(tq::get_computers_usage(db.c(), bo, "total_amount", 0, 0));
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].total_amount, 1000);
  // On A, bo booked nothing but the refund, so a station's total can fall below zero and is still
  // listed, after B's 700 + 300.
  EXPECT_EQ(b[1].total_amount, -200);

  // The sort key must match a known name exactly, including its letter case: "mac" works above and
  // "MAC" is refused. Other text gives an error instead of reaching the query or falling back to a
  // default order.
  for (auto const* key : {"device_type", "", "total_amount; DROP TABLE transactions", "MAC"}) {
    auto const r = tq::get_computers_usage(db.c(), day(), key, 0, 0);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), tq::INVALID_SORT_KEY) << key;
  }
  auto bad = day();
  bad.to.reset();
  EXPECT_EQ(tq::get_computers_usage(db.c(), bad, "mac", 0, 0).error(), "Missing 'to' timestamp");
  // The range still has no end here, yet the error is about the date key. An unknown key is
  // therefore reported ahead of a missing bound.
  bad.date_key = "Today";
  EXPECT_EQ(tq::get_computers_usage(db.c(), bad, "mac", 0, 0).error(), "Invalid or unsupported date_key");
}

TEST(ComputerUsageStats, EveryRegisteredPcWithItsSessionsAndServices) {
  UsageDb db;
  auto const s = ok(tq::get_computer_usage_stats(db.c(), stats_day(), 0, 0));
  ASSERT_EQ(s.devices.size(), 5u);
  // Devices come by revenue, highest first: A 1300, B 1000, D 400, then the two PCs without any.
  auto const& a = s.devices[0];
  EXPECT_EQ(a.mac, A);
  EXPECT_EQ(a.display_name, "PC-A");
  EXPECT_EQ(a.hostname, "pc-a");
  EXPECT_EQ(a.total_revenue, 1300);
  EXPECT_EQ(a.session_count, 3u) << "ledger rows, not sessions";
  // Lengths are stored in minutes and reported in seconds. A's closed sessions of 60 and 30
  // minutes make 5400 seconds, and the average over the two is 2700. The ledger count of 3 is not
  // the divisor.
  EXPECT_EQ(a.total_duration, 90 * 60) << "the open session is not counted";
  EXPECT_EQ(a.avg_session_duration, 45 * 60);
  // A's latest row that counts is the refund at five hours. The deleted row an hour later must not
  // move this time.
  EXPECT_EQ(a.last_used, T0 + 5 * H);
  EXPECT_EQ(a.equipment_amount, 150);
  EXPECT_EQ(a.usb_copy_amount, 250);
  EXPECT_EQ(a.usb_copy_bytes, 1000);
  EXPECT_EQ(a.ai_chat_amount, 60);
  EXPECT_EQ(a.ai_chat_count, 2u);
  auto const& b = s.devices[1];
  EXPECT_EQ(b.mac, B);
  EXPECT_EQ(b.total_revenue, 1000);
  EXPECT_EQ(b.print_amount, 120);
  EXPECT_EQ(b.print_pages, 6);
  EXPECT_EQ(s.devices[2].mac, D);
  EXPECT_EQ(s.devices[2].total_duration, 45 * 60) << "every closed session of the PC";
  EXPECT_EQ(s.devices[2].ai_chat_count, 0u) << "a failed chat is not charged";
  // C and E have equal figures, so the loop checks both places without assuming which PC comes
  // first.
  for (std::size_t i : {3u, 4u}) {
    auto const& idle = s.devices[i];
    EXPECT_EQ(idle.total_revenue, 0) << idle.mac;
    EXPECT_EQ(idle.session_count, 0u);
    EXPECT_EQ(idle.total_duration, 0);
    // A PC without activity has no last use at all, as opposed to a time of 0.
    EXPECT_FALSE(idle.last_used) << idle.mac;
  }
  // The totals are sums over the listed devices: 1300 + 1000 + 400 = 2700, and 3 + 2 + 1 = 6
  // ledger rows.
  EXPECT_EQ(s.total_revenue, 2700) << "unregistered stations and guest tabs are in no total";
  EXPECT_EQ(s.total_sessions, 6u);
  EXPECT_EQ(s.total_duration, (90 + 90 + 45) * 60);
  EXPECT_EQ(s.total_equipment, 150);
  EXPECT_EQ(s.total_usb_copy, 250);
  EXPECT_EQ(s.total_print, 120) << "the print job of an unregistered MAC is left out";
  EXPECT_EQ(s.total_ai_chat, 60);
  // The days count collected rows only: on account is out here, the guest
  // tab and the unregistered station are in.
  EXPECT_EQ(s.daily_series, (std::vector<DailyDataPoint>{{"2024-05-02", 1000 - 200 + 700 + 300 + 400 + 999 + 50, 7}}));

  auto only_b = stats_day();
  // The MAC filter reduces the device list and the daily series alike. Both of B's rows were
  // collected by card or cash, so the two give the same 1000.
  only_b.mac = B;
  auto const one = ok(tq::get_computer_usage_stats(db.c(), only_b, 0, 0));
  ASSERT_EQ(one.devices.size(), 1u);
  EXPECT_EQ(one.total_revenue, 1000);
  EXPECT_EQ(one.daily_series, (std::vector<DailyDataPoint>{{"2024-05-02", 1000, 2}}));

  auto bo = stats_day();
  bo.cashier_id = "bo";
  auto const k = ok(tq::get_computer_usage_stats(db.c(), bo, 0, 0));
  // Under bo's filter B earns 1000 and A has just the refund of 200, which puts B in first place.
  EXPECT_EQ(k.devices[0].mac, B);
  EXPECT_EQ(k.total_equipment, 0) << "ana's equipment is not bo's";
  EXPECT_EQ(k.total_usb_copy, 250) << "services are not narrowed to a cashier";
  // Session time does follow the cashier: bo's 30 minutes on A plus his 90 on B.
  EXPECT_EQ(k.total_duration, (30 + 90) * 60);

  auto bad = stats_day();
  bad.from.reset();
  EXPECT_EQ(tq::get_computer_usage_stats(db.c(), bad, 0, 0).error(), "Missing 'from' timestamp");
}

TEST(GroupUsageStats, PcsFoldIntoGroupsAndFloors) {
  UsageDb db;
  // The names come from the caller, not from the database. g-unknown is missing here on purpose,
  // so its id has to serve as its name.
  std::map<std::string, std::string> const names{{"g1", "Gold"}, {"g2", "Silver"}};
  auto const g = ok(tq::get_group_usage_stats(db.c(), stats_day(), 0, 0, names));
  // Revenue of types "sessions" and "orders" only; D's console row is in none.
  std::vector<GroupUsageRow> const groups{
      {"g1", "Gold", 1, 2, 90 * 60, 800, 500},
      {std::nullopt, "", 2, 1, 90 * 60, 700, 300},  // B (a group of blanks) and C (none)
      {"g-unknown", "g-unknown", 1, 0, 0, 0, 0},     // a console session is not a PC session
      {"g2", "Silver", 1, 0, 0, 0, 0},               // equal sums keep the order first seen
  };
  // A row holds the key, the name, then PCs, closed PC sessions, seconds, session money and order
  // money. For g1 that is one PC, two sessions, 5400 seconds, 1000 - 200 = 800 and 500. B's group
  // id is blank and counts as no group, which puts B together with C.
  EXPECT_EQ(g.by_pricing_group, groups);
  std::vector<GroupUsageRow> const floors{
      {"3", "Upstairs", 2, 3, 180 * 60, 1500, 800},
      {std::nullopt, "", 3, 0, 0, 0, 0},
  };
  // Floor 3 adds up A and B: 2 + 1 sessions, 90 + 90 minutes, 800 + 700 of session money and 500 +
  // 300 of orders. C, D and E have no floor and share the row without a key.
  EXPECT_EQ(g.by_floor, floors);

  auto ana = stats_day();
  ana.cashier_id = "ana";
  auto const a = ok(tq::get_group_usage_stats(db.c(), ana, 0, 0, {}));
  ASSERT_FALSE(a.by_pricing_group.empty());
  // Ana keeps A's 60-minute session, the 1000 and the 500. The 30-minute session and the refund
  // are bo's, so the session money is 1000 here and not 800.
  EXPECT_EQ(a.by_pricing_group[0], (GroupUsageRow{"g1", "g1", 1, 1, 60 * 60, 1000, 500})) << "no names: the id";
  auto bad = stats_day();
  bad.date_key = "year";
  EXPECT_EQ(tq::get_group_usage_stats(db.c(), bad, 0, 0, {}).error(), "Invalid or unsupported date_key");
}

}  // namespace
