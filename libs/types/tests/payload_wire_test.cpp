// Payload records of the client link, byte for byte. The expected bytes are
// the worked examples of the records' layouts, written out by hand.
#include <gtest/gtest.h>

#include <functional>

#include "client_link_test_support.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"
#include "veradazud_types/types/general/product.hpp"

namespace ty = veradazud_types::types;
namespace cs = ty::client_server;
namespace wire = veradazud_types::network::wire;
using client_link_test::cat;
using client_link_test::enc;
using client_link_test::hex;
using client_link_test::text;
using wire::DecodeError;

namespace {

template <class M> struct function_args;
template <class C, class R, class A>
struct function_args<R (C::*)(A) const> {
  using type = std::tuple<A>;
};

struct Golden {
  std::string what;
  std::function<wire::Bytes()> encode;                  // encodes the value
  std::function<bool(wire::Bytes const&)> reads_back;  // decodes the bytes to the same value
  wire::Bytes bytes;
};

template <class T>
Golden golden(std::string what, T value, wire::Bytes bytes) {
  return Golden{std::move(what), [value] { return enc(value); },
                [value](wire::Bytes const& b) {
                  auto const r = wire::decode_wire<T>(b, wire::MESSAGE_LIMIT);
                  return r && r->value == value && r->consumed == b.size();
                },
                std::move(bytes)};
}

template <class T>
DecodeError fails(wire::Bytes const& in) {
  auto r = wire::decode_wire<T>(in, wire::MESSAGE_LIMIT);
  EXPECT_FALSE(r);
  return r ? DecodeError{} : r.error();
}

template <class T>
T reads(wire::Bytes const& in) {
  auto r = wire::decode_wire<T>(in, wire::MESSAGE_LIMIT);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  return r ? r->value : T{};
}

// A record with its defaults and the changes that `set` makes.
template <class F>
auto with(F set) {
  using T = std::remove_cvref_t<std::tuple_element_t<0, typename function_args<decltype(&F::operator())>::type>>;
  T v{};
  set(v);
  return v;
}

void check(std::vector<Golden> const& cases) {
  for (auto const& c : cases) {
    EXPECT_EQ(c.encode(), c.bytes) << c.what;
    EXPECT_TRUE(c.reads_back(c.bytes)) << c.what;
  }
}

ty::general::Member worked_member() {
  ty::general::Member m;
  m.username = "ali";
  m.display_name = "Ali";
  m.active = true;
  m.created_at = 1700000000;
  m.can_login = true;
  m.max_connection = 1;
  m.gender = "unknown";
  m.member_discount_bps = 1500;
  return m;
}

TEST(PayloadWire, SessionRecords) {
  ty::general::Member empty;
  empty.active = false;
  empty.can_login = false;
  empty.max_connection = 0;
  empty.gender = "";
  cs::LoginData login;
  login.total_seconds = 3600;
  login.fraction_digits = 8;
  login.hour_price = -1;
  login.min_price = 100;
  cs::SessionInfo session;
  session.fraction_digits = 255;
  session.net_amount = -1;
  check({
      golden("member worked example", worked_member(),
             hex("00 03 61 6C 69 00 03 41 6C 69 00 00 00 01 00 00 01 FC 00 E2 A7 CA 00 01 01 00 00"
                 "07 75 6E 6B 6E 6F 77 6E FB B8 0B 00")),
      golden("member with nothing set", empty, wire::Bytes(19, 0)),
      golden("login data", login,
             hex("FB 10 0E  00 00 00 00 00 00  01  C8  00  08  00 00 00 00 00 00 00 00 00 00")),
      golden("session info", session, cat({wire::Bytes(13, 0), hex("01 00 FF"), wire::Bytes(6, 0)})),
      golden("logout", cs::LogoutData{1, 60, true, "", -1, std::nullopt, std::nullopt, std::string("c")},
             hex("02 3C 01 00 01 00 00 01 01 63")),
      golden("guest login options", cs::GuestLoginOptionsData{true, "$", 2, {{30, 500}}, false, 0},
             hex("01 01 24 02 01 1E FB E8 03 00 00")),
      golden("switch client", cs::SwitchClientData{"a", "b"}, hex("01 61 01 62")),
  });
  // A login record without its last field is refused, not defaulted.
  auto const bytes = enc(login);
  EXPECT_EQ(fails<cs::LoginData>(wire::Bytes(bytes.begin(), bytes.end() - 1)), DecodeError::end_of_input(1));
  EXPECT_EQ(fails<cs::LoginData>(hex("00 06")), DecodeError::unknown_variant("UserType", 5, 6));
  EXPECT_EQ(fails<cs::SessionInfo>(cat({wire::Bytes(11, 0), hex("03")})),
            DecodeError::unknown_variant("PaymentType", 2, 3));
  // The member's presence byte names the optional member.
  EXPECT_EQ(fails<cs::LoginData>(hex("00 00 00 02")), DecodeError::unknown_variant("Option<Member>", 1, 2));
}

TEST(PayloadWire, CatalogueAndOrderRecords) {
  ty::general::Product p;
  p.id = 5;
  p.updated_at = 1700000000;
  p.in_stock = 12;
  p.name = "Tea";
  p.unit = "pc";
  p.sale_price = 150;
  p.vat = 18;
  ty::cafeteria::CafeteriaOrderItem line{"p1", "Tea", {{"x9", "Large", 50}}, 200, 2.0, 18.0f, 400, std::nullopt};
  cs::MemberShopData shop;
  shop.currency = "TL";
  shop.fraction_digits = 2;
  shop.topup_min_minor = 100;
  shop.topup_max_minor = 1000000;
  check({
      golden("product", p,
             hex("01 05 00 01 FC 00 E2 A7 CA 00 00 40 41 03 54 65 61 00 02 70 63 00 FB 2C 01 00 00 90 41 00")),
      golden("cafeteria order line", line,
             hex("02 70 31 03 54 65 61 01 02 78 39 05 4C 61 72 67 65 64 FB 90 01 00 00 00 00 00 00 00 40"
                 "00 00 90 41 FB 20 03 00")),
      golden("station order", cs::PlaceOrderRequest{{{7, "Tea", 1500, 2.0, 8.0}}, std::nullopt},
             hex("01 07 03 54 65 61 FB B8 0B 00 00 00 00 00 00 00 40 00 00 00 00 00 00 20 40 00")),
      golden("member shop offer while disabled", shop, hex("00 02 54 4C 02 00 00 00 C8 FC 80 84 1E 00 00 00")),
      golden("AI chat offer without balance", cs::AiChatInfoData{false, 0, "", std::nullopt}, hex("00 00 00 00")),
      golden("AI chat offer with balance -1", cs::AiChatInfoData{false, 0, "", -1}, hex("00 00 00 01 01")),
      golden("launch without optionals", cs::LaunchMenuAppData{"a", std::nullopt, std::nullopt}, hex("01 61 00 00")),
      golden("refusal quote", with([](cs::VirtualPrintQuote& q) { q.job_id = "j1"; q.state = cs::VirtualPrintState::Busy; }),
             hex("02 6A 31 09 00 00 00 00 00 00 00 00 00")),
      golden("print setup", cs::VirtualPrintSetup{3, cs::VirtualPrintDuplex::LongEdge, cs::VirtualPrintPaper::A4, false},
             hex("03 01 00 00")),
      golden("print setup of 300 copies", with([](cs::VirtualPrintSetup& v) { v.copies = 300; }), hex("FB 2C 01 00 00 00")),
  });
  EXPECT_DOUBLE_EQ(p.vat_rate(), 18.0);
  p.vat = 8.1f;
  EXPECT_EQ(p.vat_rate(), 8.1);
  EXPECT_EQ(fails<cs::VirtualPrintSetup>(hex("00 00 06")), DecodeError::unknown_variant("VirtualPrintPaper", 5, 6));
  EXPECT_EQ(fails<cs::VirtualPrintStatus>(hex("00 0B")), DecodeError::unknown_variant("VirtualPrintState", 10, 11));
}

TEST(PayloadWire, StationReports) {
  cs::HealthDiskInfo disk{"C:", 5000000000ull, 0};
  cs::HealthSecurityInfo security{std::nullopt, true, true};
  cs::AppUsageBatchPayload batch{cs::AppUsageBatchKind::Final, "s", std::nullopt, "m", 1700000000, {}};
  cs::AppUsageEntryPayload entry{"a", "b", "c", 60, 30, 1700000000, 1700000060, false};
  cs::InstalledAppsInfo installed;
  installed.name = "n";
  cs::InstalledAppsInfo dated;
  dated.installed_at = -1;
  dated.size = 70000;
  check({
      golden("volume", disk, hex("02 43 3A FD 00 F2 05 2A 01 00 00 00 00")),
      golden("security state", security, hex("00 01 01 01")),
      golden("final usage batch", batch, hex("01 01 73 00 01 6D FC 00 E2 A7 CA 00")),
      golden("usage entry", entry, hex("01 61 01 62 01 63 3C 1E FC 00 E2 A7 CA FC 78 E2 A7 CA 00")),
      golden("print job", cs::PrintJobReport{"j1", "a.pdf", 2, 10}, hex("02 6A 31 05 61 2E 70 64 66 02 0A")),
      golden("USB copy", cs::UsbCopyReport{"t", "USB", 5000000}, hex("01 74 03 55 53 42 FC 40 4B 4C 00")),
      golden("tamper report", cs::TamperReport{"x", "", cs::TamperSeverity::Critical}, hex("01 78 00 02")),
      golden("installed program with a name only", installed, cat({hex("00 01 6E"), wire::Bytes(8, 0)})),
      golden("installed program with date and size", dated, hex("00 00 00 00 00 00 00 00 01 01 01 FC 70 11 01 00")),
      golden("hardware bit width -1", with([](cs::ClientHardwareReportData& h) { h.os_bit = -1; }), cat({wire::Bytes(12, 0), hex("01")})),
      golden("hardware bit width 64", with([](cs::ClientHardwareReportData& h) { h.os_bit = 64; }), cat({wire::Bytes(12, 0), hex("80")})),
      golden("window icon height before width", cs::WindowIcon{"", 32, 48}, hex("00 20 30")),
      golden("page count 4294967295", cs::PrintJobReport{"", "", 4294967295u, 0}, hex("00 00 FC FF FF FF FF 00")),
  });
  EXPECT_EQ(fails<cs::TamperReport>(hex("00 00 03")), DecodeError::unknown_variant("TamperSeverity", 2, 3));
  EXPECT_EQ(fails<cs::AppUsageBatchPayload>(hex("02")), DecodeError::unknown_variant("AppUsageBatchKind", 1, 2));
  EXPECT_EQ(fails<cs::HealthSecurityInfo>(hex("00 00 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<cs::HealthReportData>(hex("00 00 00")), DecodeError::end_of_input(1));
  EXPECT_EQ(fails<cs::ClientHardwareReportData>(cat({wire::Bytes(12, 0), hex("FD")})),
            DecodeError::integer_width(32, 64, true));
}

TEST(PayloadWire, RemoteOperationRecords) {
  cs::RemoteManagementOffer offer;
  offer.stream_tcp_port = 5003;
  offer.stream_udp_port = 5004;
  offer.session_id = 1;
  offer.expires_at = 1700000120;
  for (int i = 0; i < 16; ++i) offer.nonce[i] = static_cast<std::uint8_t>(i);
  offer.preset = {ty::remote_management::RemoteMode::FullControl, ty::remote_management::RemoteQuality::P480, false, 30,
                  1500, false, true, false};
  check({
      golden("list request", cs::RemoteFsListRequest{"a1", "C:\\"}, hex("02 61 31 03 43 3A 5C")),
      golden("get request", cs::RemoteFsGetRequest{"a1", "C:\\"}, hex("02 61 31 03 43 3A 5C")),
      golden("stat request", cs::RemoteFsStatRequest{"s", {"C:\\x", "D:\\"}}, hex("01 73 02 04 43 3A 5C 78 03 44 3A 5C")),
      golden("stat result", cs::RemoteFsStatResult{"s", {{"C:\\x\\a.txt", "a.txt", 5000}}, 5000, 1, false, ""},
             hex("01 73 01 0A 43 3A 5C 78 5C 61 2E 74 78 74 05 61 2E 74 78 74 FB 88 13 FB 88 13 01 00 00")),
      golden("file piece", cs::RemoteFsChunk{"g", "f", {1, 2, 3}, 0, 3, true, ""}, hex("01 67 01 66 03 01 02 03 00 03 01 00")),
      golden("delete result", cs::RemoteFsDeleteResult{"d", {"C:\\x"}, {{"D:\\y", "denied"}}},
             hex("01 64 01 04 43 3A 5C 78 01 04 44 3A 5C 79 06 64 65 6E 69 65 64")),
      golden("video frame", cs::H264FrameData{300, true, 1920, 1080, 1000, {0, 0, 0, 1}},
             hex("FB 2C 01 01 FB 80 07 FB 38 04 FB E8 03 04 00 00 00 01")),
      golden("remote management offer", offer,
             hex("FB 8B 13 FB 8C 13 01 FC 78 F1 53 65 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00"
                 "01 01 00 1E FB DC 05 00 01 00")),
      golden("clipboard text", cs::RemoteClipboardSyncV2{7, cs::RemoteClipboardItem{cs::RemoteClipboardItem::Text{"hi"}}},
             hex("07 00 02 68 69")),
      golden("clipboard session 300", cs::RemoteClipboardSetData{"", 300, {}}, hex("00 FB 2C 01 00 00")),
      golden("shell result", cs::ShellCommandResultData{}, wire::Bytes(6, 0)),
      golden("shell exit -1", cs::ShellCommandResultData{"", -1, "", "", false, ""}, hex("00 01 00 00 00 00")),
      golden("disk protection",
             cs::DiskProtectionData{cs::DiskProtectionProduct::ShadowDefender, true, "abc", {"C", "D"}, true},
             hex("01 01 03 61 62 63 02 01 43 01 44 01")),
      golden("file entry modified -1", cs::FileEntry{"", "", false, 0, -1}, hex("00 00 00 00 01")),
      golden("pull request of 65536", cs::FilePullRequest{"", 0, 65536}, hex("00 00 FC 00 00 01 00")),
      golden("push acknowledged", cs::FilePushAckData{0, true, std::nullopt}, hex("00 01 00")),
      golden("empty delivery list", cs::SendFileData{}, hex("00")),
      golden("update offer of 70000 bytes", with([](cs::ClientUpdateOffer& o) { o.file_size = 70000; }), hex("00 00 00 00 FC 70 11 01 00 00 00")),
  });
  EXPECT_EQ(fails<cs::FilePullRequest>(hex("00 00 FD 00 00 01 00 00 00 00 00")), DecodeError::integer_width(32, 64, false));
  EXPECT_EQ(fails<cs::FileTransferStatusData>(hex("00 00 05")), DecodeError::unknown_variant("FileTransferState", 4, 5));
  EXPECT_EQ(fails<cs::SendFileData>(hex("01 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<cs::RemoteClipboardSyncV2>(hex("07 03")), DecodeError::unknown_variant("RemoteClipboardItem", 2, 3));
  EXPECT_EQ(fails<cs::H264FrameData>(hex("FB 2C 01 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<cs::H264FrameData>(hex("00 00 FC")), DecodeError::integer_width(16, 32, false));
  EXPECT_EQ(fails<cs::DiskProtectionAck>(hex("00 00 03")), DecodeError::unknown_variant("DiskProtectionStatus", 2, 3));
}

TEST(PayloadWire, ClientSyncRecords) {
  cs::ClientSyncManifestData file_release{"r1", "/srv/x", false, true, "atomic_swap", 1048576, {}, "", ""};
  cs::ClientSyncManifestData folder_release{"r1", "C:\\x", true, true, "atomic_swap", 1048576,
                                            {{"docs", "directory", 0, ""}}, "", ""};
  std::string const digest(64, 'a');
  check({
      golden("file release", file_release,
             hex("02 72 31 06 2F 73 72 76 2F 78 00 01 0B 61 74 6F 6D 69 63 5F 73 77 61 70 FC 00 00 10 00 00 00 00")),
      golden("folder release", folder_release,
             hex("02 72 31 04 43 3A 5C 78 01 01 0B 61 74 6F 6D 69 63 5F 73 77 61 70 FC 00 00 10 00 01 04 64 6F 63 73"
                 "09 64 69 72 65 63 74 6F 72 79 00 00 00 00")),
      golden("file entry", cs::ClientSyncEntry{"docs/a.txt", "file", 300, digest},
             cat({hex("0A 64 6F 63 73 2F 61 2E 74 78 74 04 66 69 6C 65 FB 2C 01 40"), text(digest)})),
      golden("trigger", cs::ClientSyncTriggerData{"r1"}, hex("02 72 31")),
      golden("manifest request", cs::ClientSyncManifestRequest{"r1"}, hex("02 72 31")),
      golden("chunk request", cs::ClientSyncChunkRequest{"r1", "docs/a.txt", 1048576, 65536},
             hex("02 72 31 0A 64 6F 63 73 2F 61 2E 74 78 74 FC 00 00 10 00 FC 00 00 01 00")),
      golden("chunk", cs::ClientSyncChunkData{"r1", "a", 0, 3, {1, 2, 3}, true}, hex("02 72 31 01 61 00 03 03 01 02 03 01")),
      golden("report", cs::ClientSyncReportData{"r1", "ok", std::nullopt, 2, 1, 0, 70000},
             hex("02 72 31 02 6F 6B 00 02 01 00 FC 70 11 01 00")),
  });
  EXPECT_EQ(fails<cs::ClientSyncReportData>(hex("00 00 02")), DecodeError::unknown_variant("Option<String>", 1, 2));
}

TEST(PayloadWire, RemoteViewControl) {
  namespace rm = ty::remote_management;
  using M = rm::RemoteControlMessage;
  auto ctl = [](std::uint64_t session, M::Variant msg) { return rm::RemoteMgmtControl{session, M{std::move(msg)}}; };
  check({
      golden("Ping", ctl(7, M::Ping{}), hex("07 10")),
      golden("session 300, SetMaxFps 30", ctl(300, M::SetMaxFps{30}), hex("FB 2C 01 03 1E")),
      golden("SetMaxFps 251", ctl(1, M::SetMaxFps{251}), hex("01 03 FB FB 00")),
      golden("PointerMove", ctl(1, M::PointerMove{0.5f, 1.0f}), hex("01 09 00 00 00 3F 00 00 80 3F")),
      golden("PointerButton", ctl(1, M::PointerButton{rm::RemoteMouseButton::Right, true}), hex("01 0A 01 01")),
      golden("PointerWheel", ctl(1, M::PointerWheel{-1, 120}), hex("01 0B 01 F0")),
      golden("Key", ctl(1, M::Key{"a", false}), hex("01 0C 01 61 00")),
      golden("SelectDisplay", ctl(1, M::SelectDisplay{300, -300}), hex("01 12 FB 58 02 FB 57 02")),
      golden("SetVideoCodec", ctl(1, M::SetVideoCodec{rm::RemoteVideoCodec::Hevc}), hex("01 13 01")),
      golden("session above 32 bits", ctl(4294967296ull, M::Ping{}), hex("FD 00 00 00 00 01 00 00 00 10")),
      golden("preset", rm::RemoteStreamPreset{rm::RemoteMode::FullControl, rm::RemoteQuality::P1080, true, 30, 5000, true, true, false},
             hex("01 03 01 1E FB 88 13 01 01 00")),
      golden("clipboard", rm::RemoteClipboardSync{2, "hi"}, hex("02 02 68 69")),
  });
  EXPECT_EQ(fails<rm::RemoteMgmtControl>(hex("01 14")), DecodeError::unknown_variant("RemoteControlMessage", 19, 20));
  EXPECT_EQ(fails<rm::RemoteMgmtControl>(hex("01 02 02")), DecodeError::invalid_bool(2));
}

TEST(PayloadWire, PolicyRecords) {
  namespace sec = ty::security;
  namespace cr = ty::client_restrictions;
  namespace wf = ty::web_filter;
  namespace al = ty::access_log;
  sec::ClientSecurityConfig slow_usb;
  slow_usb.usb_monitor.debounce_sec = 300;
  cr::WindowsRestrictions two;
  two.task_manager = true;
  two.sign_out = true;
  al::AccessConnectionEntry connection{1700000000, "", "", 443, 80};
  check({
      golden("default client security", sec::ClientSecurityConfig{},
             hex("00 01 01 00 00 01 01 00 01 01 01 01 01 01 00 01 01 00 01 01 2D B4 00 01 01 00 05")),
      golden("USB debounce 300", slow_usb,
             hex("00 01 01 00 00 01 01 00 01 01 01 01 01 01 00 01 01 00 01 01 2D B4 00 01 01 00 FB 2C 01")),
      golden("restrictions all off", cr::ClientRestrictionsConfig{}, wire::Bytes(23, 0)),
      golden("two Windows switches", two, hex("00 01 00 00 00 00 00 00 00 00 00 01")),
      golden("blocked attempt", cr::BlockedAppAttempt{}, hex("00 00 00")),
      golden("web filter policy all off", wf::WebFilterClientPolicy{}, wire::Bytes(10, 0)),
      golden("web filter policy 70000 kbps", with([](wf::WebFilterClientPolicy& p) { p.download_kbps = 70000; }),
             hex("00 00 00 00 00 00 00 FC 70 11 01 00 00 00")),
      golden("web filter status all empty", wf::WebFilterClientStatus{}, wire::Bytes(10, 0)),
      golden("web filter list sequence 0", wf::WebFilterClientStatus{false, "", "", 0, 0, false, false, "", {}, {}}, hex("00 00 00 01 00 00 00 00 00 00 00")),
      golden("unblock request", wf::WebFilterUnblockRequest{}, hex("00 00")),
      golden("no blocks", wf::WebFilterBlockReport{}, hex("00")),
      golden("block at -1", wf::WebFilterBlockReport{{{-1, "", "", ""}}}, hex("01 01 00 00 00")),
      golden("connection v1", al::AccessConnectionEntry{}, wire::Bytes(5, 0)),
      golden("connection v2", al::AccessConnectionEntryV2{}, wire::Bytes(6, 0)),
      golden("connection v3", al::AccessConnectionEntryV3{}, wire::Bytes(7, 0)),
      golden("batch v1", al::AccessConnectionBatch{}, wire::Bytes(5, 0)),
      golden("batch v3", al::AccessConnectionBatchV3{}, wire::Bytes(5, 0)),
      golden("connection time and ports", connection, hex("FC 00 E2 A7 CA 00 00 FB BB 01 50")),
  });
  EXPECT_EQ(fails<sec::ClientSecurityConfig>(hex("02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<sec::ClientSecurityConfig>(hex("00 01 01 00 00 01 01 00 01 01 01 01 01 01 00 01 01 00 01 01 2D B4 00 01 01 03")),
            DecodeError::unknown_variant("UsbProtectionMode", 2, 3));
  EXPECT_EQ(fails<cr::ClientRestrictionsConfig>(hex("00 00 00 00 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<al::AccessConnectionEntry>(hex("00 00 00 FC")), DecodeError::integer_width(16, 32, false));
}

TEST(PayloadWire, ChatTaskLicenceLayerAndWalkInRecords) {
  namespace com = ty::communication;
  namespace ct = ty::client_tasks;
  namespace gl = ty::game_license;
  namespace pl = ty::profile_layer;
  namespace oa = ty::oauth;
  com::VoiceMessageReceipt played{"", "", "", com::VoiceMessageReceiptStatus::Played, std::nullopt};
  ct::ClientTaskWire task;
  task.sort_order = -1;
  check({
      golden("voice receipt played", played, hex("00 00 00 02 00")),
      golden("task sort order -1", task, cat({hex("00 00 00 00 01 00"), wire::Bytes(18, 0)})),
      golden("no licence providers", gl::GameLicenseClientConfig{}, hex("00")),
      golden("delete everything", pl::ProfileLayerDeleteRequest{{}, {}, true}, hex("00 00 01")),
      golden("claim declined", oa::WalkinClaimResolvedData{"", oa::WalkinClaimOutcome::Declined}, hex("00 00")),
      golden("claim amount -1", oa::WalkinClaimPendingData{"", "", "", -1, 0, 0}, hex("00 00 00 01 00 00")),
      golden("signup display without offer", oa::WalkinSignupDisplay{}, wire::Bytes(12, 0)),
      golden("QR start has no bytes", oa::MemberQrStartData{}, wire::Bytes{}),
  });
  EXPECT_EQ(fails<com::ChatMessage>(hex("00 00 02")), DecodeError::unknown_variant("ChatEndpoint", 1, 2));
  EXPECT_EQ(fails<com::VoiceMessageReceipt>(hex("00 00 00 06")), DecodeError::unknown_variant("VoiceMessageReceiptStatus", 5, 6));
  EXPECT_EQ(fails<com::CommunicationClientConfig>(hex("02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<ct::ClientTaskWire>(hex("00 0B")), DecodeError::unknown_variant("ClientTaskTrigger", 10, 11));
  EXPECT_EQ(fails<ct::ClientTaskResult>(hex("00 00 04")), DecodeError::unknown_variant("ClientTaskStatus", 3, 4));
  EXPECT_EQ(fails<oa::WalkinClaimAnswerData>(hex("00 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<oa::WalkinClaimResolvedData>(hex("00 02")), DecodeError::unknown_variant("WalkinClaimOutcome", 1, 2));
  EXPECT_EQ(fails<gl::GameLicenseGrantData>(hex("00 00 00 00 02")), DecodeError::unknown_variant("Option<String>", 1, 2));
  EXPECT_EQ(fails<pl::ProfileLayerGrant>(hex("00 02")), DecodeError::unknown_variant("ProfileLayerOwnerKind", 1, 2));
  EXPECT_EQ(fails<pl::ProfileLayerBrowseRequest>(hex("00 08")), DecodeError::unknown_variant("ProfileLayerSaveRoot", 7, 8));
  EXPECT_EQ(reads<pl::ProfileLayerBrowseRequest>(hex("00 07 00")).root, pl::ProfileLayerSaveRoot::RegistryMachine);
}

TEST(PayloadWire, RuntimeSyncReply) {
  cs::ClientRuntimeSync sync;
  sync.file_port = 5002;
  sync.server_version = "5.3.6";
  sync.product_line = "solvane";
  sync.print_pricing_enabled = false;
  sync.usb_copy_pricing_enabled = true;
  sync.message_display_seconds = 10;
  auto const expected = cat({hex("01 00 00 00 00 00 00 FB 8A 13 00 00 00 00 00 05"), text("5.3.6"), hex("00 07"),
                             text("solvane"), hex("01 00 01 01 00 00"), wire::Bytes(12, 0), hex("01"),
                             wire::Bytes(10, 0), hex("01 00 01 0A")});
  EXPECT_EQ(enc(sync), expected);
  sync.file_port = 250;
  EXPECT_EQ(enc(sync)[7], 0xFA);
}

// Fields that older client programs do not send read as their defaults at the
// end of the input, and only there.
TEST(TrailingFields, OlderClientsShorterRecordsDecode) {
  namespace oa = ty::oauth;
  namespace pl = ty::profile_layer;
  namespace wf = ty::web_filter;

  oa::WalkinSignupDirectData full{"u", "p", "d", "m", "e", "b", "g", "n", true};
  auto const direct = enc(full);  // 01 75 01 70 01 64 01 6D | 01 65 01 62 01 67 01 6E 01
  auto const after_mobile = with([](oa::WalkinSignupDirectData& d) {
    d.username = "u";
    d.password = "p";
    d.display_name = "d";
    d.mobile = "m";
  });
  auto after_email = after_mobile;
  after_email.email = "e";
  EXPECT_EQ(reads<oa::WalkinSignupDirectData>(hex("01 75 01 70 01 64 01 6D")), after_mobile);
  EXPECT_EQ(reads<oa::WalkinSignupDirectData>(hex("01 75 01 70 01 64 01 6D 01 65")), after_email);
  // Cut inside `email` (its length read, its byte missing): it and the rest
  // take their defaults.
  EXPECT_EQ(reads<oa::WalkinSignupDirectData>(hex("01 75 01 70 01 64 01 6D 01")), after_mobile);
  EXPECT_EQ(reads<oa::WalkinSignupDirectData>(direct), full);
  EXPECT_EQ(fails<oa::WalkinSignupDirectData>(hex("01 75 01 70 01 64 01 6D 00 00 00 00 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<oa::WalkinSignupDirectData>(hex("01 75 01 70 01 64")), DecodeError::end_of_input(1));

  pl::ProfileLayerGrant grant;
  grant.token = "t";
  grant.prep_screen = true;
  grant.download_bps = 300;
  grant.upload_bps = 5;
  grant.registry_keys = {{pl::ProfileLayerSaveRoot::RegistryUser, "k"}};
  auto const g = enc(grant);
  // token, kind, id, policy (6 fields), prefs (4), consent, used, no folders
  wire::Bytes const base = hex("01 74 00 00  00 00 00 00 00 00  00 00 00 00  00 00 00");
  ASSERT_EQ(wire::Bytes(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(base.size())), base);
  pl::ProfileLayerGrant older;
  older.token = "t";
  EXPECT_EQ(reads<pl::ProfileLayerGrant>(base), older);
  auto midway = older;
  midway.prep_screen = true;
  EXPECT_EQ(reads<pl::ProfileLayerGrant>(cat({base, hex("01 FB 2C")})), midway);  // inside download_bps
  midway.download_bps = 300;
  EXPECT_EQ(reads<pl::ProfileLayerGrant>(cat({base, hex("01 FB 2C 01")})), midway);
  EXPECT_EQ(reads<pl::ProfileLayerGrant>(g), grant);
  EXPECT_EQ(fails<pl::ProfileLayerGrant>(cat({base, hex("02")})), DecodeError::invalid_bool(2));

  cs::RemoteFsListing listing;
  listing.id = "a";
  EXPECT_EQ(reads<cs::RemoteFsListing>(hex("01 61 00 00 00 00")), listing);
  EXPECT_EQ(reads<cs::RemoteFsListing>(hex("01 61 00 00 00 00 00 00")), listing);
  EXPECT_EQ(enc(listing), hex("01 61 00 00 00 00 00 00"));
  listing.entry_symlinks = {true};
  EXPECT_EQ(reads<cs::RemoteFsListing>(hex("01 61 00 00 00 00 01 01")), listing);
  EXPECT_EQ(fails<cs::RemoteFsListing>(hex("01 61 00 00 00 00 01 02")), DecodeError::invalid_bool(2));
  EXPECT_EQ(fails<cs::RemoteFsListing>(hex("01 61 00 01 00")), DecodeError::end_of_input(1));

  EXPECT_EQ(reads<wf::WebFilterClientPolicy>(wire::Bytes(9, 0)), wf::WebFilterClientPolicy{});
  EXPECT_EQ(fails<wf::WebFilterClientPolicy>(wire::Bytes(7, 0)), DecodeError::end_of_input(1));
  EXPECT_EQ(reads<wf::WebFilterClientStatus>(wire::Bytes(9, 0)), wf::WebFilterClientStatus{});
  EXPECT_EQ(reads<wf::WebFilterClientStatus>(cat({wire::Bytes(9, 0), hex("01 05 61")})), wf::WebFilterClientStatus{});
  EXPECT_EQ(fails<wf::WebFilterClientStatus>(cat({wire::Bytes(9, 0), hex("02")})),
            DecodeError::unknown_variant("Option<String>", 1, 2));
  EXPECT_EQ(fails<wf::WebFilterClientStatus>(wire::Bytes(8, 0)), DecodeError::end_of_input(1));
}

}  // namespace
