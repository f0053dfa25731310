// JSON forms of the client link's payload records that the server also reads
// from JSON (UI arguments, stored rows, the cafeteria cloud).
#include <gtest/gtest.h>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/client_server/session.hpp"

namespace ty = veradazud_types::types;
namespace cs = ty::client_server;
namespace jc = veradazud_types::json_codec;
using jc::Json;

namespace {

template <class T>
veradazud_types::Result<T> read(std::string_view text) {
  return jc::from_json<T>(Json::parse(text));
}

TEST(PayloadJson, PaymentTypeReadsLeniently) {
  struct Case {
    std::string json;
    cs::PaymentType expected;
  };
  for (auto const& c : std::vector<Case>{{R"("  PREPAID ")", cs::PaymentType::PrePaid},
                                         {R"("member ")", cs::PaymentType::Member},
                                         {"\"\\u00a0prepaid\\u2003\"", cs::PaymentType::PrePaid},
                                         {R"("pre-paid")", cs::PaymentType::PostPaid},
                                         {R"("post_paid")", cs::PaymentType::PostPaid},
                                         {R"("cash")", cs::PaymentType::PostPaid},
                                         {R"("")", cs::PaymentType::PostPaid},
                                         {"null", cs::PaymentType::PostPaid}}) {
    auto const r = read<cs::PaymentType>(c.json);
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.expected) << c.json;
  }
  for (auto const* bad : {"1", "true"}) {
    auto const r = read<cs::PaymentType>(bad);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("expected a payment type string or null"), std::string::npos) << r.error();
  }
  // The user type is strict.
  EXPECT_FALSE(read<cs::UserType>(R"("guest")"));
  EXPECT_EQ(*read<cs::UserType>(R"("Guest")"), cs::UserType::Guest);
}

TEST(PayloadJson, LoginDataFromTheUi) {
  auto const full = R"({"total_seconds":0,"user_type":"Member","username":"ali","payment_type":" Member",
    "hour_price":100,"min_price":0,"rounding":0,"fraction_digits":2,"used_seconds":0,"rx":"0","tx":"0",
    "relogin":false,"net_amount":0,"computed_amount":0,"currency":"TL","ui_only_flag":true})";
  auto const r = read<cs::LoginData>(full);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payment_type, cs::PaymentType::Member);
  EXPECT_FALSE(r->member);
  EXPECT_FALSE(r->session_id);
  EXPECT_FALSE(r->start_time);
  EXPECT_FALSE(r->charged_amount_override);
  auto const no_rx = read<cs::LoginData>(R"({"total_seconds":0,"user_type":"Guest","username":"","payment_type":null,
    "hour_price":0,"min_price":0,"rounding":0,"fraction_digits":0,"used_seconds":0,"tx":"0","relogin":false,
    "net_amount":0,"computed_amount":0,"currency":""})");
  ASSERT_FALSE(no_rx);
  EXPECT_EQ(no_rx.error(), "missing field `rx`");
  // Written and read back, the record is unchanged.
  cs::LoginData d = *r;
  d.member = ty::general::Member{};
  d.session_id = "s";
  auto const back = jc::from_json<cs::LoginData>(jc::to_json(d));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(cs::LogoutData{}).dump(),
            R"({"paid_amount":0,"used_seconds":0,"just_logout":false,"currency":"","net_amount":0,)"
            R"("charged_amount_override":null,"charged_override_note":null,"payment_method":null})");
}

TEST(PayloadJson, LogoutDataReadsFromAnObjectOrAnArray) {
  auto const arr = read<cs::LogoutData>(R"([0, 60, false, "", 0, null, null, null])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->used_seconds, 60u);
  EXPECT_EQ(read<cs::LogoutData>(R"([0, 60, false, "", 0, null, null])").error(),
            "invalid length 7, expected struct LogoutData with 8 elements");
  EXPECT_FALSE(read<cs::LogoutData>(R"({"paid_amount":0,"used_seconds":4294967296,"just_logout":false,"currency":"","net_amount":0})"));
  EXPECT_FALSE(read<cs::LogoutData>(R"({"paid_amount":0,"used_seconds":1,"just_logout":1,"currency":"","net_amount":0})"));
  EXPECT_EQ(read<cs::LogoutData>("\"x\"").error(), "invalid type: string \"x\", expected struct LogoutData");
}

TEST(PayloadJson, RemoteControlMessagesFromTheWindow) {
  namespace rm = ty::remote_management;
  using M = rm::RemoteControlMessage;
  struct Case {
    std::string json;
    M expected;
  };
  std::vector<Case> const ok = {
      {R"("Ping")", M{M::Ping{}}},
      {R"({"Ping":null})", M{M::Ping{}}},
      {R"({"SetMode":"FullControl"})", M{M::SetMode{rm::RemoteMode::FullControl}}},
      {R"({"SetQuality":"2K"})", M{M::SetQuality{rm::RemoteQuality::P2K}}},
      {R"({"SetBitrateKbps":4294967295})", M{M::SetBitrateKbps{4294967295u}}},
      {R"({"PointerMove":{"x_norm":1,"y_norm":0}})", M{M::PointerMove{1.0f, 0.0f}}},
      {R"({"PointerButton":{"down":true,"button":"Left","extra":1}})", M{M::PointerButton{rm::RemoteMouseButton::Left, true}}},
  };
  for (auto const& c : ok) {
    auto const r = read<M>(c.json);
    ASSERT_TRUE(r) << c.json << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.json;
  }
  for (auto const* bad : {R"({"Ping":{}})", R"("SetMode")", R"({"Ping":null,"StopSession":null})",
                          R"({"PointerMove":{"x_norm":0.5}})", R"({"SetMaxFps":30.5})", R"({"SetMaxFps":-1})",
                          R"({"SetMaxFps":65536})", R"({"SetQuality":"2k"})", R"({"SetQuality":"P1080"})", "5"}) {
    EXPECT_FALSE(read<M>(bad)) << bad;
  }
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(rm::RemoteMgmtControl{7, M{M::SetQuality{rm::RemoteQuality::P720}}}).dump(),
            R"({"session_id":7,"msg":{"SetQuality":"720p"}})");
  EXPECT_EQ(jc::to_json(M{M::PointerButton{rm::RemoteMouseButton::Left, true}}).dump(),
            R"({"PointerButton":{"button":"Left","down":true}})");
}

TEST(PayloadJson, EnumerationsWithOwnSpellings) {
  EXPECT_EQ(*read<cs::DiskProtectionProduct>(R"({"shadow_defender":null})"), cs::DiskProtectionProduct::ShadowDefender);
  EXPECT_FALSE(read<cs::DiskProtectionProduct>(R"("Deep_Freeze")"));
  EXPECT_FALSE(read<cs::DiskProtectionProduct>("1"));
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(cs::DiskProtectionAck{cs::DiskProtectionProduct::DeepFreeze, true,
                                                                cs::DiskProtectionStatus::Applied, ""})
                .dump(),
            R"({"product":"deep_freeze","active":true,"status":"applied","error":""})");
  EXPECT_EQ(jc::to_json<jc::OrderedJson>(cs::DiskProtectionData{cs::DiskProtectionProduct::DeepFreeze, true, "pw", {"C"}, true}).dump(),
            R"({"product":"deep_freeze","active":true,"drives":["C"],"reboot":true})");
  EXPECT_EQ(jc::to_json(cs::RemoteClipboardItem{cs::RemoteClipboardItem::Image{{137, 80}}}).dump(), R"({"Image":[137,80]})");
  EXPECT_EQ(jc::to_json(ty::client_tasks::ClientTaskTrigger::IdleLockedUntilInput).dump(), R"("idle_locked_until_input")");
  EXPECT_FALSE(read<ty::client_tasks::ClientTaskTrigger>(R"("Manual")"));
}

TEST(PayloadJson, FloatsThatAreNotNumbersAreNull) {
  cs::HealthReportData h;
  h.cpu_usage = std::nanf("");
  h.cpu_temp_c = 45.0f;
  auto const j = jc::to_json(h);
  EXPECT_TRUE(j["cpu_usage"].is_null());
  EXPECT_EQ(j["cpu_temp_c"], 45.0);
  EXPECT_TRUE(j["gpu_temp_c"].is_null());
}

TEST(PayloadJson, CafeteriaTimeStampsReadFlexibly) {
  namespace ca = ty::cafeteria;
  struct Case {
    std::string json;
    std::optional<std::int64_t> seconds;
  };
  std::vector<Case> const cases = {
      {"1714564800", 1714564800},
      {"1714564800.9", 1714564800},
      {R"("2024-05-01T12:00:00Z")", 1714564800},
      {R"("2024-05-01T12:00:00.750Z")", 1714564800},
      {R"("2024-05-01T12:00:00")", 1714564800},
      {R"("2024-05-01T15:00:00+03:00")", 1714564800},
      {R"("2024-05-01T12:00:00+03:00")", 1714554000},
      {"1714564800123", 1714564800123},
      {"-1.5", -1},
      {"18446744073709551615", 9223372036854775807},
      {R"("1714564800")", std::nullopt},
      {R"("2024-05-01")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"{}", std::nullopt},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(ca::parse_epoch_flexible(Json::parse(c.json)), c.seconds) << c.json;
  }
  EXPECT_EQ(ca::deser_epoch_flexible(Json::parse(R"("1714564800")")).error(),
            R"(expected integer epoch or ISO 8601 timestamp, got "1714564800")");
  EXPECT_EQ(ca::deser_epoch_flexible(Json(nullptr)).error(), "expected integer epoch or ISO 8601 timestamp, got null");

  auto const order = read<ca::CafeteriaOrder>(R"({"id":"A1","table_id":"t","status":"ready","payment_method":"cash",
      "payment_status":"paid","items":[],"subtotal_minor":1500,"vat_total_minor":0,"total_minor":1500,"currency":"TRY",
      "created_at":"2024-05-01T12:00:00Z","paid_at":"soon","ready_at":true,"other":1})");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->created_at, 1714564800);
  EXPECT_FALSE(order->paid_at);
  EXPECT_FALSE(order->ready_at);
  EXPECT_FALSE(order->table_code);
  auto const no_time = read<ca::CafeteriaOrder>(R"({"id":"A1","table_id":"t","status":"ready","payment_method":"cash",
      "payment_status":"paid","items":[],"subtotal_minor":1500,"vat_total_minor":0,"total_minor":1500,"currency":"TRY"})");
  ASSERT_FALSE(no_time);
  EXPECT_EQ(no_time.error(), "missing field `created_at`");
  EXPECT_FALSE(read<ca::CafeteriaOrder>(R"({"id":"A1","table_id":"t","status":"Ready","payment_method":"cash",
      "payment_status":"paid","items":[],"subtotal_minor":1,"vat_total_minor":0,"total_minor":1,"currency":"",
      "created_at":0})"));
  EXPECT_FALSE(read<ca::CafeteriaOrder>(R"({"id":"A1","table_id":"t","status":"ready","payment_method":"cash",
      "payment_status":"paid","items":[],"subtotal_minor":1500.0,"vat_total_minor":0,"total_minor":1,"currency":"",
      "created_at":0})"));
  auto const positional = read<ca::CafeteriaOrder>(
      R"(["A1","t",null,"placed","online","pending",[],1,0,1,"TRY",null,null,1714564800.5])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->created_at, 1714564800);
  EXPECT_FALSE(read<ca::CafeteriaOrder>(R"(["A1","t",null,"placed","online","pending",[],1,0,1,"TRY",null,null])"));
  // Written: all 17 keys, the optional ones as null, time stamps as integers.
  auto const written = jc::to_json<jc::OrderedJson>(*positional).dump();
  EXPECT_EQ(written,
            R"({"id":"A1","table_id":"t","table_code":null,"status":"placed","payment_method":"online",)"
            R"("payment_status":"pending","items":[],"subtotal_minor":1,"vat_total_minor":0,"total_minor":1,)"
            R"("currency":"TRY","note":null,"customer_phone":null,"created_at":1714564800,"paid_at":null,)"
            R"("ready_at":null,"served_at":null})");
}

}  // namespace
