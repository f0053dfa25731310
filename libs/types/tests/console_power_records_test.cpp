// The console power records toward the window: the fold of a console's
// devices into its state, the lenient stored-text readers, the strict
// readers of command arguments and the exact JSON of every record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "veradazud_types/types/general/console_power.hpp"

namespace {

namespace g = veradazud_types::types::general;
using R = g::ConsolePowerRole;
using S = g::ConsolePowerState;

// Exercises the console power functions with tables of inputs and expected results, where
// SCOPED_TRACE names the row that fails. The first test folds a device list into one state, the
// second reads stored texts, the third reads command arguments, and the last compares the written
// JSON character by character. The lossy readers give a value for whatever text they get, while
// the JSON argument readers return a result that can hold an error. Records are built locally or
// by sample_link, so the tests share no state and can run in any order.
TEST(ConsolePowerAggregate, FoldsDevicesByFailureThenConsoleThenFirst) {
  struct Case {
    char const* what;
    // The order of the pairs matters, because equal claims go to the earlier device.
    std::vector<std::pair<R, S>> devices;
    S expected;
  };
  // The rows trace the priority of the fold. StandbyFailed wins from any position, then the first
  // Console decides, then the first device, and an empty list gives Unpaired. Display Online
  // followed by Console Standby therefore gives Standby, although the display comes first.
  std::vector<Case> const cases = {
      {"no devices", {}, S::Unpaired},
      {"the console wins though second", {{R::Display, S::Online}, {R::Console, S::Standby}}, S::Standby},
      {"a failed standby anywhere wins", {{R::Console, S::Online}, {R::Display, S::StandbyFailed}}, S::StandbyFailed},
      {"displays only: the first", {{R::Display, S::Unreachable}, {R::Display, S::Online}}, S::Unreachable},
      {"two consoles: the first", {{R::Console, S::Online}, {R::Console, S::Standby}}, S::Online},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g::power_state_aggregate(c.devices), c.expected);
  }
}

// None of the lossy calls is checked for an error, since they return the plain enum value. Only
// the header reader can answer that it found nothing.
TEST(ConsolePowerTexts, LenientReadersFallBackAndHeaderReaderTrims) {
  struct StateCase {
    char const* text;
    S expected;
  };
  // Matching is case-sensitive, so "online" falls back to Unpaired. The result is the same as for
  // a stored "Unpaired", and a caller cannot tell an unknown text from a real one.
  for (auto const& c : std::vector<StateCase>{{"Online", S::Online},
                                              {"online", S::Unpaired},
                                              {"Unpaired", S::Unpaired},
                                              {"StandbyFailed", S::StandbyFailed},
                                              {"", S::Unpaired}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(g::power_state_from_str_lossy(c.text), c.expected);
  }
  using P = g::ConsolePowerProtocol;
  struct ProtocolCase {
    char const* text;
    P expected;
  };
  // These texts are lower case with underscores, unlike the names in the JSON records such as
  // "LgTv". "Xbox" with a capital is therefore not recognised and falls back to PlayStation, while
  // "xbox" reads as Xbox.
  for (auto const& c : std::vector<ProtocolCase>{{"Xbox", P::PlayStation},
                                                 {"PlayStation", P::PlayStation},
                                                 {"xbox", P::Xbox},
                                                 {"android_tv", P::AndroidTv},
                                                 {"smart_plug", P::SmartPlug}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(g::power_protocol_from_str_lossy(c.text), c.expected);
  }
  struct HeaderCase {
    char const* text;
    std::optional<g::PsHostType> expected;
  };
  // The header text is trimmed, compared without regard to case and must match as a whole: " ps4 "
  // reads, but "PS 4", "PS45" and "PS5 x" do not. The bytes C2 A0 are a no-break space in UTF-8,
  // so trimming covers more than ASCII blanks. The escape \xA0 ends there only because P is not a
  // hex digit; a letter from A to F would be taken into it.
  for (auto const& c : std::vector<HeaderCase>{{" ps4 ", g::PsHostType::Ps4},
                                               {"Ps4\n", g::PsHostType::Ps4},
                                               {"\xC2\xA0PS5", g::PsHostType::Ps5},
                                               {"PS5 x", std::nullopt},
                                               {"PS 4", std::nullopt},
                                               {"PS45", std::nullopt},
                                               {"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(g::ps_host_type_from_header(c.text), c.expected);
  }
}

// Both readers get every row, so the table also shows that a host type is not accepted as a role,
// nor a role as a host type.
TEST(ConsolePowerArguments, ReadOnlyTheExactVariantText) {
  struct Case {
    // Holds JSON source, so a string argument carries its own quotes inside the raw literal.
    char const* json;
    bool host_type_reads;
    bool role_reads;
  };
  // Only a JSON string with the exact spelling reads: "Ps5" passes and "PS5" does not, although
  // the header reader above accepts both. The object form of a variant, a number and null are
  // refused as well.
  std::vector<Case> const cases = {
      {R"("Ps5")", true, false},     {R"("Ps4")", true, false},  {R"("PS5")", false, false},
      {R"("console")", false, false}, {R"("Console")", false, true}, {R"("Display")", false, true},
      {R"({"Ps5":null})", false, false}, {"5", false, false},       {"null", false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.json);
    // The parse throws on malformed text, so each row must be valid JSON; the refusals under test
    // come from the readers after it.
    auto const j = nlohmann::json::parse(c.json);
    EXPECT_EQ(bool(g::ps_host_type_from_json(j)), c.host_type_reads);
    EXPECT_EQ(bool(g::power_role_from_json(j)), c.role_reads);
  }
  // The table only shows that a text reads. These lines pin which value comes out.
  EXPECT_EQ(*g::ps_host_type_from_json(nlohmann::json("Ps5")), g::PsHostType::Ps5);
  EXPECT_EQ(*g::power_role_from_json(nlohmann::json("Display")), R::Display);
  // A default-constructed json is null. The optional reader treats it as a success that holds no
  // value, so the result is checked first and the optional inside it second.
  auto const none = g::optional_ps_host_type_from_json(nlohmann::json());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // A text that is present but misspelt is an error and does not count as an absent value.
  EXPECT_FALSE(g::optional_power_role_from_json(nlohmann::json("display")));
  EXPECT_EQ(g::optional_power_role_from_json(nlohmann::json("Console"))->value(), R::Console);
  auto const refused = g::ps_host_type_from_json(nlohmann::json("PS5"));
  // Only part of the message is compared, so the wording around it may change without breaking the
  // test.
  EXPECT_NE(refused.error().find("unknown variant"), std::string::npos);
}

// Sets some fields and leaves the rest at their defaults, which link_json below expects as null or
// false. The ids and times all differ, so two swapped keys would show. Changing a value here means
// changing link_json too, and that text serves both the link and the paired case.
g::ConsolePowerLink sample_link() {
  g::ConsolePowerLink l;
  l.id = 7;
  l.console_id = 3;
  l.role = R::Display;
  l.protocol = g::ConsolePowerProtocol::LgTv;
  l.host_id = "tv-1";
  l.host_name = "Lounge";
  l.mac_address = "AA:BB:CC:DD:EE:FF";
  l.last_power_state = S::Standby;
  l.created_at = 100;
  l.updated_at = 200;
  return l;
}

// Whole texts are compared, so the key order, the explicit nulls and the absence of blanks are all
// part of what is checked.
TEST(ConsolePowerRecordJson, EveryRecordWritesEveryKeyInOrderWithNulls) {
  g::PsDiscoveredDevice d;
  d.host_id = "H1";
  // An empty name must be written as "" and not as null.
  d.host_name = "";
  d.host_type = g::PsHostType::Ps4;
  d.ip_address = "10.0.0.5";
  d.running_app_name = "Game";
  d.power_state = S::Standby;
  d.discovered_at = 1700;

  g::ConsoleDevicePowerSnapshot dev;
  dev.role = R::Display;
  dev.protocol = g::ConsolePowerProtocol::SamsungTv;
  dev.power_state = S::Online;
  dev.host_name = "TV";
  dev.last_seen_at = 5;
  // The snapshot that holds this device leaves its own flag and last_seen_at unset. The expected
  // text shows false and null there, so the writer does not derive them from the devices.
  dev.command_pending = true;

  // Only the id is set, which pins the defaults: state Unpaired, no pending command and an empty
  // device list written as [].
  g::ConsolePowerSnapshot bare;
  bare.console_id = 4;

  g::ConsolePowerSnapshot full;
  full.console_id = 9;
  full.power_state = S::Online;
  full.ip_address = "10.0.0.5";
  full.devices = {dev};

  // The values go in by member order. Six different numbers make a swapped counter visible in
  // sum_json.
  g::ConsolePowerSummary sum{1, 2, 3, 4, 5, 6};

  // A failure carries only its key; the link and the protocol must still appear, as null.
  g::ConsolePairingResult failed;
  failed.error_key = "consoles.pairing.error.noReply";
  g::ConsolePairingResult paired;
  paired.success = true;
  paired.link = sample_link();
  paired.protocol = g::ConsolePowerProtocol::LgTv;

  std::string const dev_json =
      R"({"role":"Display","protocol":"SamsungTv","power_state":"Online","host_name":"TV","running_app_name":null,)"
      R"("ip_address":null,"system_version":null,"last_seen_at":5,"last_error_key":null,"command_pending":true})";
  std::string const link_json =
      R"({"id":7,"console_id":3,"role":"Display","protocol":"LgTv","host_id":"tv-1","host_name":"Lounge",)"
      R"("host_type":null,"ip_address":null,"mac_address":"AA:BB:CC:DD:EE:FF","input_id":null,)"
      R"("manual_address":false,"paired":false,"paired_at":null,"last_power_state":"Standby","last_app_name":null,)"
      R"("last_app_title_id":null,"last_seen_at":null,"last_error":null,"created_at":100,"updated_at":200})";
  std::string const device_json =
      R"({"host_id":"H1","host_name":"","host_type":"Ps4","ip_address":"10.0.0.5","system_version":null,)"
      R"("running_app_name":"Game","running_app_title_id":null,"power_state":"Standby","console_id":null,)"
      R"("discovered_at":1700})";
  std::string const bare_json =
      R"({"console_id":4,"power_state":"Unpaired","running_app_name":null,"ip_address":null,"system_version":null,)"
      R"("last_seen_at":null,"last_error_key":null,"command_pending":false,"devices":[]})";
  // Adjacent raw literals are joined before the + applies, so the text stays open at "devices":[
  // until dev_json and the closing brackets are added. dev_json has to be defined before this.
  std::string const full_json =
      R"({"console_id":9,"power_state":"Online","running_app_name":null,"ip_address":"10.0.0.5",)"
      R"("system_version":null,"last_seen_at":null,"last_error_key":null,"command_pending":false,"devices":[)" +
      dev_json + "]}";
  std::string const sum_json =
      R"({"online":1,"standby":2,"unreachable":3,"unpaired":4,"standby_failed":5,"undiscovered_devices":6})";

  struct Case {
    char const* what;
    std::string written;
    std::string expected;
  };
  // Most events wrap their record beside a revision, but the discovery event is a bare array
  // without one, and an empty list gives [].
  std::vector<Case> const cases = {
      {"link", g::console_power_link_json(sample_link()), link_json},
      {"discovered device", g::ps_discovered_device_json(d), device_json},
      {"snapshot without devices", g::console_power_snapshot_json(bare), bare_json},
      {"snapshot with a device", g::console_power_snapshot_json(full), full_json},
      {"summary", g::console_power_summary_json(sum), sum_json},
      {"failed pairing",
       g::console_pairing_result_json(failed),
       R"({"success":false,"error_key":"consoles.pairing.error.noReply","link":null,"needs_pin":false,"protocol":null})"},
      {"paired", g::console_pairing_result_json(paired),
       R"({"success":true,"error_key":null,"link":)" + link_json + R"(,"needs_pin":false,"protocol":"LgTv"})"},
      {"updated event", g::console_power_updated_json({12, bare}), R"({"revision":12,"snapshot":)" + bare_json + "}"},
      {"summary event", g::console_power_summary_updated_json({13, sum}),
       R"({"revision":13,"summary":)" + sum_json + "}"},
      {"snapshots event", g::console_power_snapshots_updated_json({14, {bare, full}}),
       R"({"revision":14,"snapshots":[)" + bare_json + "," + full_json + "]}"},
      {"discovery event", g::console_power_discovery_json({d}), "[" + device_json + "]"},
      {"empty discovery event", g::console_power_discovery_json({}), "[]"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.written, c.expected);
  }
}

}  // namespace
