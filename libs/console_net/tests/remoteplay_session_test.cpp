// The Remote Play control exchange against a loopback console double: the
// request head, the control headers, refusals, the framed login with its
// passcode and heartbeats, the standby frame and the wait for the close.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "loopback_doubles.hpp"
#include "protocol_values_double.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"

namespace {

namespace asio = boost::asio;
namespace ses = veradazud_console_net::remoteplay::session;
namespace crypto = veradazud_console_net::remoteplay::crypto;
namespace rp = veradazud_console_net::remoteplay;
using asio::ip::tcp;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;

rp::ProtocolValues test_values() { return vz_console_doubles::made_up_values(5); }

crypto::RemotePlayCodec codec_for(rp::ProtocolValues const& v) { return {{7, 7, 7}, {3, 3, 3}, 0, 0, 3, &v}; }

// A console double on loopback: accepts one connection and runs `script`
// on the blocking socket.
struct ConsoleDouble {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::thread thread;
  explicit ConsoleDouble(std::function<void(tcp::socket&)> script) {
    thread = std::thread([this, script = std::move(script)] {
      tcp::socket s(io);
      boost::system::error_code ec;
      acceptor.accept(s, ec);
      if (!ec) script(s);
    });
  }
  ~ConsoleDouble() { thread.join(); }
  std::uint16_t port() const { return acceptor.local_endpoint().port(); }
};

std::vector<std::uint8_t> read_frame_blocking(tcp::socket& s, crypto::RemotePlayCodec* codec) {
  std::array<std::uint8_t, 8> h{};
  asio::read(s, asio::buffer(h));
  std::size_t const n = (h[0] << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  std::vector<std::uint8_t> frame(h.begin(), h.end()), body(n);
  if (n) asio::read(s, asio::buffer(body));
  if (n && codec) body = codec->decrypt(body);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

void send_frame_blocking(tcp::socket& s, std::uint16_t type, std::vector<std::uint8_t> payload,
                         crypto::RemotePlayCodec* codec) {
  if (!payload.empty() && codec) payload = codec->encrypt(payload);
  asio::write(s, asio::buffer(ses::build_frame(type, payload)));
}

// Connects to the double and runs `body` with the stream.
template <class F>
auto with_stream(std::uint16_t port, F body) {
  using T = typename decltype(std::declval<F&>()(std::declval<ses::Stream&>()))::value_type;
  return run([](std::uint16_t port, F body) -> asio::awaitable<T> {
    std::string phase = "control connect";
    auto s = co_await ses::connect(asio::ip::make_address_v4("127.0.0.1"), phase, port);
    if (!s) throw std::runtime_error(s.error().display());
    co_return co_await body(*s);
  }(port, std::move(body)));
}

TEST(RemotePlaySession, PathsByVersion) {
  ses::RegisteredConsole c;
  c.host_type = veradazud_types::types::general::PsHostType::Ps4;
  c.version = crypto::RemotePlayVersion::Ps4Rp9;
  EXPECT_EQ(c.path("init"), "/sce/rp/session");
  EXPECT_EQ(c.path("ctrl"), "/sce/rp/session/ctrl");
  c.host_type = veradazud_types::types::general::PsHostType::Ps5;
  c.version = crypto::RemotePlayVersion::Ps5Rp1;
  EXPECT_EQ(c.path("init"), "/sie/ps5/rp/sess/init");
  EXPECT_EQ(c.path("ctrl"), "/sie/ps5/rp/sess/ctrl");
}

TEST(RemotePlaySession, ControlHeadersCarryTheKeyAndDependOnTheVersion) {
  auto const v = test_values();
  struct Case {
    char const* key;
    crypto::RemotePlayVersion version;
    std::size_t headers;  // 0: refused
    char const* error;
  };
  std::vector<Case> const cases = {
      {"0011223344556677", crypto::RemotePlayVersion::Ps4Rp8, 7, nullptr},
      {"0011223344556677", crypto::RemotePlayVersion::Ps4Rp9, 7, nullptr},
      {"0011223344556677", crypto::RemotePlayVersion::Ps4Rp10, 9, nullptr},
      {"00112233445566778899aabbccddeeff", crypto::RemotePlayVersion::Ps5Rp1, 9, nullptr},
      {"00112233445566778899aabbccddeeff00", crypto::RemotePlayVersion::Ps5Rp1, 0, "malformed reply: regist key too long"},
      {"001122334455667", crypto::RemotePlayVersion::Ps5Rp1, 0, "malformed reply: regist key is not hex"},
      {"zz", crypto::RemotePlayVersion::Ps5Rp1, 0, "malformed reply: regist key is not hex"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.key);
    ses::RegisteredConsole console;
    console.regist_key = c.key;
    console.version = c.version;
    auto codec = codec_for(v);
    auto const h = ses::control_headers(console, codec);
    if (c.error) {
      ASSERT_FALSE(h);
      EXPECT_EQ(h.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(h);
    ASSERT_EQ(h->size(), c.headers);
    EXPECT_EQ((*h)[0].second, crypto::rp_version_text(c.version));
    EXPECT_EQ(codec.encrypt_counter, c.headers == 9 ? 5u : 3u);
    // The console decrypts RP-Auth with message counter 0: the key, then zeros.
    auto reader = codec_for(v);
    auto const auth = reader.decrypt(*ses::from_base64((*h)[1].second));
    auto const key = *ses::from_hex(c.key);
    std::vector<std::uint8_t> expected(16, 0);
    std::copy(key.begin(), key.end(), expected.begin());
    EXPECT_EQ(auth, expected);
    auto const did = reader.decrypt(*ses::from_base64((*h)[2].second));
    ASSERT_EQ(did.size(), 32u);
    EXPECT_EQ(did[9], 0x0a);
    EXPECT_EQ(did[10], 0x00);
    auto const os = reader.decrypt(*ses::from_base64((*h)[3].second));
    EXPECT_EQ(std::string(os.begin(), os.end()), "Win10.0.0");
    EXPECT_EQ((*h)[4], (std::pair<std::string, std::string>{"RP-ControllerType", "3"}));
  }
}

TEST(RemotePlaySession, RequestHeadAndRefusals) {
  std::string request;
  ConsoleDouble console([&](tcp::socket& s) {
    asio::streambuf buf;
    asio::read_until(s, buf, "\r\n\r\n");
    request.assign(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    // The answer comes in pieces, with a frame's bytes right after it.
    std::string const answer = "HTTP/1.1 403 Forbidden\r\nRP-Application-Reason: 80108b10\r\n\r\nXYZ";
    for (char c : answer) {
      asio::write(s, asio::buffer(&c, 1));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  auto const [refusal, rest] = with_stream(console.port(), [](ses::Stream& s) -> asio::awaitable<std::pair<std::string, std::string>> {
    std::vector<std::pair<std::string, std::string>> extra;
    extra.emplace_back("RP-Version", "1.0");
    extra.emplace_back("RP-Auth", "abc");
    std::string path = "/sie/ps5/rp/sess/ctrl";
    auto w = co_await ses::write_get(s, path, asio::ip::make_address_v4("192.168.1.40"), extra);
    std::pair<std::string, std::string> out;
    if (!w) {
      out.first = "write failed";
      co_return out;
    }
    std::string phase = "control response";
    auto r = co_await ses::read_response_headers(s, phase);
    if (!r) {
      out.first = "read failed: " + r.error().display();
      co_return out;
    }
    auto const e = ses::describe_refusal(*r, "control response");
    std::string rest(3, '\0');
    co_await asio::async_read(s, asio::buffer(rest), asio::use_awaitable);
    out.first = e.display();
    out.second = rest;
    co_return out;
  });
  EXPECT_EQ(request,
            "GET /sie/ps5/rp/sess/ctrl HTTP/1.1\r\nHost: 192.168.1.40:9295\r\nUser-Agent: remoteplay Windows\r\n"
            "Connection: keep-alive\r\nContent-Length: 0\r\nRP-Version: 1.0\r\nRP-Auth: abc\r\n\r\n");
  EXPECT_EQ(refusal, "console is busy during control response");
  EXPECT_EQ(rest, "XYZ");

  struct Case {
    char const* head;
    Kind kind;
    char const* display;
  };
  std::vector<Case> const cases = {
      {"HTTP/1.1 403 Forbidden\r\nRP-Application-Reason: 80108b10\r\n", Kind::Busy,
       "console is busy during control response"},
      {"HTTP/1.1 403 Forbidden\r\n", Kind::Refused, "device refused command: control response: http 403, no reason given"},
      {"HTTP/1.1 403 X\r\nrp-application-reason: 80108B09\r\n", Kind::PairingRejected, "pairing rejected"},
      {"HTTP/1.1 403 X\r\nRP-Application-Reason: 80108b11\r\n", Kind::Refused,
       "device refused command: control response: http 403, reason 80108b11 (protocol version mismatch)"},
      {"HTTP/1.1 500 X\r\nRP-Application-Reason: 12345678\r\n", Kind::Refused,
       "device refused command: control response: http 500, reason 12345678"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.head);
    auto const r = ses::parse_response_head(c.head);
    ASSERT_TRUE(r);
    auto const e = ses::describe_refusal(*r, "control response");
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.display(), c.display);
  }
  EXPECT_EQ(ses::parse_response_head("HTTP/1.1 abc\r\n").error().display(), "malformed reply: bad status: HTTP/1.1 abc");
  EXPECT_EQ(ses::parse_response_head("").error().display(), "malformed reply: empty response");
}

TEST(RemotePlaySession, HeadOverTheLimitIsRefused) {
  ConsoleDouble console([](tcp::socket& s) {
    std::string const big = "HTTP/1.1 200 OK\r\nX: " + std::string(16400, 'a');
    boost::system::error_code ec;
    asio::write(s, asio::buffer(big), ec);
  });
  auto const text = with_stream(console.port(), [](ses::Stream& s) -> asio::awaitable<std::string> {
    std::string phase = "control response";
    auto r = co_await ses::read_response_headers(s, phase);
    co_return r ? std::string("read") : r.error().display();
  });
  EXPECT_EQ(text, "malformed reply: headers too long");
}

struct LoginCase {
  char const* what;
  std::optional<std::string> stored;
  // What the console does after the login request.
  std::function<void(tcp::socket&, crypto::RemotePlayCodec&, std::vector<std::string>&)> console;
  std::optional<Kind> error;
  char const* display;
};

TEST(RemotePlaySession, LoginAsATable) {
  auto const v = test_values();
  using Log = std::vector<std::string>;
  auto expect_login = [](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
    auto const f = read_frame_blocking(s, &c);
    log.push_back("login " + std::to_string(f.size()));
  };
  std::vector<LoginCase> const cases = {
      {"accepted after two heartbeats", std::nullopt,
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         for (int i = 0; i < 2; ++i) {
           send_frame_blocking(s, ses::HEARTBEAT_REQUEST, {}, &c);
           auto const a = read_frame_blocking(s, &c);
           log.push_back("heartbeat answer " + std::to_string((a[4] << 8) | a[5]));
         }
         send_frame_blocking(s, ses::LOGIN, {0}, &c);
       },
       std::nullopt, ""},
      {"passcode asked and accepted", std::string("1234"),
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         send_frame_blocking(s, ses::PASSCODE_REQUEST, {9}, &c);
         auto const a = read_frame_blocking(s, &c);
         log.push_back("passcode " + std::string(a.begin() + 8, a.end()));
         send_frame_blocking(s, ses::LOGIN, {}, &c);
       },
       std::nullopt, ""},
      {"passcode asked twice", std::string("1234"),
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         send_frame_blocking(s, ses::PASSCODE_REQUEST, {}, &c);
         auto const a = read_frame_blocking(s, &c);
         log.push_back("passcode " + std::string(a.begin() + 8, a.end()));
         send_frame_blocking(s, ses::PASSCODE_REQUEST, {}, &c);
       },
       Kind::PasscodeRejected, "console rejected the login passcode during login"},
      {"no stored passcode", std::nullopt,
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         send_frame_blocking(s, ses::PASSCODE_REQUEST, {}, &c);
       },
       Kind::PasscodeRequired, "console asked for a login passcode during login and none is stored"},
      {"status 1 after the passcode", std::string("1234"),
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         send_frame_blocking(s, ses::PASSCODE_REQUEST, {}, &c);
         auto const a = read_frame_blocking(s, &c);
         log.push_back("passcode " + std::string(a.begin() + 8, a.end()));
         send_frame_blocking(s, ses::LOGIN, {1}, &c);
       },
       Kind::PasscodeRejected, "console rejected the login passcode during login"},
      {"status 1 without a passcode", std::nullopt,
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         send_frame_blocking(s, ses::LOGIN, {1}, &c);
       },
       Kind::Refused, "device refused command: login: rejected with status 1"},
      {"a frame of 8193 bytes", std::nullopt,
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         std::vector<std::uint8_t> head{0, 0, 0x20, 0x01, 0, 5, 0, 0};
         asio::write(s, asio::buffer(head));
       },
       Kind::MalformedReply, "malformed reply: frame payload of 8193 bytes"},
      {"console resets", std::nullopt,
       [&](tcp::socket& s, crypto::RemotePlayCodec& c, Log& log) {
         expect_login(s, c, log);
         s.set_option(asio::socket_base::linger(true, 0));
         s.close();
       },
       Kind::ConnectionClosed, "console closed the connection: frame header"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    ConsoleDouble console([&](tcp::socket& s) {
      auto codec = codec_for(v);
      c.console(s, codec, log);
      // Hold the connection until the client is done with it.
      std::array<char, 16> sink{};
      boost::system::error_code ec;
      if (s.is_open()) s.read_some(asio::buffer(sink), ec);
    });
    auto const result = with_stream(console.port(), [&](ses::Stream& s) -> asio::awaitable<std::string> {
      auto codec = codec_for(v);
      auto r = co_await ses::login(s, codec, c.stored);
      boost::system::error_code ec;
      s.shutdown(tcp::socket::shutdown_both, ec);
      co_return r ? std::string() : r.error().display();
    });
    if (c.error) {
      EXPECT_EQ(result, c.display);
    } else {
      EXPECT_EQ(result, "");
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "login 8");
    if (std::string(c.what) == "accepted after two heartbeats")
      EXPECT_EQ(log, (Log{"login 8", "heartbeat answer 510", "heartbeat answer 510"}));
    if (c.stored && log.size() > 1) EXPECT_EQ(log[1], "passcode 1234");
  }
}

TEST(RemotePlaySession, StandbyFrameAndTheWaitForTheClose) {
  EXPECT_EQ(ses::build_frame(ses::STANDBY), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x50, 0, 0}));
  struct Case {
    char const* what;
    bool reset;
    char const* result;
  };
  for (auto const& c : std::vector<Case>{{"orderly close after data", false, "closed"},
                                         {"reset", true, "console closed the connection: standby confirmation"}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> frame;
    ConsoleDouble console([&](tcp::socket& s) {
      frame.resize(8);
      asio::read(s, asio::buffer(frame));
      asio::write(s, asio::buffer(std::string(100, 'x')));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.reset) s.set_option(asio::socket_base::linger(true, 0));
      s.close();
    });
    auto const result = with_stream(console.port(), [](ses::Stream& s) -> asio::awaitable<std::string> {
      std::string phase = "standby";
      auto w = co_await ses::write_frame(s, ses::STANDBY, phase);
      if (!w) co_return w.error().display();
      auto r = co_await ses::wait_for_standby_close(s);
      co_return r ? std::string("closed") : r.error().display();
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(frame, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0x50, 0, 0}));
  }
}

TEST(RemotePlaySession, TimingsDisplay) {
  ses::StandbyTimings t;
  EXPECT_EQ(t.display(), "none");
  t.nonce = std::chrono::microseconds(84'900);
  EXPECT_EQ(t.display(), "nonce=84ms");
  t.control = std::chrono::milliseconds(233);
  t.close = std::chrono::milliseconds(1504);
  EXPECT_EQ(t.display(), "nonce=84ms control=233ms close=1504ms");
}

}  // namespace
