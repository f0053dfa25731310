// A voice message end to end: offered to a station in its session, fetched
// by its one-time token over the file link with the offered checksum, and
// followed by the station's receipts.

#include <gtest/gtest.h>

#include <fstream>

#include "harness.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_server/models/server/link/first_contact.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/types/client_server/command.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace comm = veradazud_types::types::communication;
namespace voice = veradazud_server::models::communication::voice;
namespace srv = veradazud_server::models::server;
using namespace std::chrono_literals;

}  // namespace

TEST(VoiceFetch, TheOfferedStationFetchesTheFileByItsTokenAndReports) {
  auto const saved = veradazud_types::types::settings::global_settings()->lock()->communication;
  e2e::Harness h(e2e::Harness::fast_timings(), 15s, 0, false);
  std::uint16_t file_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address("127.0.0.1"), 0});
    file_port = a.local_endpoint().port();
  }
  h.set_network([&](auto& n) { n.file_port = file_port; });
  auto handlers = std::make_shared<srv::SideListenerHandlers>();
  handlers->file_client = srv::file_link_handler({});
  h.server->lock_blocking()->side_listener_handlers = handlers;
  h.start();
  asio::ip::tcp::endpoint const file_link{asio::ip::make_address("127.0.0.1"), file_port};
  ASSERT_TRUE(e2e::eventually([&] {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(file_link, ec);
    return !ec;
  }));

  std::string const mac = "02:c8:00:00:00:01";
  fake_station::StationOptions o;
  o.key = e2e::KEY;
  o.mac = mac;
  o.version = "5.1.1";
  auto st = h.station(o);
  ASSERT_TRUE(st);
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  ASSERT_TRUE(h.run(st->ping_with(info)));
  {
    auto rec = h.record(mac);
    ASSERT_TRUE(rec);
    auto g = (*rec)->lock_blocking();
    cs::SessionInfo si;
    si.mac_address = mac;
    si.session_id = "sess-v";
    g->session = si;
    g->status = cs::ClientStatus::Online;
  }

  std::string bytes = "RIFF";
  for (int i = 0; i < 20'000; ++i) bytes.push_back(static_cast<char>(i * 7));
  auto const file = h.dir / "message.wav";
  std::ofstream(file, std::ios::binary) << bytes;
  std::vector<std::string> macs{mac};
  auto sent = h.run(voice::offer_voice_message(h.server, macs, file, 1500));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0].status, "offered");

  std::optional<comm::VoiceMessageOffer> offer;
  for (auto const& c : st->received())
    if (auto const* v = c.get_if<cmd::VoiceMessageAvailable>()) offer = v->value;
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->duration_ms, 1500u);
  EXPECT_EQ(offer->sha256, veradazud_types::crypto::sha256_hex(bytes));
  EXPECT_EQ(offer->file_size, bytes.size());

  auto fetched = h.run(fake_station::fetch_file(h.io.get_executor(), file_link, offer->asset_token, "voice", e2e::KEY));
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(fetched->header);
  EXPECT_TRUE(fetched->header->success) << fetched->header->error;
  std::string const body(fetched->body.begin(), fetched->body.end());
  EXPECT_EQ(veradazud_types::crypto::sha256_hex(body), offer->sha256);
  // The token was for one fetch.
  auto again = h.run(fake_station::fetch_file(h.io.get_executor(), file_link, offer->asset_token, "voice", e2e::KEY));
  ASSERT_TRUE(again && again->header);
  EXPECT_FALSE(again->header->success);

  using S = comm::VoiceMessageReceiptStatus;
  struct Case {
    S status;
    std::uint32_t code;
    std::string text;
  };
  Case const receipts[] = {
      {S::Downloaded, 0, ""},
      {S::Played, 0, ""},
      {S::Downloaded, 409, "communicationVoiceReceiptOutOfOrder"},
  };
  for (auto const& c : receipts) {
    comm::VoiceMessageReceipt r{offer->message_id, offer->conversation_id, "sess-v", c.status, std::nullopt};
    auto answer = h.run(st->request(srv::Command{cmd::VoiceMessageReceipt{r}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(srv::response_code(*answer), c.code);
    EXPECT_EQ(srv::response_message(*answer), c.text);
  }
  veradazud_types::types::settings::global_settings()->lock()->communication = saved;
}
