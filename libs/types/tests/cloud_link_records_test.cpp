// The live link's frames and the cloud records: exact JSON spellings, the
// frame's "type" and "payload" in either order, and the bad frames that are
// refused whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/cloud/backup_payment.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"
#include "veradazud_types/types/cloud/messages.hpp"
#include "veradazud_types/types/maintenance.hpp"

namespace {

namespace cl = veradazud_types::types::cloud_link;
namespace mt = veradazud_types::types::maintenance;
namespace json_text = veradazud_types::json_text;
namespace json_codec = veradazud_types::json_codec;
using nlohmann::json;

template <class T>
std::string compact(T const& v) {
  json_codec::OrderedJson j;
  json_codec::encode(j, v);
  return json_text::write_compact(j).value();
}

template <class T>
bool reads(std::string const& text) {
  return static_cast<bool>(json_text::from_text<T>(text));
}

std::string const MESSAGE =
    R"({"id":"m1","message_type":"Payment","title":"T","body":"B","payload":{"event":"x"},"received_at":5,)"
    R"("requires_action":true})";
std::string const COMMAND =
    R"({"id":"c1","command_type":"reservation_created","params":{"a":1},"idempotency_key":"k1"})";

}  // namespace

TEST(CloudLinkFrames, DecodeAcceptsEitherOrderAndRefusesBadFramesWhole) {
  struct Case {
    char const* name;
    std::string text;
    std::optional<std::string> type;  // none: refused
    std::string error_part = {};
  };
  std::vector<Case> const cases = {
      {"type first", R"({"type":"MessageDeliver","payload":)" + MESSAGE + "}", "MessageDeliver"},
      {"payload first", R"({"payload":)" + MESSAGE + R"(,"type":"MessageDeliver"})", "MessageDeliver"},
      {"extra member", R"({"x":[1,{"y":2}],"type":"Ack","payload":{"message_id":"m","more":1},"z":null})", "Ack"},
      {"array form", R"(["Ack",{"message_id":"m"}])", "Ack"},
      {"command", R"({"type":"CommandExecute","payload":)" + COMMAND + "}", "CommandExecute"},
      {"config push of any content", R"({"type":"ConfigPush","payload":[1,"a"]})", "ConfigPush"},
      {"mobile request, null params", R"({"type":"MobileRequest","payload":{"request_id":"r","kind":"active","params":null}})",
       "MobileRequest"},
      // refused
      {"not JSON", "{", std::nullopt, "EOF"},
      {"not JSON either", "hello", std::nullopt},
      {"text after the value", R"({"type":"ConfigPush","payload":{}} x)", std::nullopt},
      {"a number", "5", std::nullopt, "invalid type"},
      {"type in another case", R"({"type":"messagedeliver","payload":)" + MESSAGE + "}", std::nullopt,
       "unknown variant `messagedeliver`"},
      {"type twice", R"({"type":"Ack","type":"Ack","payload":{"message_id":"m"}})", std::nullopt,
       "duplicate field `type`"},
      {"type twice, after the payload", R"({"type":"Ack","payload":{"message_id":"m"},"type":"Ack"})", std::nullopt,
       "duplicate field `type`"},
      {"type not a string", R"({"type":3,"payload":{}})", std::nullopt, "invalid type"},
      {"no payload", R"({"type":"ConfigPush"})", std::nullopt, "missing field `payload`"},
      {"no type", R"({"payload":{}})", std::nullopt, "missing field `type`"},
      {"payload twice", R"({"payload":{},"payload":{},"type":"ConfigPush"})", std::nullopt,
       "duplicate field `payload`"},
      {"payload twice after type", R"({"type":"ConfigPush","payload":{},"payload":{}})", std::nullopt,
       "duplicate field `payload`"},
      {"ack as an array", R"({"type":"Ack","payload":["m"]})", std::nullopt, "expected struct variant CloudToServer::Ack"},
      {"ack as an array, payload first", R"({"payload":["m"],"type":"Ack"})", std::nullopt,
       "expected struct variant CloudToServer::Ack"},
      {"ack without its id", R"({"type":"Ack","payload":{}})", std::nullopt, "missing field `message_id`"},
      {"ack id twice", R"({"type":"Ack","payload":{"message_id":"a","message_id":"b"}})", std::nullopt,
       "duplicate field `message_id`"},
      {"mobile request without params", R"({"type":"MobileRequest","payload":{"request_id":"r","kind":"active"}})",
       std::nullopt, "missing field `params`"},
      {"command type by its name form", R"({"type":"CommandExecute","payload":{"id":"c","command_type":"ReservationCreated","params":{},"idempotency_key":"k"}})",
       std::nullopt, "unknown variant `ReservationCreated`"},
      {"command type in another case", R"({"type":"CommandExecute","payload":{"id":"c","command_type":"syncpricing","params":{},"idempotency_key":"k"}})",
       std::nullopt, "unknown variant"},
      {"message without requires_action", R"({"type":"MessageDeliver","payload":{"id":"m","message_type":"Info","title":"","body":"","payload":null,"received_at":1}})",
       std::nullopt, "missing field `requires_action`"},
      {"array of three", R"(["Ack",{"message_id":"m"},1])", std::nullopt, "invalid length 3"},
      {"array of one", R"(["Ack"])", std::nullopt, "invalid length 1"},
  };
  for (auto const& c : cases) {
    auto const r = cl::decode_frame(c.text);
    if (c.type) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(cl::frame_type_name(*r), *c.type) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
    }
  }
}

TEST(CloudLinkFrames, TheDecodedContentIsTheSameInEitherOrder) {
  auto const a = cl::decode_frame(R"({"type":"MessageDeliver","payload":)" + MESSAGE + "}");
  auto const b = cl::decode_frame(R"({"payload":)" + MESSAGE + R"(,"type":"MessageDeliver"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto const& m = std::get<cl::cloud_to_server::MessageDeliver>(*a).message;
  EXPECT_EQ(m.id, "m1");
  EXPECT_EQ(m.message_type, cl::CloudMessageType::Payment);
  EXPECT_EQ(m.payload.value, json({{"event", "x"}}));
  EXPECT_EQ(m.acknowledged_at, std::nullopt);

  auto const cmd = cl::decode_frame(R"({"type":"CommandExecute","payload":)" + COMMAND + "}");
  ASSERT_TRUE(cmd);
  auto const& c = std::get<cl::cloud_to_server::CommandExecute>(*cmd).command;
  EXPECT_EQ(c.command_type, cl::CloudCommandType::ReservationCreated);
  EXPECT_EQ(cl::command_type_name(c.command_type), "ReservationCreated");
  EXPECT_EQ(c.idempotency_key, "k1");

  auto const req = cl::decode_frame(R"({"type":"MobileRequest","payload":{"request_id":"r","kind":"k","params":null}})");
  ASSERT_TRUE(req);
  EXPECT_TRUE(std::get<cl::cloud_to_server::MobileRequest>(*req).params.value.is_null());
}

TEST(CloudLinkFrames, AFrameOverOneMebibyteIsNeverDecoded) {
  std::string const head = R"({"type":"ConfigPush","payload":")";
  std::string const tail = R"("})";
  std::string at_limit = head + std::string(cl::MAX_FRAME_BYTES - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), cl::MAX_FRAME_BYTES);
  EXPECT_TRUE(cl::decode_frame(at_limit));
  auto const over = cl::decode_frame(at_limit.insert(head.size(), "a"));
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find("over the limit"), std::string::npos) << over.error();
}

TEST(CloudLinkFrames, EncodingIsCompactInTheFixedOrder) {
  namespace sc = cl::server_to_cloud;
  EXPECT_EQ(cl::encode_frame(sc::Ack{"k1", cl::AckStatus::Retry}).value(),
            R"({"type":"Ack","payload":{"message_id":"k1","status":"Retry"}})");
  EXPECT_EQ(cl::encode_frame(sc::MobileResponse{"r1", true, {json{{"b", 1}, {"a", 2}}}, std::nullopt}).value(),
            R"({"type":"MobileResponse","payload":{"request_id":"r1","ok":true,"payload":{"a":2,"b":1},"error":null}})");
  EXPECT_EQ(cl::encode_frame(sc::Authenticate{cl::SecretToken("tok \"1\""), "cafe-9", 0, "N"}).value(),
            R"({"type":"Authenticate","payload":{"license_token":"tok \"1\"","cafe_id":"cafe-9","timestamp":0,"nonce":"N"}})");
  EXPECT_EQ(cl::encode_frame(sc::Heartbeat{{json{{"total_pcs", 3}}}}).value(),
            R"({"type":"Heartbeat","payload":{"stats_snapshot":{"total_pcs":3}}})");
  EXPECT_EQ(cl::ack_status_name(cl::AckStatus::Failed), "Failed");
}

TEST(CloudCommandParams, ParamsReadByTheirRecordRules) {
  auto check = [](char const* name, bool got, bool want) { EXPECT_EQ(got, want) << name; };
  check("update {}", reads<cl::UpdateMemberParams>("{}"), true);
  check("update fraction bps", reads<cl::UpdateMemberParams>(R"({"member_discount_bps":12.5})"), false);
  check("update e-mail as a number", reads<cl::UpdateMemberParams>(R"({"email":5})"), false);
  check("credit without fraction digits", reads<cl::SessionAddCreditParams>(R"({"mac":"m","minutes":5,"charge_minor":100})"), true);
  check("credit fraction digits 256",
        reads<cl::SessionAddCreditParams>(R"({"mac":"m","minutes":5,"charge_minor":100,"fraction_digits":256})"), false);
  check("credit fraction digits 2.0",
        reads<cl::SessionAddCreditParams>(R"({"mac":"m","minutes":5,"charge_minor":100,"fraction_digits":2.0})"), false);
  check("credit without minutes", reads<cl::SessionAddCreditParams>(R"({"mac":"m","charge_minor":100})"), false);
  check("credit minutes over 32 bits",
        reads<cl::SessionAddCreditParams>(R"({"mac":"m","minutes":2147483648,"charge_minor":1})"), false);
  check("control Lock", reads<cl::SessionControlParams>(R"({"mac":"m","action":"Lock"})"), false);
  check("control lock with a note", reads<cl::SessionControlParams>(R"({"mac":"m","action":"lock","note":"x"})"), true);
  check("control unit form", reads<cl::SessionControlParams>(R"({"mac":"m","action":{"unlock":null}})"), true);

  auto const only_active = json_text::from_text<cl::UpdateMemberParams>(R"({"member_id":null,"active":true})");
  ASSERT_TRUE(only_active);
  cl::UpdateMemberParams want;
  want.active = true;
  EXPECT_EQ(*only_active, want);

  // From a command's "params" value (the value rules).
  cl::SessionAddCreditParams p;
  ASSERT_TRUE(json_codec::decode(json{{"mac", "aa"}, {"minutes", 30}, {"charge_minor", 500}, {"fraction_digits", 2}}, p));
  EXPECT_EQ(p.fraction_digits, 2);
  EXPECT_FALSE(json_codec::decode(json{{"mac", "aa"}, {"minutes", "30"}, {"charge_minor", 500}}, p));
}

TEST(CloudMessageRecord, WrittenWithEveryKeyInOrder) {
  cl::CloudMessage m{"m1", cl::CloudMessageType::Announcement, "T", "B", {nullptr}, 7, std::nullopt, false};
  EXPECT_EQ(compact(std::vector<cl::CloudMessage>{m}),
            R"([{"id":"m1","message_type":"Announcement","title":"T","body":"B","payload":null,"received_at":7,)"
            R"("acknowledged_at":null,"requires_action":false}])");
}

TEST(CloudBackupAndPaymentRecords, ReadAndWrittenByTheirRules) {
  EXPECT_EQ(compact(cl::CloudConnectionStatus{}),
            R"({"connected":false,"connected_at":null,"last_error":null,"next_reconnect_at":null})");
  EXPECT_EQ(compact(cl::CloudPaymentConfirmResult{"mem", 500, "msg"}),
            R"({"member_id":"mem","credited_minor":500,"message_id":"msg"})");

  auto const cfg = json_text::from_text<cl::CloudAutoBackupConfig>(
      R"({"enabled":true,"frequency":"daily","hour":3,"retention_max":5,"retention_days":9,"extra":1})");
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ(cfg->next_run_at, std::nullopt);
  EXPECT_FALSE(cfg->backup_on_start);
  EXPECT_EQ(cfg->frequency, mt::MaintenanceFrequency::Daily);

  struct Case {
    char const* name;
    std::string text;
  };
  Case const refused[] = {
      {"no hour", R"({"enabled":true,"frequency":"daily","retention_max":5,"retention_days":9})"},
      {"Daily", R"({"enabled":true,"frequency":"Daily","hour":3,"retention_max":5,"retention_days":9})"},
      {"hour 256", R"({"enabled":true,"frequency":"daily","hour":256,"retention_max":5,"retention_days":9})"},
      {"hour -1", R"({"enabled":true,"frequency":"daily","hour":-1,"retention_max":5,"retention_days":9})"},
      {"enabled twice", R"({"enabled":true,"enabled":false,"frequency":"daily","hour":3,"retention_max":5,"retention_days":9})"},
  };
  for (auto const& c : refused) EXPECT_FALSE(reads<cl::CloudAutoBackupConfig>(c.text)) << c.name;

  EXPECT_TRUE(reads<std::vector<cl::CloudBackupMeta>>(
      R"([{"backup_id":"b","size_bytes":1,"snapshot_at":2,"created_at":3,"storage_kind":"s3"}])"));
  EXPECT_FALSE(reads<std::vector<cl::CloudBackupMeta>>(
      R"([{"backup_id":"b","size_bytes":1,"snapshot_at":2,"created_at":3,"storage_kind":"s3"},)"
      R"({"backup_id":"c","size_bytes":1,"snapshot_at":2,"created_at":3}])"))
      << "one unreadable element makes the list unreadable";

  auto const pay = json_text::from_text<cl::CloudPaymentPayload>(R"({"member_id":"m","amount_minor":500})");
  ASSERT_TRUE(pay);
  EXPECT_EQ(*pay, (cl::CloudPaymentPayload{"m", 500, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_FALSE(reads<cl::CloudPaymentPayload>(R"({"member_id":"m","amount_minor":"500"})"));
}

TEST(CloudBackupConfigRecord, CarriesOnlyWhetherAKeyIsSet) {
  mt::CloudBackupConfig c{true, "s3", "https://s3.example", "cafe", true, false};
  EXPECT_EQ(compact(c),
            R"({"enabled":true,"provider":"s3","endpoint":"https://s3.example","bucket":"cafe","api_key_set":true,)"
            R"("include_assets":false})");
  auto const back = json_text::from_text<mt::CloudBackupConfig>(compact(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  EXPECT_TRUE(reads<mt::CloudBackupConfig>(R"([true,"s3","e","b",false,true])"));
  EXPECT_FALSE(reads<mt::CloudBackupConfig>(R"([true,"s3","e","b",false])"));
  EXPECT_FALSE(reads<mt::CloudBackupConfig>(R"({"enabled":true,"provider":"s3","endpoint":"e","bucket":"b","api_key_set":true})"))
      << "every key is required";
}
