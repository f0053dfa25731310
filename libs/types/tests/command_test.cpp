// The 205 messages of the client link: codes, round trips, cut payloads, the
// JSON form and the debug text.
#include "veradazud_types/types/client_server/command.hpp"

#include <gtest/gtest.h>

#include <set>

#include "client_link_test_support.hpp"
#include "veradazud_types/debug_text.hpp"
#include "veradazud_types/json_codec.hpp"

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
namespace jc = veradazud_types::json_codec;
using client_link_test::enc;
using client_link_test::hex;
using wire::DecodeError;

namespace {

cs::Command filled(std::uint32_t code, unsigned seed) {
  auto c = cs::Command::with_code(code);
  c.visit([&](auto& m) { client_link_test::fill(m, seed); });
  return c;
}

// Messages whose payload reads its last fields leniently (older client
// programs end them early), with the number of payload bytes those fields
// take in the filled sample.
bool has_lenient_tail(std::uint32_t code) {
  return code == cs::code_of<cmd::ClientMenu>() || code == cs::code_of<cmd::RemoteFsListing>() ||
         code == cs::code_of<cmd::WebFilterPolicyChanged>() || code == cs::code_of<cmd::WebFilterStatusReport>() ||
         code == cs::code_of<cmd::WalkinSignupDirect>() || code == cs::code_of<cmd::ProfileLayerGrant>();
}

TEST(Command, TheTableHas205MessagesWithUniqueNames) {
  std::set<std::string_view> names;
  for (std::uint32_t code = 0; code < cs::COMMAND_COUNT; ++code) {
    auto const n = cs::command_name(code);
    EXPECT_FALSE(n.empty()) << code;
    EXPECT_TRUE(names.insert(n).second) << n;
    EXPECT_EQ(filled(code, 1).name(), n);
  }
  EXPECT_EQ(names.size(), 205u);
  EXPECT_TRUE(cs::command_name(205).empty());
  // Rows checked by name at the points the wire layer and handlers rely on.
  EXPECT_EQ(cs::code_of<cmd::Ping>(), 0u);
  EXPECT_EQ(cs::code_of<cmd::AdminLogin>(), 5u);
  EXPECT_EQ(cs::code_of<cmd::SystemShutdown>(), 17u);
  EXPECT_EQ(cs::code_of<cmd::ClientMenu>(), 54u);
  EXPECT_EQ(cs::code_of<cmd::SetMemberPassword>(), 73u);
  EXPECT_EQ(cs::code_of<cmd::SetMemberPasswordV2>(), 74u);
  EXPECT_EQ(cs::code_of<cmd::None>(), 80u);
  EXPECT_EQ(cs::code_of<cmd::AccessLogConfig>(), 117u);
  EXPECT_EQ(cs::code_of<cmd::AccessLogConfigV3>(), 122u);
  EXPECT_EQ(cs::code_of<cmd::AdjustTimeSecondsInSession>(), 135u);
  EXPECT_EQ(cs::code_of<cmd::WebFilterPolicyChanged>(), 162u);
  EXPECT_EQ(cs::code_of<cmd::ProfileLayerGrant>(), 185u);
  EXPECT_EQ(cs::code_of<cmd::ShiftSessionUsage>(), 196u);
  EXPECT_EQ(cs::code_of<cmd::VirtualPrintAvailability>(), 204u);
}

TEST(Command, EveryMessageRoundTripsWithItsCodeAsTheFirstByte) {
  for (std::uint32_t code = 0; code < cs::COMMAND_COUNT; ++code) {
    for (unsigned seed : {1u, 7u}) {
      auto const c = filled(code, seed);
      auto const bytes = enc(c);
      ASSERT_FALSE(bytes.empty());
      EXPECT_EQ(bytes[0], code) << c.name();
      EXPECT_EQ(bytes.size(), wire::encoded_size(c)) << c.name();
      auto const back = wire::decode_wire<cs::Command>(bytes, wire::MESSAGE_LIMIT);
      ASSERT_TRUE(back) << c.name() << ": " << back.error().text();
      EXPECT_EQ(back->consumed, bytes.size()) << c.name();
      EXPECT_TRUE(back->value == c) << c.name();
      EXPECT_EQ(enc(back->value), bytes) << c.name();
      // A deep copy owns its payload and encodes the same.
      cs::Command copy = c;
      EXPECT_TRUE(copy == c) << c.name();
    }
  }
}

TEST(Command, APayloadCutShortFailsWithEndOfInputUnlessItsTailIsLenient) {
  for (std::uint32_t code = 0; code < cs::COMMAND_COUNT; ++code) {
    auto const c = filled(code, 3);
    auto const bytes = enc(c);
    for (std::size_t keep = 1; keep < bytes.size(); ++keep) {
      wire::Bytes const cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      auto const r = wire::decode_wire<cs::Command>(cut, wire::MESSAGE_LIMIT);
      if (r) {
        EXPECT_TRUE(has_lenient_tail(code)) << c.name() << " decoded from " << keep << " of " << bytes.size();
        EXPECT_EQ(r->consumed, keep) << c.name();
      } else {
        EXPECT_EQ(r.error().kind, wire::ErrorKind::EndOfInput) << c.name() << ": " << r.error().text();
      }
    }
  }
}

TEST(Command, CodesAreOneByteAndCodesFrom205OnAreUnknownVariants) {
  auto const last = wire::decode_wire<cs::Command>(hex("CC 01"), wire::MESSAGE_LIMIT);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->value == cs::Command{cmd::VirtualPrintAvailability{true}});
  struct Case {
    std::string bytes;
    std::uint64_t index;
  };
  for (auto const& c : std::vector<Case>{{"CD", 205}, {"FA", 250}, {"FB FB 00", 251}, {"FC 00 00 01 00", 65536}}) {
    auto const r = wire::decode_wire<cs::Command>(hex(c.bytes), wire::MESSAGE_LIMIT);
    ASSERT_FALSE(r) << c.bytes;
    EXPECT_EQ(r.error(), DecodeError::unknown_variant("Command", 204, c.index)) << c.bytes;
  }
  // The code is read as a 32-bit integer and claims 4 bytes whatever its size.
  EXPECT_EQ(wire::decode_wire<cs::Command>(hex("FD 00 00 00 00 00 00 00 00"), wire::MESSAGE_LIMIT).error(),
            DecodeError::integer_width(32, 64, false));
  EXPECT_EQ(wire::decode_wire<cs::Command>(hex("05"), 3).error(), DecodeError::limit_exceeded());
  EXPECT_TRUE(wire::decode_wire<cs::Command>(hex("05"), 4));
  EXPECT_EQ(wire::decode_wire<cs::Command>({}, wire::MESSAGE_LIMIT).error(), DecodeError::end_of_input(1));
}

struct GoldenCase {
  std::string what;
  cs::Command message;
  std::string bytes;
};

TEST(Command, MessagesWithPlainPayloadsEncodeByteForByte) {
  std::vector<GoldenCase> const cases = {
      {"None is an ordinary message", cmd::None{}, "50"},
      {"AdminLogin", cmd::AdminLogin{}, "05"},
      {"SystemShutdown with Reboot", cmd::SystemShutdown{cs::ShutdownData::Reboot}, "11 01"},
      {"AddTime -2 minutes", cmd::AddTime{-2}, "09 03"},
      {"AdjustTimeSeconds 90", cmd::AdjustTimeSeconds{90}, "6D B4"},
      {"GetWindowedAppsList without icons", cmd::GetWindowedAppsList{false}, "1B 00"},
      {"CaptureWindow 300", cmd::CaptureWindow{300}, "13 FB 2C 01"},
      {"ScreenShot empty", cmd::ScreenShot{{}, true}, "1F 00 01"},
      {"WindowCapture", cmd::WindowCapture{{9}, 7}, "20 01 09 07"},
      {"CafeteriaOrderStatusChanged", cmd::CafeteriaOrderStatusChanged{"A1", veradazud_types::types::cafeteria::CafeteriaOrderStatus::Ready}, "52 02 41 31 03"},
      {"AdjustTimeSecondsInSession puts delta first", cmd::AdjustTimeSecondsInSession{-1, "s"}, "87 01 01 73"},
      {"ShiftSessionUsage puts delta first", cmd::ShiftSessionUsage{60, "s"}, "C4 78 01 73"},
      {"StartRemoteStreamSession u64", cmd::StartRemoteStreamSession{4294967296ull}, "A7 FD 00 00 00 00 01 00 00 00"},
      {"VirtualPrintSync list of text", cmd::VirtualPrintSync{{"j1", ""}}, "CB 02 02 6A 31 00"},
      {"GuestLoginRequest 60 minutes for 1500",
       cmd::GuestLoginRequest{cs::GuestLoginRequestData{60, 1500}}, "66 3C FB B8 0B"},
      {"TerminateApps RunningApps", cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::RunningApps{}}}, "0E 01"},
      {"TerminateApps SelectedApps 300 and 5",
       cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::SelectedApps{{300, 5}}}}, "0E 02 02 FB 2C 01 05"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(enc(c.message), hex(c.bytes)) << c.what;
    auto const back = wire::decode_wire<cs::Command>(hex(c.bytes), wire::MESSAGE_LIMIT);
    ASSERT_TRUE(back) << c.what;
    EXPECT_TRUE(back->value == c.message) << c.what;
  }
}

TEST(Command, JsonFormNamesTheMessage) {
  struct Case {
    std::string what;
    cs::Command message;
    std::string json;
  };
  std::vector<Case> const cases = {
      {"no payload", cmd::GetAiChatInfo{}, R"("GetAiChatInfo")"},
      {"None", cmd::None{}, R"("None")"},
      {"one text", cmd::GetPreLoginWelcomeMessage{"tr"}, R"({"GetPreLoginWelcomeMessage":"tr"})"},
      {"one flag", cmd::GetScreenShot{true}, R"({"GetScreenShot":true})"},
      {"two values", cmd::ScreenShot{{}, false}, R"({"ScreenShot":[[],false]})"},
      {"byte list as numbers", cmd::WindowCapture{{1, 255}, 3}, R"({"WindowCapture":[[1,255],3]})"},
      {"two fields", cmd::AdjustTimeSecondsInSession{-5, "abc"},
       R"({"AdjustTimeSecondsInSession":{"delta_seconds":-5,"session_id":"abc"}})"},
      {"record in fields", cmd::UsbCopyReportInSession{cs::UsbCopyReport{"t", "USB", 5}, "s1"},
       R"({"UsbCopyReportInSession":{"report":{"transfer_id":"t","label":"USB","bytes":5},"session_id":"s1"}})"},
      {"enumeration with data", cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::SelectedApps{{1, 2}}}},
       R"({"TerminateApps":{"SelectedApps":[1,2]}})"},
      {"enumeration unit variant", cmd::TerminateApps{cs::TerminateAppsData{cs::TerminateAppsData::RunningApps{}}},
       R"({"TerminateApps":"RunningApps"})"},
      {"record", cmd::CallCashier{cs::CallCashierRequest{std::nullopt}}, R"({"CallCashier":{"message":null}})"},
      {"empty record", cmd::MemberQrStart{}, R"({"MemberQrStart":{}})"},
      {"password masked", cmd::SetMemberPasswordV2{cs::MemberPasswordChangeRequest{std::nullopt, "secret", true}},
       R"({"SetMemberPasswordV2":{"current_password":null,"new_password":"***","setup_mode":true}})"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cs::command_json_text(c.message), c.json) << c.what;
  }
  // The value tree has the same shape (its keys sorted).
  auto const v = jc::to_json(cs::Command{cmd::AdjustTimeSecondsInSession{-5, "abc"}});
  EXPECT_EQ(v.dump(), R"({"AdjustTimeSecondsInSession":{"delta_seconds":-5,"session_id":"abc"}})");
  // Every message writes either its name or an object keyed by its name.
  for (std::uint32_t code = 0; code < cs::COMMAND_COUNT; ++code) {
    auto const c = filled(code, 2);
    auto const j = jc::to_json(c);
    if (j.is_string()) {
      EXPECT_EQ(j.get<std::string>(), c.name());
    } else {
      ASSERT_TRUE(j.is_object()) << c.name();
      ASSERT_EQ(j.size(), 1u) << c.name();
      EXPECT_EQ(j.begin().key(), c.name());
    }
  }
}

TEST(Command, DebugTextNamesFieldsAndHidesSecretsAndFileContents) {
  struct Case {
    std::string what;
    cs::Command message;
    std::string text;
  };
  std::vector<Case> const cases = {
      {"no payload", cmd::Pause{}, "Pause"},
      {"one value", cmd::AddTime{-3}, "AddTime(-3)"},
      {"a text is quoted and escaped", cmd::SendMessage{"a\"b\n"}, R"(SendMessage("a\"b\n"))"},
      {"two values", cmd::WindowCapture{{1, 2, 3}, 9}, "WindowCapture(<3 bytes>, 9)"},
      {"two fields", cmd::AdjustTimeSecondsInSession{60, "s"},
       R"(AdjustTimeSecondsInSession { delta_seconds: 60, session_id: "s" })"},
      {"a record", cmd::Logout{cs::LogoutData{500, 60, false, "TL", 400, std::nullopt, std::string("x"), std::nullopt}},
       R"(Logout(LogoutData { paid_amount: 500, used_seconds: 60, just_logout: false, currency: "TL", net_amount: 400, charged_amount_override: None, charged_override_note: Some("x"), payment_method: None }))"},
      {"an enumeration", cmd::SystemShutdown{cs::ShutdownData::Logout}, "SystemShutdown(Logout)"},
      {"password of a bare text", cmd::SetMemberPassword{"hunter2"}, "SetMemberPassword(<redacted>)"},
      {"password of a login", cmd::UserLogin{cs::UserLoginData{"ali", "hunter2"}},
       R"(UserLogin(UserLoginData { username: "ali", password: <redacted> }))"},
      {"disk protection leaves its password out",
       cmd::SetDiskProtection{cs::DiskProtectionData{cs::DiskProtectionProduct::DeepFreeze, true, "pw", {"C"}, false}},
       R"(SetDiskProtection(DiskProtectionData { product: DeepFreeze, active: true, drives: ["C"], reboot: false }))"},
      {"file contents shown by length only",
       cmd::FileData{cs::FileDataChunk{wire::Bytes(1000, 7), 0, 1000, true}},
       "FileData(FileDataChunk { data: <1000 bytes>, offset: 0, total_size: 1000, is_last: true })"},
      {"empty record", cmd::WalkinSignupStart{}, "WalkinSignupStart(WalkinSignupStartData)"},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(cs::debug_text(c.message), c.text) << c.what;
  }
}

}  // namespace
