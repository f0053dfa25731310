// The server identity key file and the administrator reset responder: a
// station's request queued, repeated, refused, approved (the approval opened
// and its signature checked with the pinned key, as a station does), lapsed,
// and the table bounds. The responder runs on a real loopback socket.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "test_env.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace ar = veradazud_server::models::admin_reset;
namespace wire = veradazud_types::network::admin_reset;
namespace dc = veradazud_types::network::datagram_crypto;
namespace ed = veradazud_types::network::ed25519;
namespace srv = veradazud_server::models::server;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------- identity

std::string const GOOD_HEX = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(ServerIdentity, CreatedPrivateAndReusedAtTheNextStart) {
  vz_test::TempHome home;
  auto const file = home.root() / "settings" / ar::IDENTITY_FILE_NAME;
  auto const first = ar::load_or_create_identity(file);
  EXPECT_EQ(first.origin, ar::IdentityOrigin::Created);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the key file; the mask strips the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // The temporary name is the file name with json.tmp in place of json. Its absence shows that no
  // half-finished copy is left beside the key file.
  EXPECT_FALSE(fs::exists(fs::path(file).replace_extension("json.tmp")));
  auto const text = vz_test::read_file(file);
  // Pins the exact layout, indented by two spaces: the brace, the line break, the indent, the
  // quoted key, the colon, the space and the opening quote make 23 characters. The next check
  // rules out a trailing newline.
  EXPECT_EQ(text.substr(0, 23), "{\n  \"secret_key_hex\": \"");
  EXPECT_EQ(text.back(), '}');
  auto const again = ar::load_or_create_identity(file);
  EXPECT_EQ(again.origin, ar::IdentityOrigin::Loaded);
  // Equal public keys show that the second start read the stored secret and did not make a new
  // one.
  EXPECT_EQ(again.key.public_key(), first.key.public_key());
}

TEST(ServerIdentity, DamagedFilesGiveANewIdentityUpperCaseIsKept) {
  vz_test::TempHome home;
  auto const file = home.root() / "settings" / ar::IDENTITY_FILE_NAME;
  struct Case {
    std::string text;
    ar::IdentityOrigin origin;
  };
  std::string upper = GOOD_HEX;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Dropping the first digit leaves 63 and appending a 0 gives 65, both the wrong length. The case
  // ending in g keeps 64 characters but has one that is not a hex digit, so length and digits are
  // tested apart.
  std::vector<Case> const cases{
      {"{\"secret_key_hex\":\"" + GOOD_HEX + "\"}", ar::IdentityOrigin::Loaded},
      {"{\"secret_key_hex\":\"" + upper + "\"}", ar::IdentityOrigin::Loaded},
      {"{\"secret_key_hex\":\"" + GOOD_HEX.substr(1) + "\"}", ar::IdentityOrigin::Replaced},
      {"{\"secret_key_hex\":\"" + GOOD_HEX + "0\"}", ar::IdentityOrigin::Replaced},
      {"{\"secret_key_hex\":\"" + GOOD_HEX.substr(1) + "g\"}", ar::IdentityOrigin::Replaced},
      {"not json", ar::IdentityOrigin::Replaced},
      {"{}", ar::IdentityOrigin::Replaced},
  };
  // Builds the expected key from the hex text without the loader, two digits to a byte: i = 1
  // takes "11" and gives 0x11. A loader that misread the digits would therefore not match.
  auto const known = ed::SigningKey::from_seed([] {
    ed::Seed s{};
    for (std::size_t i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(std::stoi(GOOD_HEX.substr(2 * i, 2), nullptr, 16));
    return s;
  }());
  for (auto const& c : cases) {
    // Each case overwrites the file left by the one before, so the cases do not depend on their
    // order.
    vz_test::write_file(file, c.text);
    auto const got = ar::load_or_create_identity(file);
    EXPECT_EQ(got.origin, c.origin) << c.text;
    if (c.origin == ar::IdentityOrigin::Loaded) {
      EXPECT_EQ(got.key.public_key(), known->public_key()) << c.text;
      EXPECT_EQ(vz_test::read_file(file), c.text) << "a valid file is never rewritten";
    } else {
      EXPECT_NE(got.key.public_key(), known->public_key());
      // The replacement is what the next start reads.
      EXPECT_EQ(ar::load_or_create_identity(file).key.public_key(), got.key.public_key());
    }
  }
}

TEST(ServerIdentity, UnwritableFolderOrPlantedLinkKeepsTheKeyInMemoryOnly) {
  vz_test::TempHome home;
  auto const dir = home.root() / "settings";
  fs::create_directories(dir);
  auto const file = dir / ar::IDENTITY_FILE_NAME;
  // Root is not held back by permission bits, so this part would fail under root and is skipped
  // there.
  if (::geteuid() != 0) {
    // Read and execute without write: the folder can be searched, but no file can be created in
    // it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto const got = ar::load_or_create_identity(file);
    EXPECT_EQ(got.origin, ar::IdentityOrigin::MemoryOnly);
    EXPECT_FALSE(fs::exists(file));
    // Write permission must come back before the next steps, which create entries in the same
    // folder.
    fs::permissions(dir, fs::perms::owner_all);
  }
  // A directory in the place of the temporary file cannot be replaced by it.
  fs::create_directories(dir / "admin_reset_identity.json.tmp" / "x");
  // The directory holds an entry, x, so it cannot be removed as an empty one could. The caller
  // still gets a usable key, but nothing reaches the disk.
  auto const blocked = ar::load_or_create_identity(file);
  EXPECT_EQ(blocked.origin, ar::IdentityOrigin::MemoryOnly);
  EXPECT_FALSE(fs::exists(file));
  fs::remove_all(dir / "admin_reset_identity.json.tmp");
  // A link planted as the temporary file is removed, never written through.
  auto const target = home.root() / "elsewhere";
  vz_test::write_file(target, "untouched");
  fs::create_symlink(target, dir / "admin_reset_identity.json.tmp");
  auto const made = ar::load_or_create_identity(file);
  EXPECT_EQ(made.origin, ar::IdentityOrigin::Created);
  // Had the key been written through the link, the target would now hold it in place of this text.
  EXPECT_EQ(vz_test::read_file(target), "untouched");
}

// ---------------------------------------------------------------- responder

class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  // Keeps only the command events, so the counts in wait_for_events() are not disturbed by other
  // interface events. It runs on the I/O thread while the test reads, hence the lock.
  void emit(std::string_view name, nlohmann::json const& payload) override {
    std::lock_guard lk(m_);
    if (name == srv::EVENT_UI_COMMAND) cmds_.push_back(payload);
  }
  std::vector<nlohmann::json> commands() {
    std::lock_guard lk(m_);
    return cmds_;
  }

 private:
  std::mutex m_;
  std::vector<nlohmann::json> cmds_;
};

struct Station {
  dc::Key32 secret{};
  dc::Key32 pub{};
  std::string mac;
  // Each station draws a new key pair, so two stations with the same MAC still send different
  // requests. The default MAC has capitals and dashes, so the tests also show its normalised form
  // coming back.
  Station(std::string m = "AA-BB-CC-DD-EE-01") : mac(std::move(m)) {
    dc::random_bytes(secret);
    pub = *dc::x25519_public(secret);
  }
  // Lays out the datagram: four letters, the version at offset 4, twelve nonce bytes from 5, the
  // public key from 17 to 48, then the MAC and the host name, each after a one-byte length. With a
  // 17-character MAC and "pc-01" that is 49 + 18 + 6 = 73 bytes. The same nonce byte from the same
  // station gives the identical datagram, which is how the tests repeat a request.
  Bytes request(std::uint8_t nonce_byte, std::uint8_t version = 4, std::string const& host = "pc-01") const {
    Bytes d{'M', 'C', 'A', 'Q', version};
    for (int i = 0; i < 12; ++i) d.push_back(nonce_byte);
    d.insert(d.end(), pub.begin(), pub.end());
    d.push_back(static_cast<std::uint8_t>(mac.size()));
    d.insert(d.end(), mac.begin(), mac.end());
    d.push_back(static_cast<std::uint8_t>(host.size()));
    d.insert(d.end(), host.begin(), host.end());
    return d;
  }
};

struct Fixture {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  srv::ServerHandle server = srv::Server::new_shared();
  std::shared_ptr<Events> events = std::make_shared<Events>();
  ar::ResetResponder r;
  // The responder reads this value in place of the real clock, so tests step over limits of up to
  // 1800 s without waiting.
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  udp::socket station{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};
  udp::endpoint responder_at;

  Fixture() {
    server->lock_blocking()->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    r.now = [this] { return clock; };
    // A fixed wall time lets the tests compare recorded times exactly.
    r.unix_now = [] { return std::int64_t{1'800'000'000}; };
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The endpoint must
    // be read before the socket is moved into the responder.
    udp::socket sock(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    responder_at = sock.local_endpoint();
    asio::co_spawn(io, r.serve(server, std::move(sock)), asio::detached);
    station.non_blocking(false);
  }
  ~Fixture() {
    // The thread is declared before the server, the events and the responder, which are therefore
    // destroyed ahead of it. Stopping and joining in the body ends the coroutine's use of them
    // first.
    io.stop();
    thread.join();
  }
  // Sends one datagram and gives the answer, or nothing within 300 ms.
  std::optional<Bytes> ask(Bytes const& d) {
    station.send_to(asio::buffer(d), responder_at);
    pollfd p{station.native_handle(), POLLIN, 0};
    // poll() returns 0 when the time is up, so silence becomes an empty result and a test for an
    // ignored datagram does not hang in the blocking receive.
    if (::poll(&p, 1, 300) != 1) return std::nullopt;
    std::array<std::uint8_t, 6000> buf{};
    udp::endpoint from;
    boost::system::error_code ec;
    auto const n = station.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec) return std::nullopt;
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // A plain status answer is 18 bytes with its letter at offset 17. Silence and the longer
  // approval both give '-', so a test expecting a letter fails on either.
  static char status(std::optional<Bytes> const& a) { return a && a->size() == 18 ? static_cast<char>((*a)[17]) : '-'; }
  std::vector<std::string> commands_named(std::string const& cmd) {
    std::vector<std::string> macs;
    for (auto const& c : events->commands())
      if (c.value("cmd", "") == cmd) macs.push_back(c.value("mac", ""));
    return macs;
  }
  // Events are emitted on the other thread and may trail the answer. The wait gives up after about
  // 1 s without an error and leaves the failure to the check that follows.
  void wait_for_events(std::size_t n) {
    for (int i = 0; i < 100 && events->commands().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

TEST(AdminResetResponder, QueuedPendingRefusedThenTheSignedApproval) {
  vz_test::TempHome home;
  Fixture f;
  Station st;
  // Three answers for one MAC: the first request is queued, the identical one is reported as
  // pending, and one with another nonce is refused while the first still waits.
  EXPECT_EQ(Fixture::status(f.ask(st.request(1))), 'Q');
  EXPECT_EQ(Fixture::status(f.ask(st.request(1))), 'P');
  EXPECT_EQ(Fixture::status(f.ask(st.request(2))), 'F') << "a second nonce of a pending MAC";
  f.wait_for_events(1);
  EXPECT_EQ(f.commands_named("AdminPasswordResetRequested"), std::vector<std::string>{"aa:bb:cc:dd:ee:01"});
  auto const pending = f.r.list_pending();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].second.hostname, "pc-01");
  EXPECT_EQ(pending[0].second.requested_at, 1'800'000'000);

  // The owner approves, as the approving command does.
  auto const identity = ar::load_or_create_identity(home.root() / "settings" / ar::IDENTITY_FILE_NAME);
  // The entry is a copy taken before the decision. Its request and source address tie the decision
  // to this very request, not just to the MAC.
  auto const entry = *f.r.pending_request("aa:bb:cc:dd:ee:01");
  wire::AdminRecoveryPayload const payload{5001, 5002, "cafe-key", "admin", "$argon2id$v=19$abc"};
  auto approval = wire::encrypt_approved_ack(entry.request, payload, &identity.key);
  ASSERT_TRUE(approval);
  // The decision is recorded before the pending entry is removed. The other order would leave a
  // moment in which the request is neither pending nor decided.
  EXPECT_TRUE(f.r.record_approval("aa:bb:cc:dd:ee:01", entry.request, entry.source_ip, *approval));
  EXPECT_FALSE(f.r.record_approval("aa:bb:cc:dd:ee:01", entry.request, entry.source_ip, *approval))
      << "a request keeps its first decision";
  EXPECT_TRUE(f.r.remove_pending_request("aa:bb:cc:dd:ee:01", entry));
  EXPECT_EQ(f.r.approval_sent_at().at("aa:bb:cc:dd:ee:01"), 1'800'000'000);

  // The station learns of the approval by repeating its request; the answer is the recorded
  // approval, byte for byte.
  auto const answer = f.ask(st.request(1));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, *approval);
  // 62 bytes of header, the 16-byte GCM tag and the 64-byte signature are the fixed parts, so a
  // longer answer must carry some encrypted payload. The header is 18 bytes up to the status
  // letter, 32 for the server's key and 12 for the GCM nonce.
  ASSERT_GT(answer->size(), 62u + 16 + 64);
  EXPECT_EQ((*answer)[4], 4);
  EXPECT_EQ((*answer)[17], 'A');
  // The signature covers everything before it, header and ciphertext alike, so changing either
  // makes the check fail.
  auto const signed_part = std::span(*answer).first(answer->size() - 64);
  EXPECT_TRUE(ed::verify(identity.key.public_key(), signed_part, std::span(*answer).last(64)));
  // The station opens it with its one-time secret.
  dc::Key32 server_pub{};
  std::copy_n(answer->begin() + 18, 32, server_pub.begin());
  dc::Nonce12 gcm{};
  std::copy_n(answer->begin() + 50, 12, gcm.begin());
  auto const shared = dc::x25519_shared(st.secret, server_pub);
  ASSERT_TRUE(shared);
  // The key depends on the request's nonce and both public keys as well as the shared secret, so
  // an approval opens only for the request it answers.
  auto const key = wire::derive_aead_key(*shared, entry.request.nonce, st.pub, server_pub);
  // The 62 header bytes go in as associated data: they are not encrypted, but a changed header
  // makes the opening fail. The ciphertext with its tag is what lies between the header and the
  // signature.
  auto const plain = dc::aes256gcm_open(key, gcm, std::span(*answer).first(62),
                                        std::span(*answer).subspan(62, answer->size() - 62 - 64));
  ASSERT_TRUE(plain);
  auto const opened = wire::decode_recovery_payload(*plain);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->connection_key, "cafe-key");
  EXPECT_EQ(opened->admin_password_hash, "$argon2id$v=19$abc");

  // Another nonce of the approved MAC is refused while the approval lives;
  // 120 s later the same datagram is new again.
  EXPECT_EQ(Fixture::status(f.ask(st.request(3))), 'F');
  // The test clock has not moved since the approval, so this lands exactly on the limit, where the
  // approval no longer counts.
  f.clock += std::chrono::seconds(120);
  EXPECT_EQ(Fixture::status(f.ask(st.request(1))), 'Q');
}

TEST(AdminResetResponder, UnansweredRequestLapsesAndIsRefusedFor120Seconds) {
  Fixture f;
  Station st("aa:bb:cc:dd:ee:02");
  EXPECT_EQ(Fixture::status(f.ask(st.request(7))), 'Q');
  // The limit is 600 s: at 599 the request is still pending, and one second later the same
  // datagram is refused.
  f.clock += std::chrono::seconds(599);
  EXPECT_EQ(Fixture::status(f.ask(st.request(7))), 'P');
  f.clock += std::chrono::seconds(1);
  EXPECT_EQ(Fixture::status(f.ask(st.request(7))), 'F');
  // Two events are due, the request and its cancellation; waiting for just one could run the check
  // before the second arrives.
  f.wait_for_events(2);
  EXPECT_EQ(f.commands_named("AdminPasswordResetRequestCancelled"), std::vector<std::string>{"aa:bb:cc:dd:ee:02"});
  EXPECT_TRUE(f.r.list_pending().empty());
  EXPECT_EQ(Fixture::status(f.ask(st.request(8))), 'F') << "a new request of that MAC too";
  // The refusal is counted from the lapse at 600 s, so at 720 s the MAC may queue a request again.
  f.clock += std::chrono::seconds(120);
  EXPECT_EQ(Fixture::status(f.ask(st.request(8))), 'Q');
}

TEST(AdminResetResponder, RejectionWithAndWithoutBlock) {
  Fixture f;
  Station a("aa:bb:cc:dd:ee:03"), b("aa:bb:cc:dd:ee:04");
  // Both requests are queued before either is decided, so the two rejections differ only in the
  // block flag.
  for (auto* st : {&a, &b}) ASSERT_EQ(Fixture::status(f.ask(st->request(1))), 'Q');
  auto const ea = *f.r.pending_request("aa:bb:cc:dd:ee:03");
  auto const eb = *f.r.pending_request("aa:bb:cc:dd:ee:04");
  EXPECT_TRUE(f.r.record_rejection("aa:bb:cc:dd:ee:03", ea.request, ea.source_ip, false));
  EXPECT_TRUE(f.r.remove_pending_request("aa:bb:cc:dd:ee:03", ea));
  EXPECT_TRUE(f.r.record_rejection("aa:bb:cc:dd:ee:04", eb.request, eb.source_ip, true));
  EXPECT_TRUE(f.r.remove_pending_request("aa:bb:cc:dd:ee:04", eb));
  // Repeating the decided request reports the rejection in both cases; the block shows only when a
  // new nonce arrives.
  EXPECT_EQ(Fixture::status(f.ask(a.request(1))), 'R');
  EXPECT_EQ(Fixture::status(f.ask(b.request(1))), 'R');
  EXPECT_EQ(Fixture::status(f.ask(a.request(2))), 'Q') << "without block a new request is queued";
  EXPECT_EQ(Fixture::status(f.ask(b.request(2))), 'F') << "with block it is refused";
  // The block lasts 1800 s from the rejection: at 1799 s a new request is still refused, at 1800 s
  // it is queued.
  f.clock += std::chrono::seconds(1799);
  EXPECT_EQ(Fixture::status(f.ask(b.request(3))), 'F');
  f.clock += std::chrono::seconds(1);
  EXPECT_EQ(Fixture::status(f.ask(b.request(3))), 'Q');
}

TEST(AdminResetResponder, PendingTableIsBoundedAndBadDatagramsGetNothing) {
  Fixture f;
  for (int i = 0; i < 128; ++i) {
    // 17 characters and the terminating zero fill the buffer exactly.
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
    ASSERT_EQ(Fixture::status(f.ask(Station(mac).request(1))), 'Q') << i;
  }
  // A full table refuses a newcomer and drops none of the waiting requests, as the unchanged count
  // of 128 shows.
  EXPECT_EQ(Fixture::status(f.ask(Station("02:00:00:00:ff:ff").request(1))), 'F') << "the 129th MAC";
  EXPECT_EQ(f.r.list_pending().size(), 128u);

  Station st("02:00:00:00:ee:ee");
  auto trailing = st.request(1);
  trailing.push_back(0);
  auto zero_key = st.request(1);
  // Overwrites just the public key, offsets 17 to 48, and leaves the rest of the request well
  // formed.
  std::fill(zero_key.begin() + 17, zero_key.begin() + 49, 0);
  // The table is still full, so a well-formed request from a new MAC would get 'F'. Silence
  // therefore shows that these were dropped as malformed: an extra byte, an all-zero key, three
  // bad spellings of the MAC, version 5 and a wrong, cut-off start.
  for (auto const& d : {trailing, zero_key, Station("aabbccddeeff").request(1), Station("aa.bb.cc.dd.ee.ff").request(1),
                        Station("a:bb:cc:dd:ee:ff").request(1), st.request(1, 5), Bytes{'M', 'C', 'A', 'P'}})
    EXPECT_FALSE(f.ask(d));
}

TEST(AdminResetResponder, ApprovalTimesDropTheirOlderHalfWhenFull) {
  // No socket is needed here: the approval table is driven directly, with a wall time the test
  // sets by hand.
  ar::ResetResponder r;
  std::int64_t t = 0;
  r.unix_now = [&] { return t; };
  Station st;
  // One decoded request serves every entry, because approvals are kept under the MAC passed in,
  // not the one inside the request.
  auto req = *wire::decode_request(st.request(1));
  auto const ip = asio::ip::make_address("192.168.1.9");
  for (int i = 0; i < 512; ++i) {
    // Each entry gets its own second, so which ones are older is never in doubt. Entry 256 is
    // 02:00:00:00:01:00 at time 1256, and the last, 511, ends in 01:ff.
    t = 1000 + i;
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i / 256, i % 256);
    ASSERT_TRUE(r.record_approval(mac, req, ip, Bytes{1}));
  }
  t = 5000;
  // A MAC that is present: its stale approval cleared, the new one recorded,
  // nothing removed and its time updated.
  EXPECT_FALSE(r.record_approval("02:00:00:00:01:ff", req, asio::ip::make_address("192.168.1.10"), Bytes{1}))
      << "one live approval per MAC";
  // Clears the approval so that a new one can be recorded. The count of 512 below shows that
  // updating a MAC already in the full table does not trigger the halving.
  EXPECT_TRUE(r.clear_stale_approval("02:00:00:00:01:ff"));
  ASSERT_TRUE(r.record_approval("02:00:00:00:01:ff", req, asio::ip::make_address("192.168.1.10"), Bytes{1}));
  EXPECT_EQ(r.approval_sent_at().size(), 512u);
  EXPECT_EQ(r.approval_sent_at().at("02:00:00:00:01:ff"), 5000);
  ASSERT_TRUE(r.record_approval("03:00:00:00:00:00", req, ip, Bytes{1}));
  auto const after = r.approval_sent_at();
  // The new MAC finds 512 entries, so the 256 oldest go, times 1000 to 1255, and 256 + 1 remain.
  // Entry 256 at time 1256 is the oldest one kept, which the last check confirms.
  EXPECT_EQ(after.size(), 257u);
  EXPECT_FALSE(after.contains("02:00:00:00:00:00")) << "the oldest went";
  EXPECT_TRUE(after.contains("02:00:00:00:01:00"));
}

TEST(AdminResetSupport, MacNormalisationAndHostNames) {
  struct Case {
    char const* in;
    std::optional<std::string> out;
  };
  // Accepted are six groups of two hex digits split by colons or dashes, in either case, with
  // blanks around them. The result is lower case with colons, so different spellings of one MAC
  // share one table entry.
  std::vector<Case> const cases{{"AA-BB-CC-DD-EE-FF", "aa:bb:cc:dd:ee:ff"},
                                {"  aa:bb:cc:dd:ee:ff \t", "aa:bb:cc:dd:ee:ff"},
                                {"Aa:bB:cc:DD:ee:ff", "aa:bb:cc:dd:ee:ff"},
                                {"aabbccddeeff", std::nullopt},
                                {"aa.bb.cc.dd.ee.ff", std::nullopt},
                                {"a:bb:cc:dd:ee:ff", std::nullopt},
                                {"aa:bb:cc:dd:ee", std::nullopt},
                                {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
                                {"aa:bb:cc:dd:ee:fg", std::nullopt}};
  for (auto const& c : cases) EXPECT_EQ(ar::normalize_mac(c.in), c.out) << c.in;
  // Names are cut to 64 characters, not refused.
  EXPECT_EQ(ar::sanitize_hostname(std::string(80, 'x')), std::string(64, 'x'));
  // A name of nothing but control characters and blanks ends up empty.
  EXPECT_EQ(ar::sanitize_hostname("\x01\x1f \x7f  "), "");
  // The control character inside the name is dropped and the parts close up. The bytes c2 85 are
  // the UTF-8 form of the control character U+0085, so the filter also covers controls beyond
  // ASCII.
  EXPECT_EQ(ar::sanitize_hostname("  pc\x07-1\xc2\x85 "), "pc-1");
  // Printable letters outside ASCII stay as they are, so the filter must not drop bytes just
  // because they are above 0x7f.
  EXPECT_EQ(ar::sanitize_hostname("kasa-\xc3\xa7"), "kasa-\xc3\xa7");
}

}  // namespace
