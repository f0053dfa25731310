// Station administrator reconnect requests through the dispatcher: the
// listing beside the station directory, approval with the station's
// credentials sealed for the one request, rejection and blocking, expiry
// after 600 s. Requests are stored as the network responder stores them.

#include <gtest/gtest.h>

#include <ctime>

#include "money_app_support.hpp"
#include "veradazud_server/models/admin_reset_requests.hpp"
#include "veradazud_server/models/server/auth_lockout.hpp"
#include "veradazud_types/types/global_settings.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace ar = veradazud_server::models::admin_reset;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace vs = veradazud_types::types::settings;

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

// Seals by recording what it was given; the bytes name the request's nonce,
// so a test can tell which request an approval was made for.
struct RecordingSealer {
  std::vector<ar::AdminRecoveryPayload> payloads;
  bool refuse = false;
};

class ReconnectRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    ar::reset_for_tests();
    ar::install_approval_sealer([this](ar::AdminResetRequest const& r, ar::AdminRecoveryPayload const& p)
                                    -> std::optional<std::vector<std::uint8_t>> {
      if (sealer_.refuse) return std::nullopt;
      sealer_.payloads.push_back(p);
      return std::vector<std::uint8_t>(r.nonce.begin(), r.nonce.end());
    });
    boss_ = m_.add_cashier("boss", rt::Admin{});
    ana_ = m_.add_cashier("ana", rt::Default{});
    m_.sign_in(boss_);
  }
  void TearDown() override {
    ar::install_approval_sealer(nullptr);
    ar::reset_for_tests();
  }

  // A request as the responder queues it, `age` after its arrival.
  static ar::PendingAdminResetRequest request(std::string hostname, char const* source, std::uint8_t nonce,
                                              std::chrono::seconds age = std::chrono::seconds(0)) {
    ar::PendingAdminResetRequest p;
    p.hostname = std::move(hostname);
    p.request.hostname = p.hostname;
    p.request.client_public_key.fill(7);
    p.request.nonce.fill(nonce);
    p.received_at = ar::Clock::now() - age;
    p.source_ip = boost::asio::ip::make_address(source);
    p.requested_at = static_cast<std::int64_t>(std::time(nullptr)) - age.count();
    return p;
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
  RecordingSealer sealer_;
  std::string boss_, ana_;
};

TEST_F(ReconnectRequests, ListingSetsEachRequestBesideTheDirectory) {
  directory("AA:BB:CC:00:00:01", "Desk 1", " 192.168.1.10 ");
  directory("aa:bb:cc:00:00:02", "Desk 2", "  ");
  directory("aa:bb:cc:00:00:03", "Desk 3", "not an address");
  directory("aa:bb:cc:00:00:05", "Desk 5", "192.168.1.50");
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:01", request("desk1", "192.168.1.99", 1, std::chrono::seconds(5))));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:02", request("", "192.168.1.20", 2, std::chrono::seconds(4))));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:03", request("desk3", "192.168.1.30", 3, std::chrono::seconds(3))));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:04", request("new pc", "192.168.1.40", 4, std::chrono::seconds(2))));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:05", request("desk5", "192.168.1.50", 5, std::chrono::seconds(1))));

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
  EXPECT_EQ(ar::pending_requests().size(), 5u);
}

TEST_F(ReconnectRequests, ApprovalSealsTheCredentialsOnceForThatRequest) {
  CredentialsScope creds;
  auto const mac = std::string("aa:bb:cc:00:00:01");
  ASSERT_TRUE(ar::put_pending_request(mac, request("desk1", "192.168.1.10", 9)));
  veradazud_server::models::server::AUTH_BLOCKED().note_auth_rejected(mac, boost::asio::ip::make_address("192.168.1.10"));
  ASSERT_TRUE(veradazud_server::models::server::AUTH_BLOCKED().is_auth_blocked(mac));

  // The MAC must be passed exactly as listed.
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", "AA:BB:CC:00:00:01"}}), "adminRecoveryRequestNotFound");
  bool ok = false;
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}, &ok), Json());
  ASSERT_TRUE(ok);
  ASSERT_EQ(sealer_.payloads.size(), 1u);
  auto const& p = sealer_.payloads[0];
  EXPECT_EQ(p.connection_key, "cafe-key");
  EXPECT_EQ(p.admin_username, "clientadmin");
  EXPECT_EQ(p.admin_password_hash, "$argon2id$hash");
  EXPECT_EQ(p.tcp_port, 6001);
  EXPECT_EQ(p.file_port, 6002);

  auto const state = ar::reset_state();
  ASSERT_EQ(state.verdicts.at(mac).size(), 1u);
  auto const& v = state.verdicts.at(mac)[0];
  EXPECT_EQ(v.kind, ar::VerdictKind::Approved);
  EXPECT_EQ(*v.approval, std::vector<std::uint8_t>(12, 9));
  EXPECT_FALSE(ar::pending_request(mac));
  EXPECT_TRUE(ar::approval_sent_at(mac));
  EXPECT_FALSE(veradazud_server::models::server::AUTH_BLOCKED().is_auth_blocked(mac));
  EXPECT_EQ(log_rows("adminReconnectApproved"), 1);

  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryRequestNotFound");
  // The same request queued again (the station asked once more) has its
  // verdict already: it is not approved twice.
  ASSERT_TRUE(ar::put_pending_request(mac, request("desk1", "192.168.1.10", 9)));
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryRequestNotFound");
  EXPECT_EQ(ar::reset_state().verdicts.at(mac).size(), 1u);
  EXPECT_EQ(log_rows("adminReconnectApproved"), 1);
}

TEST_F(ReconnectRequests, MissingCredentialsOrSealingLeaveTheRequestPending) {
  auto const mac = std::string("aa:bb:cc:00:00:01");
  ASSERT_TRUE(ar::put_pending_request(mac, request("desk1", "192.168.1.10", 1)));
  {
    CredentialsScope blank_name("   ");
    EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryCredentialsUnavailable");
  }
  {
    CredentialsScope creds;
    sealer_.refuse = true;
    EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", mac}}), "adminRecoveryCredentialsUnavailable");
  }
  EXPECT_TRUE(ar::pending_request(mac));
  EXPECT_TRUE(ar::reset_state().verdicts.empty());
  EXPECT_EQ(log_rows("adminReconnectApproved"), 0);
}

TEST_F(ReconnectRequests, ARequestLapsesAt600Seconds) {
  CredentialsScope creds;
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:01", request("old", "192.168.1.10", 1, std::chrono::seconds(600))));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:02", request("young", "192.168.1.11", 2, std::chrono::seconds(598))));
  EXPECT_EQ(m_.call("approve_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}}), "adminRecoveryRequestNotFound");
  auto const list = m_.call("list_admin_reset_requests");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["mac"], "aa:bb:cc:00:00:02");
  // The lapsed request has its verdict: the station learns it expired.
  EXPECT_EQ(ar::reset_state().verdicts.at("aa:bb:cc:00:00:01")[0].kind, ar::VerdictKind::Expired);
  EXPECT_TRUE(sealer_.payloads.empty());

  // Lapsing on the monotonic clock, with the boundary on the lapsing side.
  auto const young = *ar::pending_request("aa:bb:cc:00:00:02");
  EXPECT_FALSE(ar::is_pending_request_expired(young, young.received_at + std::chrono::seconds(599)));
  EXPECT_TRUE(ar::is_pending_request_expired(young, young.received_at + std::chrono::seconds(600)));
}

TEST_F(ReconnectRequests, RejectionWithAndWithoutBlock) {
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:01", request("a", "192.168.1.10", 1)));
  ASSERT_TRUE(ar::put_pending_request("aa:bb:cc:00:00:02", request("b", "192.168.1.11", 2)));
  bool ok = false;
  m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}, {"block", false}}, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:01"}, {"block", false}}),
            "adminRecoveryRequestNotFound");

  // A blocking rejection removes whatever the station has pending.
  auto const original = *ar::pending_request("aa:bb:cc:00:00:02");
  m_.call("reject_admin_reset_request", {{"mac", "aa:bb:cc:00:00:02"}, {"block", true}}, &ok);
  EXPECT_TRUE(ok);
  auto const state = ar::reset_state();
  EXPECT_FALSE(state.blocked.contains("aa:bb:cc:00:00:01"));
  EXPECT_TRUE(state.blocked.contains("aa:bb:cc:00:00:02"));
  EXPECT_TRUE(ar::pending_requests().empty());
  EXPECT_EQ(log_rows("adminReconnectRejected"), 1);
  EXPECT_EQ(log_rows("adminReconnectRejectedAndBlocked"), 1);

  // A new request of the blocked station cannot be decided while the block
  // lasts; the block and verdicts lapse on their own clocks.
  ar::ResetState s = state;
  EXPECT_FALSE(ar::claim_verdict(s, "aa:bb:cc:00:00:02", request("b", "192.168.1.11", 3).request,
                                 original.source_ip, ar::VerdictKind::Approved, nullptr, false, ar::Clock::now()));
  ar::prune(s, ar::Clock::now() + std::chrono::seconds(1800));
  EXPECT_TRUE(s.blocked.empty());
  EXPECT_TRUE(s.verdicts.empty());
}

}  // namespace
