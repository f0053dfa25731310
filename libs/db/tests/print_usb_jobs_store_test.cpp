/*
 * Follows billable print jobs and USB transfers through their stored states: recorded on the first
 * report, then failed or charged. Reports are keyed by the job or transfer id, so a repeat changes
 * nothing unless the entry failed, in which case it starts over with the new values. Charged is
 * final: later failures, reports, progress and second charges leave it alone. The print tests read
 * the whole row back through one helper, because most calls report success even when they change
 * nothing.
 */
#include "veradazud_db/print_jobs/queries.hpp"
#include "veradazud_db/usb_transfers/queries.hpp"

#include <gtest/gtest.h>

#include "money_test_db.hpp"

namespace pj = veradazud_db::print_jobs::queries;
namespace usb = veradazud_db::usb_transfers::queries;
using money_test::TempDb;

namespace {

// Mirrors the columns the tests look at. The optional fields keep NULL apart from 0, which matters
// when a restarted job must have lost its references.
struct PrintRow {
  std::string status;
  std::int64_t cost_minor = 0;
  std::string document;
  std::optional<std::int64_t> order_id;
  std::optional<std::int64_t> tx_id;
  std::optional<std::int64_t> charged_at;
  std::int64_t covered_minor = 0;
  std::int64_t prepaid_done = 0;
  std::int64_t created_at = 0;
};

// Reads one job by its key. The braces fill PrintRow by position, so the selected columns, the
// getter indexes and the struct's fields have to stay in the same order.
PrintRow print_row(veradazud_db::Connection& c, std::string const& job) {
  auto st = c.prepare(
      "SELECT status, cost_minor, document, order_id, tx_id, charged_at, covered_minor, prepaid_done, created_at "
      "FROM print_jobs WHERE job_id = ?1");
  EXPECT_TRUE(st);
  st->bind(1, job);
  // A false step means no such job exists, and the test is marked as failed.
  EXPECT_TRUE(*st->step());
  return {st->text(0),      st->int64(1),     st->text(2),  st->opt_int64(3), st->opt_int64(4),
          st->opt_int64(5), st->int64(6), st->int64(7), st->int64(8)};
}

// True when the store took the report as new, false when it ignored it as a repeat. A database
// error also returns false but fails the test, so the two cannot be confused.
bool report(veradazud_db::Connection& c, std::string const& job, std::int64_t cost, std::string doc = "a.pdf") {
  auto r = pj::insert_if_new(c, job, "AA:01", std::nullopt, doc, 1, 2, cost);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r && *r;
}

// An order row, so the charge reference points at a real order.
std::int64_t order_row(veradazud_db::Connection& c) {
  auto r = c.execute("INSERT INTO orders DEFAULT VALUES");
  if (!r) return 0;
  return c.last_insert_rowid();
}

}  // namespace

TEST(PrintJobStore, RepeatedReportIsRecordedOnce) {
  TempDb t;
  auto c = t.conn();
  EXPECT_TRUE(report(*c, "j1", 150, "first.pdf"));
  // The repeat carries another price and document, so the row shows which report won: the first
  // one.
  EXPECT_FALSE(report(*c, "j1", 999, "second.pdf"));
  auto const row = print_row(*c, "j1");
  EXPECT_EQ(row.status, "recorded");
  EXPECT_EQ(row.cost_minor, 150);
  EXPECT_EQ(row.document, "first.pdf");
}

TEST(PrintJobStore, FailedJobReportedAgainStartsOverWithNewValues) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(report(*c, "j1", 150));
  // Plants leftovers of an earlier billing attempt and a recognisable creation time. The statement
  // has no condition because the table holds just this job.
  ASSERT_TRUE(c->execute("UPDATE print_jobs SET created_at = 1000, tx_id = 3, covered_minor = 50, prepaid_done = 1"));
  ASSERT_TRUE(pj::mark_failed(*c, "j1"));
  EXPECT_EQ(print_row(*c, "j1").status, "failed");
  // Reporting a failed job counts as new. The price becomes 220 and the old references and
  // progress are cleared, while the creation time of 1000 stays.
  EXPECT_TRUE(report(*c, "j1", 220));
  auto const row = print_row(*c, "j1");
  EXPECT_EQ(row.status, "recorded");
  EXPECT_EQ(row.cost_minor, 220);
  EXPECT_FALSE(row.order_id);
  EXPECT_FALSE(row.tx_id);
  EXPECT_FALSE(row.charged_at);
  EXPECT_EQ(row.covered_minor, 0);
  EXPECT_EQ(row.prepaid_done, 0);
  EXPECT_EQ(row.created_at, 1000);
}

TEST(PrintJobStore, ChargedJobIsNeverMarkedFailedNorChargedAgain) {
  TempDb t;
  auto c = t.conn();
  ASSERT_TRUE(report(*c, "j1", 150));
  auto const order = order_row(*c);
  // Charging stores both references and stamps the time of the charge.
  ASSERT_TRUE(pj::mark_charged(*c, "j1", order, 17));
  auto charged = print_row(*c, "j1");
  EXPECT_EQ(charged.status, "charged");
  EXPECT_EQ(charged.tx_id, 17);
  ASSERT_TRUE(charged.charged_at);
  // A late failure of the same charge must not turn the job billable again.
  ASSERT_TRUE(pj::mark_failed(*c, "j1"));
  EXPECT_EQ(print_row(*c, "j1").status, "charged");
  EXPECT_FALSE(report(*c, "j1", 150));
  // Billing asks through the claim, which answers with one of several types; for a charged job
  // that answer tells the caller to take no money.
  auto claim = pj::claim_for_billing(*c, "j1", "AA:01", std::nullopt, "a.pdf", 1, 2, 150);
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_TRUE(std::holds_alternative<pj::AlreadyCharged>(*claim));
  // A second mark keeps the first charge's references.
  ASSERT_TRUE(pj::mark_charged(*c, "j1", std::nullopt, 99));
  EXPECT_EQ(print_row(*c, "j1").tx_id, 17);
  // A failed job is not marked charged either: it waits for its next report.
  ASSERT_TRUE(report(*c, "j2", 10));
  ASSERT_TRUE(pj::mark_failed(*c, "j2"));
  ASSERT_TRUE(pj::mark_charged(*c, "j2", std::nullopt, 5));
  EXPECT_EQ(print_row(*c, "j2").status, "failed");
  // Unknown keys are no error.
  EXPECT_TRUE(pj::mark_charged(*c, "nope", std::nullopt, std::nullopt));
  // A caller cannot learn from this result whether the job exists.
  EXPECT_TRUE(pj::mark_failed(*c, "nope"));
}

TEST(PrintJobStore, ClaimResumesRecordedProgress) {
  TempDb t;
  auto c = t.conn();
  auto first = pj::claim_for_billing(*c, "j1", "AA:01", std::string_view("ghost-member"), "a.pdf", 1, 2, 400);
  // A member that does not exist breaks the foreign key: the claim reports it.
  ASSERT_FALSE(first);
  // The same claim without a member goes through, so the refusal above was due to the member
  // alone.
  first = pj::claim_for_billing(*c, "j1", "AA:01", std::nullopt, "a.pdf", 1, 2, 400);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(std::holds_alternative<pj::Fresh>(*first));
  ASSERT_TRUE(pj::record_billing_progress(*c, "j1", 300, 17, true));
  // Progress may be written again without a transaction id; the 17 stored before is kept, as the
  // resumed claim shows.
  ASSERT_TRUE(pj::record_billing_progress(*c, "j1", 300, std::nullopt, true));
  auto again = pj::claim_for_billing(*c, "j1", "AA:01", std::nullopt, "a.pdf", 1, 2, 400);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(std::holds_alternative<pj::Resume>(*again));
  // A claim on a job that is recorded but not yet charged hands back the transaction, the covered
  // amount and the prepaid flag, so billing can go on from there.
  EXPECT_EQ(std::get<pj::Resume>(*again), (pj::Resume{17, 300, true}));
  ASSERT_TRUE(pj::mark_charged(*c, "j1", std::nullopt, 17));
  // Progress on a charged job changes nothing.
  ASSERT_TRUE(pj::record_billing_progress(*c, "j1", 5, 1, false));
  auto const row = print_row(*c, "j1");
  EXPECT_EQ(row.covered_minor, 300);
  EXPECT_EQ(row.tx_id, 17);
  EXPECT_EQ(row.prepaid_done, 1);
}

// Walks one transfer through the whole life of a billable entry, in order: each step relies on the
// state left by the one before.
TEST(UsbTransferStore, SameStatesAsPrintJobs) {
  TempDb t;
  auto c = t.conn();
  auto status = [&](std::string const& id) {
    return c->query_text("SELECT status FROM usb_transfers WHERE transfer_id = ?1", id)->value_or("");
  };
  // A missing transfer reads as -1, which no price used here equals.
  auto cost = [&](std::string const& id) {
    return c->query_int64("SELECT cost_minor FROM usb_transfers WHERE transfer_id = ?1", id)->value_or(-1);
  };
  EXPECT_TRUE(*usb::insert_if_new(*c, "u1", "AA:01", std::nullopt, "stick", 4096, 30));
  EXPECT_FALSE(*usb::insert_if_new(*c, "u1", "AA:01", std::nullopt, "stick", 4096, 80));
  EXPECT_EQ(cost("u1"), 30);
  ASSERT_TRUE(usb::mark_failed(*c, "u1"));
  EXPECT_EQ(status("u1"), "failed");
  // The failed transfer takes the new price of 60, while the repeat at 80 above was ignored
  // because the entry was still recorded.
  EXPECT_TRUE(*usb::insert_if_new(*c, "u1", "AA:01", std::nullopt, "stick", 8192, 60));
  EXPECT_EQ(status("u1"), "recorded");
  EXPECT_EQ(cost("u1"), 60);
  ASSERT_TRUE(usb::mark_charged(*c, "u1", std::nullopt, 4));
  EXPECT_EQ(status("u1"), "charged");
  ASSERT_TRUE(usb::mark_failed(*c, "u1"));
  EXPECT_EQ(status("u1"), "charged");
  // After the charge even an identical report is refused, and the reference to transaction 4
  // stays.
  EXPECT_FALSE(*usb::insert_if_new(*c, "u1", "AA:01", std::nullopt, "stick", 8192, 60));
  EXPECT_EQ(c->query_int64("SELECT tx_id FROM usb_transfers WHERE transfer_id = 'u1'")->value_or(0), 4);
}
