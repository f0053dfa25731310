// The Samsung TV client: the information document and its bounds against a
// loopback HTTP double, the model generations, the control URL, the key
// frames of both protocols, and the remote-control channel against a
// loopback WebSocket double.

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket.hpp>

#include <boost/beast/websocket/ssl.hpp>

#include "loopback_doubles.hpp"
#include "tls_doubles.hpp"
#include "veradazud_console_net/tv/samsung.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace sam = veradazud_console_net::tv::samsung;
using asio::ip::tcp;
using Json = nlohmann::json;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;

// Answers one HTTP request with `answer`.
struct HttpOnce {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::string request;
  std::thread thread;
  explicit HttpOnce(std::string answer) {
    thread = std::thread([this, answer] {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (ec) return;
      asio::streambuf buf;
      asio::read_until(s, buf, "\r\n\r\n", ec);
      request.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
      asio::write(s, asio::buffer(answer), ec);
      s.shutdown(tcp::socket::shutdown_both, ec);
    });
  }
  ~HttpOnce() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::string ok_with(std::string const& body, bool declare_length = true) {
  return "HTTP/1.1 200 OK\r\n" + (declare_length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") +
         "Connection: close\r\n\r\n" + body;
}

// A document of exactly `size` bytes.
std::string document_of(std::size_t size) {
  std::string const head = R"({"device":{"modelName":"UE55KU6000","PowerState":"on"},"pad":")";
  std::string doc = head + std::string(size - head.size() - 2, 'x') + "\"}";
  return doc;
}

TEST(SamsungProbe, InformationDocumentAndItsBounds) {
  struct Case {
    char const* what;
    std::string answer;
    std::string expected;  // model name, or the error's display text
  };
  std::vector<Case> const cases = {
      {"65,536 bytes", ok_with(document_of(65536)), "UE55KU6000"},
      {"65,537 bytes declared", ok_with(document_of(65537)), "malformed reply: info document too large"},
      {"65,537 bytes undeclared", ok_with(document_of(65537), false), "malformed reply: info document too large"},
      {"redirect", "HTTP/1.1 301 Moved\r\nLocation: http://example.invalid/\r\nContent-Length: 0\r\n\r\n",
       "device refused command: http 301"},
      {"not UTF-8", ok_with("{\"device\":{\"name\":\"\xff\"}}"), "malformed reply: invalid utf-8 sequence"},
  };
  asio::thread_pool blocking(1);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    HttpOnce tv(c.answer);
    auto const r = run(sam::probe("127.0.0.1", blocking.get_executor(), tv.port()));
    EXPECT_EQ(r ? r->model_name : r.error().display(), c.expected);
    EXPECT_TRUE(tv.request.starts_with("GET /api/v2/ HTTP/1.1\r\n")) << tv.request;
  }
  auto const closed = run(sam::probe("127.0.0.1", blocking.get_executor(), 1));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, Kind::NoReply);
  auto const named = run(sam::probe("tv.local", blocking.get_executor()));
  EXPECT_EQ(named.error().display(), "invalid address: tv.local");
  blocking.join();
}

TEST(SamsungProbe, DocumentFieldsAsATable) {
  struct Case {
    char const* doc;
    char const* error;  // nullptr: reads
    bool token, known, standby;
  };
  std::vector<Case> const cases = {
      {R"({"device":{"PowerState":"Standby"}})", nullptr, false, true, true},
      {R"({"device":{"PowerState":" standby"}})", nullptr, false, true, false},
      {R"({"device":{"PowerState":"on","TokenAuthSupport":"TRUE"}})", nullptr, true, true, false},
      {R"({"device":{"TokenAuthSupport":" true"}})", nullptr, false, false, false},
      {R"({"device":{}})", nullptr, false, false, false},
      {R"({"device":{"TokenAuthSupport":true}})", "malformed reply: info document: ", false, false, false},
      {R"({"device":{"name":5}})", "malformed reply: info document: ", false, false, false},
      {R"({"device":{"name":"a","name":"b"}})", "malformed reply: info document: ", false, false, false},
      {R"({"device":null})", "malformed reply: no device section", false, false, false},
      {R"({"other":1})", "malformed reply: no device section", false, false, false},
      {"not json", "malformed reply: info document: ", false, false, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.doc);
    auto const r = sam::parse_info(c.doc);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, Kind::MalformedReply);
      EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
      continue;
    }
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->token_auth_support, c.token);
    EXPECT_EQ(r->power_state_known, c.known);
    EXPECT_EQ(r->standby, c.standby);
  }
}

TEST(SamsungModels, GenerationByTheFifthCharacter) {
  struct Case {
    char const* model;
    sam::SamsungGeneration generation;
  };
  using G = sam::SamsungGeneration;
  for (auto const& c : std::vector<Case>{{"UE55J6200", G::Unsupported}, {"UE55H6400", G::Unsupported},
                                         {"UE55I1", G::Tizen}, {"UE55K6000", G::Tizen}, {"UE55A1", G::Legacy},
                                         {"UE55G1", G::Legacy}, {"UE55e1", G::Tizen}, {"UE55", G::Tizen},
                                         {"", G::Tizen}, {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9" "C", G::Legacy}}) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(sam::generation_for(c.model), c.generation);
  }
}

TEST(SamsungFrames, UrlKeysAndLegacyFrames) {
  EXPECT_EQ(sam::control_url("10.0.0.9", std::string("T0K"), true),
            "wss://10.0.0.9:8002/api/v2/channels/samsung.remote.control?name=VmVyYWRBenVk&token=T0K");
  EXPECT_EQ(sam::control_url("10.0.0.9", std::nullopt, false),
            "ws://10.0.0.9:8001/api/v2/channels/samsung.remote.control?name=VmVyYWRBenVk");
  EXPECT_TRUE(sam::control_url("10.0.0.9", std::string(""), false).ends_with("?name=VmVyYWRBenVk&token="));
  EXPECT_EQ(sam::key_frame("KEY_POWER").dump(),
            R"({"method":"ms.remote.control","params":{"Cmd":"Click","DataOfCmd":"KEY_POWER","Option":"false","TypeOfRemote":"SendRemoteKey"}})");
  auto const key = sam::legacy_key("KEY_POWEROFF");
  std::string const b64 = "S0VZX1BPV0VST0ZG";
  ASSERT_EQ(key.size(), 25u + 5 + b64.size());
  EXPECT_EQ(key[0], 0x00);
  EXPECT_EQ(key[1], 20);
  EXPECT_EQ(std::string(key.begin() + 3, key.begin() + 23), "iphone..iapp.samsung");
  EXPECT_EQ(key[23], 5 + b64.size());
  EXPECT_EQ(std::vector<std::uint8_t>(key.begin() + 25, key.begin() + 28), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(std::string(key.begin() + 30, key.end()), b64);
  auto const hello = sam::legacy_handshake("id");
  EXPECT_EQ(hello[25], 0x64);
  EXPECT_EQ(*sam::url_host("::1"), "[::1]");
  EXPECT_EQ(sam::url_host("tv").error().kind, Kind::InvalidAddress);
  EXPECT_EQ(sam::token_from_connect(Json::parse(
                R"({"event":"ms.channel.connect","data":{"clients":[{"attributes":{}},{"attributes":{"token":"T2"}}]}})")),
            "T2");
  EXPECT_EQ(sam::token_from_connect(Json::parse(R"({"data":{"clients":[]}})")), std::nullopt);
}

// A remote-control channel double: accepts one WebSocket, sends `events`,
// then records the text messages it gets.
struct ChannelDouble {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::string target;
  std::vector<std::string> received;
  std::thread thread;
  explicit ChannelDouble(std::vector<std::string> events) {
    thread = std::thread([this, events] {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (ec) return;
      beast::websocket::stream<tcp::socket> ws(std::move(s));
      ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::response_type&) {}));
      beast::http::request<beast::http::empty_body> req;
      beast::flat_buffer hb;
      beast::http::read(ws.next_layer(), hb, req, ec);
      if (ec) return;
      target = std::string(req.target());
      ws.accept(req, ec);
      if (ec) return;
      for (auto const& e : events) ws.write(asio::buffer(e), ec);
      while (true) {
        beast::flat_buffer buf;
        ws.read(buf, ec);
        if (ec) return;
        received.push_back(beast::buffers_to_string(buf.data()));
      }
    });
  }
  ~ChannelDouble() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

TEST(SamsungChannel, ConnectEventsAndKeys) {
  struct Case {
    char const* what;
    std::optional<std::string> presented;
    std::vector<std::string> events;
    std::string expected;  // token, "(none)" or the error's display text
  };
  std::vector<Case> const cases = {
      {"token issued", std::nullopt,
       {R"({"event":"ed.edenTV.update"})", "not json", R"({"event":"ms.channel.connect","data":{"token":"NEW"}})"},
       "NEW"},
      {"presented token kept", std::string("OLD"), {R"({"event":"ms.channel.connect","data":{"clients":[]}})"}, "OLD"},
      {"refused", std::nullopt, {R"({"event":"ms.channel.unauthorized"})"}, "pairing rejected"},
      {"prompt not answered", std::nullopt, {R"({"event":"ms.channel.timeOut"})"}, "no reply from device"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelDouble tv(c.events);
    auto const got = run([](std::uint16_t port, std::optional<std::string> token) -> asio::awaitable<std::string> {
      std::string host = "127.0.0.1";
      auto client = co_await sam::SamsungClient::connect(host, token, false, port);
      if (!client) co_return client.error().display();
      std::string key = "KEY_POWER";
      auto sent = co_await client->send_key(key);
      if (!sent) co_return "send failed";
      co_return client->token().value_or("(none)");
    }(tv.port(), c.presented));
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(tv.target.starts_with("/api/v2/channels/samsung.remote.control?name=VmVyYWRBenVk")) << tv.target;
    if (c.presented) {
      EXPECT_TRUE(tv.target.ends_with("&token=" + *c.presented));
    }
    if (got == c.expected && (c.expected == "NEW" || c.expected == "OLD")) {
      for (int i = 0; i < 100 && tv.received.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST(SamsungChannel, TlsChannelOnTheSetsOwnCertificate) {
  std::string target;
  std::vector<std::string> received;
  auto const pem = vz_console_doubles::self_signed("samsung-tv", -2 * 86400, -86400);
  vz_console_doubles::TlsServer server(pem, [&](asio::ssl::stream<tcp::socket>& tls) {
    beast::websocket::stream<asio::ssl::stream<tcp::socket>&> ws(tls);
    beast::http::request<beast::http::empty_body> req;
    beast::flat_buffer hb;
    boost::system::error_code ec;
    beast::http::read(tls, hb, req, ec);
    if (ec) return;
    target = std::string(req.target());
    ws.accept(req, ec);
    if (ec) return;
    std::string const connect = R"({"event":"ms.channel.connect","data":{"token":"TLS-TOKEN"}})";
    ws.text(true);
    ws.write(asio::buffer(connect), ec);
    beast::flat_buffer buf;
    ws.read(buf, ec);
    if (!ec) received.push_back(beast::buffers_to_string(buf.data()));
  });
  auto const got = run([](std::uint16_t port) -> asio::awaitable<std::string> {
    std::string host = "127.0.0.1";
    std::optional<std::string> token = std::string("OLD");
    auto client = co_await sam::SamsungClient::connect(host, token, true, port);
    if (!client) co_return client.error().display();
    std::string key = "KEY_POWER";
    auto sent = co_await client->send_key(key);
    if (!sent) co_return "send failed";
    co_return client->token().value_or("(none)");
  }(server.port()));
  EXPECT_EQ(got, "TLS-TOKEN");
  EXPECT_TRUE(target.ends_with("?name=VmVyYWRBenVk&token=OLD")) << target;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], sam::key_frame("KEY_POWER").dump());
}

}  // namespace
