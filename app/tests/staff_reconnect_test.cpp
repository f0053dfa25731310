// Station administrator reconnect requests through the dispatcher: the
// listing beside the station directory, approval with the station's
// credentials sealed for the one request (opened here as the station opens
// it), rejection and blocking, expiry after 600 s. Requests arrive as
// datagrams through the server's reset responder.

#include <gtest/gtest.h>

#include <ctime>

#include "admin_reset_station.hpp"
#include "money_app_support.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/admin_reset/responder.hpp"
#include "veradazud_server/models/server/login/auth_lockout.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/types/global_settings.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace ar = veradazud_server::models::admin_reset;
namespace wire = veradazud_types::network::admin_reset;
namespace dc = veradazud_types::network::datagram_crypto;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The live settings with the credentials a station gets back, restored after.
class CredentialsScope {
 public:
  explicit CredentialsScope(std::string admin_username = "  clientadmin ")
      : saved_(vs::global_settings()->snapshot()) {
    auto s = saved_;
    s.network.connection_key = "cafe-key";
    s.network.tcp_port = 6001;
    s.network.file_port = 6002;
    s.client_settings.admin_username = std::move(admin_username);
    s.client_settings.admin_password_hash = "$argon2id$hash";
    vs::global_settings()->replace(std::move(s));
  }
  ~CredentialsScope() { vs::global_settings()->replace(saved_); }

 private:
  vs::Settings saved_;
};

// One station asking: its one-time key pair and the request it sends.
struct Station {
  dc::Key32 secret{};
  Bytes datagram;
  wire::AdminResetRequest request;
  boost::asio::ip::udp::endpoint from;
};

class ReconnectRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = ar::responder();
    r.now = [this] { return clock_; };
    r.unix_now = [this] { return unix_; };
    boss_ = m_.add_cashier("boss", rt::Admin{});
    ana_ = m_.add_cashier("ana", rt::Default{});
    m_.sign_in(boss_);
  }
  void TearDown() override {
    auto& r = ar::responder();
    r.now = [] { return std::chrono::steady_clock::now(); };
    r.unix_now = nullptr;
  }

  // A station's request; `key_fill` 0 gives the public key u = 1, a point of
  // low order (not the all-zero key, which the responder refuses outright):
  // the request is queued, but no approval can be sealed for it.
  static Station station(std::string const& mac, std::string const& hostname, char const* source,
                         std::uint8_t nonce_fill, std::uint8_t key_fill = 7) {
    Station st;
    st.secret.fill(key_fill);
    dc::Key32 pub{};
    if (key_fill) pub = *dc::x25519_public(st.secret);
    else pub[0] = 1;
    st.datagram = admin_reset_station::request_bytes(4, mac, hostname, pub, nonce_fill);
    auto decoded = wire::decode_request(st.datagram);
    if (decoded) st.request = *decoded;
    else ADD_FAILURE() << "the station's request does not decode";
    st.from = {boost::asio::ip::make_address(source), 45000};
    return st;
  }
  // Sends the station's request to the responder and gives its answer.
  std::optional<Bytes> send(Station const& st) {
    return vz_test::run_on(m_.rt.b, ar::responder().handle_datagram(m_.state->server, st.datagram, st.from));
  }
  Bytes ack(Station const& st, wire::AckStatus s) {
    auto const a = wire::encode_ack(st.request.nonce, s, st.request.version);
    return Bytes(a.begin(), a.end());
  }
  void queue(Station const& st) {
    ASSERT_EQ(send(st), ack(st, wire::AckStatus::Queued));
    ++unix_;
  }
  void directory(char const* mac, char const* name, char const* ip) {
    auto c = m_.state->db->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO clients (mac, display_name, ip, last_seen, add_time) VALUES (?1, ?2, ?3, 0, 0)",
                        mac, name, ip));
  }
  std::int64_t log_rows(char const* action) {
    auto c = m_.state->db->get_conn();
    return c->query_int64("SELECT COUNT(*) FROM logs WHERE action = ?1", action)->value_or(-1);
  }

  MoneyApp m_;
  std::chrono::steady_clock::time_point clock_ = std::chrono::steady_clock::now();
  std::int64_t unix_ = 1'800'000'000;
  std::string boss_, ana_;
};

TEST_F(ReconnectRequests, ListingSetsEachRequestBesideTheDirectory) {
  directory("AA:BB:CC:00:00:01", "Desk 1", " 192.168.1.10 ");
  directory("aa:bb:cc:00:00:02", "Desk 2", "  ");
  directory("aa:bb:cc:00:00:03", "Desk 3", "not an address");
  directory("aa:bb:cc:00:00:05", "Desk 5", "192.168.1.50");
  queue(station("AA-BB-CC-00-00-01", "desk1", "192.168.1.99", 1));
  queue(station("aa:bb:cc:00:00:02", "", "192.168.1.20", 2));
  queue(station("aa:bb:cc:00:00:03", "desk3", "192.168.1.30", 3));
  queue(station("aa:bb:cc:00:00:04", "new pc", "192.168.1.40", 4));
  queue(station("aa:bb:cc:00:00:05", "desk5", "192.168.1.50", 5));

  auto const list = m_.call("list_admin_reset_requests");
  ASSERT_EQ(list.size(), 5u) << list;
  struct Row {
    char const* mac;
    char const* display_name;
    Json registered_display_name;
    bool ip_mismatch;
    Json registered_ip;
  };
  Row const rows[] = {
      // The directory match ignores the letter case of the MAC.
      {"aa:bb:cc:00:00:01", "desk1", "Desk 1", true, "192.168.1.10"},
      // No reported name: the MAC; a blank directory address: none.
      {"aa:bb:cc:00:00:02", "aa:bb:cc:00:00:02", "Desk 2", false, nullptr},
      {"aa:bb:cc:00:00:03", "desk3", "Desk 3", false, "not an address"},
      {"aa:bb:cc:00:00:04", "new pc", nullptr, false, nullptr},
      {"aa:bb:cc:00:00:05", "desk5", "Desk 5", false, "192.168.1.50"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto const& e = list[i];
    EXPECT_EQ(e["mac"], rows[i].mac);
    EXPECT_EQ(e["display_name"], rows[i].display_name) << rows[i].mac;
    EXPECT_EQ(e["registered_display_name"], rows[i].registered_display_name) << rows[i].mac;
    EXPECT_EQ(e["ip_mismatch"], rows[i].ip_mismatch) << rows[i].mac;
    EXPECT_EQ(e["registered_ip"], rows[i].registered_ip) << rows[i].mac;
  }
  EXPECT_EQ(list[0]["source_ip"], "192.168.1.99");

  // Only an administrator decides.
  m_.sign_in(ana_);
  EXPECT_EQ(m_.call("list_admin_reset_requests"), "adminRequired");
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}}), "adminRequired");
  EXPECT_EQ(m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}, {"block", false}}), "adminRequired");
  EXPECT_EQ(ar::responder().list_pending().size(), 5u);
}

TEST_F(ReconnectRequests, ApprovalSealsTheCredentialsOnceForThatRequest) {
  CredentialsScope creds;
  auto const mac = std::string("aa:bb:cc:00:00:01");
  auto const st = station(mac, "desk1", "192.168.1.10", 9);
  queue(st);
  veradazud_server::models::server::AUTH_BLOCKED().note_auth_rejected(mac, boost::asio::ip::make_address("192.168.1.10"));
  ASSERT_TRUE(veradazud_server::models::server::AUTH_BLOCKED().is_auth_blocked(mac));

  // The MAC must be passed exactly as listed.
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", "AA:BB:CC:00:00:01"}}), "adminRecoveryRequestNotFound");
  bool ok = false;
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}, &ok), Json());
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ar::responder().pending_request(mac));
  EXPECT_TRUE(ar::responder().approval_sent_at().contains(mac));
  EXPECT_FALSE(veradazud_server::models::server::AUTH_BLOCKED().is_auth_blocked(mac));
  EXPECT_EQ(log_rows("adminReconnectApproved"), 1);

  // The station's next retransmission gets the approval, which only its
  // one-time secret opens, with the trimmed credentials of the settings.
  auto const answer = send(st);
  ASSERT_TRUE(answer);
  auto const p = admin_reset_station::station_open(*answer, st.secret, st.request, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->connection_key, "cafe-key");
  EXPECT_EQ(p->admin_username, "clientadmin");
  EXPECT_EQ(p->admin_password_hash, "$argon2id$hash");
  EXPECT_EQ(p->tcp_port, 6001);
  EXPECT_EQ(p->file_port, 6002);
  EXPECT_FALSE(admin_reset_station::station_open(*answer, station(mac, "x", "192.168.1.10", 9, 8).secret, st.request,
                                                 true));

  // Asked again, the same request has its verdict already: nothing is
  // pending and nothing is approved twice.
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryRequestNotFound");
  EXPECT_EQ(log_rows("adminReconnectApproved"), 1);
}

TEST_F(ReconnectRequests, MissingCredentialsOrSealingLeaveTheRequestPending) {
  auto const mac = std::string("aa:bb:cc:00:00:01");
  queue(station(mac, "desk1", "192.168.1.10", 1, 0));
  {
    CredentialsScope blank_name("   ");
    EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryCredentialsUnavailable");
  }
  {
    // A station key of low order: no approval can be sealed for it.
    CredentialsScope creds;
    EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryCredentialsUnavailable");
  }
  EXPECT_TRUE(ar::responder().pending_request(mac));
  EXPECT_FALSE(ar::responder().approval_sent_at().contains(mac));
  EXPECT_EQ(log_rows("adminReconnectApproved"), 0);
}

TEST_F(ReconnectRequests, ARequestLapsesAt600Seconds) {
  CredentialsScope creds;
  auto const old_one = station("aa:bb:cc:00:00:01", "old", "192.168.1.10", 1);
  queue(old_one);
  clock_ += std::chrono::seconds(2);
  queue(station("aa:bb:cc:00:00:02", "young", "192.168.1.11", 2));
  clock_ += std::chrono::seconds(598);
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}}), "adminRecoveryRequestNotFound");
  auto const list = m_.call("list_admin_reset_requests");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["mac"], "aa:bb:cc:00:00:02");
  // The lapsed station is refused for a while: it learns its request lapsed.
  EXPECT_EQ(send(old_one), ack(old_one, wire::AckStatus::Refused));
  clock_ += std::chrono::seconds(1);
  bool ok = false;
  m_.call("approve_admin_reset_request", {{"mac", "aa:bb:cc:00:00:02"}}, &ok);
  EXPECT_TRUE(ok);
}

TEST_F(ReconnectRequests, RejectionWithAndWithoutBlock) {
  auto const a = station("aa:bb:cc:00:00:01", "a", "192.168.1.10", 1);
  auto const b = station("aa:bb:cc:00:00:02", "b", "192.168.1.11", 2);
  queue(a);
  queue(b);
  bool ok = false;
  m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}, {"block", false}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}, {"block", false}}),
            "adminRecoveryRequestNotFound");
  // The station hears of the rejection; without a block it may ask anew.
  EXPECT_EQ(send(a), ack(a, wire::AckStatus::Rejected));
  auto const a_again = station("aa:bb:cc:00:00:01", "a", "192.168.1.10", 11);
  EXPECT_EQ(send(a_again), ack(a_again, wire::AckStatus::Queued));

  m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:02"}, {"block", true}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ar::responder().list_pending().size(), 1u);
  EXPECT_EQ(log_rows("adminReconnectRejected"), 1);
  EXPECT_EQ(log_rows("adminReconnectRejectedAndBlocked"), 1);
  // A blocked station's new request is not queued while the block lasts.
  auto const b_again = station("aa:bb:cc:00:00:02", "b", "192.168.1.11", 12);
  auto const answer = send(b_again);
  ASSERT_TRUE(answer);
  EXPECT_NE(*answer, ack(b_again, wire::AckStatus::Queued));
  EXPECT_FALSE(ar::responder().pending_request("aa:bb:cc:00:00:02"));
  // The block lapses after 1,800 s.
  clock_ += std::chrono::seconds(1800);
  EXPECT_EQ(send(b_again), ack(b_again, wire::AckStatus::Queued));
}

}  // namespace
