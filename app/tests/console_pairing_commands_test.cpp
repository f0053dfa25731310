// Pairing a console station's devices through the dispatcher, against
// loopback doubles written here: a PlayStation that answers its probe, the
// registration datagram and the registration request (checking the PIN and
// the account id it is sent), an Android TV that shows a code and checks the
// secret made from it, an LG TV that prompts for its client key and lists its
// inputs, and Samsung TVs of both generations. The TVs sit on loopback
// addresses of their own, at their real ports, where the port survey finds
// them. The clock of the power service is the test's.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_types/result.hpp"  // before Boost's result, for value()

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <sys/socket.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "../../libs/console_net/tests/loopback_doubles.hpp"
#include "../../libs/console_net/tests/protocol_values_double.hpp"
#include "../../libs/console_net/tests/tls_doubles.hpp"
#include "../../libs/console_power/tests/power_test_support.hpp"
#include "money_app_support.hpp"
#include "veradazud_console_net/remoteplay/crypto.hpp"
#include "veradazud_console_net/remoteplay/registration.hpp"
#include "veradazud_console_net/tv/androidtv/identity.hpp"
#include "veradazud_console_net/tv/androidtv/proto.hpp"
#include "veradazud_console_net/tv/androidtv/session.hpp"
#include "veradazud_console_net/tv/samsung.hpp"
#include "veradazud_console_net/tv/webos.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/device_finder.hpp"
#include "veradazud_server/models/console_power/pairing.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "protocol_values_file.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
namespace gen = veradazud_types::types::general;
namespace pq = veradazud_db::consoles::power_queries;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace st = veradazud_types::types::settings;
namespace rp = veradazud_console_net::remoteplay;
namespace atv = veradazud_console_net::tv::androidtv;
namespace proto = veradazud_console_net::tv::androidtv::proto;
using asio::ip::tcp;
using money_app_test::Json;
using Role = gen::ConsolePowerRole;
using power_test::Events;
using power_test::init_master_key;

// The account id put into the settings. The registration double records the id each request
// carries, and it must come back as exactly this text.
constexpr char ACCOUNT[] = "AAAAAAAAAAA=";
// The double derives its key from this number, while the tests type it as text. A typed PIN has to
// be parsed to the same number before the double can open the request.
constexpr std::uint32_t CONSOLE_PIN = 12345678;
// What the console hands out; none of it may show outside the sealed column.
constexpr char REGIST_KEY[] = "3161326233633464";  // hex of "1a2b3c4d"
// Sent inside the sealed record and compared as text with the credential read back, so the client
// must store it unchanged.
constexpr char RP_KEY[] = "00112233445566778899aabbccddeeff";
// Derived from the key above: its hex pairs 31 61 32 62 33 63 34 64 spell "1a2b3c4d", and that
// text read as a hexadecimal number is 439041101 in decimal. The record does not carry this value,
// so the client has to compute it.
constexpr char USER_CREDENTIAL[] = "439041101";     // 0x1a2b3c4d
constexpr char PASSCODE[] = "7395";

// Runs the power runtime's io_context on a thread of its own. The members are built in this order:
// the context, then the guard that keeps run() from returning while there is no work, then the
// thread that uses both.
struct IoThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread t{[this] { io.run(); }};
  // The thread has to be joined before its member is destroyed, since destroying a joinable
  // std::thread terminates the program. stop() makes run() return even with handlers still queued.
  ~IoThread() {
    work.reset();
    io.stop();
    t.join();
  }
};

using vz_console_doubles::TcpDouble;

// The console's registration endpoint: opens the request with the PIN it
// shows, answers with its record sealed the same way, or refuses.
struct RegistrationDouble {
  // The fixture hands these same values to the runtime under test, so both sides derive equal keys
  // and IVs. With different values no request would open.
  rp::ProtocolValues values = vz_console_doubles::made_up_values(11);
  // Guards heads, accounts and refusal, which the serving handler and the test body both touch.
  std::mutex m;
  // One head for each request whose head arrived whole. It is added before the body is opened, so
  // requests with a wrong PIN are counted too.
  std::vector<std::string> heads;
  std::vector<std::string> accounts;  // the account ids read from opened requests
  // Unset means a right PIN gets the record. An empty string is a refusal all the same, one whose
  // reason header has no text.
  std::optional<std::string> refusal;  // the reason a refusal carries
  // Declared last and so destroyed first, while the values, the mutex and the lists its handler
  // uses still exist.
  std::unique_ptr<TcpDouble> server;

  // Port 0 lets the system pick a free port. The fixture reads the choice through port() and gives
  // it to the runtime.
  RegistrationDouble() {
    server = std::make_unique<TcpDouble>(asio::ip::make_address_v4("127.0.0.1"), 0,
                                         [this](tcp::socket& s) { serve(s); });
  }
  std::uint16_t port() const { return server->port(); }
  // Takes the lock itself, so it must not be called while m is held: std::mutex is not recursive.
  std::size_t requests() {
    std::lock_guard lk(m);
    return heads.size();
  }

  // The client nonce back from the signed bytes of the padding block (PS5).
  rp::crypto::Block16 nonce_of(std::vector<std::uint8_t> const& body) const {
    rp::crypto::Block16 nonce{};
    // The top five bits of the first byte choose a column from 0 to 31. A first byte of 0x5A (90)
    // gives 90 >> 3 = 11.
    std::size_t const c = body[0] >> 3;
    auto const& table = values.padding_tables[1];
    auto const& addend = values.padding_addends[1];
    // The nonce lies in two pieces: bytes 0 to 7 at body[401..408] and bytes 8 to 15 at
    // body[199..206]. The table has 32 entries per nonce byte, so byte 3 in column 11 uses entry
    // 107. The caller has already checked that the body is longer than 480 bytes, which keeps
    // these indexes in range.
    for (std::size_t i = 0; i < 16; ++i) {
      auto const value = i < 8 ? body[401 + i] : body[199 + (i - 8)];
      // Subtracts first and then applies XOR, with the cast wrapping the difference to a byte. A
      // value of 0x05 with addend 0x10 becomes 0xF5, and a table entry of 0x0F turns that into
      // 0xFA.
      nonce[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(value - addend[i]) ^ table[32 * i + c]);
    }
    return nonce;
  }

  // Handles one request per connection: reads the head and body, recovers the nonce, derives key
  // and IV from it and the PIN, and opens what follows the padding block. The PIN check comes
  // before the refusal check, so a wrong PIN gets a 403 without a reason header even when a
  // refusal is set.
  void serve(tcp::socket& s) {
    boost::system::error_code ec;
    asio::streambuf in;
    // The returned count covers the head with its blank line. The buffer may already hold the
    // start of the body behind it, so the head is cut at n and not at the buffer's size.
    auto const n = asio::read_until(s, in, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<long>(n));
    in.consume(n);
    std::size_t length = 0;
    // The header name with its colon and blank is 16 characters long, and stoul stops at the
    // carriage return. Without the header the length stays 0 and the body is whatever has already
    // arrived.
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    std::vector<std::uint8_t> body(asio::buffers_begin(in.data()), asio::buffers_end(in.data()));
    // Reads just the part that did not come with the head. With a length of 600 and 100 bytes in
    // the buffer, 500 are read and appended.
    if (body.size() < length) {
      std::vector<std::uint8_t> rest(length - body.size());
      asio::read(s, asio::buffer(rest), ec);
      body.insert(body.end(), rest.begin(), rest.end());
    }
    // Copied under the lock together with recording the head, so the lock is not held during the
    // cryptography and the network writes below.
    std::optional<std::string> refused;
    {
      std::lock_guard lk(m);
      heads.push_back(head);
      refused = refusal;
    }
    auto respond = [&](std::string const& text) { asio::write(s, asio::buffer(text), ec); };
    // The first 480 bytes are the padding block that hides the nonce, and the sealed request
    // starts behind them. A body that ends there has nothing to open, and a shorter one would put
    // nonce_of out of range.
    if (body.size() <= 480) return respond("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    auto const nonce = nonce_of(body);
    // Built from the double's own PIN and not from anything in the request. A client that used
    // another PIN sealed with a different key, which shows when the opened text is checked.
    auto const key = rp::registration::registration_key(values, 3, true, CONSOLE_PIN);
    // Depends on the nonce recovered from this body, so each request needs its own. The same IV
    // also seals the answer.
    auto const iv = rp::crypto::generate_iv(values, 3, nonce, 0);
    // The last argument chooses the direction: false opens here, and true seals the record further
    // down.
    auto const opened = rp::crypto::aes_cfb(key, iv, std::span(body).subspan(480), false);
    std::string const request(opened.begin(), opened.end());
    if (request.rfind("Client-Type: ", 0) != 0)  // another PIN opens it into noise
      return respond("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    // The header name with its colon and blank takes 14 characters, hence both uses of 14 when
    // cutting out the value up to the line end. The id is recorded before the refusal is
    // considered, so refused requests leave one too.
    if (auto p = request.find("Np-AccountId: "); p != std::string::npos) {
      std::lock_guard lk(m);
      accounts.push_back(request.substr(p + 14, request.find("\r\n", p) - p - 14));
    }
    if (refused)
      return respond("HTTP/1.1 403 Forbidden\r\nRP-Application-Reason: " + *refused + "\r\nContent-Length: 0\r\n\r\n");
    // The nickname differs from the host name in the probe's answer, so a test can tell which of
    // the two was stored. The MAC address has no colons and is expected in the database in just
    // this form.
    std::string const record = std::string("PS5-RegistKey: ") + REGIST_KEY + "\r\nRP-Key: " + RP_KEY +
                               "\r\nPS5-Nickname: Den\r\nPS5-Mac: A1B2C3D4E5F6\r\n";
    auto const sealed = rp::crypto::aes_cfb(
        key, iv, {reinterpret_cast<std::uint8_t const*>(record.data()), record.size()}, true);
    // The sealed bytes may include zeros, so the string is built from iterators. A C string would
    // end at the first zero and no longer match Content-Length.
    respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sealed.size()) + "\r\n\r\n" +
            std::string(sealed.begin(), sealed.end()));
  }
};

// A loopback address of the test's own, so that a TV double can listen at
// its real ports without meeting another test's.
asio::ip::address_v4 own_loopback_address() {
  std::random_device seed;
  return asio::ip::make_address_v4("127." + std::to_string(20 + seed() % 200) + "." +
                                   std::to_string(seed() % 250 + 1) + "." + std::to_string(seed() % 250 + 1));
}

// An Android TV on an address of its own: port 6466 listens (what the port
// survey sees) and the pairing port speaks TLS, shows a code per connection
// and acknowledges the secret only when it was made from that code.
struct AndroidTvDouble {
  asio::ip::address_v4 address;
  vz_console_doubles::Pem pem = vz_console_doubles::self_signed("android-tv", -60, 86400);
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  // Guards code, open_fds and secrets, which the connection handler and the test body share.
  std::mutex m;
  std::string code;  // shown on the screen by the latest connection
  // Descriptors of the connections that got through the handshake, kept so that the destructor can
  // end the ones still open.
  std::vector<int> open_fds;
  // Counts the secrets received, right or wrong, so zero proves that a code was not sent at all.
  std::size_t secrets = 0;
  std::unique_ptr<TcpDouble> remote, pairing;

  AndroidTvDouble() {
    // Must be set before the two listeners are created, because both bind to it.
    address = own_loopback_address();
    ctx.use_certificate_chain(asio::buffer(pem.certificate));
    ctx.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    // The client has to present a certificate, because the code is computed from the public keys
    // of both sides. The callback accepts whatever is presented: the client makes its own
    // certificate and there is no chain to verify it against.
    SSL_CTX_set_verify(ctx.native_handle(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    // Has no handler, since the survey needs nothing more than an open port here. The pairing
    // listener takes a free port, which the fixture passes to the runtime.
    remote = std::make_unique<TcpDouble>(address, atv::REMOTE_PORT, nullptr);
    pairing = std::make_unique<TcpDouble>(address, 0, [this](tcp::socket& s) { serve(s); });
  }
  ~AndroidTvDouble() {
    {
      // Connections a test left open end with the double.
      std::lock_guard lk(m);
      // serve blocks in read_some between messages. Shutting the socket down makes that read
      // return an error, so the handlers of pairings left waiting for a code can finish before the
      // listeners go.
      for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    pairing.reset();
    remote.reset();
  }
  std::uint16_t pairing_port() const { return pairing->port(); }
  std::string shown_code() {
    std::lock_guard lk(m);
    return code;
  }

  static proto::Bytes reply(std::uint64_t status, std::uint32_t field) {
    // Each answer has the same shape: 2 in field 1, the status in field 2, and an empty message
    // whose field number says which step is acknowledged.
    return proto::Writer{}.varint(1, 2).varint(2, status).message(field, proto::Writer{}).frame();
  }

  // Plays the TV's side of one pairing connection: it takes both certificates' public numbers,
  // works out the code to show, then answers messages until the client closes or the double is
  // destroyed. The connection stays open between calls, which lets a later call send the code
  // typed from the screen.
  void serve(tcp::socket& socket) {
    asio::ssl::stream<tcp::socket&> s(socket, ctx);
    boost::system::error_code ec;
    s.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    {
      std::lock_guard lk(m);
      open_fds.push_back(socket.native_handle());
    }
    // This call returns a reference the caller owns, released by X509_free below. i2d_X509 with a
    // null pointer allocates the DER buffer itself, which OPENSSL_free releases.
    X509* peer = SSL_get1_peer_certificate(s.native_handle());
    if (!peer) return;
    unsigned char* der = nullptr;
    int const len = i2d_X509(peer, &der);
    // i2d_X509 returns a negative length on failure, and the max turns that into an empty vector
    // in place of an invalid range.
    std::vector<std::uint8_t> der_bytes(der, der + std::max(len, 0));
    OPENSSL_free(der);
    X509_free(peer);
    auto client = atv::identity::public_numbers_from_der(der_bytes);
    auto server = atv::identity::public_numbers_from_pem(pem.certificate);
    if (!client || !server) return;
    // The code on the screen: its first byte is the check the numbers give.
    std::string shown;
    // The last two bytes stay fixed and the first is tried from 00 to ff until pairing_secret
    // accepts it. A check of 10 gives "0a1f2e", so codes have six characters and fit the buffer
    // with their terminator.
    for (int check = 0; check < 256 && shown.empty(); ++check) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "%02x1f2e", check);
      if (atv::pairing_secret(*client, *server, buf)) shown = buf;
    }
    auto const expected = atv::pairing_secret(*client, *server, shown);
    {
      // Stored before any message is answered. Once a first call has returned asking for the PIN,
      // shown_code() therefore gives the code of that connection.
      std::lock_guard lk(m);
      code = shown;
    }
    // TLS reads do not follow message borders: one read may bring part of a frame or several
    // frames. The reader keeps the remainder, and the inner loop takes out the complete frames
    // before reading again.
    proto::FrameReader reader;
    std::array<std::uint8_t, 4096> buf{};
    while (true) {
      auto const n = s.read_some(asio::buffer(buf), ec);
      if (ec) return;
      reader.push(std::span<std::uint8_t const>(buf.data(), n));
      while (true) {
        auto next = reader.next_frame();
        if (!std::holds_alternative<proto::Bytes>(next)) break;
        auto const decoded = proto::decode(std::get<proto::Bytes>(next));
        // A reference into decoded, which therefore has to live as long as f is used.
        auto const& f = std::get<proto::Fields>(decoded);
        proto::Bytes out;
        // The client's steps are told apart by the field they carry, and each is answered with
        // status 200: 10 by 11, 20 by 20 and 30 by 31.
        if (f.has(10)) out = reply(200, 11);
        if (f.has(20)) out = reply(200, 20);
        if (f.has(30)) out = reply(200, 31);
        if (auto secret = f.message(40)) {
          // Stays unset when the message has no bytes in field 1, which then counts as a wrong
          // secret.
          std::optional<proto::Bytes> sent;
          for (auto const& [field, value] : secret->entries)
            if (field == 1 && std::holds_alternative<proto::Bytes>(value)) sent = std::get<proto::Bytes>(value);
          // The form of std::equal with four iterators compares the lengths as well, so a secret
          // that is a mere prefix of the expected one is wrong.
          bool const right =
              sent && expected && std::equal(sent->begin(), sent->end(), expected->begin(), expected->end());
          {
            std::lock_guard lk(m);
            ++secrets;
          }
          // A wrong secret gets status 400 but the loop goes on, so the right code can still be
          // sent over the same connection.
          out = right ? reply(200, 41) : reply(400, 41);
        }
        asio::write(s, asio::buffer(out), ec);
      }
    }
  }
};

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// An LG TV on port 3000 of its own address, speaking SSAP over a WebSocket.
// A first registration shows the prompt, which the TV's user accepts or
// declines; a registration with its key is silent. A silent TV accepts the
// connection and never answers. It lists two inputs and records what it is
// asked.
struct LgTvDouble {
  enum class Mode { Accept, Decline, Silent };
  // Handed out when the prompt is accepted. Later connections have to present it to be registered
  // without a prompt.
  static constexpr char KEY[] = "lg-client-key-5f3c9a";
  asio::ip::address_v4 address = own_loopback_address();
  // Atomic because the handler reads it outside the mutex.
  std::atomic<Mode> mode;
  std::mutex m;
  // An entry without a value is a registration that came without a key. Entries are added before
  // the answer, so declined registrations are listed too.
  std::vector<std::optional<std::string>> presented;  // the key of each registration
  std::vector<std::string> switched;                  // inputs asked for
  std::unique_ptr<TcpDouble> server;

  explicit LgTvDouble(Mode how) : mode(how) {
    server = std::make_unique<TcpDouble>(address, veradazud_console_net::tv::webos::PORT,
                                         [this](tcp::socket& s) { serve(s); });
  }
  std::size_t registrations() {
    std::lock_guard lk(m);
    return presented.size();
  }

  // Serves one connection: registrations and requests arrive as JSON messages, and each answer
  // repeats the id of its message so the client can match the two. The key decides the path: the
  // right one is registered at once, while none or another leads to the prompt.
  void serve(tcp::socket& socket) {
    boost::system::error_code ec;
    if (mode == Mode::Silent) {
      // Holds the connection until the other side gives up.
      std::array<char, 256> buf{};
      while (!ec) socket.read_some(asio::buffer(buf), ec);
      return;
    }
    websocket::stream<tcp::socket&> ws(socket);
    ws.accept(ec);  // the port survey's probes close at once
    if (ec) return;
    // Writes one JSON document as one text message, sharing ws and ec with the loop.
    auto say = [&](Json const& j) {
      ws.text(true);
      ws.write(asio::buffer(j.dump()), ec);
    };
    while (true) {
      beast::flat_buffer buf;
      ws.read(buf, ec);
      if (ec) return;
      // With exceptions turned off, broken JSON gives a discarded value. That is not an object, so
      // the message is skipped and the connection lives on.
      auto msg = Json::parse(beast::buffers_to_string(buf.data()), nullptr, false);
      if (!msg.is_object()) continue;
      if (msg["type"] == "register") {
        std::optional<std::string> key;
        if (msg["payload"].contains("client-key")) key = msg["payload"]["client-key"].get<std::string>();
        {
          std::lock_guard lk(m);
          presented.push_back(key);
        }
        // An empty optional does not equal the key, so a first registration falls through to the
        // prompt.
        if (key == KEY) {
          say({{"id", msg["id"]}, {"payload", {{"client-key", KEY}}}, {"type", "registered"}});
          continue;
        }
        // The prompt is announced before the outcome, so the client gets two answers with one id
        // and must keep waiting after the first.
        say({{"id", msg["id"]}, {"payload", {{"pairingType", "PROMPT"}}}, {"type", "response"}});
        if (mode == Mode::Decline) {
          say({{"id", msg["id"]}, {"error", "403 User denied access"}, {"type", "error"}});
          // Leaving the handler ends the conversation, so nothing more is answered after a
          // refusal.
          return;
        }
        say({{"id", msg["id"]}, {"payload", {{"client-key", KEY}}}, {"type", "registered"}});
        continue;
      }
      if (msg["type"] != "request") continue;
      // A request with some other URI is answered with this empty object, so the client is not
      // left waiting.
      Json payload = Json::object();
      if (msg["uri"] == "ssap://tv/getExternalInputList") {
        // The order and the id and label pairs reappear in the answer of the display inputs
        // command, which leaves out the appId.
        payload = {{"devices", Json::array({{{"id", "HDMI_1"}, {"label", "PC"}, {"appId", "com.webos.app.hdmi1"}},
                                            {{"id", "HDMI_2"}, {"label", "Console"}, {"appId", "com.webos.app.hdmi2"}}})}};
      } else if (msg["uri"] == "ssap://tv/switchInput") {
        std::lock_guard lk(m);
        switched.push_back(msg["payload"].value("inputId", ""));
        payload = {{"returnValue", true}};
      }
      say({{"id", msg["id"]}, {"payload", payload}, {"type", "response"}});
    }
  }
};

// A Samsung TV on port 8001 of its own address: its information page and,
// for current models, the remote-control channel, whose first connection
// shows the prompt and hands out a token; a model that takes tokens over TLS
// has its channel on port 8002. Counts every connection.
struct SamsungTvDouble {
  static constexpr char TOKEN[] = "samsung-token-81723645";
  static constexpr char WIFI_MAC[] = "5C:49:7D:00:11:22";
  asio::ip::address_v4 address = own_loopback_address();
  std::string model;
  // Decides two things together: what the information page says about tokens, and whether the
  // channel on port 8002 exists.
  bool tls;
  vz_console_doubles::Pem pem = vz_console_doubles::self_signed("samsung-tv", -60, 86400);
  asio::ssl::context ctx{asio::ssl::context::tls_server};
  // The first counts each accepted connection, including the survey's probes. The second counts
  // upgrades to the remote-control channel, which is where a prompt would appear.
  std::atomic<std::size_t> connections{0}, channels{0};
  std::unique_ptr<TcpDouble> server, secure;

  // The information page is served for each model, while the TLS listener is added just for those
  // that take tokens there. The certificate is loaded before that listener can receive a
  // connection.
  SamsungTvDouble(std::string model_name, bool over_tls) : model(std::move(model_name)), tls(over_tls) {
    ctx.use_certificate_chain(asio::buffer(pem.certificate));
    ctx.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    server = std::make_unique<TcpDouble>(address, veradazud_console_net::tv::samsung::INFO_PORT,
                                         [this](tcp::socket& s) { serve(s); });
    if (tls) secure = std::make_unique<TcpDouble>(address, 8002, [this](tcp::socket& s) { serve_secure(s); });
  }

  // A template so that the plain and the TLS stream share one path. The caller has already read
  // the upgrade request to tell it from a page request, so accept gets that request passed in;
  // without it the stream would wait for a second one.
  template <class Ws>
  void hand_out_token(Ws& ws, beast::http::request<beast::http::string_body> const& req) {
    ++channels;
    boost::system::error_code ec;
    ws.accept(req, ec);
    if (ec) return;
    ws.text(true);
    ws.write(asio::buffer(Json{{"event", "ms.channel.connect"}, {"data", {{"token", TOKEN}}}}.dump()), ec);
    // Keeps the channel open, discarding what arrives, until the client closes it.
    while (!ec) {
      beast::flat_buffer in;
      ws.read(in, ec);
    }
  }

  // The socket is moved into the WebSocket stream, so the layers lie as WebSocket over TLS over
  // TCP and the caller's socket is no longer usable.
  void serve_secure(tcp::socket& socket) {
    ++connections;
    websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), ctx);
    boost::system::error_code ec;
    ws.next_layer().handshake(asio::ssl::stream_base::server, ec);  // the port survey closes at once
    if (ec) return;
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(ws.next_layer(), buf, req, ec);
    if (ec || !websocket::is_upgrade(req)) return;
    hand_out_token(ws, req);
  }

  // One port serves two purposes: an upgrade request opens the channel, and any other request gets
  // the information page.
  void serve(tcp::socket& socket) {
    ++connections;
    boost::system::error_code ec;
    beast::flat_buffer buf;
    beast::http::request<beast::http::string_body> req;
    beast::http::read(socket, buf, req, ec);
    if (ec) return;
    if (websocket::is_upgrade(req)) {
      websocket::stream<tcp::socket&> ws(socket);
      hand_out_token(ws, req);
      return;
    }
    // TokenAuthSupport is the text "true" or "false" and not a JSON boolean, so the client has to
    // compare strings.
    std::string const doc = Json{{"device",
                                  {{"modelName", model},
                                   {"name", "Lounge TV"},
                                   {"wifiMac", WIFI_MAC},
                                   {"PowerState", "on"},
                                   {"TokenAuthSupport", tls ? "true" : "false"}}}}
                                .dump();
    std::string const answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(doc.size()) +
                               "\r\nConnection: close\r\n\r\n" + doc;
    asio::write(socket, asio::buffer(answer), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

// The doubles' protocol values carry the webOS manifest's two texts too.
void write_protocol_values(std::filesystem::path const& folder, rp::ProtocolValues const& v) {
  console_test_values::write_protocol_values(
      folder, v,
      {{"webos_manifest_serial", "2f930e2d2cfe083771f68e4fe7bb07"},
       {"webos_manifest_signature", "eyJhbGdvcml0aG0iOiJSU0EtU0hBMjU2In0.test-signature"}});
}

// Gives each test an app with one console station, a PlayStation and an Android TV that are always
// listening, and a power runtime pointed at them. LG and Samsung doubles are created by the tests
// that need them, because they are found by address at their real ports.
class ConsolePairingCommands : public ::testing::Test {
 protected:
  ConsolePairingCommands() {
    init_master_key();
    (void)vz_test::log_capture();
    // The settings are global to the process. Assigning an empty block first removes what an
    // earlier test set before the needed values are filled in.
    auto s = st::global_settings()->snapshot();
    s.console_power = {};
    s.console_power.enabled = true;
    s.console_power.psn_account_id = ACCOUNT;
    st::global_settings()->replace(s);
    // Power state and waiting pairings are also kept outside the fixture, so both are cleared here
    // for the next test to start empty.
    cp::reset_power_state_for_tests();
    cp::forget_android_pairings_for_tests();
    // Collects the events meant for the user interface, so tests can count them and search their
    // payloads.
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    {
      auto c = m.state->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                          "('PS5', 'PS5', 'default', 0)"));
      // The tests name the station by this row id, so it is taken right after the insert on the
      // same connection.
      id = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    // Starts from the default runtime and replaces just the ports, the protocol values and the
    // clock, so the rest of the pairing code runs as usual.
    auto power = cp::default_runtime(io.io.get_executor());
    power.ports.playstation = {ps.port(), ps.port()};
    power.ports.broadcast_for = [](asio::ip::address_v4) { return asio::ip::make_address_v4("127.0.0.1"); };
    // With no broadcast targets a discovery sweep does not reach out to the network the test
    // machine is on.
    power.ports.broadcast_targets = [] { return std::vector<asio::ip::address_v4>{}; };
    power.ports.registration_search = search.port();
    power.ports.registration_search_local = 0;
    power.ports.registration_http = registration.port();
    power.ports.android_pairing = tv.pairing_port();
    // A copy of the double's own values, which is what lets the double open what the client seals.
    power.remote_play_values = std::make_shared<rp::ProtocolValues const>(registration.values);
    // The lambda holds its own shared pointer to the clock. The installed runtime can outlive the
    // fixture, and the clock stays valid for it.
    power.now_secs = [clock = clock] { return clock->load(); };
    cp::install_runtime(std::move(power));
  }
  // The body runs before the members are destroyed, so pairings waiting for a code are dropped
  // while the TV double and the io thread still exist.
  ~ConsolePairingCommands() override { cp::forget_android_pairings_for_tests(); }

  void sign_in() { m.sign_in(m.add_cashier("boss", rt::Admin{})); }
  // Sends a command through the dispatcher. When ok comes back false, the returned JSON is the
  // error key itself; a refused pairing is usually an ordinary result with ok true and success
  // false.
  Json call(std::string const& name, Json args, bool* ok) { return m.call(name, std::move(args), ok); }
  // Empty when the station has no row for that role. A failing query throws from value() and so
  // fails the test.
  std::optional<gen::ConsolePowerLink> link(Role role) {
    auto c = m.state->db->get_conn();
    return pq::get_power_link(*c, id, role).value();
  }
  // Counts across the whole database and not per station, so an event written for another station
  // would show up as well.
  std::int64_t pairing_events(bool success) {
    return m.count(success ? "SELECT COUNT(*) FROM console_power_events WHERE kind = 'pairing' AND success = 1"
                           : "SELECT COUNT(*) FROM console_power_events WHERE kind = 'pairing' AND success = 0");
  }
  // The deployment's protocol values file, which LG pairing needs for the
  // webOS manifest.
  void install_deployment_values() {
    auto const folder = m.home.root() / "config";
    write_protocol_values(folder, registration.values);
    // runtime() hands out a runtime to change, and the changes take effect with install_runtime.
    // Tests that swap a port or remove the manifest follow the same pattern.
    auto power = cp::runtime();
    cp::load_deployment_values(power, folder);
    ASSERT_TRUE(power.webos_manifest);
    cp::install_runtime(std::move(power));
  }
  // Expects the command itself to succeed, which also holds for a refused TV. Whether pairing
  // worked has to be read from success and error_key in the result.
  Json pair_tv(Json args) {
    args["consoleId"] = id;
    bool ok = false;
    auto r = call("pair_console_display", std::move(args), &ok);
    EXPECT_TRUE(ok) << r.dump();
    return r;
  }
  // Arguments that pair when the PIN is 12345678. Tests change one field of them to get the case
  // they want.
  Json ps_args(std::string pin) {
    return {{"consoleId", id}, {"hostId", "PS5HOST"}, {"ipAddress", "127.0.0.1"}, {"hostType", "Ps5"},
            {"pin", std::move(pin)}};
  }
  // Neither an answer, a stored clear column, an event nor a log line shows
  // what only the sealed credential may hold.
  void expect_no_secret_in(std::string const& text, std::vector<std::string> const& secrets) {
    for (auto const& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  // Joins the readable columns of the links and events into one text to search. In SQLite a NULL
  // operand makes the whole concatenation NULL, so the nullable columns go through COALESCE;
  // otherwise one missing value would hide the rest of its row from the search.
  std::string clear_columns() {
    auto c = m.state->db->get_conn();
    auto s = c->prepare(
        "SELECT host_id || '|' || host_name || '|' || COALESCE(ip_address, '') || '|' || COALESCE(mac_address, '') "
        "|| '|' || COALESCE(input_id, '') || '|' || COALESCE(last_error, '') FROM console_power_links");
    std::string out;
    while (s) {
      auto row = s->step();
      if (!row || !*row) break;
      out += s->text(0) + "\n";
    }
    auto e = c->prepare("SELECT source || '|' || COALESCE(detail_key, '') FROM console_power_events");
    while (e) {
      auto row = e->step();
      if (!row || !*row) break;
      out += e->text(0) + "\n";
    }
    return out;
  }
  std::string all_events() {
    std::string out;
    for (auto const& [name, payload] : events->all()) out += name + payload.dump() + "\n";
    return out;
  }
  std::string all_log_lines() {
    std::string out;
    for (auto const& l : vz_test::log_capture().lines()) out += l + "\n";
    return out;
  }

  // Declared before the doubles and the io thread, so the app and its database are destroyed after
  // them.
  money_app_test::MoneyApp m;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  // Shared with the runtime, so adding to it moves the time the pairing code sees without waiting.
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000);
  // The PlayStation resting, answering every search with its state.
  vz_console_doubles::UdpDouble ps{[](std::string const& req) -> std::vector<std::string> {
    // Datagrams that are not a search get no answer.
    if (req.rfind("SRCH", 0) != 0) return {};
    return {"HTTP/1.1 620 Server Standby\r\nhost-id:PS5HOST\r\nhost-type:PS5\r\nhost-name:Living room\r\n"
            "system-version:07020001\r\n"};
  }};
  // Its registration port: "RES3" to the PS5 datagram.
  vz_console_doubles::UdpDouble search{[](std::string const& req) -> std::vector<std::string> {
    if (req == "SRC3") return {"RES3"};
    return {};
  }};
  RegistrationDouble registration;
  AndroidTvDouble tv;
  std::uint32_t id = 0;
  // Declared last and so destroyed first: its thread is joined before the doubles and the app that
  // its work may use are gone.
  IoThread io;
};

TEST_F(ConsolePairingCommands, APinWithBlanksOrAPlusPairsThePlayStation) {
  sign_in();
  std::int64_t attempt = 0;
  // Both spellings have to come out as the number 12345678. The second round pairs a station that
  // is already paired, so it also covers replacing a stored link and credential.
  for (char const* pin : {" 12345678 ", "+12345678"}) {
    SCOPED_TRACE(pin);
    ++attempt;
    // Emptied each round, so the counts at the end of the round come from this pairing and not the
    // one before.
    events->clear();
    bool ok = false;
    auto args = ps_args(pin);
    // Typed with blanks around it, and expected in the credential without them.
    args["loginPasscode"] = std::string(" ") + PASSCODE + " ";
    auto r = call("pair_ps_console", args, &ok);
    ASSERT_TRUE(ok) << r.dump();
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["needs_pin"], false);
    EXPECT_TRUE(r["error_key"].is_null());
    ASSERT_TRUE(r["link"].is_object()) << r.dump();
    EXPECT_EQ(r["link"]["paired"], true);

    auto const row = link(Role::Console);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->paired);
    EXPECT_TRUE(row->paired_at);
    EXPECT_EQ(row->protocol, gen::ConsolePowerProtocol::PlayStation);
    EXPECT_EQ(row->host_id, "PS5HOST");
    EXPECT_EQ(row->host_name, "Den");  // the record's name before the probe's
    EXPECT_EQ(row->host_type, gen::PsHostType::Ps5);
    EXPECT_EQ(row->ip_address, "127.0.0.1");
    EXPECT_EQ(row->mac_address, "A1B2C3D4E5F6");
    EXPECT_FALSE(row->manual_address);
    EXPECT_EQ(r["link"]["id"], row->id);

    // Opens the sealed column again, which shows that what was stored can be used and not just
    // that a row exists.
    auto const cred = cp::load_credential_checked(*m.state, id, Role::Console);
    ASSERT_TRUE(cred) << cred.error();
    EXPECT_EQ(cred->regist_key, REGIST_KEY);
    EXPECT_EQ(cred->rp_key, RP_KEY);
    EXPECT_EQ(cred->user_credential, USER_CREDENTIAL);
    EXPECT_EQ(cred->login_passcode, PASSCODE);
    EXPECT_FALSE(cred->access_token);

    // Each pairing writes one event, so the total is 1 after the first round and 2 after the
    // second.
    EXPECT_EQ(pairing_events(true), attempt);
    EXPECT_EQ(pairing_events(false), 0);
    // The closing sweep published the power view.
    EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);
    EXPECT_GE(events->count(cp::EVENT_SUMMARY), 1u);
  }
  // What the console was sent: the PS5 datagram, then the request with the
  // account id, the version of a PS5 and the client's name.
  auto const sent = search.received();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "SRC3");
  {
    std::lock_guard lk(registration.m);
    ASSERT_EQ(registration.heads.size(), 2u);
    EXPECT_EQ(registration.heads[0].rfind("POST /sie/ps5/rp/sess/rgst HTTP/1.1\r\n", 0), 0u) << registration.heads[0];
    EXPECT_NE(registration.heads[0].find("User-Agent: remoteplay Windows\r\n"), std::string::npos);
    EXPECT_NE(registration.heads[0].find("RP-Version: 1.0\r\n"), std::string::npos);
    EXPECT_EQ(registration.accounts, (std::vector<std::string>{ACCOUNT, ACCOUNT}));
  }
  bool ok = false;
  std::string answers = call("get_console_power_links", Json::object(), &ok).dump();
  answers += call("get_console_power_snapshots", Json::object(), &ok).dump();
  // For the JSON answers the passcode is searched for with its quotes, since four bare digits
  // could turn up by chance inside a longer number such as a time. The log lines are searched for
  // the bare digits.
  std::vector<std::string> const secrets{REGIST_KEY, RP_KEY, USER_CREDENTIAL, std::string("\"") + PASSCODE + "\""};
  expect_no_secret_in(answers, secrets);
  expect_no_secret_in(clear_columns(), secrets);
  expect_no_secret_in(all_events(), secrets);
  expect_no_secret_in(all_log_lines(), {REGIST_KEY, RP_KEY, USER_CREDENTIAL, PASSCODE});
  // The stored text itself is searched too: a column that held the values in the clear would fail
  // here.
  auto const sealed = [&] {
    auto c = m.state->db->get_conn();
    return pq::get_power_credential(*c, id, Role::Console).value().value();
  }();
  expect_no_secret_in(sealed, secrets);
}

TEST_F(ConsolePairingCommands, RefusedPinsAndConsolesAreResultsWithOneFailedEvent) {
  sign_in();
  struct Case {
    char const* pin;
    std::optional<std::string> refusal;  // what the console answers a right PIN with
    char const* key;
    std::size_t requests;  // registration requests the attempt sent
  };
  // The count of requests separates two kinds of refusal. The first five PINs are turned down
  // before anything is sent; 4294967296 is 2^32, one more than 32 bits can hold. The others reach
  // the console: a wrong PIN or an empty reason becomes pinRejected, while the two reasons with
  // text become refused.
  Case const cases[] = {
      {"-1", std::nullopt, "consoles.power.error.pinRejected", 0},
      {"", std::nullopt, "consoles.power.error.pinRejected", 0},
      {"+", std::nullopt, "consoles.power.error.pinRejected", 0},
      {"1234 5678", std::nullopt, "consoles.power.error.pinRejected", 0},
      {"4294967296", std::nullopt, "consoles.power.error.pinRejected", 0},
      {"11111111", std::nullopt, "consoles.power.error.pinRejected", 1},  // the console cannot open it
      {"12345678", std::string("80108b10"), "consoles.power.error.refused", 1},
      {"12345678", std::string(""), "consoles.power.error.pinRejected", 1},
      {"12345678", std::string("80108B09"), "consoles.power.error.refused", 1},
  };
  std::int64_t failures = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(std::string(c.pin) + " " + c.refusal.value_or("-"));
    {
      std::lock_guard lk(registration.m);
      registration.refusal = c.refusal;
    }
    // Requests add up across the cases, so each case compares the difference.
    auto const before = registration.requests();
    bool ok = false;
    auto r = call("pair_ps_console", ps_args(c.pin), &ok);
    ASSERT_TRUE(ok) << r.dump();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error_key"], c.key);
    EXPECT_TRUE(r["link"].is_null());
    EXPECT_EQ(registration.requests() - before, c.requests);
    ++failures;
    EXPECT_EQ(pairing_events(false), failures);
    // A limit of 1 has to return the newest event, the one this attempt just wrote, for its key to
    // match the case.
    auto last = call("get_console_power_events", {{"consoleId", id}, {"limit", 1}}, &ok);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["kind"], "Pairing");
    EXPECT_EQ(last[0]["success"], false);
    EXPECT_EQ(last[0]["source"], "manual");
    EXPECT_EQ(last[0]["detail_key"], c.key);
  }
  EXPECT_EQ(pairing_events(true), 0);
  EXPECT_FALSE(link(Role::Console));  // nothing stored for a refusal
}

TEST_F(ConsolePairingCommands, ChecksBeforeTheConsoleSendNothingAndLogNoEvent) {
  sign_in();
  struct Case {
    char const* what;
    std::string account;
    Json extra;
    bool result;  // a result with success false, else a failed call
    char const* key;
  };
  // The cases stop at two levels: a missing account or a bad passcode is a result with an error
  // key, while a malformed address fails the call. The full-width passcode looks like four digits
  // but is twelve bytes of UTF-8, so counting characters or accepting any Unicode digit would let
  // it through.
  Case const cases[] = {
      {"no account", "", Json::object(), true, "consoles.pairing.error.noAccount"},
      {"an account of blanks", "  \t", Json::object(), true, "consoles.pairing.error.noAccount"},
      {"five digits of passcode", ACCOUNT, {{"loginPasscode", "12345"}}, true, "consoles.power.error.passcodeInvalid"},
      {"full-width passcode", ACCOUNT, {{"loginPasscode", "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94"}}, true,
       "consoles.power.error.passcodeInvalid"},
      {"address with a blank", ACCOUNT, {{"ipAddress", " 127.0.0.1"}}, false, "consoles.power.error.invalidAddress"},
      {"address out of range", ACCOUNT, {{"ipAddress", "192.168.1.300"}}, false,
       "consoles.power.error.invalidAddress"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = st::global_settings()->snapshot();
    s.console_power.psn_account_id = c.account;
    st::global_settings()->replace(s);
    auto args = ps_args("12345678");
    args.update(c.extra);
    // Starts as the opposite of what is expected, so the check cannot pass on a value the call did
    // not set.
    bool ok = !c.result;
    auto r = call("pair_ps_console", args, &ok);
    EXPECT_EQ(ok, c.result) << r.dump();
    if (c.result) {
      EXPECT_EQ(r["success"], false);
      EXPECT_EQ(r["error_key"], c.key);
    } else {
      EXPECT_EQ(r, c.key);
    }
  }
  EXPECT_TRUE(ps.received().empty());
  EXPECT_TRUE(search.received().empty());
  EXPECT_EQ(registration.requests(), 0u);
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM console_power_events"), 0);
  EXPECT_FALSE(link(Role::Console));
}

TEST_F(ConsolePairingCommands, ATypedAddressPairsTheConsoleThatAnswersThere) {
  sign_in();
  auto args = ps_args("12345678");
  // A host id that does not match the console shows that with a manual address the id is taken
  // from the probe's answer and not from the arguments.
  args["hostId"] = "SOMEONE-ELSE";
  args["manualAddress"] = true;
  bool ok = false;
  auto r = call("pair_ps_console", args, &ok);
  ASSERT_TRUE(ok) << r.dump();
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(link(Role::Console)->host_id, "PS5HOST");
  EXPECT_TRUE(link(Role::Console)->manual_address);

  // Nothing at the typed address: the probe's time-out, nothing paired.
  vz_console_doubles::UdpDouble silent{[](std::string const&) { return std::vector<std::string>{}; }};
  // Points the probe at a port where nobody answers. The registration endpoint stays reachable, so
  // the unchanged request count proves that registration waits for the probe.
  auto power = cp::runtime();
  power.ports.playstation = {silent.port(), silent.port()};
  cp::install_runtime(power);
  auto const before = registration.requests();
  r = call("pair_ps_console", args, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "consoles.power.error.timeout");
  EXPECT_EQ(registration.requests(), before);
}

TEST_F(ConsolePairingCommands, BadArgumentsAreRefusedBeforeTheAccessCheck) {
  // No cashier signed in: a call that got as far as the access check would
  // answer "cashierRequired".
  struct Case {
    char const* command;
    Json args;
  };
  // Takes the arguments by value and changes one field in the copy, so each case has a single
  // fault.
  auto with = [&](Json a, char const* key, Json v) {
    a[key] = std::move(v);
    return a;
  };
  // The faults are a host type spelled "PS5" where "Ps5" is expected, ids of 2^32 that do not fit
  // 32 bits, a PIN given as a number, a missing address, and a role in lower case.
  Case const cases[] = {
      {"pair_ps_console", with(ps_args("12345678"), "hostType", "PS5")},
      {"pair_ps_console", with(ps_args("12345678"), "consoleId", 4294967296LL)},
      {"pair_ps_console", with(ps_args("12345678"), "pin", 12345678)},
      {"pair_console_display", {{"consoleId", 4294967296LL}, {"ipAddress", "127.0.0.1"}}},
      {"pair_console_display", {{"consoleId", id}}},
      {"unpair_ps_console", {{"consoleId", id}, {"role", "console"}}},
  };
  for (auto const& c : cases) {
    bool ok = true;
    auto r = call(c.command, c.args, &ok);
    EXPECT_FALSE(ok) << c.command << " " << c.args.dump();
    EXPECT_NE(r, "cashierRequired") << c.command << " " << c.args.dump();
  }
  bool ok = true;
  // The counterpart to the cases: well-formed arguments do get as far as the access check, so the
  // different answers above come from parsing.
  EXPECT_EQ(call("pair_ps_console", ps_args("12345678"), &ok), "cashierRequired");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ps.received().empty());
  EXPECT_EQ(registration.requests(), 0u);
}

TEST_F(ConsolePairingCommands, AnAndroidTvPairsWithItsCodeWithin180Seconds) {
  sign_in();
  std::string const address = tv.address.to_string();
  bool ok = false;
  auto first = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}}, &ok);
  ASSERT_TRUE(ok) << first.dump();
  EXPECT_EQ(first["needs_pin"], true) << first.dump();
  EXPECT_EQ(first["success"], false);
  EXPECT_TRUE(first["error_key"].is_null());
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM console_power_events"), 0);  // no event for the first step
  EXPECT_FALSE(link(Role::Display));
  std::string const code = tv.shown_code();
  ASSERT_EQ(code.size(), 6u);

  // A wrong code keeps the pairing waiting.
  std::string wrong = code;
  // The first byte of the code is its check, so changing the first digit gives a code that no
  // longer fits the two certificates.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // Together with the 120 seconds further down this makes exactly 180 after the first call, the
  // last moment the code still works. It also shows that a wrong code does not restart the time.
  clock->fetch_add(60);
  auto second = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}, {"pin", wrong}}, &ok);
  ASSERT_TRUE(ok) << second.dump();
  EXPECT_EQ(second["success"], false);
  EXPECT_EQ(second["error_key"], "consoles.power.error.pinRejected");
  EXPECT_EQ(pairing_events(false), 1);

  clock->fetch_add(120);  // 180 s after the first call
  auto third = call("pair_console_display",
                    {{"consoleId", id}, {"ipAddress", address}, {"macAddress", "AA:BB:CC:00:11:22"}, {"pin", code}}, &ok);
  ASSERT_TRUE(ok) << third.dump();
  EXPECT_EQ(third["success"], true) << third.dump();
  EXPECT_EQ(third["needs_pin"], false);
  EXPECT_EQ(pairing_events(true), 1);
  auto const row = link(Role::Display);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->paired);
  EXPECT_EQ(row->protocol, gen::ConsolePowerProtocol::AndroidTv);
  EXPECT_EQ(row->host_id, address);
  EXPECT_EQ(row->ip_address, address);
  EXPECT_EQ(row->mac_address, "AA:BB:CC:00:11:22");
  EXPECT_TRUE(row->manual_address);
  EXPECT_EQ(third["link"]["id"], row->id);
  auto const cred = cp::load_credential_checked(*m.state, id, Role::Display);
  ASSERT_TRUE(cred) << cred.error();
  ASSERT_TRUE(cred->certificate_pem && cred->private_key_pem);
  EXPECT_NE(cred->private_key_pem->find("PRIVATE KEY"), std::string::npos);
  // A TV credential leaves the PlayStation fields empty.
  EXPECT_TRUE(cred->regist_key.empty());
  EXPECT_GE(events->count(cp::EVENT_SNAPSHOTS), 1u);  // the closing sweep

  // The key body is what must stay sealed.
  auto const pem = *cred->private_key_pem;
  // Skips the PEM header line and takes the 64 characters after it. The header is the same for any
  // key, so a search for it would say nothing about this one.
  auto const key_body = pem.substr(pem.find('\n') + 1, 64);
  std::string answers = third.dump() + call("get_console_power_links", Json::object(), &ok).dump();
  expect_no_secret_in(answers, {key_body});
  expect_no_secret_in(clear_columns(), {key_body});
  expect_no_secret_in(all_events(), {key_body});
  expect_no_secret_in(all_log_lines(), {key_body});
}

TEST_F(ConsolePairingCommands, AnAndroidTvCodeExpires181SecondsAfterTheFirstCall) {
  sign_in();
  std::string const address = tv.address.to_string();
  bool ok = false;
  auto first = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}}, &ok);
  ASSERT_TRUE(ok) << first.dump();
  ASSERT_EQ(first["needs_pin"], true);
  std::string const code = tv.shown_code();
  // One second past the longest wait that the test above still accepts.
  clock->fetch_add(181);
  for (int i = 0; i < 2; ++i) {  // and the entry is gone after the first
    auto late = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}, {"pin", code}}, &ok);
    ASSERT_TRUE(ok) << late.dump();
    EXPECT_EQ(late["success"], false);
    EXPECT_EQ(late["error_key"], "consoles.power.error.pairingExpired");
  }
  EXPECT_EQ(pairing_events(false), 2);
  EXPECT_FALSE(link(Role::Display));
  {
    std::lock_guard lk(tv.m);
    EXPECT_EQ(tv.secrets, 0u);  // the expired code was never sent
  }

  // A console that never started a pairing; and one the sweep dropped.
  auto never = call("pair_console_display", {{"consoleId", id + 1}, {"ipAddress", address}, {"pin", code}}, &ok);
  EXPECT_EQ(never["error_key"], "consoles.power.error.pairingExpired");
  // Starts a fresh pairing at the current time of the test's clock. The discovery command is then
  // run 181 seconds later, when the entry is already too old.
  call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}}, &ok);
  clock->fetch_add(181);
  call("discover_ps_consoles", Json::object(), &ok);
  ASSERT_TRUE(ok);
  // By its age the entry would now be valid again, at 0 seconds. An expired answer can therefore
  // only mean that the sweep removed it.
  clock->fetch_sub(181);  // back within the time: the entry is gone all the same
  auto swept = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}, {"pin", tv.shown_code()}}, &ok);
  EXPECT_EQ(swept["error_key"], "consoles.power.error.pairingExpired");
}

TEST_F(ConsolePairingCommands, AnLgTvPairsThroughItsPromptKeepsItsKeySealedAndTheWakeSelectsTheStoredInput) {
  sign_in();
  // Needed before pairing, since without the webOS manifest an LG TV is refused before any
  // registration is sent.
  install_deployment_values();
  LgTvDouble lg(LgTvDouble::Mode::Accept);
  std::string const address = lg.address.to_string();
  auto r = pair_tv({{"ipAddress", address}, {"macAddress", "AA:BB:CC:00:11:33"}, {"inputId", "HDMI_2"}});
  EXPECT_EQ(r["success"], true) << r.dump();
  EXPECT_EQ(r["needs_pin"], false);
  EXPECT_EQ(r["link"]["role"], "Display");
  EXPECT_EQ(r["link"]["protocol"], "LgTv");
  EXPECT_EQ(pairing_events(true), 1);
  EXPECT_EQ(pairing_events(false), 0);
  auto row = link(Role::Display);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->paired);
  EXPECT_EQ(row->protocol, gen::ConsolePowerProtocol::LgTv);
  EXPECT_EQ(row->host_id, address);
  EXPECT_EQ(row->mac_address, "AA:BB:CC:00:11:33");
  EXPECT_EQ(row->input_id, "HDMI_2");  // one the TV reported
  EXPECT_TRUE(row->manual_address);
  {
    std::lock_guard lk(lg.m);
    ASSERT_EQ(lg.presented.size(), 1u);
    EXPECT_FALSE(lg.presented[0]);  // the first registration prompts
  }
  auto const cred = cp::load_credential_checked(*m.state, id, Role::Display);
  ASSERT_TRUE(cred) << cred.error();
  EXPECT_EQ(cred->access_token, LgTvDouble::KEY);
  EXPECT_FALSE(cred->certificate_pem);

  // The inputs come from the TV, which is asked with the stored key.
  bool ok = false;
  // Opens a second connection, which has to register with the stored key so that the TV shows no
  // prompt.
  auto inputs = call("get_console_display_inputs", {{"consoleId", id}}, &ok);
  ASSERT_TRUE(ok) << inputs.dump();
  EXPECT_EQ(inputs, Json::parse(R"([["HDMI_1","PC"],["HDMI_2","Console"]])"));
  {
    std::lock_guard lk(lg.m);
    ASSERT_EQ(lg.presented.size(), 2u);
    EXPECT_EQ(lg.presented[1], LgTvDouble::KEY);
  }

  // Pairing again with an input the TV does not have keeps the stored one.
  r = pair_tv({{"ipAddress", address}, {"inputId", "HDMI_3"}});
  EXPECT_EQ(r["success"], true) << r.dump();
  // HDMI_3 is not in the TV's list, so the value from the first pairing stays.
  EXPECT_EQ(link(Role::Display)->input_id, "HDMI_2");

  // The input the cashier picks is the one the next wake selects, after the
  // magic packet to the stored MAC address.
  vz_console_doubles::UdpDouble wol{[](std::string const&) { return std::vector<std::string>{}; }};
  auto power = cp::runtime();
  power.ports.wake_on_lan = wol.port();
  cp::install_runtime(std::move(power));
  auto set = call("set_console_display_input", {{"consoleId", id}, {"inputId", "HDMI_1"}}, &ok);
  ASSERT_TRUE(ok) << set.dump();
  EXPECT_EQ(link(Role::Display)->input_id, "HDMI_1");
  // Counted before the wake, so the loop further down can tell when one more sweep has been
  // published. That loop gives up after 500 rounds of 10 ms, about 5 seconds.
  auto const sweeps = events->count(cp::EVENT_SNAPSHOTS);
  auto woke = call("console_power_command", {{"consoleId", id}, {"action", "wake"}}, &ok);
  ASSERT_TRUE(ok) << woke.dump();
  {
    std::lock_guard lk(lg.m);
    EXPECT_EQ(lg.switched, std::vector<std::string>{"HDMI_1"});
    EXPECT_EQ(lg.presented.back(), LgTvDouble::KEY);
  }
  auto const packets = wol.received();
  ASSERT_FALSE(packets.empty());
  // A magic packet is 6 bytes of 0xFF followed by the MAC address 16 times: 6 + 16 * 6 = 102.
  // Index 6 is therefore the first byte of the address. The second pairing was given no MAC
  // address, so the 0xAA also shows that the stored one was kept.
  EXPECT_EQ(packets[0].size(), 102u);
  EXPECT_EQ(static_cast<unsigned char>(packets[0][6]), 0xAA);
  // The wake's refresh sweep ends before the doubles do.
  for (int i = 0; i < 500 && events->count(cp::EVENT_SNAPSHOTS) == sweeps; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // The key stays in the sealed column.
  std::string const answers = r.dump() + inputs.dump() + call("get_console_power_links", Json::object(), &ok).dump();
  expect_no_secret_in(answers, {LgTvDouble::KEY});
  expect_no_secret_in(clear_columns(), {LgTvDouble::KEY});
  expect_no_secret_in(all_events(), {LgTvDouble::KEY});
  expect_no_secret_in(all_log_lines(), {LgTvDouble::KEY});
}

TEST_F(ConsolePairingCommands, AnLgTvThatDeclinesOrStaysSilentOrLacksTheManifestIsNotPaired) {
  sign_in();
  struct Case {
    char const* what;
    LgTvDouble::Mode mode;
    bool values;
    char const* key;
  };
  Case const cases[] = {
      {"prompt declined", LgTvDouble::Mode::Decline, true, "consoles.power.error.pinRejected"},
      {"silent TV", LgTvDouble::Mode::Silent, true, "consoles.power.error.timeout"},
      {"no protocol values", LgTvDouble::Mode::Accept, false, "consoles.power.error.refused"},
  };
  std::int64_t failures = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.values) {
      install_deployment_values();
    } else {
      auto power = cp::runtime();
      // The earlier cases installed a manifest, so this one has to take it out again.
      power.webos_manifest.reset();
      cp::install_runtime(std::move(power));
    }
    // A new double per case, on a new address, so no case meets the connections or counts of the
    // one before.
    LgTvDouble lg(c.mode);
    auto r = pair_tv({{"ipAddress", lg.address.to_string()}, {"inputId", "HDMI_1"}});
    EXPECT_EQ(r["success"], false) << r.dump();
    EXPECT_EQ(r["error_key"], c.key);
    EXPECT_TRUE(r["link"].is_null());
    EXPECT_EQ(pairing_events(false), ++failures);  // one failed event each
    EXPECT_EQ(pairing_events(true), 0);
    EXPECT_FALSE(link(Role::Display));
    if (!c.values) {
      // The refusal comes before the TV is asked, so its user would not see a prompt that leads
      // nowhere.
      EXPECT_EQ(lg.registrations(), 0u);
    }
  }
}

TEST_F(ConsolePairingCommands, ASamsungTvPairsWithItsTokenAndAnOlderOneWithout) {
  sign_in();
  struct Case {
    char const* what;
    char const* model;
    bool tls;
    std::optional<std::string> typed_mac;
    std::optional<std::string> token;
    std::string mac;
    std::size_t channels;
  };
  // The first two cases store the MAC address from the TV's information page, as none is typed.
  // The older model keeps the typed address, which differs from the page's, gets no token and must
  // not have its channel opened.
  Case const cases[] = {
      {"current model, prompt", "UE55KU6000", false, std::nullopt, SamsungTvDouble::TOKEN, SamsungTvDouble::WIFI_MAC, 1},
      {"current model, prompt over TLS", "QE65Q80T", true, std::nullopt, SamsungTvDouble::TOKEN,
       SamsungTvDouble::WIFI_MAC, 1},
      {"older key protocol", "UE40D5000", false, "AA:BB:CC:00:11:44", std::nullopt, "AA:BB:CC:00:11:44", 0},
  };
  std::int64_t paired = 0;
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round pairs another TV with the same station, so the checks on the row also show that
    // the new TV replaces the last one.
    SamsungTvDouble samsung(c.model, c.tls);
    std::string const address = samsung.address.to_string();
    Json args = {{"ipAddress", address}};
    if (c.typed_mac) args["macAddress"] = *c.typed_mac;
    auto r = pair_tv(args);
    EXPECT_EQ(r["success"], true) << r.dump();
    EXPECT_EQ(r["link"]["protocol"], "SamsungTv");
    EXPECT_EQ(pairing_events(true), ++paired);
    // Just the upgraded connections count here, so the survey's probes and the page requests do
    // not disturb the number.
    EXPECT_EQ(samsung.channels.load(), c.channels);
    auto const row = link(Role::Display);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->paired);
    EXPECT_EQ(row->host_id, address);
    EXPECT_EQ(row->mac_address, c.mac);
    EXPECT_FALSE(row->input_id);
    auto const cred = cp::load_credential_checked(*m.state, id, Role::Display);
    ASSERT_TRUE(cred) << cred.error();
    EXPECT_EQ(cred->access_token, c.token);

    // A Samsung TV has no input list: none is asked for.
    auto const before = samsung.connections.load();
    bool ok = false;
    auto inputs = call("get_console_display_inputs", {{"consoleId", id}}, &ok);
    ASSERT_TRUE(ok) << inputs.dump();
    EXPECT_EQ(inputs, Json::array());
    EXPECT_EQ(samsung.connections.load(), before);

    std::string const answers = r.dump() + call("get_console_power_links", Json::object(), &ok).dump();
    expect_no_secret_in(answers, {SamsungTvDouble::TOKEN});
    expect_no_secret_in(clear_columns(), {SamsungTvDouble::TOKEN});
    expect_no_secret_in(all_events(), {SamsungTvDouble::TOKEN});
    expect_no_secret_in(all_log_lines(), {SamsungTvDouble::TOKEN});
  }

  // A model the power layer has no driver for is refused before any prompt.
  SamsungTvDouble unsupported("UE55H6400", false);
  auto r = pair_tv({{"ipAddress", unsupported.address.to_string()}});
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error_key"], "consoles.power.error.unsupportedDevice");
  EXPECT_EQ(pairing_events(false), 1);
  // Reading the information page is enough to refuse the model, so the channel that would show a
  // prompt stays unopened.
  EXPECT_EQ(unsupported.channels.load(), 0u);
}

TEST_F(ConsolePairingCommands, AnAddressWithoutATvIsNotAnswering) {
  sign_in();
  // A host name and an address with a trailing blank. Here both are results that leave a failed
  // event, whereas pairing a PlayStation with a malformed address fails the call and logs none.
  for (char const* address : {"tv.local", "127.0.0.1 "}) {
    bool ok = false;
    auto r = call("pair_console_display", {{"consoleId", id}, {"ipAddress", address}}, &ok);
    ASSERT_TRUE(ok) << r.dump();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error_key"], "consoles.power.error.displayNotAnswering");
  }
  EXPECT_EQ(pairing_events(false), 2);
}

TEST_F(ConsolePairingCommands, WhatTheLanScanOffersForPairingPairsThroughTheRows) {
  namespace df = veradazud_server::models::device_finder;
  namespace inv = veradazud_console_net::inventory;
  sign_in();
  // The two devices are filled in by hand as a scan would report them, so no scan of the network
  // is run.
  inv::InventoryDevice console;
  console.ip_address = "127.0.0.1";
  console.host_id = "PS5HOST";
  console.device_class = inv::DeviceClass::PlayStation;
  inv::InventoryDevice screen;
  screen.ip_address = tv.address.to_string();
  screen.device_class = inv::DeviceClass::Television;
  screen.fingerprint = veradazud_console_net::tv::TvFingerprint{{atv::REMOTE_PORT},
                                                                {veradazud_console_net::tv::TvDriver::AndroidTv}};
  // Loads the known devices from the database on each use. Calls after the pairings therefore see
  // the new links, which is what changes the answer from connectable to recognized.
  auto scan = [&](inv::InventoryDevice const& d) {
    auto known = df::load_known_with(*m.state->db, {});
    EXPECT_TRUE(known);
    return df::describe(*known, d);
  };
  for (auto const* d : {&console, &screen}) {
    auto const offered = scan(*d);
    EXPECT_TRUE(offered.pairing_supported) << d->ip_address;
    EXPECT_EQ(offered.recognition, df::DeviceRecognition::Connectable) << d->ip_address;
  }

  // The window pairs what the scan offered with the fields the scan gave.
  auto const ps = df::device_json(scan(console));
  // Takes the values from the JSON a window would receive. Converting to a string throws when a
  // field is null, so a missing field ends the test here.
  std::string const ps_host = ps["host_id"], ps_ip = ps["ip_address"];
  bool ok = false;
  auto paired = call("pair_ps_console",
                     {{"consoleId", id}, {"hostId", ps_host}, {"ipAddress", ps_ip},
                      {"hostType", "Ps5"}, {"pin", "12345678"}},
                     &ok);
  ASSERT_TRUE(ok) << paired.dump();
  EXPECT_EQ(paired["success"], true) << paired.dump();
  std::string const tv_ip = df::device_json(scan(screen))["ip_address"];
  auto first = call("pair_console_display", {{"consoleId", id}, {"ipAddress", tv_ip}}, &ok);
  ASSERT_EQ(first["needs_pin"], true) << first.dump();
  auto done = call("pair_console_display",
                   {{"consoleId", id}, {"ipAddress", tv_ip}, {"pin", tv.shown_code()}}, &ok);
  ASSERT_TRUE(ok) << done.dump();
  EXPECT_EQ(done["success"], true) << done.dump();

  // The next scan knows both as this station's.
  for (auto const* d : {&console, &screen}) {
    auto const known = scan(*d);
    EXPECT_EQ(known.recognition, df::DeviceRecognition::Recognized) << d->ip_address;
  }
  // The match leads back to the station the console was paired with, not just to a known device.
  EXPECT_EQ(scan(console).console_id, id);
}

}  // namespace
