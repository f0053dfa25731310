// The contribution report's records as they leave the server: compact JSON,
// keys in the report's order, every key written, an absent optional as null
// (but `window_minutes` and `pcs`, which are left out), empty lists as [].
// These records are only written; nothing reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/telemetry/local_stats.hpp"
#include "veradazud_types/types/telemetry/push.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace jt = veradazud_types::json_text;
namespace t = veradazud_types::types::telemetry;
using veradazud_types::types::site_stats::SiteStatsCloudRow;

// A failed write comes back as its error text in angle brackets. No expected text starts with that
// character, so the failure shows up as a readable mismatch in EXPECT_EQ instead of a read from an
// empty result.
template <class T>
std::string text(T const& v) {
  auto r = jt::write_compact(jc::to_json<jc::OrderedJson>(v));
  return r ? *r : "<" + r.error() + ">";
}

// Sets only the two strings, so whatever else BARE_REPORT holds comes from the record's own
// defaults: zero counts, empty lists and null optionals. The push and overview tests nest the same
// report inside larger texts, so a change here must go into BARE_REPORT as well and then reaches
// those tests too.
t::TelemetryPeriodReport bare_report() {
  t::TelemetryPeriodReport r;
  r.period_type = "daily";
  r.metric_date = "2026-12-27";
  return r;
}

// Every optional member given, every list filled.
t::TelemetryPeriodReport full_report() {
  auto r = bare_report();
  r.period_type = "monthly";
  r.metric_date = "2026-12-01";
  r.currency = "EUR";
  r.country = "PT";
  // The amounts and counts are chosen to add up: 90000 + 20000 + 8000 + 2000 gives this 120000, 30
  // + 10 gives the 40 sessions and 1800 + 600 the 2400 minutes. The expected text only copies the
  // numbers, so the tests do not enforce these sums.
  r.revenue_minor = 120000;
  r.expenses_minor = 3000;
  r.session_count = 40;
  r.occupied_minutes = 2400;
  // With a value, this key appears between `occupied_minutes` and `distinct_pcs`. Without one the
  // key is missing from BARE_REPORT altogether, unlike the other optionals there, which appear as
  // null.
  r.window_minutes = 1440;
  r.distinct_pcs = 7;
  r.hourly_histogram = {0, 5};
  // Values are given by position: kind, key, amount, count. Two neighbouring numbers could be
  // swapped without a compile error, and only the expected text, with amount 250 and count 3,
  // would show it.
  r.items = {{"product", "cola", 250, 3}};
  // The vector type is spelled out because this member is optional: absent it is written as null,
  // while `hourly_histogram` above is a plain list and is written as [] when nothing was added.
  r.revenue_histogram_minor = std::vector<std::int64_t>{100, 200};
  r.pc_session_count = 30;
  r.console_session_count = 10;
  r.pc_occupied_minutes = 1800;
  r.console_occupied_minutes = 600;
  r.new_members = 2;
  r.member_revenue_minor = 50000;
  r.campaign_sales = std::vector<t::TelemetryCampaignSale>{{"h1", 2, 500}};
  r.session_revenue_minor = 90000;
  r.console_revenue_minor = 20000;
  r.order_revenue_minor = 8000;
  r.ticket_revenue_minor = 2000;
  r.order_count = 11;
  r.tickets_sold = 4;
  r.tickets_used = 3;
  r.ticket_minutes_sold = 240;
  r.loyalty_points_earned = 70;
  r.loyalty_points_redeemed = 20;
  // By position: domain, hits, stations, so 12 hits on 3 stations.
  r.top_domains = std::vector<SiteStatsCloudRow>{{"example.org", 12, 3}};
  r.generated_at = 1767000000;
  return r;
}

// The compiler joins neighbouring literals without anything between them, so each piece must carry
// its own trailing comma and no stray space. The constant is one complete object, which lets the
// push and overview tests place it as a nested value.
constexpr char const* BARE_REPORT =
    R"({"period_type":"daily","metric_date":"2026-12-27","currency":null,"country":null,"revenue_minor":0,)"
    R"("expenses_minor":0,"session_count":0,"occupied_minutes":0,"distinct_pcs":0,"hourly_histogram":[],)"
    R"("items":[],"revenue_histogram_minor":null,"pc_session_count":null,"console_session_count":null,)"
    R"("pc_occupied_minutes":null,"console_occupied_minutes":null,"new_members":null,"member_revenue_minor":null,)"
    R"("campaign_sales":null,"session_revenue_minor":null,"console_revenue_minor":null,"order_revenue_minor":null,)"
    R"("ticket_revenue_minor":null,"order_count":null,"tickets_sold":null,"tickets_used":null,)"
    R"("ticket_minutes_sold":null,"loyalty_points_earned":null,"loyalty_points_redeemed":null,"top_domains":null,)"
    R"("generated_at":0})";

// The numbers at the top level all differ from one another, so a member written under another
// member's key changes the text and fails the comparison. Keep that property when adding a member:
// give it a value that is not used yet, and put its key where the writer puts it.
constexpr char const* FULL_REPORT =
    R"({"period_type":"monthly","metric_date":"2026-12-01","currency":"EUR","country":"PT","revenue_minor":120000,)"
    R"("expenses_minor":3000,"session_count":40,"occupied_minutes":2400,"window_minutes":1440,"distinct_pcs":7,)"
    R"("hourly_histogram":[0,5],"items":[{"kind":"product","key":"cola","amount":250,"count":3}],)"
    R"("revenue_histogram_minor":[100,200],"pc_session_count":30,"console_session_count":10,)"
    R"("pc_occupied_minutes":1800,"console_occupied_minutes":600,"new_members":2,"member_revenue_minor":50000,)"
    R"("campaign_sales":[{"id_hash":"h1","sales_count":2,"revenue_minor":500}],"session_revenue_minor":90000,)"
    R"("console_revenue_minor":20000,"order_revenue_minor":8000,"ticket_revenue_minor":2000,"order_count":11,)"
    R"("tickets_sold":4,"tickets_used":3,"ticket_minutes_sold":240,"loyalty_points_earned":70,)"
    R"("loyalty_points_redeemed":20,"top_domains":[{"domain":"example.org","hits":12,"stations":3}],)"
    R"("generated_at":1767000000})";

t::TelemetryConfigSnapshot full_config() {
  t::TelemetryConfigSnapshot c;
  c.pc_count = 12;
  c.console_count = 3;
  // Each pair is written as a two-element array, ["ps5",2], and not as an object with named keys.
  // The counts 2 and 1 match the `console_count` of 3.
  c.console_types = {{"ps5", 2}, {"xbox", 1}};
  c.currency = "EUR";
  c.country = "PT";
  c.hourly_price_minor = 150;
  c.fraction_digits = 2;
  c.console_hourly_price_minor = 400;
  c.member_count = 90;
  c.active_member_count_30d = 25;
  c.timezone = "Europe/Lisbon";
  c.locale = "pt";
  // By position: id_hash, kind, base_qty 60, bonus_qty 10, price_minor 300, valid_days 30. This is
  // the flat form; the catalog below nests its packages and gives them more fields.
  c.campaigns = std::vector<t::TelemetryCampaignDef>{{"p1", "minutes", 60, 10, 300, 30}};
  // The empty description must come out as "" and the absent expiry as null, so this one record
  // shows that an empty text and a missing value stay apart.
  t::TelemetryCampaignCatalog cat{"c1", "Winter", "", true, std::nullopt, {}};
  // The two "minutes" are base_type and bonus_type, each followed by its own quantity, 60 and 10.
  // After the price of 300 comes an absent valid_days, written as null, and last the device_scope.
  cat.packages.push_back({"p1", "Hour", "one hour", "minutes", 60, "minutes", 10, 300, std::nullopt, "pc"});
  // The initializer list copies `cat`, so its packages have to be added before this line; a later
  // push_back would not reach the snapshot.
  c.campaign_catalog = std::vector<t::TelemetryCampaignCatalog>{cat};
  c.hardware = std::vector<t::TelemetryHardwareBucket>{{"ram_band", "64+", 4}};
  c.pricing_plans = std::vector<t::TelemetryPricingPlanDef>{{"pl1", 120, 250, "prepaid"}};
  // The three flags are earn_on_spend, earn_on_topup and earn_on_package. Only the middle one is
  // false, so swapping it with either neighbour changes the text; swapping the outer two would go
  // unnoticed here.
  c.loyalty = t::TelemetryLoyaltyConfig{100, true, false, true, {500, 1000}, {250, 500}};
  c.pricing_schedule = t::TelemetryPricingSchedule{true, {{12500, 4}}};
  // Both coordinates are floating point. The whole number matters: -9.0 must keep its fraction in
  // the text and not shrink to -9.
  c.cafe_latitude = 38.72;
  c.cafe_longitude = -9.0;
  c.captured_at = 1767000100;
  return c;
}

// Order counts at each level, since the whole text is compared: the keys of the nested catalog,
// package, loyalty and schedule objects are pinned just as those of the snapshot are.
constexpr char const* FULL_CONFIG =
    R"({"pc_count":12,"console_count":3,"console_types":[["ps5",2],["xbox",1]],"currency":"EUR","country":"PT",)"
    R"("hourly_price_minor":150,"fraction_digits":2,"console_hourly_price_minor":400,"member_count":90,)"
    R"("active_member_count_30d":25,"timezone":"Europe/Lisbon","locale":"pt",)"
    R"("campaigns":[{"id_hash":"p1","kind":"minutes","base_qty":60,"bonus_qty":10,"price_minor":300,"valid_days":30}],)"
    R"("campaign_catalog":[{"id_hash":"c1","name":"Winter","description":"","active":true,"expires_at":null,)"
    R"("packages":[{"id_hash":"p1","name":"Hour","description":"one hour","base_type":"minutes","base_qty":60,)"
    R"("bonus_type":"minutes","bonus_qty":10,"price_minor":300,"valid_days":null,"device_scope":"pc"}]}],)"
    R"("hardware":[{"bucket_kind":"ram_band","bucket_key":"64+","client_count":4}],)"
    R"("pricing_plans":[{"id_hash":"pl1","duration_minutes":120,"price_minor":250,"payment_type":"prepaid"}],)"
    R"("loyalty":{"minor_per_point":100,"earn_on_spend":true,"earn_on_topup":false,"earn_on_package":true,)"
    R"("tier_thresholds":[500,1000],"tier_discounts_bps":[250,500]},)"
    R"("pricing_schedule":{"enabled":true,"slots":[{"multiplier_bps":12500,"cells":4}]},)"
    R"("cafe_latitude":38.72,"cafe_longitude":-9.0,"captured_at":1767000100})";

// What a default-constructed snapshot gives. Here no key is left out: `console_types` is a plain
// list and shows [], while the optional lists such as `campaigns` and `hardware` show null. The
// push test nests this text too.
constexpr char const* BARE_CONFIG =
    R"({"pc_count":0,"console_count":0,"console_types":[],"currency":null,"country":null,"hourly_price_minor":0,)"
    R"("fraction_digits":null,"console_hourly_price_minor":null,"member_count":null,"active_member_count_30d":null,)"
    R"("timezone":null,"locale":null,"campaigns":null,"campaign_catalog":null,"hardware":null,"pricing_plans":null,)"
    R"("loyalty":null,"pricing_schedule":null,"cafe_latitude":null,"cafe_longitude":null,"captured_at":0})";

// One table covers the records one by one. Comparing whole texts checks key names, key order,
// number form and null handling together, so adding, renaming or moving a member in a record has
// to be followed by a change to its expected text.
TEST(TelemetryRecords, EachRecordWritesEveryKeyInItsOrder) {
  t::TelemetryPcEntry pc{"pc-1", "PC 1", 1, 150, "EUR", std::nullopt, std::nullopt};
  t::TelemetryPcEntry grouped{"pc-2", "PC 2", 2, 200, "EUR", std::string("vip"), std::string("VIP")};
  // Nothing is filled in, so the expected text shows the zero, the false flags and the empty lists
  // of an untouched record.
  t::TelemetryLoyaltyConfig no_tiers{};
  t::TelemetryPricingSchedule off{};

  // `written` and `expected` are owning strings because text() returns a temporary; a pointer into
  // it would dangle once the table is built.
  struct Case {
    char const* what;
    std::string written;
    std::string expected;
  };
  // The rows also fix a few edge values: an amount of 0 is written as 0 and not as null, a
  // negative revenue of -50 keeps its sign, and a catalog entry without packages still has its
  // `packages` key with an empty list.
  Case const cases[] = {
      {"item", text(t::TelemetryItem{"game", "chess", 0, 9}), R"({"kind":"game","key":"chess","amount":0,"count":9})"},
      {"campaign sale", text(t::TelemetryCampaignSale{"h9", 1, -50}),
       R"({"id_hash":"h9","sales_count":1,"revenue_minor":-50})"},
      {"site row", text(SiteStatsCloudRow{"a.example", 4, 1}), R"({"domain":"a.example","hits":4,"stations":1})"},
      {"report without optionals: no window_minutes, the rest null", text(bare_report()), BARE_REPORT},
      {"report with every member", text(full_report()), FULL_REPORT},
      {"config without optionals", text(t::TelemetryConfigSnapshot{}), BARE_CONFIG},
      {"config with every member: console types as pairs", text(full_config()), FULL_CONFIG},
      {"campaign without packages",
       text(t::TelemetryCampaignCatalog{"c2", "Old", "gone", false, 1767000000, {}}),
       R"({"id_hash":"c2","name":"Old","description":"gone","active":false,"expires_at":1767000000,"packages":[]})"},
      {"package without validity", text(t::TelemetryCampaignDef{"p2", "wallet", 1000, 0, 900, std::nullopt}),
       R"({"id_hash":"p2","kind":"wallet","base_qty":1000,"bonus_qty":0,"price_minor":900,"valid_days":null})"},
      {"loyalty without tiers", text(no_tiers),
       R"({"minor_per_point":0,"earn_on_spend":false,"earn_on_topup":false,"earn_on_package":false,)"
       R"("tier_thresholds":[],"tier_discounts_bps":[]})"},
      {"schedule without slots", text(off), R"({"enabled":false,"slots":[]})"},
      {"station without group", text(pc),
       R"({"pc_id":"pc-1","label":"PC 1","sort":1,"hourly_price_minor":150,"price_currency":"EUR",)"
       R"("pricing_group_id":null,"pricing_group_name":null})"},
      {"station in a group", text(grouped),
       R"({"pc_id":"pc-2","label":"PC 2","sort":2,"hourly_price_minor":200,"price_currency":"EUR",)"
       R"("pricing_group_id":"vip","pricing_group_name":"VIP"})"},
      {"local package sale", text(t::LocalCampaignSaleStat{7, "Hour", 3, 900}),
       R"({"package_id":7,"name":"Hour","sales_count":3,"revenue_minor":900})"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each record that differs, named by
  // `what`.
  for (auto const& c : cases) EXPECT_EQ(c.written, c.expected) << c.what;
}

// Two kinds of absence meet in one record: a missing `config` is written as null, a missing `pcs`
// drops its key. A station list that is given but empty counts as present and is written as [].
TEST(TelemetryRecords, PushCarriesConfigAsNullAndLeavesStationsOutWhenAbsent) {
  struct Case {
    char const* what;
    t::TelemetryPush push;
    std::string expected;
  };
  t::TelemetryPush with_all;
  with_all.reports = {bare_report()};
  // A default snapshot is still a snapshot: the optional now holds a value, so the BARE_CONFIG
  // object is expected and not null.
  with_all.config = t::TelemetryConfigSnapshot{};
  with_all.pcs = std::vector<t::TelemetryPcEntry>{{"pc-1", "PC 1", 1, 150, "EUR", std::nullopt, std::nullopt}};
  t::TelemetryPush empty_stations;
  // Assigning an empty vector sets the optional. Leaving this line out would turn the case into
  // the first one, with no `pcs` key.
  empty_stations.pcs = std::vector<t::TelemetryPcEntry>{};
  Case const cases[] = {
      {"nothing due", {}, R"({"reports":[],"config":null})"},
      {"an empty station list is written", empty_stations, R"({"reports":[],"config":null,"pcs":[]})"},
      {"reports, snapshot and stations", with_all,
       std::string(R"({"reports":[)") + BARE_REPORT + R"(],"config":)" + BARE_CONFIG +
           R"(,"pcs":[{"pc_id":"pc-1","label":"PC 1","sort":1,"hourly_price_minor":150,"price_currency":"EUR",)"
           R"("pricing_group_id":null,"pricing_group_name":null}]})"},
  };
  for (auto const& c : cases) EXPECT_EQ(t::telemetry_push_json(c.push), c.expected) << c.what;
}

// The first half compares the complete text while the four extremes are absent. The second half
// fills them in on the same object and looks only for the parts that changed.
TEST(TelemetryRecords, LocalOverviewWritesMatrixRowsAndAbsentExtremesAsNull) {
  t::LocalStatsOverview o;
  o.yesterday = bare_report();
  o.member_count = 90;
  o.active_member_count_30d = 25;
  // Rows are written as they are, whatever their length: two values and none give [[0,30],[]].
  // Nothing here fills the matrix up to seven days or 24 hours.
  o.weekday_hour_matrix = {{0, 30}, {}};
  o.matrix_days = 90;
  // Ends right after the comma behind `matrix_days`, so the tail with the extremes can be
  // appended. The explicit std::string comes first because two plain literals or pointers cannot
  // be added with +.
  std::string const head = std::string(R"({"yesterday":)") + BARE_REPORT + R"(,"campaign_sales_yesterday":[],)" +
                           R"("member_count":90,"active_member_count_30d":25,"weekday_hour_matrix":[[0,30],[]],)" +
                           R"("matrix_days":90,)";
  EXPECT_EQ(t::local_stats_overview_json(o),
            head + R"("busiest_hour":null,"quietest_hour":null,"busiest_weekday":null,"quietest_weekday":null})");

  o.campaign_sales_yesterday = {{7, "Hour", 3, 900}};
  o.busiest_hour = 23;
  // Hour 0 is a real value and must appear as 0; only an absent optional becomes null.
  o.quietest_hour = 0;
  o.busiest_weekday = 6;
  o.quietest_weekday = 1;
  // From here on this variable hides the text() template inside the test, so the helper cannot be
  // called below it.
  auto const text = t::local_stats_overview_json(o);
  EXPECT_NE(text.find(R"("campaign_sales_yesterday":[{"package_id":7,"name":"Hour","sales_count":3,"revenue_minor":900}])"),
            std::string::npos)
      << text;
  // The extremes are small numbers, not characters.
  EXPECT_NE(text.find(R"("busiest_hour":23,"quietest_hour":0,"busiest_weekday":6,"quietest_weekday":1})"),
            std::string::npos)
      << text;
}

}  // namespace
