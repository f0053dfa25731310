// Chat from the stations over loopback with a real database file: messages
// stored once per id, the rate limit, relays to another station, read
// receipts, the bootstrap that closes an earlier session's conversations,
// and the voice receipts.

#include <gtest/gtest.h>

#include "harness.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/communication/voice.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/uuid.hpp"

namespace {

using namespace std::chrono_literals;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace comm = veradazud_types::types::communication;
namespace wire = veradazud_types::network::wire;
namespace q = veradazud_db::communication::queries;
namespace chat = veradazud_server::models::communication::chat;
using veradazud_types::types::settings::global_settings;
namespace srv = veradazud_server::models::server;
using srv::Command;
using Bytes = std::vector<std::uint8_t>;

// The live communication section for one test, put back afterwards.
struct CommunicationSection {
  veradazud_types::types::settings::CommunicationSettings saved = global_settings()->lock()->communication;
  explicit CommunicationSection(std::function<void(veradazud_types::types::settings::CommunicationSettings&)> f) {
    f(global_settings()->lock()->communication);
  }
  ~CommunicationSection() { global_settings()->lock()->communication = saved; }
};

srv::ServerTimings quick_replies() {
  auto t = e2e::Harness::fast_timings();
  t.reply_timeout = 500ms;
  return t;
}

struct ChatCafe {
  e2e::Harness h{quick_replies()};

  std::shared_ptr<fake_station::FakeStation> station(std::string const& mac, std::string const& session,
                                                     std::string const& version = "5.1.1") {
    fake_station::StationOptions o;
    o.key = e2e::KEY;
    o.mac = mac;
    o.version = version;
    auto st = h.station(std::move(o));
    if (!st) return st;
    cs::PingInfo info;
    info.session_info.status = cs::ClientStatus::Idle;
    auto r = h.run(st->ping_with(info));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!session.empty()) in_session(mac, session);
    return st;
  }

  void in_session(std::string const& mac, std::string const& session) {
    auto rec = h.record(mac);
    ASSERT_TRUE(rec);
    auto g = (*rec)->lock_blocking();
    cs::SessionInfo si;
    si.mac_address = mac;
    si.session_id = session;
    si.status = cs::ClientStatus::Online;
    g->session = si;
    g->status = cs::ClientStatus::Online;
  }

  struct Reply {
    std::uint32_t code = 0;
    std::string text;
    std::optional<Bytes> data;
  };
  Reply ask(fake_station::FakeStation& st, Command c) {
    auto r = h.run(st.request(std::move(c)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (!r) return {};
    return {srv::response_code(*r), std::string(srv::response_message(*r)), r->data};
  }
  template <class T>
  T decoded(Reply const& r) {
    EXPECT_EQ(r.code, 0u) << r.text;
    EXPECT_TRUE(r.data);
    if (!r.data) return {};
    auto d = wire::decode_wire<T>(*r.data, wire::MESSAGE_LIMIT);
    EXPECT_TRUE(d);
    return d ? d->value : T{};
  }
  Reply send(fake_station::FakeStation& st, std::string const& id, std::string const& body,
             std::optional<std::string> target = std::nullopt, std::optional<std::string> target_session = std::nullopt,
             std::optional<std::string> conversation = std::nullopt) {
    comm::ChatSendRequest req{id, conversation, target, target_session, body};
    return ask(st, Command{cmd::ChatSend{req}});
  }
  std::optional<q::CommunicationMessageRow> stored(std::string const& id) {
    auto c = h.app->db->get_conn();
    auto r = q::get_message(*c, id);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  std::size_t message_events() { return h.events->count(std::string(chat::EVENT_MESSAGE)); }
  std::size_t delivered_to(fake_station::FakeStation const& st) {
    std::size_t n = 0;
    for (auto const& c : st.received()) n += c.get_if<cmd::ChatDeliver>() ? 1 : 0;
    return n;
  }
};

auto open_to_stations() {
  return [](auto& c) {
    c.chat_enabled = true;
    c.client_can_start_with_server = true;
    c.client_can_start_with_client = true;
  };
}

}  // namespace

TEST(StationChat, AMessageToTheServerIsStoredOnceByItsId) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:00:01", "sess-a");
  ASSERT_TRUE(a);
  auto const id = veradazud_types::new_uuid_v4();
  auto const m = cafe.decoded<comm::ChatMessage>(cafe.send(*a, id, "  hi  "));
  EXPECT_EQ(m.delivery_status, "delivered");
  EXPECT_EQ(m.body, "hi");
  EXPECT_EQ(m.conversation_id, id);
  EXPECT_EQ(m.sender, comm::ChatEndpoint::Client);
  EXPECT_EQ(m.sender_session_id, "sess-a");
  EXPECT_TRUE(e2e::eventually([&] { return cafe.message_events() == 1; }));
  auto row = cafe.stored(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->body, "hi");
  EXPECT_EQ(row->delivery_status, "delivered");
  EXPECT_TRUE(row->delivered_at);

  // The same message again (a lost reply): the stored message, no second event.
  auto const again = cafe.decoded<comm::ChatMessage>(cafe.send(*a, id, "hi "));
  EXPECT_EQ(again.id, id);
  EXPECT_EQ(again.delivery_status, "delivered");
  EXPECT_FALSE(again.target_mac);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(cafe.message_events(), 1u);
  // The same id with another body.
  auto const clash = cafe.send(*a, id, "hello");
  EXPECT_EQ(clash.code, 409u);
  EXPECT_EQ(clash.text, "communicationDuplicateMessage");
}

TEST(StationChat, BadInputIsRefusedBeforeAnythingIsStored) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:01:01", "sess-a");
  ASSERT_TRUE(a);
  struct Case {
    std::string id;
    std::string body;
    std::uint32_t code;
    std::string text;
  };
  auto const good = veradazud_types::new_uuid_v4();
  Case const cases[] = {
      {good + " ", "hi", 400, "communicationInvalidMessageId"},
      {"not-a-uuid", "hi", 400, "communicationInvalidMessageId"},
      {veradazud_types::new_uuid_v4(), " \t\n ", 400, "communicationEmptyMessage"},
      {veradazud_types::new_uuid_v4(), std::string(1001, 'x'), 413, "communicationMessageTooLong"},
  };
  for (auto const& c : cases) {
    auto const r = cafe.send(*a, c.id, c.body);
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(cafe.stored(c.id));
  }
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "\xC3\xB1";
  auto const m = cafe.decoded<comm::ChatMessage>(cafe.send(*a, veradazud_types::new_uuid_v4(), wide));
  EXPECT_EQ(m.body, wide);
}

TEST(StationChat, TheNinthMessageInTenSecondsIsRateLimited) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:02:01", "sess-a");
  ASSERT_TRUE(a);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(cafe.send(*a, veradazud_types::new_uuid_v4(), "m").code, 0u) << i;
  auto const id = veradazud_types::new_uuid_v4();
  auto const ninth = cafe.send(*a, id, "m");
  EXPECT_EQ(ninth.code, 429u);
  EXPECT_EQ(ninth.text, "communicationRateLimited");
  EXPECT_FALSE(cafe.stored(id));
}

TEST(StationChat, StationsWithoutASessionOrWithOldClientsAreRefused) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto idle = cafe.station("02:c4:00:00:03:01", "");
  auto a = cafe.station("02:c4:00:00:03:02", "sess-a");
  auto old = cafe.station("02:c4:00:00:03:03", "sess-o", "5.1.0");
  ASSERT_TRUE(idle && a && old);
  auto const r = cafe.send(*idle, veradazud_types::new_uuid_v4(), "hi");
  EXPECT_EQ(r.text, "communicationSessionRequired");
  auto const to_old = cafe.send(*a, veradazud_types::new_uuid_v4(), "hi", "02:c4:00:00:03:03", "sess-o");
  EXPECT_EQ(to_old.code, 426u);
  EXPECT_EQ(to_old.text, "communicationTargetUnsupported");
  auto const to_gone = cafe.send(*a, veradazud_types::new_uuid_v4(), "hi", "02:c4:00:00:03:99", "x");
  EXPECT_EQ(to_gone.code, 404u);
  EXPECT_EQ(to_gone.text, "communicationTargetOffline");
  auto const wrong_session = cafe.send(*a, veradazud_types::new_uuid_v4(), "hi", "02:c4:00:00:03:03", "other");
  EXPECT_EQ(wrong_session.text, "communicationTargetSessionChanged");

  // Starting a conversation with the server switched off.
  global_settings()->lock()->communication.client_can_start_with_server = false;
  auto const off = cafe.send(*a, veradazud_types::new_uuid_v4(), "hi");
  EXPECT_EQ(off.code, 403u);
  EXPECT_EQ(off.text, "communicationClientToServerStartDisabled");
}

TEST(StationChat, AMessageToAnotherStationIsRelayedOrMarkedFailed) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:04:01", "sess-a");
  auto b = cafe.station("02:c4:00:00:04:02", "sess-b");
  ASSERT_TRUE(a && b);
  auto const id = veradazud_types::new_uuid_v4();
  auto const m = cafe.decoded<comm::ChatMessage>(cafe.send(*a, id, "to b", "02:c4:00:00:04:02", "sess-b"));
  EXPECT_EQ(m.delivery_status, "delivered");
  EXPECT_EQ(m.target_mac, "02:c4:00:00:04:02");
  ASSERT_EQ(cafe.delivered_to(*b), 1u);
  for (auto const& c : b->received())
    if (auto const* d = c.get_if<cmd::ChatDeliver>()) {
      EXPECT_EQ(d->value.id, id);
      EXPECT_EQ(d->value.body, "to b");
    }
  // B continues A's conversation back to A.
  auto const reply = cafe.decoded<comm::ChatMessage>(
      cafe.send(*b, veradazud_types::new_uuid_v4(), "to a", "02:c4:00:00:04:01", "sess-a", id));
  EXPECT_EQ(reply.conversation_id, id);
  EXPECT_EQ(cafe.delivered_to(*a), 1u);
  // Naming a server in a station conversation is refused.
  auto const denied = cafe.send(*a, veradazud_types::new_uuid_v4(), "to server", std::nullopt, std::nullopt, id);
  EXPECT_EQ(denied.text, "communicationConversationTargetDenied");

  // A silent B: the message comes back failed, and is stored so.
  b->options().answer_requests = false;
  auto const silent_id = veradazud_types::new_uuid_v4();
  auto const failed = cafe.decoded<comm::ChatMessage>(cafe.send(*a, silent_id, "are you there", "02:c4:00:00:04:02",
                                                                "sess-b"));
  EXPECT_EQ(failed.delivery_status, "failed");
  EXPECT_EQ(failed.failure_code, "communicationDeliveryFailed");
  auto row = cafe.stored(silent_id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->delivery_status, "failed");
  EXPECT_EQ(row->failure_code, "communicationDeliveryFailed");
  EXPECT_FALSE(row->delivered_at);
}

TEST(StationChat, ReadReceiptsMoveTheStationsReadMark) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:05:01", "sess-a");
  ASSERT_TRUE(a);
  auto const id = veradazud_types::new_uuid_v4();
  ASSERT_EQ(cafe.send(*a, id, "hi").code, 0u);
  struct Case {
    comm::ChatReadReceipt receipt;
    std::uint32_t code;
    std::string text;
  };
  Case const cases[] = {
      {{id, id, std::nullopt}, 409, "communicationSessionChanged"},
      {{id, id, std::string("sess-old")}, 409, "communicationSessionChanged"},
      {{id, veradazud_types::new_uuid_v4(), std::string("sess-a")}, 404, "communicationMessageNotFound"},
      {{id, id, std::string("sess-a")}, 0, ""},
  };
  for (auto const& c : cases) {
    auto const r = cafe.ask(*a, Command{cmd::ChatRead{c.receipt}});
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  auto c = cafe.h.app->db->get_conn();
  auto mark = c->query_text(
      "SELECT last_read_message_id FROM communication_participants WHERE participant_kind = 'client'");
  ASSERT_TRUE(mark);
  EXPECT_EQ(*mark, id);
}

TEST(StationChat, ABootstrapInANewSessionClosesTheOldConversations) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:06:01", "sess-1");
  auto b = cafe.station("02:c4:00:00:06:02", "sess-b");
  auto old = cafe.station("02:c4:00:00:06:03", "sess-o", "5.0.9");
  ASSERT_TRUE(a && b && old);
  auto const id = veradazud_types::new_uuid_v4();
  ASSERT_EQ(cafe.send(*a, id, "first").code, 0u);
  auto const boot1 = cafe.decoded<comm::CommunicationBootstrap>(cafe.ask(*a, Command{cmd::GetCommunicationBootstrap{}}));
  EXPECT_EQ(boot1.session_id, "sess-1");
  ASSERT_EQ(boot1.conversations.size(), 1u);
  EXPECT_EQ(boot1.conversations[0].peer_name, "Server");
  EXPECT_FALSE(boot1.conversations[0].closed);
  EXPECT_EQ(boot1.conversations[0].unread_count, 0u) << "its own message is not unread";
  ASSERT_EQ(boot1.messages.size(), 1u);
  EXPECT_EQ(boot1.messages[0].body, "first");
  ASSERT_EQ(boot1.peers.size(), 1u) << "the 5.0.9 station is no contact, nor the station itself";
  EXPECT_EQ(boot1.peers[0].peer_mac, "02:c4:00:00:06:02");
  EXPECT_TRUE(boot1.config.client_can_start_with_client);

  // An old client is refused, and nothing is closed on its behalf, not even
  // a conversation of its earlier session.
  {
    auto c = cafe.h.app->db->get_conn();
    std::vector<q::CommunicationParticipant> parts{{"server", "", ""}, {"client", "02:c4:00:00:06:03", "sess-before"}};
    ASSERT_TRUE(q::ensure_conversation(*c, "old-conv", "server_client", "server", std::nullopt, std::nullopt, parts, 5));
  }
  auto const refused = cafe.ask(*old, Command{cmd::GetCommunicationBootstrap{}});
  EXPECT_EQ(refused.code, 426u);
  EXPECT_EQ(refused.text, "communicationClientUpgradeRequired");
  {
    auto c = cafe.h.app->db->get_conn();
    auto still = q::conversation_is_open(*c, "old-conv");
    ASSERT_TRUE(still);
    EXPECT_TRUE(*still);
  }

  cafe.in_session("02:c4:00:00:06:01", "sess-2");
  auto const boot2 = cafe.decoded<comm::CommunicationBootstrap>(cafe.ask(*a, Command{cmd::GetCommunicationBootstrap{}}));
  EXPECT_TRUE(boot2.conversations.empty());
  EXPECT_TRUE(boot2.messages.empty());
  auto c = cafe.h.app->db->get_conn();
  auto open = q::conversation_is_open(*c, id);
  ASSERT_TRUE(open);
  EXPECT_FALSE(*open);
}

TEST(StationChat, VoiceReceiptsMoveForwardOnly) {
  CommunicationSection section(open_to_stations());
  ChatCafe cafe;
  auto a = cafe.station("02:c4:00:00:07:01", "sess-a");
  auto b = cafe.station("02:c4:00:00:07:02", "sess-b");
  ASSERT_TRUE(a && b);
  std::string const conv = veradazud_types::new_uuid_v4(), msg = veradazud_types::new_uuid_v4();
  {
    auto c = cafe.h.app->db->get_conn();
    std::vector<q::CommunicationParticipant> parts{{"server", "", ""}, {"client", "02:c4:00:00:07:01", "sess-a"}};
    ASSERT_TRUE(q::ensure_conversation(*c, conv, "server_client", "server", std::nullopt, std::nullopt, parts, 100));
    ASSERT_TRUE(q::insert_message_if_new(*c, msg, conv, "voice", "server", std::nullopt, std::nullopt, "", 100));
    ASSERT_TRUE(q::settle_voice_offer(*c, msg, "offered", std::nullopt));
  }
  using S = comm::VoiceMessageReceiptStatus;
  struct Case {
    fake_station::FakeStation* from;
    comm::VoiceMessageReceipt receipt;
    std::uint32_t code;
    std::string text;
  };
  Case const cases[] = {
      {b.get(), {msg, conv, "sess-b", S::Downloaded, std::nullopt}, 403, "communicationVoiceReceiptDenied"},
      {a.get(), {msg, veradazud_types::new_uuid_v4(), "sess-a", S::Downloaded, std::nullopt}, 403,
       "communicationVoiceReceiptDenied"},
      {a.get(), {msg, conv, "sess-x", S::Downloaded, std::nullopt}, 409, "communicationSessionChanged"},
      {a.get(), {veradazud_types::new_uuid_v4(), conv, "sess-a", S::Downloaded, std::nullopt}, 404,
       "communicationMessageNotFound"},
      {a.get(), {msg, conv, "sess-a", S::Downloaded, std::nullopt}, 0, ""},
      {a.get(), {msg, conv, "sess-a", S::Played, std::nullopt}, 0, ""},
      {a.get(), {msg, conv, "sess-a", S::Downloaded, std::nullopt}, 409, "communicationVoiceReceiptOutOfOrder"},
      {a.get(), {msg, conv, "sess-a", S::Played, std::nullopt}, 0, ""},
  };
  for (auto const& c : cases) {
    auto const r = cafe.ask(*c.from, Command{cmd::VoiceMessageReceipt{c.receipt}});
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  auto row = cafe.stored(msg);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->delivery_status, "played");
  EXPECT_TRUE(row->delivered_at);
  EXPECT_EQ(cafe.h.events->count("communication://voice-receipt"), 3u);
}
