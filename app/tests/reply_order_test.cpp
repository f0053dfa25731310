// Replies reach the window with a record's keys in its field order, through
// the dispatcher and the real command tables, while the arguments of a call
// are still read with the message parser's refusal of a repeated key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/message.hpp"
#include "dispatch/row.hpp"
#include "money_app_support.hpp"
#include "services/folders.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/general/cash_register.hpp"
#include "veradazud_types/types/general/order.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace record = veradazud_types::record;

namespace {

// A sorted value cannot be handed over as a reply, so a handler that encodes
// a record the old way fails to build rather than answer alphabetised.
template <class V>
concept Reply = requires(V v) { VeradAzud::dispatch::ok(v); };
static_assert(!Reply<nlohmann::json>);
static_assert(Reply<VeradAzud::dispatch::Json>);

// The keys of a record's JSON form, in its field table's order.
template <class T>
std::vector<std::string> field_names() {
  std::vector<std::string> names;
  record::for_each_field<T>([&](auto const& f) {
    if (!f.has(record::JSON_SKIP)) names.emplace_back(f.name);
  });
  return names;
}

// The keys of the reply's object as its text lists them.
std::vector<std::string> keys_as_sent(std::string const& text) {
  auto const reply = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A command message as the window sends it, read and dispatched as the shell
// does: the parser's error, or the reply's text.
struct Sent {
  std::string refused;
  std::string text;
};
Sent send_message(MoneyApp& m, std::string const& message) {
  auto msg = VeradAzud::dispatch::parse_message(message);
  if (!msg) return {msg.error(), {}};
  auto const answer = vz_test::dispatch_and_wait(m.dispatcher, (*msg)["cmd"].get<std::string>(), (*msg)["args"]);
  EXPECT_TRUE(answer && answer->ok) << message << " -> " << (answer ? answer->text : "no command");
  return {{}, answer ? answer->text : std::string()};
}

}  // namespace

TEST(ReplyOrder, RecordsArriveInTheirFieldOrder) {
  MoneyApp m;
  // As at start-up: the station server reads the database through its own
  // copy of the shared state.
  auto own = std::make_shared<veradazud_server::state::AppState>(*m.state);
  own->server.reset();
  m.state->server->lock_blocking()->app_state = std::move(own);
  m.sign_in(m.add_cashier("boss", rt::Admin{}));

  // A till shift: its eleven keys, as opened and as closed.
  auto const shift_keys = field_names<gen::CashRegisterSession>();
  ASSERT_EQ(shift_keys.size(), 11u);
  auto const opened = send_message(m, R"({"cmd":"open_cash_register","args":{"openingBalance":500,"note":"float"}})");
  EXPECT_EQ(keys_as_sent(opened.text), shift_keys) << opened.text;
  auto const shift = Json::parse(opened.text)["id"].get<std::int64_t>();
  auto const closed = vz_test::dispatch_and_wait(m.dispatcher, "close_cash_register",
                                                 {{"sessionId", shift}, {"closingBalance", 500}});
  ASSERT_TRUE(closed && closed->ok) << (closed ? closed->text : "");
  EXPECT_EQ(keys_as_sent(closed->text), shift_keys) << closed->text;

  // An order as created, and as closed with the printing flag after its own
  // keys.
  auto const created = vz_test::dispatch_and_wait(m.dispatcher, "create_order",
                                                  {{"order", {{"status", "closed"}, {"total_amount", 0}}}});
  ASSERT_TRUE(created && created->ok) << (created ? created->text : "");
  auto order_keys = field_names<gen::Order>();
  EXPECT_EQ(keys_as_sent(created->text), order_keys) << created->text;
  auto const order = vz_test::dispatch_and_wait(m.dispatcher, "close_order", {{"id", created->value["id"]}});
  ASSERT_TRUE(order && order->ok) << (order ? order->text : "");
  order_keys.push_back("fiscal_receipt_printing");
  EXPECT_EQ(keys_as_sent(order->text), order_keys) << order->text;

  // The folder locations.
  veradazud_server::models::app_paths::init(m.home.install_root(), {});
  auto const folders = vz_test::dispatch_and_wait(m.dispatcher, "get_folder_locations", Json::object());
  ASSERT_TRUE(folders && folders->ok) << (folders ? folders->text : "");
  EXPECT_EQ(keys_as_sent(folders->text), field_names<VeradAzud::folders::FolderLocations>()) << folders->text;
}

TEST(ReplyOrder, ArgumentsGivingAKeyTwiceAreRefused) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  struct Case {
    char const* message;
    char const* refused;
  };
  Case const cases[] = {
      {R"({"cmd":"open_cash_register","args":{"openingBalance":500,"openingBalance":0}})",
       "duplicate key `openingBalance`"},
      {R"({"cmd":"create_order","args":{"order":{"status":"closed","total_amount":0,"mac":"a","mac":"b"}}})",
       "duplicate key `mac`"},
  };
  for (auto const& c : cases) EXPECT_EQ(send_message(m, c.message).refused, c.refused) << c.message;
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cash_register_sessions") + m.count("SELECT COUNT(*) FROM orders"), 0);
  // Given once, the same arguments are taken.
  EXPECT_EQ(send_message(m, R"({"cmd":"open_cash_register","args":{"openingBalance":500}})").refused, "");
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM cash_register_sessions"), 1);
}
