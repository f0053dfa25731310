// The LG webOS client against a loopback TV double speaking SSAP over a
// WebSocket: registration with and without a stored key, correlated
// requests, the input list, and the bounds on waiting and on sending.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "loopback_doubles.hpp"
#include "veradazud_console_net/tv/webos.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace webos = veradazud_console_net::tv::webos;
using asio::ip::tcp;
using Json = nlohmann::json;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;
using vz_console_doubles::seconds_since;

webos::ManifestValues const MANIFEST{"0123456789abcdef0123456789abcd", "header.signature=="};

// A TV double: accepts one WebSocket connection and hands each received
// text message to `on_message`, which writes its answers with `say`.
struct TvDouble {
  using Ws = beast::websocket::stream<tcp::socket>;
  using Say = std::function<void(std::string const&)>;
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::vector<std::string> received;
  std::thread thread;
  std::atomic<bool> release{false};
  // With `stop_reading_after_register` the TV answers the registration and
  // then reads nothing more until the test releases it.
  TvDouble(std::function<void(Json const&, Say const&)> on_message, bool stop_reading_after_register = false) {
    thread = std::thread([this, on_message, stop_reading_after_register] {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (ec) return;
      Ws ws(std::move(s));
      ws.accept(ec);
      if (ec) return;
      Say say = [&ws](std::string const& text) {
        boost::system::error_code e;
        ws.text(true);
        ws.write(asio::buffer(text), e);
      };
      while (true) {
        beast::flat_buffer buf;
        ws.read(buf, ec);
        if (ec) return;
        auto text = beast::buffers_to_string(buf.data());
        received.push_back(text);
        auto const m = Json::parse(text);
        on_message(m, say);
        if (stop_reading_after_register && m["type"] == "register") {
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return;
        }
      }
    });
  }
  ~TvDouble() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

// A TV that answers every request with a "response" of its id, and the
// registration as `on_register` says.
std::function<void(Json const&, TvDouble::Say const&)> tv(std::function<void(Json const&, TvDouble::Say const&)> on_register,
                                                          std::function<void(Json const&, TvDouble::Say const&)> on_request = {}) {
  return [on_register, on_request](Json const& m, TvDouble::Say const& say) {
    if (m["type"] == "register") return on_register(m, say);
    if (m["type"] != "request") return;
    if (m["uri"] == "ssap://system/getSystemInfo") {
      say(Json{{"id", m["id"]}, {"payload", {{"modelName", "X"}}}, {"type", "response"}}.dump());
      return;
    }
    if (on_request) on_request(m, say);
  };
}

template <class F>
auto with_client(std::uint16_t port, std::optional<std::string> key, F body) {
  using T = typename decltype(std::declval<F&>()(std::declval<webos::Result<webos::WebOsClient>&>()))::value_type;
  return run([](std::uint16_t port, std::optional<std::string> key, F body) -> asio::awaitable<T> {
    std::string host = "127.0.0.1";
    auto c = co_await webos::WebOsClient::connect(host, key, MANIFEST, port);
    co_return co_await body(c);
  }(port, std::move(key), std::move(body)));
}

using ConnectOutcome = std::pair<std::string, std::string>;  // key or error, and the registration text

asio::awaitable<ConnectOutcome> just_connect(webos::Result<webos::WebOsClient>& c) {
  co_return ConnectOutcome{c ? c->client_key() : "error: " + c.error().display(), ""};
}

TEST(WebOsClient, RegistrationAsATable) {
  struct Case {
    char const* what;
    std::optional<std::string> stored;
    Json registered_payload;  // null: the TV answers "error"
    std::string expected;
  };
  std::vector<Case> const cases = {
      {"first pairing", std::nullopt, {{"client-key", "NEWKEY"}}, "NEWKEY"},
      {"first pairing without a key", std::nullopt, Json::object(), "error: malformed reply: no client key"},
      {"stored key kept", std::string("OLD"), Json::object(), "OLD"},
      {"stored key replaced", std::string("OLD"), {{"client-key", "NEW"}}, "NEW"},
      {"empty stored key", std::string(""), Json::object(), ""},
      {"refused", std::nullopt, nullptr, "error: pairing rejected"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    TvDouble double_tv(tv([&](Json const& m, TvDouble::Say const& say) {
      // An intermediate answer first, which the client must skip.
      say(Json{{"id", "register_0"}, {"payload", {{"pairingType", "PROMPT"}}}, {"type", "response"}}.dump());
      if (c.registered_payload.is_null()) {
        say(Json{{"id", "register_0"}, {"error", "403 cancelled"}, {"type", "error"}}.dump());
      } else {
        say(Json{{"id", "register_0"}, {"payload", c.registered_payload}, {"type", "registered"}}.dump());
      }
    }));
    auto const got = with_client(double_tv.port(), c.stored, [](webos::Result<webos::WebOsClient>& cl) {
      return just_connect(cl);
    });
    EXPECT_EQ(got.first, c.expected);
    ASSERT_EQ(double_tv.received.size(), 3u);
    EXPECT_EQ(double_tv.received[0], R"({"id":"hello","payload":{},"type":"hello"})");
    EXPECT_EQ(double_tv.received[1], R"({"id":1,"payload":{},"type":"request","uri":"ssap://system/getSystemInfo"})");
    auto const reg = Json::parse(double_tv.received[2]);
    EXPECT_EQ(reg["id"], "register_0");
    EXPECT_EQ(reg["payload"].contains("client-key"), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ(reg["payload"]["client-key"], *c.stored);
    }
    EXPECT_EQ(reg["payload"]["manifest"]["signed"]["serial"], MANIFEST.serial);
  }
}

TEST(WebOsClient, RegistrationPayloadIsCompactAndOrdered) {
  auto const p = webos::register_payload(std::nullopt, MANIFEST);
  auto const text = p.dump();
  EXPECT_EQ(text.find(": "), std::string::npos);
  EXPECT_EQ(text.find(", "), std::string::npos);
  EXPECT_TRUE(text.starts_with(R"({"forcePairing":false,"manifest":{"appVersion":"1.1","manifestVersion":1,"permissions":["LAUNCH",)"));
  EXPECT_NE(text.find(R"("CONTROL_TV_STANBY")"), std::string::npos);
  EXPECT_EQ(p["manifest"]["permissions"].size(), 19u);
  EXPECT_EQ(p["manifest"]["signed"]["permissions"].size(), 16u);
  EXPECT_EQ(p["manifest"]["signed"]["localizedAppNames"][""], "VeradAzud");
  EXPECT_EQ(p["manifest"]["signatures"][0]["signature"], MANIFEST.signature);
  EXPECT_TRUE(text.ends_with(R"("pairingType":"PROMPT"})"));
  EXPECT_EQ(webos::register_payload(std::string(""), MANIFEST)["client-key"], "");
}

auto registers() {
  return [](Json const&, TvDouble::Say const& say) {
    say(Json{{"id", "register_0"}, {"payload", {{"client-key", "K"}}}, {"type", "registered"}}.dump());
  };
}

TEST(WebOsClient, InputsAndRequestReplies) {
  TvDouble double_tv(tv(registers(), [](Json const& m, TvDouble::Say const& say) {
    if (m["uri"] == "ssap://tv/getExternalInputList") {
      say(Json{{"id", 99}, {"payload", {{"devices", Json::array()}}}, {"type", "response"}}.dump());  // stray
      say(Json{{"id", m["id"]},
               {"payload",
                {{"devices", {{{"id", "HDMI_1"}, {"label", "PS5"}, {"appId", "com.webos.app.hdmi1"}},
                              {{"id", 7}, {"label", "dropped"}},
                              {{"id", "HDMI_2"}}}}}},
               {"type", "response"}}
              .dump());
    } else if (m["uri"] == "ssap://a/error") {
      say(Json{{"id", m["id"]}, {"type", "error"}}.dump());
    } else if (m["uri"] == "ssap://a/error-text") {
      say(Json{{"id", m["id"]}, {"type", "error"}, {"error", "401 insufficient permissions"}}.dump());
    } else if (m["uri"] == "ssap://a/nopayload") {
      say(Json{{"id", m["id"]}, {"type", "response"}}.dump());
    }
  }));
  auto const out = with_client(double_tv.port(), std::nullopt, [](webos::Result<webos::WebOsClient>& c) -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> log;
    if (!c) co_return std::vector<std::string>{"connect failed: " + c.error().display()};
    log.push_back("next id " + std::to_string(c->next_id()));
    auto inputs = co_await c->inputs();
    if (inputs)
      for (auto const& i : *inputs) log.push_back(i.id + "|" + i.label + "|" + i.app_id);
    for (std::string uri : {"ssap://a/error", "ssap://a/error-text", "ssap://a/nopayload"}) {
      Json payload = Json::object();
      auto r = co_await c->request(uri, payload);
      log.push_back(r ? r->dump() : r.error().display());
    }
    co_return log;
  });
  EXPECT_EQ(out, (std::vector<std::string>{"next id 2", "HDMI_1|PS5|com.webos.app.hdmi1", "HDMI_2||",
                                           "device refused command: request failed",
                                           "device refused command: 401 insufficient permissions", "{}"}));
  ASSERT_GE(double_tv.received.size(), 4u);
  EXPECT_EQ(double_tv.received[3], R"({"id":2,"payload":{},"type":"request","uri":"ssap://tv/getExternalInputList"})");
}

TEST(WebOsClient, AReplyWithATextIdDoesNotMatch) {
  TvDouble double_tv(tv(registers(), [](Json const& m, TvDouble::Say const& say) {
    say(Json{{"id", std::to_string(m["id"].get<int>())}, {"payload", Json::object()}, {"type", "response"}}.dump());
    say(Json{{"id", -2}, {"payload", Json::object()}, {"type", "response"}}.dump());
  }));
  auto const start = std::chrono::steady_clock::now();
  auto const text = with_client(double_tv.port(), std::nullopt, [](webos::Result<webos::WebOsClient>& c) -> asio::awaitable<std::string> {
    if (!c) co_return "connect failed";
    std::string uri = "ssap://tv/getExternalInputList";
    Json payload = Json::object();
    auto r = co_await c->request(uri, payload);
    co_return r ? std::string("matched") : r.error().display();
  });
  EXPECT_EQ(text, "no reply from device");
  EXPECT_GE(seconds_since(start), 9.9);
}

TEST(WebOsClient, ASendToATvThatStopsReadingEndsNoReply) {
  TvDouble double_tv(tv(registers()), /*stop_reading_after_register=*/true);
  auto const start = std::chrono::steady_clock::now();
  auto const text = with_client(double_tv.port(), std::nullopt, [](webos::Result<webos::WebOsClient>& c) -> asio::awaitable<std::string> {
    if (!c) co_return "connect failed: " + c.error().display();
    // Far more than the socket buffers of both ends hold.
    Json message = {{"id", 5}, {"payload", {{"text", std::string(48u << 20, 'x')}}}, {"type", "request"},
                    {"uri", "ssap://com.webos.service.ime/insertText"}};
    auto r = co_await c->send_raw(message);
    co_return r ? std::string("sent") : r.error().display();
  });
  double_tv.release = true;
  EXPECT_EQ(text, "no reply from device");
  EXPECT_GE(seconds_since(start), 9.9);
}

}  // namespace
