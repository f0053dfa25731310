#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <unistd.h>
#include <vector>

#include "station_scenario.hpp"

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;
namespace q = veradazud_db::session_pricing::queries;
using namespace vz_pricing_test;
using Status = sp::ClientStatus;
using Reason = sp::PricingSyncReason;

namespace {

class Repricing : public PricingTest {};

// A file database with the schema, so that a test can close it and open it
// again as a restarted server does.
class FileDb {
 public:
  FileDb() {
    path_ = std::filesystem::temp_directory_path() /
            ("vzpricing-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++) + ".db");
    std::filesystem::remove(path_);
    auto seed = schema_db();
    conn_ = open();
    sqlite3_backup* b = sqlite3_backup_init(conn_->raw(), "main", seed->raw(), "main");
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
  }
  ~FileDb() {
    conn_.reset();
    std::filesystem::remove(path_);
  }
  veradazud_db::Connection& conn() { return *conn_; }
  // The server goes down and starts again: a new connection on the same file.
  veradazud_db::Connection& restart() {
    conn_.reset();
    conn_ = open();
    return *conn_;
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::unique_ptr<veradazud_db::Connection> open() {
    auto c = veradazud_db::Connection::open(path_.string());
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }
  std::filesystem::path path_;
  std::unique_ptr<veradazud_db::Connection> conn_;
};

struct Event {
  std::int64_t at;
  Status status;
  Reason reason;
  std::uint32_t offline_seconds = 0;    // accepted offline usage reported before this re-pricing
  bool restart = false;                 // the server restarts just before this re-pricing
  std::int64_t group_price = 0;         // when not 0: the standard group's price is changed to it first
};

struct Scenario {
  char const* name;
  std::vector<Event> events;
  std::int64_t stop_at;
  std::int64_t expected;
  std::size_t segments;
};

}  // namespace

// A post-paid session at 1,200 an hour (20 a minute); orange x1.5 from 18:00,
// red x2 from 23:00. The charge is what the stop settles from the segments.
TEST_F(Repricing, PricedSessionsAsACafeOwnerChecksThem) {
  auto const on = Status::Online;
  Scenario const scenarios[] = {
      // 60 min x 20 = 1,200
      {"a plain hour", {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 30), on, Reason::Tick}}, at(0, 11), 1200, 1},
      // base 17:30-18:00: 30 x 20 = 600; orange 18:00-18:30: 30 min x 30 = 900
      {"one tier boundary, ticked on it",
       {{at(0, 17, 30), on, Reason::SessionStart}, {at(0, 17, 45), on, Reason::Tick}, {at(0, 18), on, Reason::Tick},
        {at(0, 18, 15), on, Reason::Tick}},
       at(0, 18, 30), 1500, 2},
      // the change is recorded at the first re-pricing after it: base 1830 s x 1,200/3600 = 610,
      // orange 1770 s x 1,800/3600 = 885
      {"one tier boundary, first tick 30 s after it",
       {{at(0, 17, 30), on, Reason::SessionStart}, {at(0, 18, 0, 30), on, Reason::Tick}}, at(0, 18, 30), 1495, 2},
      // base 30 min 600; orange 5 h x 1,800 = 9,000; red 30 min x 2,400/h = 1,200
      {"two tier boundaries",
       {{at(0, 17, 30), on, Reason::SessionStart}, {at(0, 18), on, Reason::Tick}, {at(0, 23), on, Reason::Tick}},
       at(0, 23, 30), 10800, 3},
      // 20 min before the pause + 20 min after the resume = 40 x 20 = 800
      {"a pause",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 20), Status::Paused, Reason::Pause},
        {at(0, 10, 35), Status::Paused, Reason::Tick}, {at(0, 10, 50), on, Reason::Resume}},
       at(0, 11, 10), 800, 2},
      // 30 min until the link is lost, 15 min after the reconnect: 45 x 20 = 900
      {"a lost link and a reconnect",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 30), Status::Offline, Reason::Disconnect},
        {at(0, 10, 45), on, Reason::SessionStart}},
       at(0, 11), 900, 2},
      // the station counted 600 s offline: the new segment starts at 10:35; 30 + 25 = 55 min = 1,100
      {"a reconnect with 10 min counted offline",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 30), Status::Offline, Reason::Disconnect},
        {at(0, 10, 45), on, Reason::SessionStart, 600}},
       at(0, 11), 1100, 2},
      // 1,200 s back would be 10:25, but never before the last priced moment 10:30: 60 min = 1,200
      {"a reconnect claiming more than the gap",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 30), Status::Offline, Reason::Offline},
        {at(0, 10, 45), on, Reason::SessionStart, 1200}},
       at(0, 11), 1200, 2},
      // back-dated to 17:50 and cut at 18:00: 17:40-17:50 200, 17:50-18:00 200, 18:00-18:20 orange 20 x 30 = 600
      {"offline across the tier boundary",
       {{at(0, 17, 40), on, Reason::SessionStart}, {at(0, 17, 50), Status::Offline, Reason::Disconnect},
        {at(0, 18, 10), on, Reason::SessionStart, 1200}},
       at(0, 18, 20), 1000, 3},
      // the open segment survives the restart and pricing simply continues: 60 min = 1,200
      {"a restart in the middle, station still online",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 15), on, Reason::Tick},
        {at(0, 10, 40), on, Reason::Tick, 0, true}},
       at(0, 11), 1200, 1},
      // the first re-pricing after the restart finds the station offline and closes at 10:40 (40 min = 800,
      // the time the server was down included); online again at 10:50: 10 min = 200
      {"a restart in the middle, station offline",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 15), on, Reason::Tick},
        {at(0, 10, 40), Status::Offline, Reason::Tick, 0, true}, {at(0, 10, 50), on, Reason::SessionStart}},
       at(0, 11), 1000, 2},
      // 30 min at 1,200/h = 600, then the group's price goes to 1,800: 30 min = 900
      {"the hourly price changes",
       {{at(0, 10), on, Reason::SessionStart}, {at(0, 10, 30), on, Reason::Tick, 0, false, 1800}}, at(0, 11), 1500,
       2},
  };
  for (auto const& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    FileDb file;
    StationSim station(file.conn(), sp::PaymentType::PostPaid, sc.events.front().at);
    for (auto const& e : sc.events) {
      if (e.restart) station.db = &file.restart();
      if (e.offline_seconds) station.accept_offline_usage(e.offline_seconds);
      if (e.group_price) station.settings.pricing.groups[0].base_hourly_price = e.group_price;
      station.reprice(e.at, e.status, e.reason);
    }
    station.snap.status = Status::Online;
    auto const out = station.settle(sc.stop_at);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->charged_amount, sc.expected);
    EXPECT_EQ(out->computed_amount, sc.expected);
    ASSERT_TRUE(commit_stop(*station.db, *out));
    auto const segs = *q::list_segments(*station.db, "s1");
    EXPECT_EQ(segs.size(), sc.segments);
    std::int64_t sum = 0;
    for (auto const& seg : segs) {
      EXPECT_TRUE(seg.segment_end);
      sum += seg.calculated_amount;
    }
    // Each segment is rounded up by itself, so their sum is within one unit per segment of the total.
    EXPECT_GE(sum, sc.expected);
    EXPECT_LE(sum, sc.expected + static_cast<std::int64_t>(segs.size()));
  }
}

TEST_F(Repricing, BoundaryReasonsAndTheRuntimeRow) {
  auto db = schema_db();
  StationSim station(*db, sp::PaymentType::PostPaid, at(0, 17, 30));
  station.reprice(at(0, 17, 30), Status::Online, Reason::SessionStart);
  auto row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_EQ(row.active_pricing_slot_id, "base");
  EXPECT_EQ(row.status, "Online");

  // 18:00:00 closes the base segment with its amount and opens orange at the same moment.
  auto const out = station.reprice(at(0, 18), Status::Online, Reason::Tick);
  EXPECT_EQ(out.result.computed_total, 600);
  auto segs = *q::list_segments(*db, "s1");
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].segment_end, at(0, 18));
  EXPECT_EQ(segs[0].calculated_amount, 600);
  EXPECT_EQ(segs[0].boundary_reason, "pricing_slot_change");
  EXPECT_EQ(segs[1].segment_start, at(0, 18));
  EXPECT_EQ(segs[1].boundary_reason, "pricing_slot_change");
  EXPECT_DOUBLE_EQ(segs[1].multiplier, 1.5);
  // 18:00:01 changes nothing.
  station.reprice(at(0, 18, 0, 1), Status::Online, Reason::Tick);
  EXPECT_EQ(q::list_segments(*db, "s1")->size(), 2u);
  row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_EQ(row.active_pricing_slot_id, "orange");
  EXPECT_EQ(row.computed_amount, 601);  // 600 + 1 s at 1,800/h = 0.5 -> 1
  EXPECT_EQ(row.prepaid_pricing_mode, "lock_at_purchase");

  // A paused station closes its open segment with the re-pricing's reason; paused again opens nothing.
  station.reprice(at(0, 18, 10), Status::Paused, Reason::Tick);
  segs = *q::list_segments(*db, "s1");
  EXPECT_EQ(segs[1].boundary_reason, "tick");
  EXPECT_EQ(segs[1].segment_end, at(0, 18, 10));
  station.reprice(at(0, 18, 20), Status::Paused, Reason::Tick);
  EXPECT_FALSE(*q::get_open_segment(*db, "s1"));
  EXPECT_EQ((**q::get_runtime_session(*db, station.snap.mac_address)).status, "Paused");
}

TEST_F(Repricing, ASlotChangeInTheSecondTheSegmentBeganFailsUntilTheNextSecond) {
  auto db = schema_db();
  StationSim station(*db);
  ASSERT_TRUE(sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::SessionStart, at(0, 10)));
  station.settings.pricing.groups[0].base_hourly_price = 1500;
  auto const same_second = sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::Tick, at(0, 10));
  ASSERT_FALSE(same_second);
  EXPECT_NE(same_second.error().find("UNIQUE"), std::string::npos);
  auto const next = sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::Tick, at(0, 10, 0, 1));
  ASSERT_TRUE(next);
  EXPECT_EQ((*q::get_open_segment(*db, "s1"))->base_price_snapshot, 1500);
}

TEST_F(Repricing, OfflineUsageIsConsumedOnlyAsFarAsItWasPriced) {
  auto db = schema_db();
  StationSim station(*db, sp::PaymentType::PostPaid, at(0, 10));
  station.reprice(at(0, 10), Status::Online, Reason::SessionStart);
  station.reprice(at(0, 10, 30), Status::Offline, Reason::Disconnect);
  station.accept_offline_usage(300);
  station.snap.status = Status::Online;
  auto const snap = station.snap;
  auto const out = sp::sync_session_pricing_at(*db, snap, station.settings, Reason::SessionStart, at(0, 10, 45));
  ASSERT_TRUE(out && out->station && out->station->consumed_offline_usage);
  EXPECT_EQ((*q::get_open_segment(*db, "s1"))->segment_start, at(0, 10, 40));
  // The station added 20 s while the run went on: those 20 s stay for the next one.
  auto const left = sp::remaining_offline_usage(sp::OfflineUsage{"s1", 320}, *out->station->consumed_offline_usage, "s1");
  EXPECT_EQ(left, (sp::OfflineUsage{"s1", 20}));
  EXPECT_FALSE(sp::remaining_offline_usage(sp::OfflineUsage{"s1", 300}, {"s1", 300}, "s1"));
  EXPECT_EQ(sp::remaining_offline_usage(sp::OfflineUsage{"s9", 50}, {"s1", 300}, "s1"),
            (sp::OfflineUsage{"s9", 50}));  // another session's usage is put back
  EXPECT_FALSE(sp::remaining_offline_usage(sp::OfflineUsage{"s0", 50}, {"s0", 10}, "s1"));  // not this session's
  EXPECT_FALSE(sp::remaining_offline_usage(std::nullopt, {"s1", 10}, "s1"));

  // Usage reported while a segment is still open is not back-dated, but consumed all the same.
  station.accept_offline_usage(120);
  auto const again = station.reprice(at(0, 10, 50), Status::Online, Reason::Tick);
  EXPECT_EQ(q::list_segments(*db, "s1")->size(), 2u);
  EXPECT_FALSE(station.snap.offline_usage);
  EXPECT_TRUE(again.station->consumed_offline_usage);
}

// What the station shows, with one closed hour at 1,200 as the computed total.
TEST_F(Repricing, AmountShown) {
  struct Case {
    char const* what;
    sp::PaymentType type;
    std::optional<std::int64_t> locked;
    std::int64_t partial_payments;
    std::optional<std::int64_t> override_amount;
    std::int64_t shown;
  };
  Case const cases[] = {
      // 1,200 - 500 locked = 700 due, less 300 paid
      {"post-paid: lock, payments, override", sp::PaymentType::PostPaid, 500, 300, 900, 400},
      {"post-paid: no lock, the override", sp::PaymentType::PostPaid, std::nullopt, 300, 900, 900},
      {"post-paid: 1,200 less 300 paid", sp::PaymentType::PostPaid, std::nullopt, 300, std::nullopt, 900},
      {"post-paid: paid above the due", sp::PaymentType::PostPaid, std::nullopt, 5000, std::nullopt, 0},
      {"post-paid: a lock of 0 is no lock", sp::PaymentType::PostPaid, 0, 0, 900, 900},
      {"prepaid: the locked amount whatever the segments", sp::PaymentType::PrePaid, 2000, 0, 900, 2000},
      {"prepaid: no lock, the override", sp::PaymentType::PrePaid, std::nullopt, 0, 900, 900},
      {"prepaid: no lock, no override", sp::PaymentType::PrePaid, std::nullopt, 0, std::nullopt, 1200},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto db = schema_db();
    StationSim station(*db, c.type);
    ASSERT_TRUE(q::insert_closed_segment(*db, "s1", station.snap.mac_address, at(0, 9), at(0, 10), "base", 1.0, 1200,
                                         1200, "session_start"));
    if (c.locked) {
      q::PricingSettlementInput start;
      start.session_id = "s1";
      start.payment_type = std::string(sp::payment_type_name(c.type));
      start.settlement_stage = "start";
      start.computed_amount = *c.locked;
      start.charged_amount = *c.locked;
      start.currency = "$";
      ASSERT_TRUE(q::upsert_settlement(*db, start));
    }
    if (c.partial_payments) {
      must(*db, "INSERT INTO transactions (transaction_type, base_amount, vat_amount, gross_amount, net_amount, "
                "currency, payment_method, note) VALUES ('sessions', " + std::to_string(c.partial_payments) + ", 0, " +
                std::to_string(c.partial_payments) + ", " + std::to_string(c.partial_payments) +
                ", '$', 'cash', 'partial_payment:s1')");
    }
    if (c.override_amount) {
      q::RuntimeSessionSnapshot rt;
      rt.mac_address = station.snap.mac_address;
      rt.session_id = "s1";
      rt.status = "Paused";
      rt.session_info_json = "{}";
      rt.charged_amount_override = c.override_amount;
      ASSERT_TRUE(q::upsert_runtime_session(*db, rt));
    }
    auto const out = station.reprice(at(0, 10, 30), Status::Paused, Reason::Tick);
    EXPECT_EQ(out.result.computed_total, 1200);
    EXPECT_EQ(out.result.shown_amount, c.shown);
    EXPECT_EQ(out.station->shown_cost, c.shown);
    EXPECT_EQ(station.snap.session_info->net_amount, c.shown);
    // The runtime row keeps the computed total; a full write stores the shown amount in the record.
    auto const row = **q::get_runtime_session(*db, station.snap.mac_address);
    EXPECT_EQ(row.computed_amount, 1200);
    EXPECT_EQ(row.charged_amount_override, c.override_amount);
  }
}

TEST_F(Repricing, MemberAndMissingSessions) {
  auto db = schema_db();
  StationSim station(*db, sp::PaymentType::Member);
  station.snap.session_info->net_amount = 777;
  station.snap.equipment_charge_minor = 300;
  auto out = sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::Tick, at(0, 10));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->result, (sp::SyncPricingResult{777, 777, false}));
  EXPECT_EQ(out->station->equipment_total, 0);
  EXPECT_FALSE(out->station->shown_cost);
  EXPECT_EQ(out->station->display, (sp::DisplayFields{2, "$"}));
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM client_runtime_sessions"), 0);
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM session_pricing_segments"), 0);

  station.settings.sessions.prepaid_pricing_mode = veradazud_types::types::settings::PrepaidPricingMode::LiveSchedule;
  station.snap.session_info->session_id.reset();
  out = sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::Tick, at(0, 10));
  EXPECT_EQ(out->result, (sp::SyncPricingResult{0, 0, true}));
  EXPECT_FALSE(out->station);
  station.snap.session_info.reset();
  out = sp::sync_session_pricing_at(*db, station.snap, station.settings, Reason::Tick, at(0, 10));
  EXPECT_FALSE(out->station);
}

TEST_F(Repricing, TheTickWritesNarrowlyAndFallsBackToTheFullWrite) {
  auto db = schema_db();
  StationSim station(*db);
  // No runtime row yet: the tick creates it with the full write.
  station.reprice(at(0, 10), Status::Online, Reason::Tick);
  auto row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_EQ(row.session_id, "s1");
  EXPECT_EQ(row.session_info_json, R"({"mac_address":"aa:bb:cc:00:00:01","session_id":"s1","net_amount":0,"currency":""})");
  // A later tick only updates the four columns: the record keeps its last full write.
  station.reprice(at(0, 10, 30), Status::Online, Reason::Tick);
  row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_EQ(row.computed_amount, 600);
  EXPECT_NE(row.session_info_json.find(R"("net_amount":0)"), std::string::npos);
  // Any other reason writes the whole row, the shown amount in the record.
  station.reprice(at(0, 10, 45), Status::Online, Reason::Resume);
  row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_NE(row.session_info_json.find(R"("net_amount":900)"), std::string::npos);

  // A row written for an older session is replaced, and its override dropped.
  q::RuntimeSessionSnapshot old;
  old.mac_address = station.snap.mac_address;
  old.session_id = "s0";
  old.status = "Online";
  old.session_info_json = "{}";
  old.charged_amount_override = 50;
  ASSERT_TRUE(q::upsert_runtime_session(*db, old));
  station.reprice(at(0, 10, 50), Status::Online, Reason::Tick);
  row = **q::get_runtime_session(*db, station.snap.mac_address);
  EXPECT_EQ(row.session_id, "s1");
  EXPECT_FALSE(row.charged_amount_override);
}

TEST_F(Repricing, EquipmentChargeAndSaturation) {
  auto db = schema_db();
  StationSim station(*db);
  station.reprice(at(0, 10), Status::Online, Reason::SessionStart);
  station.snap.equipment_charge_minor = -50;
  auto out = station.reprice(at(0, 10, 30), Status::Online, Reason::Tick);
  EXPECT_EQ(out.result.computed_total, 600);  // -50 adds nothing
  EXPECT_EQ(out.station->equipment_total, 0);
  station.snap.equipment_charge_minor = 150;
  out = station.reprice(at(0, 10, 30), Status::Online, Reason::Tick);
  EXPECT_EQ(out.result.computed_total, 750);
  EXPECT_EQ(out.station->equipment_total, 150);
  auto const max = std::numeric_limits<std::int64_t>::max();
  station.snap.equipment_charge_minor = max - 10;
  out = station.reprice(at(0, 10, 30), Status::Online, Reason::Tick);
  EXPECT_EQ(out.result.computed_total, max);  // saturates instead of wrapping
  EXPECT_EQ(out.result.shown_amount, max);
}

TEST_F(Repricing, PrepaidTimeIsPricedUpToWhatWasBought) {
  auto db = schema_db();
  StationSim station(*db, sp::PaymentType::PrePaid, at(0, 10));
  station.snap.session_info->total_seconds = 1800;
  station.reprice(at(0, 10), Status::Online, Reason::SessionStart);
  // 45 minutes on the clock, 30 bought: 30 x 20 = 600.
  auto const out = station.reprice(at(0, 10, 45), Status::Online, Reason::Tick);
  EXPECT_EQ(out.result.computed_total, 600);
}

TEST_F(Repricing, AllStationsOfATickInOneTransaction) {
  auto db = schema_db();
  StationSim a(*db, sp::PaymentType::PostPaid, at(0, 10));
  StationSim b(*db, sp::PaymentType::PrePaid, at(0, 10));
  b.snap.mac_address = "aa:bb:cc:00:00:02";
  b.snap.session_info->session_id = "s2";
  StationSim failing(*db, sp::PaymentType::PostPaid, at(0, 10));
  failing.snap.mac_address = "aa:bb:cc:00:00:03";
  failing.snap.session_info->session_id = "s3";
  for (auto* st : {&a, &b, &failing}) st->reprice(at(0, 10), Status::Online, Reason::SessionStart);

  // The third station's group price changes in the second its segment began: its open fails, the others go on.
  must(*db, "INSERT INTO clients (mac, display_name, last_seen, add_time, pricing_group_id) "
            "VALUES ('aa:bb:cc:00:00:03', 'PC-3', 0, 0, 'vip')");
  auto s = a.settings;
  st::PricingGroup vip;
  vip.id = "vip";
  vip.base_hourly_price = 3000;
  s.pricing.groups.push_back(vip);
  std::vector<sp::ClientSnapshot> const snaps{a.snap, b.snap, failing.snap};
  auto results = sp::sync_sessions_on_tick(*db, snaps, s, at(0, 10));
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  ASSERT_FALSE(results[2]);
  EXPECT_NE(results[2].error().find("UNIQUE"), std::string::npos);
  EXPECT_FALSE(db->in_transaction());

  // Half an hour later every station is priced as if re-priced alone.
  results = sp::sync_sessions_on_tick(*db, snaps, s, at(0, 10, 30));
  ASSERT_TRUE(results[0] && results[1] && results[2]);
  EXPECT_EQ(results[0]->result.computed_total, 600);  // 30 min x 20
  EXPECT_EQ(results[1]->result.computed_total, 600);
  // The failed run closed nothing and opened nothing, so the 1,200 segment ran on: this run closes it at
  // 10:30 (30 min = 600) and opens the 3,000 one.
  EXPECT_EQ(results[2]->result.computed_total, 600);
  EXPECT_EQ((*q::get_open_segment(*db, "s3"))->base_price_snapshot, 3000);
  EXPECT_EQ(int_of(*db, "SELECT COUNT(*) FROM client_runtime_sessions WHERE computed_amount = 600"), 3);
}

TEST_F(Repricing, APauseInTheSecondOfTheStartLeavesNoActiveSlot) {
  auto db = schema_db();
  StationSim station(*db, sp::PaymentType::PostPaid, at(0, 18));
  station.reprice(at(0, 18), Status::Online, Reason::SessionStart);
  // The segment cannot be closed at its own start, but a paused station has no slot in force.
  station.reprice(at(0, 18), Status::Paused, Reason::Pause);
  EXPECT_TRUE(*q::get_open_segment(*db, "s1"));
  EXPECT_FALSE((**q::get_runtime_session(*db, station.snap.mac_address)).active_pricing_slot_id);
  // The next re-pricing closes it.
  station.reprice(at(0, 18, 0, 5), Status::Paused, Reason::Tick);
  EXPECT_FALSE(*q::get_open_segment(*db, "s1"));
}
