// The client policy sections of the settings document: restrictions
// (profiles, switches, application rules and their normal form), the client
// security configuration and the age gate.

#include <gtest/gtest.h>

#include "settings_test_support.hpp"
#include "veradazud_types/types/settings/age_restriction.hpp"
#include "veradazud_types/types/settings/client_restrictions.hpp"
#include "veradazud_types/types/settings/client_security.hpp"

namespace {

using namespace veradazud_types::types::client_restrictions;
using namespace veradazud_types::types::security;
using veradazud_types::types::age_restriction::AgeRestrictionSettings;
using namespace vz_settings_test;

using Texts = std::vector<std::string>;

constexpr char const* ALL_OFF_WINDOWS =
    R"({"run_dialog":false,"task_manager":false,"command_prompt":false,"registry_editor":false,)"
    R"("settings_panel":false,"folder_options":false,"desktop_menu":false,"taskbar_menu":false,"wallpaper":false,)"
    R"("win_keys":false,"start_power":false,"sign_out":false})";
constexpr char const* ALL_OFF_BROWSER =
    R"({"incognito":false,"password_saving":false,"autofill":false,"dev_tools":false,"extensions":false,)"
    R"("downloads":false})";

std::string default_profile_text() {
  return std::string(R"({"id":"global","name":"","enabled":false,"windows":)") + ALL_OFF_WINDOWS +
         R"(,"browser":)" + ALL_OFF_BROWSER +
         R"(,"hide_drives":[],"deny_drives":[],"blocked_apps":[],"exempt_apps":[],"client_macs":[]})";
}

RestrictionProfile station(std::string id, Texts macs = {}) {
  RestrictionProfile p;
  p.id = std::move(id);
  p.client_macs = std::move(macs);
  return p;
}

RestrictedApp app(std::string exe, std::string source = {}, std::int64_t added_at = 0) {
  return RestrictedApp{std::move(exe), std::move(source), added_at};
}

TEST(ClientPolicySettings, DefaultsAreWrittenWithEveryKeyInOrder) {
  EXPECT_EQ(written_default<WindowsRestrictions>(), ALL_OFF_WINDOWS);
  EXPECT_EQ(written_default<BrowserRestrictions>(), ALL_OFF_BROWSER);
  EXPECT_EQ(written_default<RestrictionProfile>(), default_profile_text());
  EXPECT_EQ(written_default<ClientRestrictionsSettings>(), R"({"profiles":[)" + default_profile_text() + "]}");
  EXPECT_EQ(written(RestrictedApp{"a.exe", "pc1", -3}), R"({"exe":"a.exe","source":"pc1","added_at":-3})");
  EXPECT_EQ(written_default<ClientSecurityConfig>(),
            R"({"enabled":false,"process_hardening":{"dacl_strip":true,"dep_permanent":true,)"
            R"("prohibit_dynamic_code":false,"binary_signature_policy":false,"image_load_policy":true,)"
            R"("extension_point_disable":true,"strict_handle_check":false,"linux_dumpable_off":true,)"
            R"("macos_pt_deny_attach":true},"tamper_monitor":{"cheat_engine_scan":true,"debugger_scan":true,)"
            R"("injector_scan":true,"game_cheat_scan":true,"driver_scan":false,"anti_debug":true,)"
            R"("integrity_check":true,"authenticode_check":false,"dns_watch":true,"window_scan":true,)"
            R"("probe_interval_min_sec":45,"probe_interval_max_sec":180},"usb_monitor":{"enabled":false,)"
            R"("attach_warning":true,"detach_warning":true,"protection_mode":"Off","debounce_sec":5}})");
  EXPECT_EQ(written_default<AgeRestrictionSettings>(), R"({"enabled":false,"allow_unknown_age":false})");
}

TEST(ClientPolicySettings, MissingKeysAndShortArraysReadAsTheDefault) {
  DefaultReadCase const cases[] = {
      {reads_as_default<WindowsRestrictions>, "{}"},
      {reads_as_default<BrowserRestrictions>, "[]"},
      {reads_as_default<BrowserRestrictions>, R"({"Incognito":true,"x":{"a":[1]},"y":[{}]})"},
      {reads_as_default<RestrictionProfile>, "{}"},
      {reads_as_default<RestrictionProfile>, R"({"Enabled":true,"clientMacs":["aa"]})"},
      {reads_as_default<RestrictedApp>, "{}"},
      {reads_as_default<ClientRestrictionsSettings>, "{}"},
      {reads_as_default<ClientRestrictionsSettings>, "[]"},
      {reads_as_default<AgeRestrictionSettings>, "{}"},
      {reads_as_default<AgeRestrictionSettings>, "[]"},
      {reads_as_default<AgeRestrictionSettings>, R"({"Enabled":true})"},
  };
  check_default_reads(cases);
}

TEST(ClientPolicySettings, ReadingErrors) {
  ErrorCase const cases[] = {
      // switches
      {read_error<BrowserRestrictions>, "[true,true,true,true,true,true,true]",
       "invalid length 7, expected fewer elements in array"},
      {read_error<BrowserRestrictions>, R"({"incognito":null})", "invalid type: null, expected a boolean"},
      {read_error<BrowserRestrictions>, R"({"incognito":1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<WindowsRestrictions>, R"({"sign_out":"true"})", "invalid type: string \"true\", expected a boolean"},
      {read_error<WindowsRestrictions>, "false", "invalid type: boolean `false`, expected struct WindowsRestrictions"},
      {read_error<BrowserRestrictions>, R"("x")", "invalid type: string \"x\", expected struct BrowserRestrictions"},
      // profiles and rules
      {read_error<RestrictionProfile>, R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {read_error<RestrictionProfile>, R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {read_error<RestrictionProfile>, R"({"hide_drives":null})", "invalid type: null, expected a sequence"},
      {read_error<RestrictionProfile>, R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {read_error<RestrictionProfile>, R"({"browser":{"dev_tools":0}})", "invalid type: integer `0`, expected a boolean"},
      {read_error<RestrictionProfile>, R"(["a","b",false,{},{},[],[],[],[],[],1])",
       "invalid length 11, expected fewer elements in array"},
      {read_error<RestrictionProfile>, "5", "invalid type: integer `5`, expected struct RestrictionProfile"},
      {read_error<RestrictedApp>, R"({"added_at":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {read_error<RestrictedApp>, R"({"added_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<RestrictedApp>, R"({"added_at":"1"})", "invalid type: string \"1\", expected i64"},
      {read_error<RestrictedApp>, R"(["a","b",1,2])", "invalid length 4, expected fewer elements in array"},
      {read_error<RestrictedApp>, "null", "invalid type: null, expected struct RestrictedApp"},
      {read_error<ClientRestrictionsSettings>, R"({"profiles":null})", "invalid type: null, expected a sequence"},
      {read_error<ClientRestrictionsSettings>, R"({"profiles":[5]})",
       "invalid type: integer `5`, expected struct RestrictionProfile"},
      {read_error<ClientRestrictionsSettings>, "[[],[]]", "invalid length 2, expected fewer elements in array"},
      {read_error<ClientRestrictionsSettings>, R"("x")",
       "invalid type: string \"x\", expected struct ClientRestrictionsSettings"},
      // client security: every key required except usb_monitor
      {read_error<ProcessHardeningConfig>, R"({"dacl_strip":true})", "missing field `dep_permanent`"},
      {read_error<ProcessHardeningConfig>, "[true,true,true,true,true,true,true,true]",
       "invalid length 8, expected struct ProcessHardeningConfig with 9 elements"},
      {read_error<ProcessHardeningConfig>, "[true,true,true,true,true,true,true,true,true,true]",
       "invalid length 10, expected fewer elements in array"},
      {read_error<TamperMonitorConfig>, "[true,true,true,true,true,true,true,true,true,true,1]",
       "invalid length 11, expected struct TamperMonitorConfig with 12 elements"},
      {read_error<TamperMonitorConfig>, "[true,true,true,true,true,true,true,true,true,true,4294967296,1]",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<TamperMonitorConfig>, "[true,true,true,true,true,true,true,true,true,true,-1,1]",
       "invalid value: integer `-1`, expected u32"},
      {read_error<TamperMonitorConfig>, "[true,true,true,true,true,true,true,true,true,true,45.5,1]",
       "invalid type: floating point `45.5`, expected u32"},
      {read_error<ClientSecurityConfig>, "{}", "missing field `enabled`"},
      {read_error<ClientSecurityConfig>, R"({"enabled":true,"process_hardening":[true,true,true,true,true,true,true,true,true]})",
       "missing field `tamper_monitor`"},
      {read_error<UsbMonitorConfig>, R"({"enabled":true,"attach_warning":true,"detach_warning":true,"protection_mode":"Off"})",
       "missing field `debounce_sec`"},
      {read_error<UsbMonitorConfig>, R"({"attach_warning":true,"detach_warning":true,"protection_mode":"Off"})",
       "missing field `enabled`"},
      {read_error<UsbMonitorConfig>, R"([true,true,true,"readonly",5])",
       "unknown variant `readonly`, expected one of `Off`, `ReadOnly`, `Block`"},
      {read_error<UsbMonitorConfig>, R"([true,true,true,"Off"])",
       "invalid length 4, expected struct UsbMonitorConfig with 5 elements"},
      {read_error<ClientSecurityConfig>, "[true,[]]", "invalid length 0, expected struct ProcessHardeningConfig with 9 elements"},
      {read_error<ClientSecurityConfig>, "[true]", "invalid length 1, expected struct ClientSecurityConfig with 4 elements"},
      {read_error<ClientSecurityConfig>, "null", "invalid type: null, expected struct ClientSecurityConfig"},
      // age gate
      {read_error<AgeRestrictionSettings>, R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {read_error<AgeRestrictionSettings>, "[true,true,true]", "invalid length 3, expected fewer elements in array"},
      {read_error<AgeRestrictionSettings>, "null", "invalid type: null, expected struct AgeRestrictionSettings"},
  };
  check_errors(cases);
}

TEST(ClientPolicySettings, PartialAndPositionalForms) {
  auto const browser = read<BrowserRestrictions>("[true]");
  EXPECT_TRUE(browser.incognito);
  EXPECT_FALSE(browser.password_saving);

  auto const named = read<RestrictionProfile>(R"({"id":"pc-7"})");
  EXPECT_EQ(named.id, "pc-7");
  EXPECT_FALSE(named.enabled);
  EXPECT_EQ(read<RestrictionProfile>(R"({"client_macs":["aa:bb"]})").id, "global");
  auto const positional = read<RestrictionProfile>(R"(["p","Name",true])");
  EXPECT_EQ(positional.id, "p");
  EXPECT_EQ(positional.name, "Name");
  EXPECT_TRUE(positional.enabled);

  auto const rule = read<RestrictedApp>(R"({"exe":"a.exe","added_at":-5})");
  EXPECT_EQ(rule, app("a.exe", "", -5));

  EXPECT_TRUE(read<ClientRestrictionsSettings>("[[]]").profiles.empty());

  auto const cs = read<ClientSecurityConfig>(
      R"([true,[true,true,true,true,true,true,true,true,true],)"
      R"([false,false,false,false,false,false,false,false,false,false,300,60]])");
  EXPECT_TRUE(cs.enabled);
  EXPECT_EQ(cs.usb_monitor, UsbMonitorConfig{});  // three values: the USB monitor takes its default
  EXPECT_EQ(cs.tamper_monitor.probe_interval_min_sec, 300u);  // a minimum above the maximum is kept
  EXPECT_EQ(cs.tamper_monitor.probe_interval_max_sec, 60u);
  auto const usb = read<UsbMonitorConfig>(R"([true,false,false,{"ReadOnly":null},4294967295])");
  EXPECT_EQ(usb.protection_mode, UsbProtectionMode::ReadOnly);
  EXPECT_EQ(usb.debounce_sec, 4294967295u);

  auto const age = read<AgeRestrictionSettings>("[true]");
  EXPECT_TRUE(age.enabled);
  EXPECT_FALSE(age.allow_unknown_age);
}

TEST(ClientPolicySettings, NonDefaultValuesRoundTrip) {
  RestrictionProfile p = station("Ünïcode \"id\"", {"AA:BB", "aa:bb"});
  p.name = "";
  p.enabled = true;
  p.windows.task_manager = true;
  p.windows.sign_out = true;
  p.browser.downloads = true;
  p.hide_drives = {"c", "c", ""};
  p.blocked_apps = {app("x.exe", "pc", 1), app("x.exe", "pc", 1)};
  p.exempt_apps = {app("", "", -1)};
  ClientRestrictionsSettings s;
  s.profiles.push_back(p);
  EXPECT_TRUE(round_trips(s));

  ClientSecurityConfig cs;
  cs.enabled = true;
  cs.process_hardening.strict_handle_check = true;
  cs.tamper_monitor.probe_interval_min_sec = 300;
  cs.tamper_monitor.probe_interval_max_sec = 60;
  cs.usb_monitor.protection_mode = UsbProtectionMode::Block;
  cs.usb_monitor.debounce_sec = 70000;
  EXPECT_TRUE(round_trips(cs));

  EXPECT_TRUE(round_trips(AgeRestrictionSettings{true, true}));
}

TEST(ClientRestrictions, NormalizeExe) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  Case const cases[] = {
      {"  \"Chrome.EXE\"  ", "chrome.exe"},
      {"\"\"game.exe\"\"", "game.exe"},
      {"my game.exe", "my game.exe"},
      {"a.exe", "a.exe"},
      {".exe", std::nullopt},
      {"game.ex", std::nullopt},
      {"game.exe.lnk", std::nullopt},
      {"C:\\Games\\game.exe", std::nullopt},
      {"games/game.exe", std::nullopt},
      {"a*b.exe", std::nullopt},
      {"a|b.exe", std::nullopt},
      {"a\tb.exe", std::nullopt},
      {"a\u0085b.exe", std::nullopt},  // a C1 control character
      {std::string(116, 'x') + ".exe", std::string(116, 'x') + ".exe"},  // 120 bytes
      {std::string(117, 'x') + ".exe", std::nullopt},                    // 121 bytes
      {"ÄPFEL.EXE", "äpfel.exe"},
      {"ИГРА.EXE", "игра.exe"},
      {"\u0130.EXE", "i\u0307.exe"},  // full lower-casing: two characters
      {"ΣΑΣ .EXE", "σας .exe"},        // final sigma before a blank
      {"ΟΔΟΣ.EXE", "οδοσ.exe"},        // not final: a letter follows the full stop
      {"", std::nullopt},
  };
  for (auto const& c : cases) EXPECT_EQ(normalize_exe(c.in), c.out) << c.in;
}

TEST(ClientRestrictions, ProtectedExecutables) {
  struct Case {
    char const* name;
    bool is_protected;
  };
  Case const cases[] = {
      {" Explorer.EXE ", true}, {"veradazud", true}, {"VeradAzud-Anything.exe", true},
      {"svchost.exe", true},    {"System", true},    {"securityhealthservice.exe", true},
      {"notepad.exe", false},   {"veradazu.exe", false}, {"", false},
  };
  for (auto const& c : cases) EXPECT_EQ(is_protected_exe(c.name), c.is_protected) << c.name;
}

TEST(ClientRestrictions, NormalizeDrivesAndAppLists) {
  EXPECT_EQ(normalize_drives({" d", "c", "C", "D:", "a", "z"}), (Texts{"C", "D", "Z"}));
  EXPECT_EQ(normalize_drives({"b", "AB", "e\\", "E:"}), Texts{});
  EXPECT_EQ(normalize_drives({}), Texts{});

  auto const apps = normalize_app_list({app(" Game.exe ", " pc1 ", 10), app("game.exe", "pc2", 20),
                                        app("svchost.exe"), app("not an exe"), app("Other.EXE", "", 3)});
  EXPECT_EQ(apps, (std::vector<RestrictedApp>{app("game.exe", "pc1", 10), app("other.exe", "", 3)}));
}

TEST(ClientRestrictions, NormalizedBringsProfilesIntoTheStoredForm) {
  ClientRestrictionsSettings in;
  in.profiles.clear();
  auto a = station(" a ", {"AA:BB", " aa:bb ", "", "dd"});
  a.name = "  Room A  ";
  a.blocked_apps = {app("GAME.EXE"), app("explorer.exe"), app("tool.exe")};
  a.exempt_apps = {app("game.exe")};
  a.hide_drives = {"d", "c", "q:"};
  in.profiles = {station("   "), station(" global "), a, station("a", {"cc"}), station("A", {"AA:bb", "DD", "ee"})};

  auto const out = in.normalized();
  ASSERT_EQ(out.profiles.size(), 3u);
  EXPECT_EQ(out.profiles[0], RestrictionProfile{});  // an all-off global profile is put first
  EXPECT_EQ(out.profiles[1].id, "a");
  EXPECT_EQ(out.profiles[1].name, "Room A");
  EXPECT_EQ(out.profiles[1].client_macs, (Texts{"AA:BB", "dd"}));
  EXPECT_EQ(out.profiles[1].blocked_apps, std::vector<RestrictedApp>{app("tool.exe")});
  EXPECT_EQ(out.profiles[1].exempt_apps, std::vector<RestrictedApp>{app("game.exe")});
  EXPECT_EQ(out.profiles[1].hide_drives, (Texts{"C", "D"}));
  EXPECT_EQ(out.profiles[2].id, "A");  // ids compare case-sensitively
  EXPECT_EQ(out.profiles[2].client_macs, Texts{"ee"});

  EXPECT_EQ(out.normalized(), out);
}

TEST(ClientRestrictions, NormalizedKeepsTheFirstGlobalProfileAsStored) {
  RestrictionProfile first;
  first.name = " Main ";
  first.enabled = true;
  first.client_macs = {"aa"};
  first.deny_drives = {"z", "Z"};
  RestrictionProfile second;
  second.name = "second";
  ClientRestrictionsSettings in;
  in.profiles = {station("x"), first, second};

  auto const out = in.normalized();
  ASSERT_EQ(out.profiles.size(), 2u);
  EXPECT_EQ(out.profiles[0].name, " Main ");  // the global profile's name is not trimmed
  EXPECT_TRUE(out.profiles[0].enabled);
  EXPECT_TRUE(out.profiles[0].client_macs.empty());
  EXPECT_EQ(out.profiles[0].deny_drives, Texts{"Z"});
  EXPECT_EQ(out.profiles[1].id, "x");
  EXPECT_EQ(in.global().name, " Main ");
}

TEST(ClientRestrictions, ProfileForMac) {
  ClientRestrictionsSettings s;
  s.profiles[0].client_macs = {"11:22"};  // the global profile is never a station's own
  s.profiles.push_back(station("a", {" AA:BB:CC:DD:EE:FF "}));
  s.profiles.push_back(station("b", {"aa:bb:cc:dd:ee:ff", "11:22"}));

  auto const* found = s.profile_for_mac(" aa:bb:cc:dd:ee:ff ");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "a");
  EXPECT_EQ(s.profile_for_mac("aa-bb-cc-dd-ee-ff"), nullptr);
  ASSERT_NE(s.profile_for_mac("11:22"), nullptr);
  EXPECT_EQ(s.profile_for_mac("11:22")->id, "b");
  EXPECT_EQ(s.profile_for_mac(""), nullptr);
}

}  // namespace
