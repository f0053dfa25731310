// The operational sections of the settings document: network, remote
// management, console power, older-protocol support, disk protection, access
// log, site statistics, health check and diagnostics.

#include <gtest/gtest.h>

#include "settings_test_support.hpp"
#include "veradazud_types/types/settings/access_log.hpp"
#include "veradazud_types/types/settings/console_power.hpp"
#include "veradazud_types/types/settings/diagnostics.hpp"
#include "veradazud_types/types/settings/disk_protection.hpp"
#include "veradazud_types/types/settings/health_check.hpp"
#include "veradazud_types/types/settings/legacy.hpp"
#include "veradazud_types/types/settings/network.hpp"
#include "veradazud_types/types/settings/remote_management.hpp"
#include "veradazud_types/types/settings/site_stats.hpp"

namespace {

using namespace veradazud_types::types::settings;
using namespace vz_settings_test;

TEST(OperationsSettings, DefaultsAreWrittenWithEveryKeyInOrder) {
  DefaultCase const cases[] = {
      {written_default<NetworkSettings>,
       R"({"tcp_port":5001,"file_port":5002,"rm_port":5003,"udp_port":5004,"connection_key":"",)"
       R"("require_authenticated_frames":true})"},
      {written_default<RemoteManagementSettings>,
       R"({"default_mode":"ViewOnly","default_quality":"Auto","auto_quality":true,"max_fps":30,)"
       R"("bitrate_kbps":5000,"auto_bitrate":true,"auto_fps":true,"show_cursor":true,"cursor_highlight":true,)"
       R"("viewer_background":"#0B0B0F","use_blur_background":false})"},
      {written_default<ConsolePowerSettings>,
       R"({"enabled":false,"wake_on_session_start":true,"standby_on_checkout":"Immediate",)"
       R"("standby_on_time_up":"Immediate","standby_grace_minutes":5,"discovery_interval_secs":120,)"
       R"("psn_account_id":"","standby_unauthorised_use":false})"},
      {written_default<LegacySupportSettings>,
       R"({"enabled":false,"key":"LEGACYKEY","udp_server_port":710,"udp_client_port":711,)"
       R"("udp_multicast_ip":"230.4.4.46","encoding":"cp1254","protocol_version":12,)"
       R"("server_version_string":"3.4.01","allow_unregistered":false,"protocol_variant":"ste",)"
       R"("inactivity_timeout_secs":10})"},
      {written_default<DiskProtectionSettings>,
       R"({"deep_freeze_password":"","shadow_defender_password":"","shadow_defender_drives":["C"],)"
       R"("reboot_after_enable":true,"reboot_after_disable":false,"deep_freeze_password_set":false,)"
       R"("shadow_defender_password_set":false})"},
      {written_default<AccessLogSettings>,
       R"({"enabled":false,"log_connections":false,"log_domains":true,"log_processes":true,)"
       R"("retention_days":730,"snapshot_interval_secs":30,"dedup_window_secs":300,"public_ip":""})"},
      {written_default<SiteStatsSettings>,
       R"({"enabled":true,"count_addresses":true,"retention_days":30,"share_with_cloud":true})"},
      {written_default<HealthCheckSettings>, R"({"enabled":false,"interval_minutes":30})"},
      {written_default<DiagnosticsSettings>, R"({"enabled":true})"},
  };
  check_defaults(cases);
  EXPECT_EQ(default_connection_key(), "");
  EXPECT_EQ(default_rm_viewer_background(), "#0B0B0F");
  EXPECT_EQ(DEFAULT_LEGACY_KEY.size(), 9u);
}

TEST(OperationsSettings, EmptyObjectAndEmptyArrayReadAsTheDefault) {
  DefaultReadCase const cases[] = {
      {reads_as_default<RemoteManagementSettings>, "{}"}, {reads_as_default<RemoteManagementSettings>, "[]"},
      {reads_as_default<ConsolePowerSettings>, "{}"},     {reads_as_default<ConsolePowerSettings>, "[]"},
      {reads_as_default<LegacySupportSettings>, "{}"},    {reads_as_default<LegacySupportSettings>, "[]"},
      {reads_as_default<DiskProtectionSettings>, "{}"},   {reads_as_default<DiskProtectionSettings>, "[]"},
      {reads_as_default<AccessLogSettings>, "{}"},        {reads_as_default<AccessLogSettings>, "[]"},
      {reads_as_default<SiteStatsSettings>, "{}"},        {reads_as_default<SiteStatsSettings>, "[]"},
      {reads_as_default<HealthCheckSettings>, "{}"},      {reads_as_default<HealthCheckSettings>, "[]"},
      {reads_as_default<DiagnosticsSettings>, "{}"},      {reads_as_default<DiagnosticsSettings>, "[]"},
      // Unknown keys, and keys in another letter case, are skipped.
      {reads_as_default<HealthCheckSettings>, R"({"Enabled":true,"extra":[1,{"a":null}]})"},
      {reads_as_default<NetworkSettings>, R"({"tcp_port":5001,"file_port":5002,"rm_port":5003,"udp_port":5004})"},
  };
  check_default_reads(cases);
}

TEST(OperationsSettings, ReadingErrors) {
  ErrorCase const cases[] = {
      // network: the four ports are required, in declaration order
      {read_error<NetworkSettings>, "{}", "missing field `tcp_port`"},
      {read_error<NetworkSettings>, R"({"tcp_port":1,"file_port":2,"udp_port":4})", "missing field `rm_port`"},
      {read_error<NetworkSettings>, "[6001,6002,6003]",
       "invalid length 3, expected struct NetworkSettings with 6 elements"},
      {read_error<NetworkSettings>, R"([1,2,3,4,"",true,7])", "invalid length 7, expected fewer elements in array"},
      {read_error<NetworkSettings>, R"({"tcp_port":70000,"file_port":2,"rm_port":3,"udp_port":4})",
       "invalid value: integer `70000`, expected u16"},
      {read_error<NetworkSettings>, R"({"tcp_port":-1,"file_port":2,"rm_port":3,"udp_port":4})",
       "invalid value: integer `-1`, expected u16"},
      {read_error<NetworkSettings>, R"({"tcp_port":5001.0,"file_port":2,"rm_port":3,"udp_port":4})",
       "invalid type: floating point `5001.0`, expected u16"},
      {read_error<NetworkSettings>, R"({"tcp_port":1,"file_port":2,"rm_port":3,"udp_port":4,"connection_key":null})",
       "invalid type: null, expected a string"},
      {read_error<NetworkSettings>, "null", "invalid type: null, expected struct NetworkSettings"},
      // remote_management
      {read_error<RemoteManagementSettings>, R"({"default_mode":"fullcontrol"})",
       "unknown variant `fullcontrol`, expected one of `ViewOnly`, `FullControl`, `Thumbnail`"},
      {read_error<RemoteManagementSettings>, R"({"default_quality":"8K"})",
       "unknown variant `8K`, expected one of `Auto`, `480p`, `720p`, `1080p`, `2K`, `4K`"},
      {read_error<RemoteManagementSettings>, R"({"viewer_background":null})", "invalid type: null, expected a string"},
      {read_error<RemoteManagementSettings>, R"({"max_fps":65536})", "invalid value: integer `65536`, expected u16"},
      {read_error<RemoteManagementSettings>, R"({"bitrate_kbps":-5})", "invalid value: integer `-5`, expected u32"},
      {read_error<RemoteManagementSettings>, R"(["ViewOnly","Auto",true,30,5000,true,true,true,true,"#000",false,1])",
       "invalid length 12, expected fewer elements in array"},
      {read_error<RemoteManagementSettings>, R"("x")",
       "invalid type: string \"x\", expected struct RemoteManagementSettings"},
      // console_power: the enumeration forms
      {read_error<ConsolePowerSettings>, R"({"standby_on_checkout":"never"})",
       "unknown variant `never`, expected one of `Immediate`, `AfterGrace`, `Never`"},
      {read_error<ConsolePowerSettings>, R"({"standby_on_time_up":2})",
       "invalid type: integer `2`, expected string or map"},
      {read_error<ConsolePowerSettings>, R"({"standby_on_time_up":{}})",
       "invalid value: map, expected map with a single key"},
      {read_error<ConsolePowerSettings>, R"({"standby_on_time_up":{"Never":null,"Immediate":null}})",
       "invalid value: map, expected map with a single key"},
      {read_error<ConsolePowerSettings>, R"({"standby_on_time_up":{"Never":1}})",
       "invalid type: integer `1`, expected unit"},
      {read_error<ConsolePowerSettings>, R"({"standby_on_time_up":{"Later":null}})",
       "unknown variant `Later`, expected one of `Immediate`, `AfterGrace`, `Never`"},
      {read_error<ConsolePowerSettings>, R"({"psn_account_id":null})", "invalid type: null, expected a string"},
      {read_error<ConsolePowerSettings>, R"({"standby_grace_minutes":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<ConsolePowerSettings>, R"([false,true,"Never","Never",1,2,"",false,0])",
       "invalid length 9, expected fewer elements in array"},
      // legacy
      {read_error<LegacySupportSettings>, R"({"protocol_version":256})", "invalid value: integer `256`, expected u8"},
      {read_error<LegacySupportSettings>, R"({"udp_server_port":-1})", "invalid value: integer `-1`, expected u16"},
      {read_error<LegacySupportSettings>, R"({"udp_server_port":710.0})",
       "invalid type: floating point `710.0`, expected u16"},
      {read_error<LegacySupportSettings>, R"({"inactivity_timeout_secs":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {read_error<LegacySupportSettings>, R"([false,"K",1,2,"","",1,"",false,"",1,0])",
       "invalid length 12, expected fewer elements in array"},
      {read_error<LegacySupportSettings>, "true", "invalid type: boolean `true`, expected struct LegacySupportSettings"},
      // disk_protection
      {read_error<DiskProtectionSettings>, R"({"deep_freeze_password":null})", "invalid type: null, expected a string"},
      {read_error<DiskProtectionSettings>, R"({"shadow_defender_drives":"C"})",
       "invalid type: string \"C\", expected a sequence"},
      {read_error<DiskProtectionSettings>, R"({"shadow_defender_drives":[1]})",
       "invalid type: integer `1`, expected a string"},
      {read_error<DiskProtectionSettings>, "5", "invalid type: integer `5`, expected struct DiskProtectionSettings"},
      // access_log
      {read_error<AccessLogSettings>, R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<AccessLogSettings>, R"({"snapshot_interval_secs":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<AccessLogSettings>, R"({"dedup_window_secs":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {read_error<AccessLogSettings>, R"({"public_ip":null})", "invalid type: null, expected a string"},
      {read_error<AccessLogSettings>, R"([false,false,true,true,1,2,3,"",0])",
       "invalid length 9, expected fewer elements in array"},
      // site_stats
      {read_error<SiteStatsSettings>, R"({"retention_days":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<SiteStatsSettings>, R"({"retention_days":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {read_error<SiteStatsSettings>, R"({"retention_days":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {read_error<SiteStatsSettings>, R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {read_error<SiteStatsSettings>, "[true,true,1,true,true]", "invalid length 5, expected fewer elements in array"},
      // health_check
      {read_error<HealthCheckSettings>, R"({"interval_minutes":-1})", "invalid value: integer `-1`, expected u32"},
      {read_error<HealthCheckSettings>, R"({"interval_minutes":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {read_error<HealthCheckSettings>, "[true,1,2]", "invalid length 3, expected fewer elements in array"},
      // diagnostics
      {read_error<DiagnosticsSettings>, R"({"enabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {read_error<DiagnosticsSettings>, R"({"enabled":1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<DiagnosticsSettings>, "[true,false]", "invalid length 2, expected fewer elements in array"},
      {read_error<DiagnosticsSettings>, "null", "invalid type: null, expected struct DiagnosticsSettings"},
  };
  check_errors(cases);
}

TEST(OperationsSettings, NetworkReadsPortsAndDefaultsTheRest) {
  auto const positional = read<NetworkSettings>("[6001,6002,6003,6004]");
  EXPECT_EQ(positional.tcp_port, 6001);
  EXPECT_EQ(positional.udp_port, 6004);
  EXPECT_EQ(positional.connection_key, "");
  EXPECT_TRUE(positional.require_authenticated_frames);

  auto const edge = read<NetworkSettings>(R"({"tcp_port":65535,"file_port":0,"rm_port":1,"udp_port":2,)"
                                          R"("connection_key":"   ","require_authenticated_frames":false})");
  EXPECT_EQ(edge.tcp_port, 65535);
  EXPECT_EQ(edge.file_port, 0);
  EXPECT_EQ(edge.connection_key, "   ");  // stored as entered; users trim it
  EXPECT_FALSE(edge.require_authenticated_frames);
}

TEST(OperationsSettings, PartialAndPositionalFormsKeepTheOtherDefaults) {
  auto const rm = read<RemoteManagementSettings>(R"(["FullControl","720p"])");
  EXPECT_EQ(rm.default_mode, RemoteMode::FullControl);
  EXPECT_EQ(rm.default_quality, RemoteQuality::P720);
  EXPECT_EQ(rm.max_fps, 30);
  EXPECT_EQ(read<RemoteManagementSettings>(R"({"max_fps":0})").max_fps, 0);  // kept; the view clamps
  EXPECT_EQ(read<RemoteManagementSettings>(R"({"default_quality":"2K"})").default_quality, RemoteQuality::P2K);
  EXPECT_EQ(read<RemoteManagementSettings>(R"({"viewer_background":"not a colour"})").viewer_background,
            "not a colour");

  auto const cp = read<ConsolePowerSettings>("[true,false]");
  EXPECT_TRUE(cp.enabled);
  EXPECT_FALSE(cp.wake_on_session_start);
  EXPECT_EQ(cp.standby_on_checkout, ConsoleStandbyMode::Immediate);
  EXPECT_EQ(cp.discovery_interval_secs, 120u);
  auto const never = read<ConsolePowerSettings>(
      R"({"standby_on_checkout":{"Never":null},"standby_grace_minutes":4294967295,"psn_account_id":"   "})");
  EXPECT_EQ(never.standby_on_checkout, ConsoleStandbyMode::Never);
  EXPECT_EQ(never.standby_grace_minutes, 4294967295u);
  EXPECT_EQ(never.psn_account_id, "   ");

  auto const legacy = read<LegacySupportSettings>(R"([true,"ABCDEFGHI"])");
  EXPECT_TRUE(legacy.enabled);
  EXPECT_EQ(legacy.key, "ABCDEFGHI");
  EXPECT_EQ(legacy.udp_server_port, 710);
  EXPECT_EQ(legacy.protocol_variant, "ste");

  EXPECT_TRUE(read<DiskProtectionSettings>(R"({"shadow_defender_drives":[]})").shadow_defender_drives.empty());

  auto const al = read<AccessLogSettings>("[true,true,false]");
  EXPECT_TRUE(al.enabled);
  EXPECT_TRUE(al.log_connections);
  EXPECT_FALSE(al.log_domains);
  EXPECT_TRUE(al.log_processes);
  EXPECT_EQ(al.retention_days, 730u);

  EXPECT_FALSE(read<SiteStatsSettings>("[false]").enabled);
  EXPECT_TRUE(read<SiteStatsSettings>("[false]").share_with_cloud);
  auto const ss = read<SiteStatsSettings>("[true,false,7,false]");
  EXPECT_FALSE(ss.count_addresses);
  EXPECT_EQ(ss.retention_days, 7u);
  EXPECT_FALSE(ss.share_with_cloud);
  EXPECT_EQ(read<SiteStatsSettings>(R"({"retention_days":0})").retention_days, 0u);

  auto const hc = read<HealthCheckSettings>("[true]");
  EXPECT_TRUE(hc.enabled);
  EXPECT_EQ(hc.interval_minutes, 30u);

  EXPECT_FALSE(read<DiagnosticsSettings>("[false]").enabled);
  EXPECT_FALSE(read<DiagnosticsSettings>(R"({"enabled":false})").enabled);
}

TEST(OperationsSettings, NonDefaultValuesRoundTrip) {
  NetworkSettings net;
  net.tcp_port = 6001;
  net.file_port = 0;
  net.connection_key = "k\"ey\\ with \n escapes and é";
  net.require_authenticated_frames = false;
  EXPECT_TRUE(round_trips(net));

  RemoteManagementSettings rm;
  rm.default_mode = RemoteMode::Thumbnail;
  rm.default_quality = RemoteQuality::P4K;
  rm.max_fps = 120;
  rm.bitrate_kbps = 4294967295u;
  rm.use_blur_background = true;
  EXPECT_TRUE(round_trips(rm));

  ConsolePowerSettings cp;
  cp.enabled = true;
  cp.standby_on_checkout = ConsoleStandbyMode::AfterGrace;
  cp.standby_on_time_up = ConsoleStandbyMode::Never;
  cp.psn_account_id = "12345";
  EXPECT_TRUE(round_trips(cp));

  LegacySupportSettings legacy;
  legacy.enabled = true;
  legacy.protocol_version = 255;
  legacy.encoding = "WINDOWS_1252";
  EXPECT_TRUE(round_trips(legacy));

  DiskProtectionSettings dp;
  dp.deep_freeze_password = "df";
  dp.deep_freeze_password_set = true;
  dp.shadow_defender_drives = {"C", "D"};
  EXPECT_TRUE(round_trips(dp));

  AccessLogSettings al;
  al.enabled = true;
  al.public_ip = " 203.0.113.5 ";
  EXPECT_TRUE(round_trips(al));

  EXPECT_TRUE(round_trips(SiteStatsSettings{false, false, 0, false}));
  EXPECT_TRUE(round_trips(HealthCheckSettings{true, 4294967295u}));
  EXPECT_TRUE(round_trips(DiagnosticsSettings{false}));
}

TEST(OperationsSettings, ValueFormKeepsKeysSorted) {
  EXPECT_EQ(jc::to_json(AccessLogSettings{}).dump(),
            R"({"dedup_window_secs":300,"enabled":false,"log_connections":false,"log_domains":true,)"
            R"("log_processes":true,"public_ip":"","retention_days":730,"snapshot_interval_secs":30})");
}

TEST(DiskProtectionSettings, MergeSavedPasswords) {
  struct Case {
    char const* incoming;
    bool incoming_set;
    char const* stored;
    char const* expected;
    bool expected_set;
  };
  Case const cases[] = {
      {"", true, "s3cret", "s3cret", true},  // left unchanged in the interface
      {"", false, "s3cret", "", false},      // removed
      {"new", false, "s3cret", "new", true}, // replaced; the flag is corrected
      {"new", true, "s3cret", "new", true},
      {"  ", true, "s3cret", "  ", true},    // white space counts as a password here
      {"", true, "", "", false},             // nothing stored to keep
  };
  for (auto const& c : cases) {
    DiskProtectionSettings stored;
    stored.deep_freeze_password = c.stored;
    stored.shadow_defender_password = c.stored;
    stored.deep_freeze_password_set = false;  // the stored flags are not consulted
    DiskProtectionSettings incoming;
    incoming.deep_freeze_password = c.incoming;
    incoming.deep_freeze_password_set = c.incoming_set;
    incoming.shadow_defender_password = c.incoming;
    incoming.shadow_defender_password_set = c.incoming_set;
    incoming.merge_saved_passwords(stored);
    EXPECT_EQ(incoming.deep_freeze_password, c.expected) << c.incoming << "/" << c.incoming_set;
    EXPECT_EQ(incoming.deep_freeze_password_set, c.expected_set) << c.incoming << "/" << c.incoming_set;
    EXPECT_EQ(incoming.shadow_defender_password, c.expected);
    EXPECT_EQ(incoming.shadow_defender_password_set, c.expected_set);
  }
}

TEST(DiskProtectionSettings, MergeTreatsThePasswordsIndependently) {
  DiskProtectionSettings stored;
  stored.deep_freeze_password = "df-old";
  stored.shadow_defender_password = "sd-old";
  DiskProtectionSettings incoming;
  incoming.deep_freeze_password_set = true;      // keep
  incoming.shadow_defender_password_set = false; // remove
  incoming.shadow_defender_drives = {"D"};
  incoming.reboot_after_enable = false;
  incoming.merge_saved_passwords(stored);
  EXPECT_EQ(incoming.deep_freeze_password, "df-old");
  EXPECT_TRUE(incoming.deep_freeze_password_set);
  EXPECT_EQ(incoming.shadow_defender_password, "");
  EXPECT_FALSE(incoming.shadow_defender_password_set);
  EXPECT_EQ(incoming.shadow_defender_drives, std::vector<std::string>{"D"});  // other fields untouched
  EXPECT_FALSE(incoming.reboot_after_enable);
}

}  // namespace
