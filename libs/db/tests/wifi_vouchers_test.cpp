// Wi-Fi vouchers: printed and typed codes, the list the gateway receives
// (hashes of codes only, none for member vouchers), the gateway's usage
// events and the member login at the portal.

#include <gtest/gtest.h>

#include "ticket_test_support.hpp"
#include "veradazud_db/tickets/wifi_vouchers.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

using namespace vz_test;
using namespace vz_test::tickets;
namespace wl = tk::member_wifi_login;

TEST(WifiVoucherCodes, PrintedForm) {
  std::pair<char const*, char const*> const cases[] = {
      {"KQ482910", "KQ-482910"},   {"ACDEFG123456", "ACDEFG-123456"}, {"ACDEF34679", "ACDEF-34679"},
      {"kq482910", "kq482910"},    {"ABCDEFG123456", "ABCDEFG123456"}, {"K482910", "K482910"},
      {"KQ4829101", "KQ4829101"},  {"", ""},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(tk::format_wifi_code(in), out) << in;
}

TEST(WifiVoucherCodes, TypedFormIsNormalisedOrRefused) {
  std::pair<char const*, std::optional<std::string>> const cases[] = {
      {"kq-482 910", "KQ482910"},
      {"acdef-34679", "ACDEF34679"},
      {"KQ\xC2\xA0" "482910\t", "KQ482910"},  // no-break space and a tab
      {"ABCDEFG123456", std::nullopt},        // seven letters
      {"12345", std::nullopt},
      {"BBBBB34679", std::nullopt},           // B is not among the ten symbols
      {"KQ%482910", std::nullopt},
      {"KQ48291_", std::nullopt},
      {"", std::nullopt},
  };
  for (auto const& [in, out] : cases) EXPECT_EQ(tk::wifi_code_normalize(in), out) << in;
}

TEST(WifiVouchers, GatewayListCarriesOnlyHashesAndNoneForMemberVouchers) {
  auto db = schema_db();
  auto& c = *db;
  add_member(c, "m-1", "ana");
  auto const now = db_now(c);
  auto wifi = [&](std::string id, std::string username, std::string status, std::optional<std::int64_t> sold,
                  std::int64_t created) {
    add_ticket(c, {.id = std::move(id), .kind = "wifi", .status = std::move(status), .single_use = false,
                   .username = std::move(username), .sold_at = sold, .expires_at = now + 3600,
                   .created_at = created});
  };
  wifi("code", "kq482910", "active", now, 3);
  wifi("member", "CD123456", "active", now, 2);
  wifi("ten", "ACDEF-34679", "inactive", now, 1);
  wifi("odd", "not a code", "active", now, 4);
  wifi("unsold", "AC111111", "active", std::nullopt, 5);
  wifi("pending", "AC222222", "pending", now, 6);
  wifi("used", "AC333333", "used", now, 7);
  wifi("nolimits", "AC444444", "active", now, 8);
  for (char const* id : {"code", "ten", "odd", "unsold", "pending", "used"}) add_wifi_limits(c, id);
  add_wifi_limits(c, "member", "m-1");

  auto const rows = value(tk::portal_voucher_rows(c));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].ticket_id, "ten");
  EXPECT_EQ(rows[0].code_hash, "83d753ae70c8961bb83450fdb8ec976b37b76ada3466f6a56a62f96c07426d69");
  EXPECT_EQ(rows[1].ticket_id, "member");
  EXPECT_EQ(rows[1].code_hash, std::nullopt);
  EXPECT_FALSE(rows[1].code_login_allowed);
  EXPECT_EQ(rows[2].ticket_id, "code");
  EXPECT_EQ(rows[2].code_hash, "4f24a5ddd5ac57315a2d24cb2fb2eaf7beae3ddc344281de3a3ea5afe96020ec");
  EXPECT_TRUE(rows[2].code_login_allowed);
  EXPECT_EQ(rows[2].duration_minutes, 60);
  EXPECT_EQ(rows[2].data_mb, std::optional<std::int64_t>(500));
  EXPECT_EQ(rows[2].max_devices, 2);
  EXPECT_EQ(rows[2].down_kbps, std::optional<std::int64_t>(4096));
  EXPECT_EQ(rows[2].up_kbps, std::nullopt);
  EXPECT_EQ(rows[2].expires_at, std::optional<std::int64_t>(now + 3600));
  EXPECT_EQ(rows[3].ticket_id, "odd");
  EXPECT_EQ(rows[3].code_hash, std::nullopt) << "a code that does not normalise has no hash";
  EXPECT_TRUE(rows[3].code_login_allowed);

  // The gateway reads these keys in this order, a member voucher's hash as null.
  auto member = rows[1];
  member.expires_at = 1700000000;
  EXPECT_EQ(veradazud_types::json_codec::to_json<nlohmann::ordered_json>(member).dump(),
            R"({"ticket_id":"member","code_hash":null,"duration_minutes":60,"data_mb":500,"max_devices":2,)"
            R"("down_kbps":4096,"up_kbps":null,"expires_at":1700000000,"used_at":null,"code_login_allowed":false})");
}

TEST(WifiVouchers, GatewayEventsAreMonotonic) {
  auto db = schema_db();
  auto& c = *db;
  add_ticket(c, {.id = "w", .kind = "wifi", .single_use = false, .sold_at = 100});
  add_wifi_limits(c, "w");
  add_ticket(c, {.id = "x", .kind = "wifi", .status = "expired", .single_use = false, .sold_at = 100});
  add_ticket(c, {.id = "station"});

  EXPECT_TRUE(value(tk::apply_wifi_first_use(c, "w", 5000)));
  EXPECT_TRUE(value(tk::apply_wifi_first_use(c, "w", 4000)));
  EXPECT_TRUE(value(tk::apply_wifi_first_use(c, "w", 6000)));
  EXPECT_EQ(text_of(c, "SELECT used_at || '/' || use_count FROM tickets WHERE id = 'w'"), "4000/1");
  EXPECT_FALSE(value(tk::apply_wifi_first_use(c, "station", 1)));
  EXPECT_FALSE(value(tk::apply_wifi_first_use(c, "nope", 1)));

  EXPECT_TRUE(value(tk::apply_wifi_usage(c, "w", 800)));
  EXPECT_TRUE(value(tk::apply_wifi_usage(c, "w", 500)));
  EXPECT_EQ(int_of(c, "SELECT used_bytes FROM ticket_wifi_limits WHERE ticket_id = 'w'"), 800);

  EXPECT_TRUE(value(tk::apply_wifi_ended(c, "w", "revoked", 7000)));
  EXPECT_EQ(status_of(c, "w"), "active");
  EXPECT_FALSE(value(tk::apply_wifi_ended(c, "w", "power_cut", 7000)));
  EXPECT_EQ(status_of(c, "w"), "active");
  EXPECT_TRUE(value(tk::apply_wifi_ended(c, "x", "time_up", 7000)));
  EXPECT_EQ(status_of(c, "x"), "expired");
  EXPECT_FALSE(value(tk::apply_wifi_ended(c, "station", "data_used", 7000)));
  EXPECT_EQ(status_of(c, "station"), "active");
  EXPECT_TRUE(value(tk::apply_wifi_ended(c, "w", "data_used", 7000)));
  EXPECT_EQ(text_of(c, "SELECT status || '/' || used_at || '/' || last_used_at FROM tickets WHERE id = 'w'"),
            "used/4000/7000");
}

class MemberPortalLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = schema_db();
    now_ = db_now(c());
    hash_ = tk::hash_password("s3cret pass");
    ASSERT_FALSE(hash_.empty());
    add_member(c(), "m-1", "Ana", hash_);
    add_member(c(), "m-off", "Off", hash_, false);
  }
  Connection& c() { return *db_; }
  void voucher(std::string id, std::string member, std::int64_t minutes, std::optional<std::int64_t> used_at,
               std::int64_t sold_at) {
    add_ticket(c(), {.id = id, .kind = "wifi", .minutes = minutes, .single_use = false, .sold_at = sold_at,
                     .used_at = used_at});
    add_wifi_limits(c(), id, member);
  }
  tk::MemberWifiLoginOutcome login(std::string_view user, std::string_view password) {
    return value(tk::member_wifi_portal_login(c(), user, password, now_));
  }
  std::unique_ptr<Connection> db_;
  std::int64_t now_ = 0;
  std::string hash_;
};

TEST_F(MemberPortalLogin, CredentialsAndStatus) {
  voucher("v", "m-1", 60, std::nullopt, now_ - 10);
  voucher("v-off", "m-off", 60, std::nullopt, now_ - 10);
  EXPECT_TRUE(std::holds_alternative<wl::Ticket>(login("ana", "  s3cret pass ")));
  EXPECT_TRUE(std::holds_alternative<wl::InvalidCredentials>(login("ana", "s3cret")));
  EXPECT_TRUE(std::holds_alternative<wl::InvalidCredentials>(login("nobody", "s3cret pass")));
  EXPECT_TRUE(std::holds_alternative<wl::InvalidCredentials>(login("off", "wrong")));
  EXPECT_TRUE(std::holds_alternative<wl::Inactive>(login("off", "s3cret pass")));
  // A hostile name is compared as it is, never as a pattern.
  EXPECT_TRUE(std::holds_alternative<wl::InvalidCredentials>(login("%", "s3cret pass")));
  EXPECT_TRUE(std::holds_alternative<wl::InvalidCredentials>(login("An_", "s3cret pass")));
}

TEST_F(MemberPortalLogin, PicksTheVoucherEndingFirstThatIsNotOver) {
  // Ran its 60 minutes from a first use an hour ago.
  voucher("spent", "m-1", 60, now_ - 3600, now_ - 7200);
  EXPECT_TRUE(std::holds_alternative<wl::NoPackage>(login("ana", "s3cret pass")));

  voucher("fresh", "m-1", 60, std::nullopt, now_ - 7000);
  voucher("running", "m-1", 60, now_ - 1800, now_ - 5000);
  auto const chosen = login("ana", "s3cret pass");
  ASSERT_TRUE(std::holds_alternative<wl::Ticket>(chosen));
  EXPECT_EQ(std::get<wl::Ticket>(chosen).ticket.id, "running");

  auto const listed = value(tk::list_member_wifi_tickets(c(), "m-1"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "spent");
  EXPECT_EQ(listed[1].id, "running");
  EXPECT_EQ(listed[2].id, "fresh") << "an unknown end sorts last";
}

}  // namespace
