// The console records toward the window: the registry row, the session
// snapshot with its periods, and the equipment lent with a session.
#include <gtest/gtest.h>

#include "veradazud_types/types/general/console.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/general/console_equipment.hpp"

namespace {

namespace g = veradazud_types::types::general;
namespace st = veradazud_types::types::settings;

// Checks how console records and lent equipment are written as JSON and read back, and how
// equipment states are compared with pricing rules. A ReadCase table goes through check_reads,
// which runs each text through the reader it is given and looks for either success or a fragment
// of the error. The record tests write a value, compare the text and read it back for equality.
// The equipment tests build rules with the rule helper, turn them into states with from_rule and
// test them with identity_key and matches_rule.
struct ReadCase {
  char const* what;
  char const* json;
  char const* error;  // nullptr: the text reads
};

// Takes the reader as a parameter so that one loop serves several record types. The reader must
// accept a C string and return a result with an error text.
template <class F>
void check_reads(std::vector<ReadCase> const& cases, F read) {
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const r = read(c.json);
    // The pointer itself is the switch. An empty string would not mean success: it would demand a
    // failure and then match whatever message came.
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // A fatal assertion returns from this helper only. The remaining rows are skipped, while the
      // calling test carries on after the call.
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

// Only four fields are set, so the expected text also pins the defaults: null for the absent
// values, "Default" for the pricing type and false for is_table.
TEST(ConsoleDeviceRecord, WritesEveryKeyInOrderAndReadsItBack) {
  g::ConsoleDeviceInfo d;
  d.id = 3;
  d.name = "PS-1";
  d.console_type = "PS5";
  d.price = 1500;
  auto const text = g::console_device_json(d);
  EXPECT_EQ(text,
            R"({"id":3,"created_at":null,"name":"PS-1","console_type":"PS5","mac_address":null,)"
            R"("pricing_type":"Default","price":1500,"cashier_id":null,"floor_id":null,"is_table":false,)"
            R"("table_label":null,"pricing_group_id":null})");
  // Reads the very text just checked, so a key that the writer and the reader treat differently
  // would show as an unequal record.
  auto back = g::console_device_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
}

TEST(ConsoleDeviceRecord, ReaderRefusesBadArguments) {
  // The minimal row shows that is_table and the nullable keys may be left out. The array form
  // lists all twelve values in the order in which the keys are written, so the tenth, true, is
  // is_table. The floor 2147483648 is one above the largest signed 32-bit number. The text
  // "custom" is refused here because the JSON spelling is "Custom".
  check_reads(
      {
          {"minimal, no is_table", R"({"id":0,"name":"A","console_type":"T","pricing_type":"Custom","price":1})",
           nullptr},
          {"array form", R"([1,null,"A","T",null,"Default",5,null,null,true,null,null])", nullptr},
          {"no id", R"({"name":"A","console_type":"T","pricing_type":"Custom","price":1})", "missing field `id`"},
          {"repeated key", R"({"id":1,"id":2,"name":"A","console_type":"T","pricing_type":"Custom","price":1})",
           "duplicate field `id`"},
          {"negative id", R"({"id":-1,"name":"A","console_type":"T","pricing_type":"Custom","price":1})",
           "invalid value: integer `-1`"},
          {"fraction", R"({"id":1.5,"name":"A","console_type":"T","pricing_type":"Custom","price":1})",
           "invalid type: floating point"},
          {"floor too wide",
           R"({"id":1,"name":"A","console_type":"T","pricing_type":"Custom","price":1,"floor_id":2147483648})",
           "invalid value: integer `2147483648`"},
          {"column text", R"({"id":1,"name":"A","console_type":"T","pricing_type":"custom","price":1})",
           "unknown variant `custom`"},
          {"price as text", R"({"id":1,"name":"A","console_type":"T","pricing_type":"Custom","price":"1"})",
           "invalid type: string"},
      },
      [](char const* j) { return g::console_device_from_json(j); });
}

// Columns use lower-case texts and the JSON uses capitalised ones, and neither reader accepts the
// other's spelling. A value must go through the pair of functions that belongs to its form.
TEST(ConsoleColumnForms, PricingAndDeviceTypeTexts) {
  EXPECT_EQ(*g::pricing_type_from_column("custom"), g::ConsolePricingType::Custom);
  EXPECT_EQ(*g::pricing_type_from_column("default"), g::ConsolePricingType::Default);
  EXPECT_EQ(g::pricing_type_from_column("Custom").error(), "Invalid pricing_type value");
  EXPECT_EQ(g::pricing_type_column_text(g::ConsolePricingType::Custom), "custom");
  EXPECT_EQ(*g::device_type_from_column("pc"), g::DeviceType::PC);
  EXPECT_EQ(*g::device_type_from_column("console"), g::DeviceType::Console);
  // This message repeats the refused text, while the pricing type message above is fixed.
  EXPECT_EQ(g::device_type_from_column("PC").error(), "Invalid DeviceType value: PC");
}

TEST(ConsoleSessionRecord, SnapshotLineRoundTripsAndReadsWithExtraKeys) {
  g::ConsoleSessionInfo s;
  s.device_id = 7;
  s.status = g::ConsoleStatus::Maintenance;
  // The outer braces are the list and the inner ones a single period, with start_time 100 and
  // check_point 160.
  s.sessions = {{100, 160}};
  auto const text = g::console_session_info_json(s);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. The keys between the prefix and the sessions are left to the equality check below.
  EXPECT_EQ(text.rfind(R"({"device_id":7,"remaining_seconds":0,"used_seconds":0,"total_seconds":0,)"
                       R"("status":"Maintenance","member":null,"member_id":null,"member_username":null,)"
                       R"("time_limited":false,"prepaid":false,"equipment":null,"pricing_type":"Default",)",
                       0),
            0u)
      << text;
  // The closing ]} in the searched text requires sessions to be the last key of the object.
  EXPECT_NE(text.find(R"("sessions":[{"start_time":100,"check_point":160}]})"), std::string::npos) << text;
  auto back = g::console_session_info_from_json(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);

  // The console model's snapshot line carries "fraction_digits" beside the
  // record's keys; an empty equipment list stays a present empty list.
  auto const line =
      R"({"device_id":7,"remaining_seconds":0,"used_seconds":60,"total_seconds":0,"status":"Online",)"
      R"("time_limited":false,"prepaid":true,"equipment":[],"pricing_type":"Custom","cost":250,)"
      R"("device_name":"PS-1","mac_address":"","sessions":[],"fraction_digits":2})";
  // The line has a key the record does not know and lacks the three member keys. Both must be
  // tolerated for the read to succeed.
  auto snap = g::console_session_info_from_json(line);
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_FALSE(snap->member);
  // The first check is whether the list is present, the second whether it has entries. Absent and
  // empty are different states, and writing the record again must keep [] and not turn it into
  // null.
  ASSERT_TRUE(snap->equipment);
  EXPECT_TRUE(snap->equipment->empty());
  EXPECT_NE(g::console_session_info_json(*snap).find(R"("equipment":[])"), std::string::npos);

  // Each row expects one particular error. sessions is required, although equipment may be left
  // out as in the same row. A key missing inside a period is reported with the same wording as one
  // missing at the top level.
  check_reads(
      {
          {"no sessions", R"({"device_id":7,"remaining_seconds":0,"used_seconds":60,"total_seconds":0,)"
                          R"("status":"Online","time_limited":false,"prepaid":true,"pricing_type":"Custom",)"
                          R"("cost":250,"device_name":"PS-1","mac_address":""})",
           "missing field `sessions`"},
          {"lower-case status", R"({"device_id":7,"remaining_seconds":0,"used_seconds":60,"total_seconds":0,)"
                                R"("status":"maintenance","time_limited":false,"prepaid":true,)"
                                R"("pricing_type":"Custom","cost":250,"device_name":"","mac_address":"",)"
                                R"("sessions":[]})",
           "unknown variant `maintenance`"},
          {"negative counter", R"({"device_id":7,"remaining_seconds":-1,"used_seconds":60,"total_seconds":0,)"
                               R"("status":"Idle","time_limited":false,"prepaid":true,"pricing_type":"Custom",)"
                               R"("cost":250,"device_name":"","mac_address":"","sessions":[]})",
           "invalid value: integer `-1`"},
          {"period without check_point", R"({"device_id":7,"remaining_seconds":0,"used_seconds":60,)"
                                         R"("total_seconds":0,"status":"Idle","time_limited":false,)"
                                         R"("prepaid":true,"pricing_type":"Custom","cost":250,)"
                                         R"("device_name":"","mac_address":"","sessions":[{"start_time":1}]})",
           "missing field `check_point`"},
      },
      [](char const* j) { return g::console_session_info_from_json(j); });
}

// included and max have the same type and stand side by side, so swapping them compiles without
// complaint. Calls that pass only four arguments get the price 100 and the name "Pad".
st::EquipmentPricingRule rule(std::string id, std::string kind, std::uint32_t included, std::uint32_t max,
                              std::int64_t price = 100, std::string name = "Pad") {
  st::EquipmentPricingRule r;
  r.item_id = std::move(id);
  r.name = std::move(name);
  r.kind = std::move(kind);
  r.included = included;
  r.max = max;
  r.price_minor = price;
  return r;
}

TEST(ConsoleEquipment, IdentityKeysIgnoreCaseAndBlanksAndFallBackToTheKind) {
  g::ConsoleEquipmentState s;
  // Trimming and lower-casing turn " Ctrl-1 " into "ctrl-1", the same key that the rule with
  // "CTRL-1" gives.
  s.item_id = " Ctrl-1 ";
  EXPECT_EQ(s.identity_key(), "ctrl-1");
  EXPECT_EQ(g::rule_identity_key(rule("CTRL-1", "", 0, 0)), "ctrl-1");
  // An id of blanks counts as no id, so the key comes from the kind: " Headset " gives "headset".
  s.item_id = "  ";
  s.kind = " Headset ";
  EXPECT_EQ(s.identity_key(), "headset");
  // With id and kind both blank a state has an empty key, whereas a rule in the same condition
  // gets "controller". The two functions are not interchangeable for blank input.
  s.kind = "";
  EXPECT_EQ(s.identity_key(), "");
  EXPECT_EQ(g::rule_identity_key(rule(" ", " ", 0, 0)), "controller");
  EXPECT_EQ(g::rule_identity_key(rule("", "Controller", 0, 0)), "controller");
  EXPECT_EQ(g::equipment_key_text(" \u00c7ARK "), "\u00e7ark");
}

TEST(ConsoleEquipment, FromRuleNormalisesAndMatchesRuleComparesTheNormalisedRule) {
  // A blank kind becomes "controller" and raises included from 0 to 1, with max following to 1.
  // When the kind is given as "Controller", an included of 0 stays 0, as the check further down
  // shows.
  auto const blank = g::ConsoleEquipmentState::from_rule(rule("", " ", 0, 0));
  EXPECT_EQ(blank.kind, "controller");
  EXPECT_EQ(blank.included, 1u);
  EXPECT_EQ(blank.max, 1u);
  EXPECT_EQ(blank.count, 1u);
  EXPECT_EQ(g::ConsoleEquipmentState::from_rule(rule("", "Controller", 0, 0)).included, 0u);
  // max is never left below included here: 5 included with a max of 2 gives a max of 5.
  EXPECT_EQ(g::ConsoleEquipmentState::from_rule(rule("x", "pad", 5, 2)).max, 5u);

  // A negative price is stored as 0. A state that holds the raw -300 therefore does not match even
  // the rule it came from, because the match uses the rule's normalised price.
  auto const negative = rule("x", "pad", 1, 2, -300);
  EXPECT_EQ(g::ConsoleEquipmentState::from_rule(negative).price_minor, 0);
  auto held = g::ConsoleEquipmentState::from_rule(negative);
  held.price_minor = -300;
  EXPECT_FALSE(held.matches_rule(negative));

  g::ConsoleEquipmentState empty_key;  // blank id and kind
  // An empty key matches nothing, not even a rule that is just as blank.
  EXPECT_FALSE(empty_key.matches_rule(rule("", "", 0, 0)));

  auto const r = rule("pad-1", "pad", 1, 3, 200, "Pad");
  auto state = g::ConsoleEquipmentState::from_rule(r);
  // The count, the charged amount and the billing start change while the item is lent. They must
  // not affect the match, or a running session would lose its rule.
  state.count = 3;
  state.charged_minor = 900;
  state.billed_from_seconds = 60;
  EXPECT_TRUE(state.matches_rule(r));
  EXPECT_TRUE(state.matches_rule(rule("pad-1", "pad", 1, 3, 200, "  Pad ")));
  // The name is compared with its case, unlike the identity key, so "pad" is not "Pad". Blanks
  // around the rule's name made no difference above.
  state.name = "pad";
  EXPECT_FALSE(state.matches_rule(r));

  // With the id cleared, the key comes from the kind and is "headset", which equals the key the
  // rule takes from its id. A state without an item id can thus still find its rule.
  g::ConsoleEquipmentState by_kind = g::ConsoleEquipmentState::from_rule(rule("headset", "Headset", 0, 1, 0, "H"));
  by_kind.item_id = "";
  by_kind.kind = " Headset ";
  EXPECT_EQ(by_kind.identity_key(), "headset");
  by_kind.kind = "Headset";
  EXPECT_TRUE(by_kind.matches_rule(rule("headset", "Headset", 0, 1, 0, "H")));
}

TEST(ConsoleEquipment, JsonFormOfOneState) {
  // Wraps the generic text reader in a lambda, since a function template cannot be handed to
  // check_reads without choosing its type.
  auto read = [](char const* j) { return veradazud_types::json_text::from_text<g::ConsoleEquipmentState>(j); };
  auto const ok = read(R"({"kind":"pad","count":1,"included":1,"max":2,"mode":"Flat","price_minor":5,)"
                       R"("charged_minor":0,"billed_from_seconds":0})");
  ASSERT_TRUE(ok) << ok.error();
  // The text has neither item_id nor name; both may be absent and read as empty, while kind is
  // required.
  EXPECT_EQ(ok->item_id, "");
  EXPECT_EQ(ok->name, "");
  // The array form needs all ten values, so nine are refused even though the object form may leave
  // two keys out. The count 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit
  // field can hold.
  check_reads({{"lower-case mode", R"({"kind":"pad","count":1,"included":1,"max":2,"mode":"flat","price_minor":5,)"
                                   R"("charged_minor":0,"billed_from_seconds":0})",
                "unknown variant `flat`"},
               {"no kind", R"({"count":1,"included":1,"max":2,"mode":"Flat","price_minor":5,"charged_minor":0,)"
                           R"("billed_from_seconds":0})",
                "missing field `kind`"},
               {"array of ten", R"(["a","b","pad",1,1,2,"Hourly",5,0,0])", nullptr},
               {"array of nine", R"(["a","b","pad",1,1,2,"Hourly",5,0])", "invalid length 9"},
               {"count too wide", R"(["a","b","pad",4294967296,1,2,"Hourly",5,0,0])", "invalid value"}},
              read);
}

}  // namespace
