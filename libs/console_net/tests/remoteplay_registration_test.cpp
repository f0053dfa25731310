// Remote Play registration: the request body, the console's record, the
// user credential and the sign-in helpers, with the sign-in endpoints as
// loopback HTTP doubles.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "loopback_doubles.hpp"
#include "protocol_values_double.hpp"
#include "veradazud_console_net/remoteplay/registration.hpp"

namespace {

namespace asio = boost::asio;
namespace reg = veradazud_console_net::remoteplay::registration;
namespace crypto = veradazud_console_net::remoteplay::crypto;
namespace rp = veradazud_console_net::remoteplay;
using asio::ip::tcp;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;

rp::ProtocolValues values() { return vz_console_doubles::made_up_values(11); }

TEST(RemotePlayRegistration, BodyIsThePaddingBlockThenTheSealedRequest) {
  auto const v = values();
  crypto::Block16 nonce{}, other{};
  for (std::size_t i = 0; i < 16; ++i) nonce[i] = static_cast<std::uint8_t>(i + 1), other[i] = static_cast<std::uint8_t>(200 - i);
  struct Case {
    std::uint8_t version;
    bool ps5;
    std::vector<std::pair<std::size_t, std::size_t>> signed_bytes;
    std::string client_type;
  };
  std::vector<Case> const cases = {{0, false, {{284, 299}}, "Windows"},
                                   {1, false, {{284, 299}}, "Windows"},
                                   {2, false, {{199, 206}, {401, 408}}, std::string(64, 'c')},
                                   {3, true, {{199, 206}, {401, 408}}, std::string(64, 'c')}};
  for (auto const& c : cases) {
    SCOPED_TRACE(int(c.version));
    std::string const account = "AAAAAAAAAAA=";
    auto const body = reg::build_registration_body(v, c.version, c.ps5, 12345678, account, nonce);
    std::string const request = "Client-Type: " + c.client_type + "\r\nNp-AccountId: " + account + "\r\n";
    ASSERT_EQ(body.size(), 480 + request.size());
    for (std::size_t i = 0; i < 480; ++i) {
      bool const signed_byte = std::any_of(c.signed_bytes.begin(), c.signed_bytes.end(),
                                           [i](auto const& r) { return i >= r.first && i <= r.second; });
      if (!signed_byte) {
        ASSERT_EQ(body[i], 0x41) << i;
      }
    }
    // The console opens it with the key of the PIN and the nonce's vector.
    auto const key = reg::registration_key(v, c.version, c.ps5, 12345678);
    auto const iv = crypto::generate_iv(v, c.version, nonce, 0);
    auto const opened = crypto::aes_cfb(key, iv, std::span(body).subspan(480), false);
    EXPECT_EQ(std::string(opened.begin(), opened.end()), request);
    EXPECT_EQ(reg::build_registration_body(v, c.version, c.ps5, 12345678, account, nonce), body);
    auto const changed = reg::build_registration_body(v, c.version, c.ps5, 12345678, account, other);
    EXPECT_NE(std::vector(changed.begin() + 480, changed.end()), std::vector(body.begin() + 480, body.end()));
  }
  EXPECT_EQ(reg::registration_path(0, true), "/sce/rp/regist");
  EXPECT_EQ(reg::registration_path(2, false), "/sie/ps4/rp/sess/rgst");
  EXPECT_EQ(reg::registration_path(3, true), "/sie/ps5/rp/sess/rgst");
}

TEST(RemotePlayRegistration, RecordParsing) {
  std::string const key32 = "00112233445566778899aabbccddeeff";
  struct Case {
    char const* what;
    std::string text;
    bool parses;
    char const* nickname;
  };
  std::vector<Case> const cases = {
      {"CR LF lines, blanks around the colon", "PS4-RegistKey : 3132\r\nRP-Key:  " + key32 + " \r\nPS4-Nickname: Den\r\n",
       true, "Den"},
      {"no final CR LF", "PS5-RegistKey:3132\r\nRP-Key:" + key32, true, nullptr},
      {"LF lines", "PS5-RegistKey:3132\nRP-Key:" + key32 + "\nPS5-Nickname: Den\n", true, "Den"},
      {"other family's spelling", "PS5-RegistKey:3132\r\nRP-Key:" + key32 + "\r\nPS5-Nickname:A\r\nPS4-Nickname:B", true,
       "B"},
      {"no RP key", "PS4-RegistKey:3132\r\n", false, nullptr},
      {"RP key of 15 bytes", "PS4-RegistKey:3132\r\nRP-Key:" + key32.substr(2), false, nullptr},
      {"RP key of 17 bytes", "PS4-RegistKey:3132\r\nRP-Key:" + key32 + "00", false, nullptr},
      {"odd RP key before a good one", "PS4-RegistKey:3132\r\nRP-Key:abc\r\nRP-Key:" + key32, false, nullptr},
      {"no regist key", "RP-Key:" + key32, false, nullptr},
      {"lower-case key name", "ps4-registkey:3132\r\nRP-Key:" + key32, false, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto const r = reg::parse_registration_record(c.text);
    ASSERT_EQ(bool(r), c.parses);
    if (!r) continue;
    EXPECT_EQ(r->regist_key, "3132");
    EXPECT_EQ(r->rp_key[15], 0xFF);
    EXPECT_EQ(r->nickname.has_value(), c.nickname != nullptr);
    if (c.nickname) {
      EXPECT_EQ(*r->nickname, c.nickname);
    }
  }
}

TEST(RemotePlayRegistration, CredentialAndAccountId) {
  struct Case {
    std::string input;
    std::string expected;  // value, or the error's display text
    bool ok;
  };
  auto hex_of = [](std::string const& s) {
    static char const* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  for (auto const& c : std::vector<Case>{
           {hex_of(" ff "), "255", true},
           {hex_of("+1A"), "26", true},
           {"abc", "malformed reply: regist key is not hex", false},
           {"zz", "malformed reply: regist key is not hex", false},
           {hex_of("12g4"), "malformed reply: regist key is not a hex number", false},
           {hex_of("10000000000000000"), "malformed reply: regist key is not a hex number", false},
           {"ff", "malformed reply: regist key is not text", false},
       }) {
    SCOPED_TRACE(c.input);
    auto const r = reg::credential_from_regist_key(c.input);
    ASSERT_EQ(bool(r), c.ok);
    EXPECT_EQ(r ? *r : r.error().display(), c.expected);
  }
  for (auto const& c : std::vector<Case>{
           {" +76561198000000000", "", true},
           {"1", "AQAAAAAAAAA=", true},
           {"-1", "malformed reply: account id is not numeric", false},
           {"", "malformed reply: account id is not numeric", false},
           {"1.5", "malformed reply: account id is not numeric", false},
           {"18446744073709551616", "malformed reply: account id is not numeric", false},
       }) {
    SCOPED_TRACE(c.input);
    auto const r = reg::encode_account_id(c.input);
    ASSERT_EQ(bool(r), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().display(), c.expected);
    } else {
      EXPECT_EQ(r->size(), 12u);
      EXPECT_TRUE(r->ends_with("="));
      if (!c.expected.empty()) {
        EXPECT_EQ(*r, c.expected);
      }
    }
  }
}

TEST(RemotePlayRegistration, SignInTextHelpers) {
  struct Case {
    char const* pasted;
    std::optional<std::string> code;
  };
  for (auto const& c : std::vector<Case>{{"  abc123 ", "abc123"},
                                         {"com.example://x", std::nullopt},
                                         {"https://x/cb?state=1&code=XYZ&code=2", "XYZ"},
                                         {"https://x/cb?code=", ""},
                                         {"https://x/cb?Code=1&codes=2", std::nullopt},
                                         {"", std::nullopt}}) {
    SCOPED_TRACE(c.pasted);
    EXPECT_EQ(reg::extract_authorization_code(c.pasted), c.code);
  }
  EXPECT_EQ(reg::extract_json_string(R"({"a":1,"user_id":  "42"})", "user_id"), "42");
  EXPECT_EQ(reg::extract_json_string(R"({"user_id":42})", "user_id"), std::nullopt);
  EXPECT_EQ(reg::extract_json_string(R"({"user_id":"42)", "user_id"), std::nullopt);
  reg::PsnEndpoints const e{"https://auth/authorize", "https://auth/token", "app://cb", "cid", "secret"};
  EXPECT_EQ(reg::authorization_url(e),
            "https://auth/authorize?service_entity=urn:service-entity:psn&response_type=code&client_id=cid"
            "&redirect_uri=app://cb&scope=psn:clientapp&request_locale=en_US&ui=pr&service_logo=ps"
            "&layout_type=popup&smcid=remoteplay&prompt=always&PlatformPrivacyWs1=minimal");
}

// An HTTP double on loopback answering each request with the next answer
// of its script; records the request heads and bodies.
struct HttpDouble {
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address_v4("127.0.0.1"), 0}};
  std::vector<std::string> requests;
  std::thread thread;
  explicit HttpDouble(std::vector<std::string> answers) {
    thread = std::thread([this, answers] {
      for (auto const& answer : answers) {
        tcp::socket s(io);
        boost::system::error_code ec;
        acceptor.accept(s, ec);
        if (ec) return;
        asio::streambuf buf;
        auto const n = asio::read_until(s, buf, "\r\n\r\n", ec);
        std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + n);
        buf.consume(n);
        std::size_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        std::string body(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
        while (body.size() < length) {
          char chunk[512];
          auto const got = s.read_some(asio::buffer(chunk), ec);
          if (ec) break;
          body.append(chunk, got);
        }
        requests.push_back(head + body);
        asio::write(s, asio::buffer(answer), ec);
        s.shutdown(tcp::socket::shutdown_both, ec);
      }
    });
  }
  ~HttpDouble() { thread.join(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/token"; }
};

std::string http(int status, std::string const& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

TEST(RemotePlaySignIn, FetchAccountIdAgainstTokenAndLookupDoubles) {
  struct Case {
    char const* what;
    std::vector<std::string> answers;
    std::optional<Kind> error;
    char const* display;
  };
  std::vector<Case> const cases = {
      {"signed in", {http(200, R"({"access_token":"TOK"})"), http(200, R"({"user_id":"1"})")}, std::nullopt,
       "AQAAAAAAAAA="},
      {"token refused", {http(400, R"({"error":"invalid_grant"})")}, Kind::PairingRejected, "pairing rejected"},
      {"no access token", {http(200, R"({"token":"x"})")}, Kind::MalformedReply, "malformed reply: no access_token"},
      {"lookup 401 without user id", {http(200, R"({"access_token":"TOK"})"), http(401, R"({"error":"x"})")},
       Kind::MalformedReply, "malformed reply: no user_id"},
  };
  asio::thread_pool blocking(1);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    HttpDouble server(c.answers);
    reg::PsnEndpoints const e{"", server.url(), "app://cb", "cid", "sec"};
    auto const r = run(reg::fetch_account_id(e, "the code", blocking.get_executor()));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      EXPECT_EQ(r.error().display(), c.display);
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.display);
      ASSERT_EQ(server.requests.size(), 2u);
      EXPECT_TRUE(server.requests[0].starts_with("POST /token HTTP/1.1\r\n"));
      // Basic cid:sec
      EXPECT_NE(server.requests[0].find("Authorization: Basic Y2lkOnNlYw=="), std::string::npos);
      EXPECT_TRUE(server.requests[0].ends_with("code=the%20code&grant_type=authorization_code&redirect_uri=app%3A%2F%2Fcb"));
      EXPECT_TRUE(server.requests[1].starts_with("GET /token/TOK HTTP/1.1\r\n"));
    }
  }
  EXPECT_FALSE(run(reg::fetch_account_id({"", "http://127.0.0.1:1/token", "", "", ""}, "c", blocking.get_executor())));
  blocking.join();
}

}  // namespace
