// The card-terminal journal never lets one reference be charged twice, and a
// charge whose outcome is unknown stays unresolved until a cashier answers.

#include "veradazud_db/integrations/terminal_journal.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace {

namespace q = veradazud_db::integrations::queries;

// Moves the row's last change (and creation) the given seconds into the past.
void age(veradazud_db::Connection& c, std::string const& ref, std::int64_t seconds) {
  // Both times are counted back from SQLite's own clock. strftime gives text, which the
  // subtraction turns into a number.
  ASSERT_TRUE(c.exec("UPDATE checkbox_terminal_operations SET updated_at = strftime('%s','now') - ?2, "
                     "created_at = strftime('%s','now') - ?2 WHERE reference = ?1",
                     ref, seconds));
}

TEST(TerminalJournal, ASecondBeginLeavesTheFirstRowUntouched) {
  money_test::TempDb t;
  auto c = t.conn();
  // True means that this call created the row. False means that the reference is already in the
  // journal, so the caller must not charge the card again.
  EXPECT_EQ(*q::begin_checkbox_terminal_operation(*c, "r1", "purchase", 5000, "T1"), true);
  ASSERT_TRUE(q::finish_checkbox_terminal_operation(*c, "r1", R"({"rrn":"42"})"));
  // The second call differs in amount and terminal. The row read below must still show 5000, "T1"
  // and the finished state, so nothing of the second call got in.
  EXPECT_EQ(*q::begin_checkbox_terminal_operation(*c, "r1", "purchase", 9999, "T2"), false);
  auto row = *q::get_checkbox_terminal_operation(*c, "r1");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, (q::CheckboxTerminalOperation{"r1", "purchase", "done", 5000, "T1", R"({"rrn":"42"})", {}}));
  // A kind the table refuses is an error, not an existing reference.
  EXPECT_FALSE(q::begin_checkbox_terminal_operation(*c, "r2", "refund", 10, "T1"));
  // A reference without a row is a silent no-op.
  EXPECT_TRUE(q::finish_checkbox_terminal_operation(*c, "none", "{}"));
  // Only "r1" has a row: neither the refused kind nor finishing an unknown reference created one.
  EXPECT_EQ(**c->query_int64("SELECT COUNT(*) FROM checkbox_terminal_operations"), 1);
}

TEST(TerminalJournal, WhichChargesAreUnresolved) {
  // Each case describes how one charge is brought to its final state, how old it then is, and
  // whether it must be counted as unresolved.
  struct Case {
    char const* what;
    char const* state;  // nullptr: stays "sent"
    std::int64_t age;
    bool confirmed;
    bool linked;
    bool unresolved;
  };
  std::vector<Case> const cases = {
      {"sent at once", nullptr, 0, false, false, true},
      {"done, young", "done", 0, false, false, false},
      {"done, 300 s", "done", 300, false, false, false},
      {"done, 301 s", "done", 301, false, false, true},
      {"sent, then confirmed, 1000 s", nullptr, 1000, true, false, true},
      {"done, linked", "done", 1000, false, true, false},
      {"reversed", "reversed", 1000, false, false, false},
  };
  money_test::TempDb t;
  auto c = t.conn();
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    // Every case uses the reference "r". Begin reports an existing reference as a successful call
    // with the value false, so a row left over from the last case would be reused without the
    // assertion below noticing.
    ASSERT_TRUE(c->execute("DELETE FROM checkbox_terminal_operations"));
    ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "r", "purchase", 100, "T"));
    std::string const state = cs.state ? cs.state : "sent";
    if (state == "done") {
      ASSERT_TRUE(q::finish_checkbox_terminal_operation(*c, "r", "{}"));
    }
    if (state == "reversed") {
      ASSERT_TRUE(q::mark_checkbox_terminal_reversed(*c, "r"));
    }
    if (cs.linked) {
      ASSERT_TRUE(q::link_checkbox_terminal_receipt(*c, "r", "rcpt"));
    }
    if (cs.confirmed) {
      // The extra star checks the answer itself, that a charge was confirmed, and not only that
      // the query ran.
      ASSERT_TRUE(*q::confirm_checkbox_terminal_charge_taken(*c, "r", "u1", "Ayse"));
    }
    // Ageing comes after all the other steps, so none of them can renew the times set here.
    age(*c, "r", cs.age);
    // A sent charge counts at once. A finished one without a receipt counts only when more than
    // 300 seconds old, so 300 gives 0 and 301 gives 1. A linked receipt or a reversal takes it out
    // at any age tested.
    EXPECT_EQ(*q::count_unresolved_checkbox_terminal_charges(*c), cs.unresolved ? 1 : 0);
  }
}

TEST(TerminalJournal, ConfirmedDoneChargeIsUnresolvedRegardlessOfAge) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "r", "purchase", 100, "T"));
  ASSERT_TRUE(q::finish_checkbox_terminal_operation(*c, "r", "{}"));
  // The mark is written by hand onto a charge that finished in the normal way. json('true') stores
  // a real JSON boolean; a plain 'true' would become a text.
  ASSERT_TRUE(c->execute(
      "UPDATE checkbox_terminal_operations SET details = json_object('cashier_confirmed', json('true'))"));
  // The charge is only just finished, so the 300-second rule alone would give 0. The cashier's
  // mark is what makes it count.
  EXPECT_EQ(*q::count_unresolved_checkbox_terminal_charges(*c), 1);
  // A linked receipt settles the charge even though the mark is still in its details.
  ASSERT_TRUE(q::link_checkbox_terminal_receipt(*c, "r", "rcpt"));
  EXPECT_EQ(*q::count_unresolved_checkbox_terminal_charges(*c), 0);
}

TEST(TerminalJournal, ConfirmationRewritesDetailsAndCanRepeat) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "r", "purchase", 100, "T"));
  // SQLite's JSON functions fail on text that is not JSON. The confirmation must therefore write
  // new details and not patch the old ones.
  ASSERT_TRUE(c->execute("UPDATE checkbox_terminal_operations SET details = 'not json'"));
  EXPECT_EQ(*q::confirm_checkbox_terminal_charge_taken(*c, "r", "u1", "Ayse"), true);
  auto row = **q::get_checkbox_terminal_operation(*c, "r");
  EXPECT_EQ(row.state, "done");
  // json_extract gives 1 for true and 0 for false, so the joined text starts with "1|0". The time
  // of confirmation varies, so only its type is checked.
  EXPECT_EQ(**c->query_text("SELECT json_extract(details, '$.cashier_confirmed') || '|' || "
                            "json_extract(details, '$.claimed') || '|' || json_extract(details, '$.confirmed_by') || "
                            "'|' || json_extract(details, '$.confirmed_by_id') || '|' || "
                            "json_type(details, '$.confirmed_at') FROM checkbox_terminal_operations"),
            "1|0|Ayse|u1|integer");
  // Marks the charge as claimed by hand, to show that the next confirmation resets this.
  ASSERT_TRUE(c->execute("UPDATE checkbox_terminal_operations SET details = json_set(details, '$.claimed', "
                         "json('true'))"));
  // A second cashier may confirm the same charge while it has no receipt. The details are written
  // anew, so `claimed` is back at 0.
  EXPECT_EQ(*q::confirm_checkbox_terminal_charge_taken(*c, "r", "u2", "Mehmet"), true);
  EXPECT_EQ(**c->query_int64("SELECT json_extract(details, '$.claimed') FROM checkbox_terminal_operations"), 0);
  // A resolved charge is not confirmed again.
  ASSERT_TRUE(q::link_checkbox_terminal_receipt(*c, "r", "rcpt"));
  EXPECT_EQ(*q::confirm_checkbox_terminal_charge_taken(*c, "r", "u1", "Ayse"), false);
}

TEST(TerminalJournal, ClearingAChargeOnlyOnceAndNotWhenLinked) {
  money_test::TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "a", "purchase", 100, "T"));
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "b", "purchase", 200, "T"));
  // "b" gets its receipt before it is finished, and the link must survive the finishing: the
  // clearing below is refused because of it.
  ASSERT_TRUE(q::link_checkbox_terminal_receipt(*c, "b", "rcpt"));
  ASSERT_TRUE(q::finish_checkbox_terminal_operation(*c, "b", "{}"));
  // The first call moves "a" to "cleared". The second finds nothing left to clear and answers
  // false, which is not an error.
  EXPECT_EQ(*q::clear_checkbox_terminal_charge(*c, "a"), true);
  EXPECT_EQ(*q::clear_checkbox_terminal_charge(*c, "a"), false);
  EXPECT_EQ(*q::clear_checkbox_terminal_charge(*c, "b"), false);
  EXPECT_EQ(q::get_checkbox_terminal_operation(*c, "a")->value().state, "cleared");
  EXPECT_EQ(q::get_checkbox_terminal_operation(*c, "b")->value().state, "done");
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "c", "purchase", 1, "T"));
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "d", "cancel", 1, "T"));  // a cancel is never unresolved
  // "a" is already cleared, "b" has a receipt and "d" is a cancel, so only "c" is cleared and the
  // count is 1.
  EXPECT_EQ(*q::clear_unresolved_checkbox_terminal_charges(*c), 1);
  EXPECT_EQ(*q::count_unresolved_checkbox_terminal_charges(*c), 0);
}

TEST(TerminalJournal, OldestUnresolvedFirstTiesByInsertion) {
  money_test::TempDb t;
  auto c = t.conn();
  EXPECT_EQ(*q::first_unresolved_checkbox_terminal_charge(*c), std::nullopt);
  for (auto const* r : {"z", "y", "x"}) ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, r, "purchase", 1, "T"));
  // "z" and "y" get the same time, so only the order of insertion can separate them. By name "y"
  // would come first, so expecting "z" rules out sorting by reference.
  ASSERT_TRUE(c->execute("UPDATE checkbox_terminal_operations SET created_at = 500 WHERE reference IN ('z', 'y')"));
  // The row inserted last gets the oldest time, which shows that time goes before insertion order.
  ASSERT_TRUE(c->execute("UPDATE checkbox_terminal_operations SET created_at = 400 WHERE reference = 'x'"));
  auto first = *q::first_unresolved_checkbox_terminal_charge(*c);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first.reference, "x");
  // The second part of the pair is the creation time of the charge.
  EXPECT_EQ(first->second, 400);
  // Forgetting the oldest charge brings up the next one, here the tie between "z" and "y".
  ASSERT_TRUE(q::forget_checkbox_terminal_operation(*c, "x"));
  EXPECT_EQ((*q::first_unresolved_checkbox_terminal_charge(*c))->first.reference, "z");
}

TEST(TerminalJournal, RefundsSumOnlyLiveCancelsOfTheReceipt) {
  money_test::TempDb t;
  auto c = t.conn();
  // A receipt without any cancels gives 0, not a missing value or an error.
  EXPECT_EQ(*q::sum_checkbox_terminal_refunds(*c, "rcpt", "cancel:x"), 0);
  // The sale carries the same receipt, but it is a purchase, so its 1000 must not enter the sum of
  // refunds.
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, "sale", "purchase", 1000, "T"));
  ASSERT_TRUE(q::link_checkbox_terminal_receipt(*c, "sale", "rcpt"));
  // Each amount is double another one, starting at 50, so every combination of rows has its own
  // sum and a wrong choice shows in the total.
  struct Row {
    char const* ref;
    std::int64_t amount;
    char const* state;
  };
  for (auto const& r : {Row{"cancel:1", 100, "sent"}, Row{"cancel:2", 200, "done"}, Row{"cancel:3", 400, "reversed"},
                        Row{"cancel:4", 800, "cleared"}, Row{"cancel:5", 50, "done"}}) {
    ASSERT_TRUE(q::begin_checkbox_terminal_operation(*c, r.ref, "cancel", r.amount, "T"));
    // State and receipt are set directly, so each row reaches its state without the calls that
    // normally lead there.
    ASSERT_TRUE(c->exec("UPDATE checkbox_terminal_operations SET state = ?2, receipt_id = 'rcpt' WHERE reference = ?1",
                        r.ref, r.state));
  }
  // The last argument names a cancel to leave out, here the 50 of "cancel:5". Of the rest, sent
  // 100 and done 200 count, which makes 300; reversed 400 and cleared 800 do not.
  EXPECT_EQ(*q::sum_checkbox_terminal_refunds(*c, "rcpt", "cancel:5"), 300);
  EXPECT_EQ(q::find_checkbox_terminal_purchase(*c, "rcpt")->value().reference, "sale");
  EXPECT_EQ(*q::find_checkbox_terminal_purchase(*c, "other"), std::nullopt);
}

// A confirmed charge of 100 by cashier u1, confirmed `ago` seconds back.
void confirmed(veradazud_db::Connection& c, std::string const& ref, std::int64_t amount, std::string const& cashier,
               std::int64_t ago) {
  ASSERT_TRUE(q::begin_checkbox_terminal_operation(c, ref, "purchase", amount, "T"));
  ASSERT_TRUE(*q::confirm_checkbox_terminal_charge_taken(c, ref, cashier, "name"));
  // The date is set back after the confirmation, so confirming cannot overwrite it. Only
  // updated_at moves, so the age limit of adoption is measured from the last change and not from
  // the creation.
  ASSERT_TRUE(c.exec("UPDATE checkbox_terminal_operations SET updated_at = strftime('%s','now') - ?2 "
                     "WHERE reference = ?1",
                     ref, ago));
}

TEST(TerminalJournal, AdoptionTakesOnlyAFreshMatchingConfirmation) {
  // Amount, cashier and age describe the waiting charge. The sale that tries to adopt it is the
  // same each time: 100, by "u1".
  struct Case {
    char const* what;
    std::int64_t amount;
    char const* cashier;
    std::int64_t ago;
    bool claimed;
    bool adopted;
  };
  std::vector<Case> const cases = {
      {"matching", 100, "u1", 0, false, true},       {"60 s old", 100, "u1", 60, false, true},
      {"61 s old", 100, "u1", 61, false, false},     {"other cashier", 100, "u2", 0, false, false},
      {"other amount", 101, "u1", 0, false, false},  {"already claimed", 100, "u1", 0, true, false},
  };
  money_test::TempDb t;
  auto c = t.conn();
  for (auto const& cs : cases) {
    SCOPED_TRACE(cs.what);
    ASSERT_TRUE(c->execute("DELETE FROM checkbox_terminal_operations"));
    confirmed(*c, "old", cs.amount, cs.cashier, cs.ago);
    if (cs.claimed) {
      // A charge taken by one sale must not pay for another, so the claimed mark alone has to stop
      // the adoption.
      ASSERT_TRUE(c->execute("UPDATE checkbox_terminal_operations SET details = json_set(details, '$.claimed', "
                             "json('true'))"));
    }
    // The age limit includes its end: 60 seconds is still fresh and 61 is not. A mismatch is an
    // answer of false, not an error.
    EXPECT_EQ(*q::adopt_confirmed_checkbox_terminal_charge(*c, "new", 100, "u1"), cs.adopted);
    // Adoption moves the row to the new reference and does not copy it. One of the two references
    // has a row in each case, so one payment never appears as two.
    EXPECT_EQ(q::get_checkbox_terminal_operation(*c, "new")->has_value(), cs.adopted);
    EXPECT_EQ(q::get_checkbox_terminal_operation(*c, "old")->has_value(), !cs.adopted);
  }
}

TEST(TerminalJournal, AdoptionTakesTheNewestAndRefusesAnExistingReference) {
  money_test::TempDb t;
  auto c = t.conn();
  // Both charges match and are within 60 seconds, so only their age decides. The older one is
  // inserted first and must be left alone.
  confirmed(*c, "older", 100, "u1", 30);
  confirmed(*c, "newer", 100, "u1", 5);
  EXPECT_EQ(*q::adopt_confirmed_checkbox_terminal_charge(*c, "sale1", 100, "u1"), true);
  EXPECT_FALSE(q::get_checkbox_terminal_operation(*c, "newer")->has_value());
  // The moved row is marked as claimed, which keeps a later sale from adopting it again.
  EXPECT_EQ(**c->query_int64("SELECT json_extract(details, '$.claimed') FROM checkbox_terminal_operations "
                             "WHERE reference = 'sale1'"),
            1);
  // The remaining candidate cannot move onto a reference that has a row.
  auto r = q::adopt_confirmed_checkbox_terminal_charge(*c, "sale1", 100, "u1");
  // "sale1" itself is claimed, so "older" is the only candidate, and giving it a reference in use
  // breaks the unique key. The caller gets an error here, not false.
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("UNIQUE constraint failed"), std::string::npos) << r.error();
  EXPECT_TRUE(q::get_checkbox_terminal_operation(*c, "older")->has_value());
  // The failed move must leave no trace: "older" keeps its reference and is not marked, so another
  // sale can still adopt it. COALESCE reads a missing mark as 0.
  EXPECT_EQ(**c->query_int64("SELECT COALESCE(json_extract(details, '$.claimed'), 0) FROM "
                             "checkbox_terminal_operations WHERE reference = 'older'"),
            0);
}

}  // namespace
