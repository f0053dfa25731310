// Android TV: the message encoding, the client identity, the pairing
// messages and secret, and both TLS connections against loopback doubles.

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "loopback_doubles.hpp"
#include "tls_doubles.hpp"
#include "veradazud_console_net/tv/androidtv/identity.hpp"
#include "veradazud_console_net/tv/androidtv/proto.hpp"
#include "veradazud_console_net/tv/androidtv/session.hpp"

namespace {

namespace asio = boost::asio;
namespace atv = veradazud_console_net::tv::androidtv;
namespace proto = veradazud_console_net::tv::androidtv::proto;
namespace identity = veradazud_console_net::tv::androidtv::identity;
using asio::ip::tcp;
using veradazud_console_net::error::Kind;
using vz_console_doubles::run;
using B = std::vector<std::uint8_t>;

B bytes_of(std::string_view s) { return B(s.begin(), s.end()); }

TEST(AndroidTvProto, WriterAndVarints) {
  B v300;
  proto::put_varint(v300, 300);
  EXPECT_EQ(v300, (B{0xAC, 0x02}));
  EXPECT_EQ(proto::Writer{}.varint(1, 3).varint(2, 6).data(), (B{0x08, 0x03, 0x10, 0x06}));
  EXPECT_EQ(proto::Writer{}.string(2, "abc").data(), (B{0x12, 0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(proto::Writer{}.varint(2, 200).data(), (B{0x10, 0xC8, 0x01}));
  EXPECT_EQ(proto::Writer{}.frame(), B{0x00});
  auto const big = proto::Writer{}.bytes(1, B(197, 0)).frame();
  EXPECT_EQ(B(big.begin(), big.begin() + 2), (B{0xC8, 0x01}));
  struct Case {
    B in;
    std::optional<std::pair<std::uint64_t, std::size_t>> out;
  };
  for (auto const& c : std::vector<Case>{{{}, std::nullopt},
                                         {{0x80}, std::nullopt},
                                         {{0x00}, std::pair<std::uint64_t, std::size_t>{0, 1}},
                                         {{0xAC, 0x02}, std::pair<std::uint64_t, std::size_t>{300, 2}},
                                         {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
                                          std::pair<std::uint64_t, std::size_t>{1ull << 63, 10}},
                                         {B(11, 0xFF), std::nullopt}}) {
    EXPECT_EQ(proto::read_varint(c.in), c.out);
  }
}

TEST(AndroidTvProto, DecodeAndFrames) {
  EXPECT_TRUE(std::holds_alternative<proto::ProtoError>(proto::decode(B{0x0B})));
  auto const wt3 = proto::decode(B{0x0B});
  EXPECT_EQ(std::get<proto::UnsupportedWireType>(std::get<proto::ProtoError>(wt3)).wire_type, 3);
  auto const cut = proto::decode(B{0x0A, 0x05, 0x61});
  EXPECT_TRUE(std::holds_alternative<proto::Truncated>(std::get<proto::ProtoError>(cut)));
  auto const skipped = proto::decode(B{0x09, 1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(std::get<proto::Fields>(skipped).entries.empty());
  auto const mixed = std::get<proto::Fields>(proto::decode(B{0x12, 0x01, 'x', 0x10, 0xC8, 0x01}));
  EXPECT_TRUE(mixed.has(2));
  EXPECT_EQ(mixed.varint(2), std::nullopt);

  proto::FrameReader r;
  auto const one = proto::Writer{}.varint(1, 1).frame();
  auto const two = proto::Writer{}.varint(1, 2).frame();
  B both = one;
  both.insert(both.end(), two.begin(), two.end());
  r.push(B(both.begin(), both.begin() + 1));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.next_frame()));
  r.push(B(both.begin() + 1, both.end()));
  EXPECT_EQ(std::get<B>(r.next_frame()), (B{0x08, 0x01}));
  EXPECT_EQ(std::get<B>(r.next_frame()), (B{0x08, 0x02}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r.next_frame()));

  struct Case {
    std::uint64_t length;
    bool too_large;
  };
  for (auto const& c : std::vector<Case>{{65536, false}, {65537, true}}) {
    proto::FrameReader fr;
    B prefix;
    proto::put_varint(prefix, c.length);
    fr.push(prefix);
    auto const next = fr.next_frame();
    EXPECT_EQ(std::holds_alternative<proto::FrameTooLarge>(next), c.too_large) << c.length;
    if (c.too_large) EXPECT_EQ(std::get<proto::FrameTooLarge>(next).length, c.length);
  }
  // A prefix that never ends is waited for; the caller's deadline ends it.
  proto::FrameReader endless;
  endless.push(B(11, 0xFF));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(endless.next_frame()));
}

TEST(AndroidTvMessages, FixedFrames) {
  B request{0x1D, 0x08, 0x02, 0x10, 0xC8, 0x01, 0x52, 0x16, 0x0A, 0x09};
  auto const atv_name = bytes_of("atvremote");
  request.insert(request.end(), atv_name.begin(), atv_name.end());
  request.insert(request.end(), {0x12, 0x09});
  auto const ours = bytes_of("VeradAzud");
  request.insert(request.end(), ours.begin(), ours.end());
  EXPECT_EQ(atv::pairing_request(), request);
  EXPECT_EQ(atv::pairing_request().size(), 30u);
  EXPECT_EQ(atv::envelope(20, proto::Writer{}.repeated_message(1, {atv::encoding()}).varint(3, 1)),
            (B{0x10, 0x08, 0x02, 0x10, 0xC8, 0x01, 0xA2, 0x01, 0x08, 0x0A, 0x04, 0x08, 0x03, 0x10, 0x06, 0x18, 0x01}));
  EXPECT_EQ(atv::key_press(224), (B{0x07, 0x52, 0x05, 0x08, 0xE0, 0x01, 0x10, 0x03}));
}

TEST(AndroidTvIdentity, GeneratedIdentityAndPublicNumbers) {
  auto const a = identity::generate();
  ASSERT_TRUE(a) << a.error().display();
  auto const b = identity::generate();
  ASSERT_TRUE(b);
  EXPECT_NE(a->private_key_pem, b->private_key_pem);
  EXPECT_TRUE(a->private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
  BIO* bio = BIO_new_mem_buf(a->certificate_pem.data(), static_cast<int>(a->certificate_pem.size()));
  X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(x, nullptr);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "veradazud");
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  auto* dns = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(dns->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<char const*>(ASN1_STRING_get0_data(dns->d.dNSName))), "veradazud");
  GENERAL_NAMES_free(names);
  X509_free(x);
  auto const numbers = identity::public_numbers_from_pem(a->certificate_pem);
  ASSERT_TRUE(numbers);
  EXPECT_EQ(numbers->exponent, (B{0x01, 0x00, 0x01}));
  EXPECT_EQ(numbers->modulus.size(), 256u);
  EXPECT_NE(numbers->modulus[0], 0);
  EXPECT_EQ(identity::public_numbers_from_pem("no block").error().kind, Kind::MalformedReply);
}

TEST(AndroidTvPairing, SecretFromTheCodeAsATable) {
  identity::PublicNumbers const client{{0xC1, 0xC2}, {0x01, 0x00, 0x01}};
  identity::PublicNumbers const server{{0x51, 0x52}, {0x03}};
  // Find the check byte the numbers give for the code digits "abcd".
  auto const probe = [&](std::string const& code) { return atv::pairing_secret(client, server, code); };
  std::string good;
  for (int check = 0; check < 256 && good.empty(); ++check) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02xabcd", check);
    if (probe(buf)) good = buf;
  }
  ASSERT_FALSE(good.empty());
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(*probe(" " + good + "\n"), *probe(upper));
  std::string wrong_check = good;
  wrong_check[0] = wrong_check[0] == '0' ? '1' : '0';
  for (std::string const bad : {good.substr(0, 5), std::string("g") + good.substr(1), wrong_check}) {
    SCOPED_TRACE(bad);
    auto const r = probe(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::PairingRejected);
  }
}

// A TLS double of the TV's pairing or remote port: answers each frame it
// reads with what `answer` returns, and records the frames.
struct AtvDouble {
  std::vector<B> frames;
  std::unique_ptr<vz_console_doubles::TlsServer> server;
  AtvDouble(std::function<std::vector<B>(proto::Fields const&, std::size_t index)> answer, std::vector<B> opening = {}) {
    auto const pem = vz_console_doubles::self_signed("android-tv", -60, 86400);
    server = std::make_unique<vz_console_doubles::TlsServer>(
        pem,
        [this, answer, opening](asio::ssl::stream<tcp::socket>& s) {
          boost::system::error_code ec;
          for (auto const& o : opening) asio::write(s, asio::buffer(o), ec);
          proto::FrameReader reader;
          std::array<std::uint8_t, 4096> buf{};
          while (true) {
            auto const n = s.read_some(asio::buffer(buf), ec);
            if (ec) return;
            reader.push(std::span<std::uint8_t const>(buf.data(), n));
            while (true) {
              auto next = reader.next_frame();
              if (!std::holds_alternative<B>(next)) break;
              auto const body = std::get<B>(next);
              frames.push_back(body);
              auto const fields = std::get<proto::Fields>(proto::decode(body));
              for (auto const& out : answer(fields, frames.size() - 1)) asio::write(s, asio::buffer(out), ec);
            }
          }
        },
        false, /*want_client_cert=*/true);
  }
  std::uint16_t port() const { return server->port(); }
};

B reply(std::uint64_t status, std::uint32_t field) {
  return proto::Writer{}.varint(1, 2).varint(2, status).message(field, proto::Writer{}).frame();
}

TEST(AndroidTvPairing, BeginAgainstADoubleAndRefusals) {
  auto const id = identity::generate();
  ASSERT_TRUE(id);
  struct Case {
    char const* what;
    std::function<std::vector<B>(proto::Fields const&, std::size_t)> tv;
    std::string expected;
  };
  std::vector<Case> const cases = {
      {"every step acknowledged, a stray reply skipped",
       [](proto::Fields const& f, std::size_t) {
         if (f.has(10)) return std::vector<B>{reply(200, 99), reply(200, 11)};
         if (f.has(20)) return std::vector<B>{reply(200, 20)};
         return std::vector<B>{reply(200, 31)};
       },
       "begun"},
      {"status 400 with the expected field",
       [](proto::Fields const&, std::size_t) { return std::vector<B>{reply(400, 11)}; }, "pairing rejected"},
      {"frame too large",
       [](proto::Fields const&, std::size_t) {
         B prefix;
         proto::put_varint(prefix, 65537);
         return std::vector<B>{prefix};
       },
       "malformed reply: frame"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    AtvDouble tv(c.tv);
    auto const got = run([](std::uint16_t port, identity::ClientIdentity id) -> asio::awaitable<std::string> {
      std::string address = "127.0.0.1";
      auto session = co_await atv::PairingSession::begin(address, id, port);
      if (!session) co_return session.error().display();
      // A five-character code is refused before anything is sent.
      std::string code = "12345";
      auto finished = co_await session->finish(code);
      co_return finished ? std::string("finished") : (finished.error().kind == Kind::PairingRejected ? "begun" : "?");
    }(tv.port(), *id));
    EXPECT_EQ(got, c.expected);
    if (c.expected == "begun") {
      EXPECT_EQ(tv.frames.size(), 3u);  // nothing was sent for the refused code
      EXPECT_NE(tv.server->peer_certificate_subject.find("veradazud"), std::string::npos);
    }
  }
}

TEST(AndroidTvRemote, HandshakeAnswersAndKeys) {
  auto const id = identity::generate();
  ASSERT_TRUE(id);
  struct Case {
    char const* what;
    std::optional<std::uint64_t> start_field;  // none: start without field 1
    bool started;
  };
  for (auto const& c : std::vector<Case>{{"no field", std::nullopt, true}, {"on", 1, true}, {"off", 0, false}}) {
    SCOPED_TRACE(c.what);
    auto start = c.start_field ? proto::Writer{}.varint(1, *c.start_field) : proto::Writer{};
    std::vector<B> const opening = {
        proto::Writer{}.message(1, proto::Writer{}.varint(1, 622)).frame(),
        proto::Writer{}.message(8, proto::Writer{}.varint(1, 7)).frame(),
        proto::Writer{}.message(40, std::move(start)).frame(),
    };
    AtvDouble tv([](proto::Fields const&, std::size_t) { return std::vector<B>{}; }, opening);
    auto const got = run([](std::uint16_t port, identity::ClientIdentity const& id) -> asio::awaitable<std::string> {
      std::string address = "127.0.0.1";
      auto session = co_await atv::RemoteSession::connect(address, id, port);
      if (!session) co_return session.error().display();
      auto sent = co_await session->send_key(atv::KEY_WAKEUP);
      if (!sent) co_return "send failed";
      co_return session->started() ? "started" : "off";
    }(tv.port(), *id));
    EXPECT_EQ(got, c.started ? "started" : "off");
    for (int i = 0; i < 200 && tv.frames.size() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(tv.frames.size(), 3u);
    auto const config = std::get<proto::Fields>(proto::decode(tv.frames[0])).message(1);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->varint(1), 34u);
    EXPECT_EQ(config->message(2)->message(5), std::nullopt);
    auto const ping = std::get<proto::Fields>(proto::decode(tv.frames[1])).message(9);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->varint(1), 7u);
    EXPECT_EQ(tv.frames[2], (B{0x52, 0x05, 0x08, 0xE0, 0x01, 0x10, 0x03}));
  }
}

}  // namespace
