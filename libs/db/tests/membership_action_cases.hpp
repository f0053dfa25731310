/*
 * Supplies a list of named membership actions, each paired with the preparation it needs, and a
 * text digest of the ledger to compare before and after. The order is base_setup first, then one
 * case's setup, then its run, with ledger_state read around the run. The cases share the member id
 * "m", which base_setup inserts, and reach each other only through the database. Two of them
 * insert a time lot with the id 't', so each case is meant to start from its own fresh database. A
 * setup reports trouble by throwing, while a run turns the action's result into a bool.
 */
#pragma once
// Every balance-changing membership action as a case the all-or-nothing
// tests run: the state it starts from, the action, and every figure of the
// ledger it can change.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "store_fixtures.hpp"
#include "veradazud_db/members/membership_ledger.hpp"

namespace vz_test::membership_cases {

namespace ms = veradazud_db::members::membership_service;

// Every figure an action can change, free of the random ids and clock times
// it writes.
inline std::string ledger_state(Connection& c) {
  // Each table gives one section, a row count followed by its sums, and the sections are joined
  // with '|'. SUM over an empty table is NULL, and NULL joined with || makes the whole text NULL,
  // so every sum needs its COALESCE or an empty table would hide all the other figures. Credits
  // and refunds are negated: a debt of 500 and a credit of 200 read as 2:300.
  return text_of(
      c,
      "SELECT (SELECT COUNT(*) || ':' || COALESCE(SUM(payment_minor), 0) || ':' || COALESCE(SUM(refunded_paid_minor), "
      "0) || ':' || COALESCE(SUM(entitlement_bonus_minor), 0) || ':' || COALESCE(group_concat(status), '') FROM "
      "member_campaign_purchases) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(remaining_minor), 0) || ':' || "
      "COALESCE(SUM(total_minor), 0) FROM member_wallet_lots) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(consumed_minor), 0) FROM member_wallet_consumptions) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(consumed_minutes), 0) FROM member_time_consumptions) || '|' || (SELECT COUNT(*) || ':' || "
      "COALESCE(SUM(CASE entry_type WHEN 'credit' THEN -amount_minor ELSE amount_minor END), 0) FROM "
      "member_debt_ledger) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(CASE WHEN is_refund = 1 THEN -amount "
      "ELSE amount END), 0) FROM transactions) || '|' || (SELECT COUNT(*) || ':' || COALESCE(SUM(points_delta), 0) "
      "FROM member_loyalty_events) || '|' || (SELECT COUNT(*) FROM logs WHERE category = 'membership') || '|' || "
      "(SELECT COALESCE(SUM(billed_minutes), 0) || ':' || COALESCE(SUM(rate_carry), 0) FROM member_session_links)");
}

// One case. The setup must leave the state the action starts from, and only what run does
// afterwards is under test.
struct Action {
  char const* name;
  std::function<void(Connection&)> setup;
  // True means the action succeeded. A refusal comes back as false and its error text is dropped.
  std::function<bool(Connection&)> run;
};

// Used by setups only. It throws on a refusal so that a case cannot go on from a wallet that was
// never filled.
inline void top_up(Connection& c, std::int64_t amount) {
  ms::MoneyActionRequest r;
  r.member_id = "m";
  r.amount_minor = amount;
  r.payment_method = "cash";
  auto done = ms::wallet_top_up_paid(c, r);
  if (!done) throw std::runtime_error(done.error());
}

// Builds the request without sending it, so a run can pass it to any of the money actions and
// report the outcome itself. Cash matters here: an online_qr top-up is refused unless it goes
// through the online entry point.
inline ms::MoneyActionRequest money(std::int64_t amount) {
  ms::MoneyActionRequest r;
  r.member_id = "m";
  r.amount_minor = amount;
  r.payment_method = "cash";
  return r;
}

inline void base_setup(Connection& c) {
  add_member_row(c, "m");
  // 1000 basis points are 10 percent. With the bonus enabled for every case, top-ups made in a
  // setup are subject to it as well.
  must(c.exec("INSERT INTO member_topup_bonus_config (id, enabled, percent_bps) VALUES (1, 1, 1000)"));
}

inline std::vector<Action> actions() {
  // The amounts are picked to push an action past a single source. The debt charge of 1500 is 500
  // more than the 1000 paid in, and the withdrawal of 1200 is 200 more.
  return {
      {"top-up with bonus", [](Connection&) {}, [](Connection& c) { return bool(ms::wallet_top_up_paid(c, money(1000))); }},
      {"debt payment with surplus",
       [](Connection& c) {
         // The member owes 500 before the run, so the top-up of 800 has 300 left once the debt is
         // covered.
         if (!ms::charge_member_debt(c, money(500), 0.0)) throw std::runtime_error("charge");
       },
       [](Connection& c) { return bool(ms::wallet_top_up_paid(c, money(800))); }},
      {"debt charge", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) { return bool(ms::charge_member_debt(c, money(1500), 0.2)); }},
      {"withdrawal with advance", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) { return bool(ms::withdraw_wallet_cash(c, money(1200), true)); }},
      {"refund", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) {
         // Purchase ids are random, so the id is read back. The double dereference relies on the
         // query succeeding and on the setup's top-up having left a purchase row.
         auto id = c.query_text("SELECT id FROM member_campaign_purchases");
         return bool(ms::refund_purchase_partial(c, "m", **id, std::nullopt, std::nullopt, true));
       }},
      {"manual deduction",
       [](Connection& c) {
         // Neither lot of 20 minutes can cover the deduction of 30 alone, so the run has to draw
         // on both and leave 10.
         must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                     "VALUES ('a', 'm', 'bonus', 20, 20), ('b', 'm', 'paid', 20, 20)"));
       },
       [](Connection& c) {
         return bool(ms::grant_manual_time(c, "m", -30, std::nullopt, ms::MembershipDeviceScope::Both, std::nullopt,
                                           std::nullopt));
       }},
      {"expiry",
       [](Connection& c) {
         top_up(c, 1000);
         // An expiry of 10 lies before the 1000 handed to expire_rights, which makes every lot
         // due.
         must(c.exec("UPDATE member_wallet_lots SET expires_at = 10"));
       },
       [](Connection& c) { return bool(ms::expire_rights(c, std::string("m"), 1000, std::nullopt, std::nullopt)); }},
      {"package sale",
       [](Connection& c) {
         must(c.exec("INSERT INTO campaigns (id, name, description) VALUES (1, 'Spring', '')"));
         // Minutes as the base and money as the bonus make one sale touch both the time lots and
         // the wallet lots.
         must(c.exec("INSERT INTO packages (id, campaign_id, name, description, base_type, bonus_type, base_qty, "
                     "bonus_qty, pay_price, valid_days) VALUES (1, 1, 'Night', '', 'minutes', 'money', 600, 200, "
                     "1000, 30)"));
       },
       [](Connection& c) {
         ms::PackagePurchaseRequest r;
         r.member_id = "m";
         r.package_id = 1;
         r.payment_method = "cash";
         r.vat_rate = 0.2;
         // 1000 basis points of the price of 1000 come to 100.
         r.method_discount_bps = 1000;
         return bool(ms::purchase_campaign_package_discounted(c, r));
       }},
      {"time sale", [](Connection&) {},
       [](Connection& c) {
         ms::TimeSaleRequest r;
         r.member_id = "m";
         // 120 minutes at 600 an hour are worth 1200.
         r.minutes = 120;
         r.hourly_rate_minor = 600;
         r.payment_method = "cash";
         return bool(ms::sell_time_paid_discounted(c, r));
       }},
      {"manual grant", [](Connection&) {},
       [](Connection& c) {
         return bool(ms::grant_manual_time(c, "m", 45, std::nullopt, ms::MembershipDeviceScope::Client, std::nullopt,
                                           std::nullopt));
       }},
      {"session time in one go",
       [](Connection& c) {
         top_up(c, 1000);
         // The lot covers 5 of the 30 minutes requested. The other 25, at 600 an hour, cost 250,
         // which the wallet can pay.
         must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                     "VALUES ('t', 'm', 'bonus', 5, 5)"));
       },
       [](Connection& c) {
         ms::SessionTimeRequest r;
         r.member_id = "m";
         r.requested_minutes = 30;
         r.standard_rate_minor_per_hour = 600;
         r.context_ref = "console-7";
         return bool(ms::consume_session_time(c, r));
       }},
      {"order paid from the wallet", [](Connection& c) { top_up(c, 1000); },
       [](Connection& c) {
         // 700 stays within the 1000 that was paid in, so the spend can be met in full without
         // counting on the bonus.
         return bool(ms::consume_wallet_spend_paid_only_full(c, "m", 700, ms::MembershipDeviceScope::Both,
                                                             std::string("order:12"), std::nullopt, std::nullopt));
       }},
      {"session billing",
       [](Connection& c) {
         // The balances are kept tiny on purpose of the run: 300 seconds are 5 minutes, one comes
         // from the lot, and the other 4 at 1000 an hour cost about 66, far more than the wallet
         // holds. With debt allowed, one sync reaches time, wallet and debt. The hourly rate does
         // not divide evenly by 60, so a fraction is left over too.
         top_up(c, 10);
         must(c.exec("INSERT INTO member_time_lots (id, member_id, source_kind, total_minutes, remaining_minutes) "
                     "VALUES ('t', 'm', 'paid', 1, 1)"));
         // The sync finds its member through this link, since its own arguments carry only the
         // session id.
         if (!ms::link_member_session(c, "m", "s-1", std::nullopt, std::nullopt, ms::MembershipDeviceScope::Client)) {
           throw std::runtime_error("link");
         }
       },
       [](Connection& c) {
         ms::MemberUsageSyncArgs a;
         a.session_id = "s-1";
         a.elapsed_seconds = 300;
         a.hourly_rate_minor = 1000;
         a.debt_allowed = true;
         auto r = ms::sync_member_session_usage(c, a);
         // Success alone is not enough: the value inside the result must hold as well, or the case
         // counts as not having run.
         return r && *r;
       }},
  };
}

}  // namespace vz_test::membership_cases
