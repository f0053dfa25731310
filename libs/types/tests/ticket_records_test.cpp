// Tickets, ticket packages, Wi-Fi plans and portal sessions as the window
// receives them, and the Wi-Fi plan as the window sends it.

#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace {

namespace jc = veradazud_types::json_codec;
namespace g = veradazud_types::types::general;
using Json = nlohmann::json;

// The ordered JSON type keeps keys in the order they were written, so begin() gives the first key
// on the wire. The sizes fix the number of keys of each record and have to change when a member is
// added or removed.
TEST(TicketRecords, WritingGivesEveryKeyInOrderWithAbsentOnesAsNull) {
  g::Ticket t;
  t.id = "t-1";
  auto const bare = jc::to_json<jc::OrderedJson>(t);
  ASSERT_EQ(bare.size(), 23u);
  EXPECT_EQ(bare.begin().key(), "id");
  EXPECT_TRUE(bare["wifi"].is_null());
  EXPECT_EQ(bare["kind"], "minutes");
  EXPECT_EQ(bare["status"], "active");

  // Only one limit is set. The other optional limits are written as null, while `member_sale` and
  // `used_bytes` are plain members and show false and 0. The exact text also fixes the order
  // inside the nested object.
  g::WifiTicketLimits limits;
  limits.max_devices = 2;
  t.wifi = limits;
  // The test sets the kind itself, beside the limits. The bare ticket above showed "minutes", so
  // the default kind is Minutes.
  t.kind = g::TicketKind::Wifi;
  auto const with_limits = jc::to_json<jc::OrderedJson>(t);
  EXPECT_EQ(with_limits["wifi"].dump(),
            R"({"wifi_plan_id":null,"data_mb":null,"max_devices":2,"down_kbps":null,"up_kbps":null,)"
            R"("member_id":null,"member_name":null,"member_sale":false,"used_bytes":0})");
  EXPECT_EQ(with_limits["kind"], "wifi");

  g::TicketPackage p;
  // The counts share out the quantity, 7 + 2 + 1 = 10, which leaves the inactive, used and expired
  // counts at their default. Those must still be written, as 0.
  p.quantity = 10;
  p.pending_count = 7;
  p.active_count = 2;
  p.cancelled_count = 1;
  auto const package = jc::to_json<jc::OrderedJson>(p);
  ASSERT_EQ(package.size(), 22u);
  EXPECT_EQ(package["print_mode"], "thermal");
  for (char const* zero : {"inactive_count", "used_count", "expired_count"}) EXPECT_EQ(package[zero], 0) << zero;
  EXPECT_EQ(package["pending_count"], 7);

  g::TicketWithSecret s;
  s.password_plain = "pw";
  auto const secret = jc::to_json<jc::OrderedJson>(s);
  EXPECT_EQ(secret.size(), 4u);
  EXPECT_EQ(secret["password_plain"], "pw");

  // A gateway that could not be reached still yields a `sessions` key with an empty list, so its
  // reader need not handle a missing key.
  g::WifiPortalSessions none;
  none.gateway = "unreachable";
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(none).dump(), R"({"gateway":"unreachable","sessions":[]})");
  g::WifiPortalSessions one;
  one.gateway = "ok";
  one.sessions.push_back(g::WifiPortalSession{});
  auto const listed = jc::to_json<jc::OrderedJson>(one);
  // Has to be an ASSERT: the next lines index element 0, which must exist.
  ASSERT_EQ(listed["sessions"].size(), 1u);
  EXPECT_EQ(listed["sessions"][0].size(), 24u);
  EXPECT_EQ(listed["sessions"][0].begin().key(), "kind");
}

// Status words are matched exactly, including case: "used" gives Used, but "Used", the empty word
// and an unknown one such as "gone" fall back to Active. An unreadable status therefore makes a
// ticket active and raises no error.
TEST(TicketRecords, StoredStatusAndKindWords) {
  struct Case {
    char const* word;
    g::TicketStatus status;
  };
  for (auto const& k : std::vector<Case>{{"used", g::TicketStatus::Used},
                                         {"Used", g::TicketStatus::Active},
                                         {"", g::TicketStatus::Active},
                                         {"pending", g::TicketStatus::Pending},
                                         {"inactive", g::TicketStatus::Inactive},
                                         {"expired", g::TicketStatus::Expired},
                                         {"cancelled", g::TicketStatus::Cancelled},
                                         {"gone", g::TicketStatus::Active}})
    EXPECT_EQ(g::parse_ticket_status(k.word), k.status) << k.word;
  // Kinds follow the same exact matching with Minutes as the fallback, both for "WIFI" in capitals
  // and for no word at all.
  EXPECT_EQ(g::parse_ticket_kind("wifi"), g::TicketKind::Wifi);
  EXPECT_EQ(g::parse_ticket_kind("amount"), g::TicketKind::Amount);
  EXPECT_EQ(g::parse_ticket_kind("WIFI"), g::TicketKind::Minutes);
  EXPECT_EQ(g::parse_ticket_kind(std::nullopt), g::TicketKind::Minutes);
}

// A plan can be read from an object or from an array whose values stand in field order. The object
// needs only `name` and `price_minor`; the other keys may be absent and then take the defaults
// checked here.
TEST(TicketRecords, WifiPlanReading) {
  auto const minimal = jc::from_json<g::WifiPlan>(Json{{"name", "Hour"}, {"price_minor", 500}});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->max_devices, 1);
  EXPECT_EQ(minimal->sort_order, 0);
  EXPECT_TRUE(minimal->active);
  EXPECT_FALSE(minimal->deleted);
  EXPECT_EQ(minimal->id, std::nullopt);
  EXPECT_EQ(minimal->duration_minutes, std::nullopt);
  EXPECT_EQ(minimal->cashier_id, std::nullopt);

  // Place 1 is the name, place 4 `max_devices` and place 7 the price. The array may stop after the
  // price, because what follows has defaults; `active` still reads as true.
  Json eight = Json::array({nullptr, "Hour", 60, nullptr, 2, nullptr, nullptr, 500});
  auto const from_array = jc::from_json<g::WifiPlan>(eight);
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(from_array->max_devices, 2);
  EXPECT_EQ(from_array->price_minor, 500);
  EXPECT_TRUE(from_array->active);

  // Eight values plus seven more make 15, the full length of a plan. The array lives up to its
  // name only after the push_back below, so the successful read must come before that line.
  Json sixteen = eight;
  for (Json v : {Json(nullptr), Json(0), Json(true), Json(false), Json(nullptr), Json(nullptr), Json(nullptr)})
    sixteen.push_back(v);
  auto const fifteen = jc::from_json<g::WifiPlan>(sixteen);
  ASSERT_TRUE(fifteen) << fifteen.error();
  sixteen.push_back("one too many");
  struct Case {
    char const* what;
    Json in;
    char const* error_start;
  };
  // Three values are reported as length 7, not 3: places 3 to 6 can do without a value, and the
  // price at place 7 is the first that cannot. `active` may be absent but not null. With both
  // required keys missing, the name is reported first.
  Case const cases[] = {
      {"no price", Json{{"name", "Hour"}}, "missing field `price_minor`"},
      {"neither name nor price", Json::object(), "missing field `name`"},
      {"active as a number", Json{{"name", "Hour"}, {"price_minor", 500}, {"active", 1}}, "invalid type"},
      {"active null", Json{{"name", "Hour"}, {"price_minor", 500}, {"active", nullptr}}, "invalid type"},
      {"fractional price", Json{{"name", "Hour"}, {"price_minor", 1.5}}, "invalid type"},
      {"three values", Json::array({nullptr, "Hour", 60}), "invalid length 7, expected struct WifiPlan with 15"},
      {"sixteen values", sixteen, "invalid length 16, expected fewer elements in array"},
      {"not a plan", Json("Hour"), "invalid type"},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    auto const r = jc::from_json<g::WifiPlan>(k.in);
    ASSERT_FALSE(r);
    // rfind with position 0 matches only at the very start, so this is a prefix test; the rest of
    // the message may vary.
    EXPECT_EQ(r.error().rfind(k.error_start, 0), 0u) << r.error();
  }
}

}  // namespace
