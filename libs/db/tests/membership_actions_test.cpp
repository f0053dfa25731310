// Membership actions as the window and the cloud send them: read from JSON,
// dispatched to their handler, with the ledger read back.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_actions.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace {

using namespace vz_test;
namespace ms = veradazud_db::members::membership_service;
namespace gen = veradazud_types::types::general;
namespace ma = gen::membership_action;

// For JSON that is expected to be valid. A reader error throws, so it cannot be mistaken for a
// refusal by a handler; tests of the reader's own errors call the parser directly.
gen::MembershipActionRequest read(std::string_view json) {
  auto r = gen::membership_action_request_from_json_text(json);
  if (!r) throw std::runtime_error(r.error());
  return *r;
}

TEST(MembershipActionRequest, ReaderCases) {
  auto expire = read(R"({"action":"expire_rights"})");
  EXPECT_EQ(expire.value, gen::MembershipActionRequest::Variant{ma::ExpireRights{}});
  // The payment_method given here leaves no trace in the expected value, so a key the action has
  // no use for is ignored rather than refused. The optional fields left out come back empty.
  auto charge = read(R"({"action":"charge_member_debt","member_id":"m1","amount_minor":500,"payment_method":"cash"})");
  ma::ChargeMemberDebt const expected_charge{"m1", 500, {}, {}, {}};
  EXPECT_EQ(charge.value, gen::MembershipActionRequest::Variant{expected_charge});
  // The same action in positional form: the tag first, then the fields in order. Here the optional
  // fields must be written as null, whereas the object form may omit them.
  EXPECT_EQ(read(R"(["charge_member_debt","m1",500,null,null,null])"), charge);
  auto scope = read(R"({"action":"grant_manual_time","member_id":"m","minutes":5,"device_scope":"console"})");
  EXPECT_EQ(std::get<ma::GrantManualTime>(scope.value).device_scope, gen::MembershipDeviceScope::Console);

  // The second member is a piece of the error message, not the whole of it.
  struct Bad {
    char const* json;
    char const* contains;
  };
  // Tags and scope names are matched by exact case, a numeric string or a fraction is no integer,
  // and null does not stand in for a required field. The array with only two fields after its tag
  // fails because five are expected, even though three of them may be null.
  for (auto const& b : std::vector<Bad>{
           {R"({"action":"Charge_member_debt"})", "unknown variant `Charge_member_debt`"},
           {R"({"action":"consume_session_time","member_id":"m1","requested_minutes":30,)"
            R"("standard_rate_minor_per_hour":2000,"device_scope":"client"})",
            "missing field `apply_member_discount`"},
           {R"({"action":"wallet_top_up_paid"})", "missing field `member_id`"},
           {R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":"500"})", "invalid type"},
           {R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":500.5})", "invalid type"},
           {R"({"action":"wallet_top_up_paid","member_id":null,"amount_minor":5})", "invalid type"},
           {R"({"member_id":"m"})", "missing field `action`"},
           {R"({"action":5})", "variant identifier"},
           {R"(17)", "internally tagged enum MembershipActionRequest"},
           {R"([])", "missing field `action`"},
           {R"(["charge_member_debt","m1",500])",
            "expected struct variant MembershipActionRequest::ChargeMemberDebt with 5 elements"},
           {R"({"action":"grant_manual_time","member_id":"m","minutes":5,"device_scope":"Console"})",
            "unknown variant"},
       }) {
    // The parser is called without the throwing helper because the error text is what gets
    // checked.
    auto r = gen::membership_action_request_from_json_text(b.json);
    // Must stop the test here, since a result that succeeded has no error to read on the next
    // line.
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().find(b.contains), std::string::npos) << b.json << " -> " << r.error();
  }
}

// One database serves the whole test, so the order counts: the top-up funds the wallet, the
// refusals must leave it alone, and the later spend and online payment build on that.
TEST(MembershipActionDispatch, HandlersAndRefusals) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m");
  auto top_up = ms::member_apply_membership_action_discounted(
      c, read(R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":1000,"payment_method":"cash"})"), 0,
      0, 0.0);
  ASSERT_TRUE(top_up) << top_up.error();
  EXPECT_EQ(top_up->summary->wallet_paid_minor, 1000);
  // Consumption rows, remaining wallet money and transactions, joined into one text. The sum has
  // no COALESCE, so this works only once the top-up has created a wallet lot.
  auto const counts = [&] {
    return text_of(c, "SELECT (SELECT COUNT(*) FROM member_wallet_consumptions) || '/' || (SELECT "
                      "SUM(remaining_minor) FROM member_wallet_lots) || '/' || (SELECT COUNT(*) FROM transactions)");
  };
  auto const before = counts();
  struct Refusal {
    char const* json;
    char const* code;
  };
  // The first reference starts with spaces and is still refused, so padding does not get a
  // reserved prefix through. The 9e18 minutes fit in 64 bits, which lets the reader accept them
  // and leaves the refusal to the handler. The online_qr top-up fails because the plain entry
  // point sets no online stamp.
  for (auto const& k : std::vector<Refusal>{
           {R"({"action":"consume_wallet_spend","member_id":"m","requested_minor":100,"device_scope":"client",)"
            R"("cross_category_spend":false,"context_ref":"  membership_withdrawal:x"})",
            "reservedContextRef"},
           {R"({"action":"consume_session_time","member_id":"m","requested_minutes":5,)"
            R"("standard_rate_minor_per_hour":600,"device_scope":"client","apply_member_discount":false,)"
            R"("context_ref":"membership_charge:y"})",
            "reservedContextRef"},
           {R"({"action":"refund_purchase_partial","member_id":"m","purchase_id":"nope"})", "purchaseNotFound"},
           {R"({"action":"pay_member_debt","member_id":"ghost","amount_minor":5})", "memberNotFound"},
           {R"({"action":"grant_manual_time","member_id":"m","minutes":9000000000000000000,"device_scope":"both"})",
            "invalidManualTimeMinutes"},
           {R"({"action":"purchase_campaign_package","member_id":"m","package_id":1})", "packageNotFoundOrInactive"},
           {R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":100,"payment_method":"online_qr"})",
            "onlinePayNotCollected"},
       }) {
    // Goes through the reader and the dispatcher together, so each row also proves that its JSON
    // is well formed.
    auto r = ms::member_apply_membership_action_discounted(c, read(k.json), 0, 0, 0.0);
    ASSERT_FALSE(r) << k.json;
    EXPECT_EQ(r.error(), k.code);
    // Checked inside the loop so that a stray write is pinned on the row that caused it.
    EXPECT_EQ(counts(), before) << k.json;
  }
  // A reference that only contains a reserved prefix later is the caller's own.
  auto spend = ms::member_apply_membership_action_discounted(
      c, read(R"({"action":"consume_wallet_spend","member_id":"m","requested_minor":100,"device_scope":"client",)"
              R"("cross_category_spend":false,"context_ref":"order:7 membership_charge:"})"),
      0, 0, 0.2);
  ASSERT_TRUE(spend) << spend.error();
  EXPECT_EQ(spend->consumed_minor, 100);
  // The refused spends wrote no consumption, so this is the only row. SQLite keeps a REAL as the
  // same 8-byte double, which is why an exact comparison holds.
  EXPECT_EQ(real_of(c, "SELECT vat_rate FROM member_wallet_consumptions"), 0.2);

  // Paid online: the stamp lasts exactly the one action.
  auto online = ms::member_apply_membership_action_online(
      c, read(R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":300,"payment_method":"online_qr"})"), 0,
      0, 0.0, "online:pay", "ref-9");
  ASSERT_TRUE(online) << online.error();
  // A stamp still set here would let a later online_qr action pass as paid for.
  EXPECT_FALSE(ms::current_online_stamp());
  // The refused online_qr top-up above left no transaction, so the query can only find this one.
  EXPECT_EQ(text_of(c, "SELECT payment_txn_ref FROM transactions WHERE payment_method = 'online_qr'"), "ref-9");
  // An amount of 0 makes the handler refuse, which tests that the stamp is also cleared when the
  // action fails.
  auto failed_online = ms::member_apply_membership_action_online(
      c, read(R"({"action":"wallet_top_up_paid","member_id":"m","amount_minor":0,"payment_method":"online_qr"})"), 0,
      0, 0.0, "online:pay", "ref-10");
  ASSERT_FALSE(failed_online);
  EXPECT_FALSE(ms::current_online_stamp());
}

}  // namespace
