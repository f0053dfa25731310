// The pure rules of paid virtual printing: paper sizes, negotiation, prices,
// quote terms and ids, decisions, whom to bill, job ids, spool space, the
// upload cursor, the rate limiter and the phases.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "veradazud_types/virtual_print_core.hpp"

namespace vp = veradazud_types::virtual_print_core;
using vp::Paper;
using vp::Phase;
using vp::PhaseEvent;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

vp::QuoteTerms sample_terms() {
  vp::QuoteTerms t;
  t.pages = 3;
  t.setup = vp::Setup{2, vp::Duplex::LongEdge, Paper::A4, false};
  t.total_minor = 120;
  t.color_total_minor = 900;
  t.settings_text = "EUR";
  t.printer = "Office";
  t.session_id = "s-1";
  t.member_id = "m-1";
  t.cashier_required = true;
  t.policy_flag = 2;
  return t;
}

}  // namespace

TEST(VirtualPrintCore, PaperFromPoints) {
  struct Case {
    double w, h;
    Paper paper;
    bool landscape;
  };
  Case const cases[] = {
      {595, 842, Paper::A4, false},    {842, 595, Paper::A4, true},       {603, 850, Paper::A4, false},
      {587, 834, Paper::A4, false},    {604, 842, Paper::Other, false},   {842, 1191, Paper::A3, false},
      {420, 595, Paper::A5, false},    {612, 792, Paper::Letter, false},  {792, 612, Paper::Letter, true},
      {612, 1000, Paper::Legal, false}, {612, 900, Paper::Other, false},  {0, 0, Paper::Other, false},
      {std::numeric_limits<double>::quiet_NaN(), 842, Paper::Other, false},
  };
  for (auto const& c : cases) {
    auto const fit = vp::paper_from_points(c.w, c.h);
    EXPECT_EQ(fit.paper, c.paper) << c.w << "x" << c.h;
    EXPECT_EQ(fit.landscape, c.landscape) << c.w << "x" << c.h;
  }
  EXPECT_EQ(vp::paper_name(Paper::Letter), "Letter");
}

TEST(VirtualPrintCore, NegotiateAdjustsWhatThePrinterCannotDo) {
  using U = vp::Unsupported;
  vp::PrinterCaps const a4_only;
  vp::PrinterCaps const a3_a4_duplex{{Paper::A3, Paper::A4}, true};
  vp::PrinterCaps const no_papers{{}, false};
  struct Case {
    vp::Setup asked;
    vp::PrinterCaps caps;
    vp::Setup printed;
    std::vector<U> notes;
  };
  Case const cases[] = {
      {{0, vp::Duplex::Simplex, Paper::A4, false}, a4_only, {1, vp::Duplex::Simplex, Paper::A4, false}, {}},
      {{99, vp::Duplex::Simplex, Paper::A4, true}, a4_only, {99, vp::Duplex::Simplex, Paper::A4, true}, {}},
      {{100, vp::Duplex::Simplex, Paper::A4, false}, a4_only, {99, vp::Duplex::Simplex, Paper::A4, false}, {U::Copies}},
      {{1, vp::Duplex::ShortEdge, Paper::A4, false}, a4_only, {1, vp::Duplex::Simplex, Paper::A4, false}, {U::Duplex}},
      {{1, vp::Duplex::LongEdge, Paper::A3, false}, a3_a4_duplex, {1, vp::Duplex::LongEdge, Paper::A3, false}, {}},
      {{1, vp::Duplex::Simplex, Paper::Letter, false}, a3_a4_duplex, {1, vp::Duplex::Simplex, Paper::A3, false},
       {U::Paper}},
      {{500, vp::Duplex::LongEdge, Paper::Legal, true}, no_papers, {99, vp::Duplex::Simplex, Paper::A4, true},
       {U::Copies, U::Duplex, U::Paper}},
  };
  for (auto const& c : cases) {
    auto const n = vp::negotiate(c.asked, c.caps);
    EXPECT_EQ(n.setup, c.printed) << c.asked.copies;
    EXPECT_EQ(n.unsupported, c.notes) << c.asked.copies;
  }
}

TEST(VirtualPrintCore, PriceSaturatesAndNeverGoesNegative) {
  struct Case {
    std::uint64_t units;
    bool charging;
    std::int64_t base, second;
    bool offered;
    vp::PriceResult want;
  };
  Case const cases[] = {
      {6, true, 20, 150, true, {120, true, 900}},
      {6, true, 20, 150, false, {120, false, 0}},
      {6, false, 20, 150, true, {0, true, 0}},
      {6, true, -5, -1, true, {0, true, 0}},
      {3'000'000'000ULL, true, 4'000'000'000LL, 1, true, {I64_MAX, true, 3'000'000'000LL}},
      {std::numeric_limits<std::uint64_t>::max(), true, 1, 0, true, {I64_MAX, true, 0}},
  };
  for (auto const& c : cases) EXPECT_EQ(vp::price(c.units, c.charging, c.base, c.second, c.offered), c.want) << c.units;
}

TEST(VirtualPrintCore, FingerprintCoversEveryTermInItsOrder) {
  auto const t = sample_terms();
  // FNV-1a written out over the documented byte layout.
  std::vector<std::uint8_t> bytes = {3, 0, 0, 0, 2, 0, 1, 0, 0, 120, 0, 0, 0, 0, 0, 0, 0};
  for (std::uint8_t b : {0x84, 0x03, 0, 0, 0, 0, 0, 0}) bytes.push_back(b);
  for (char c : std::string("EUR")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.insert(bytes.end(), {0, 2});
  for (char c : std::string("Office")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.push_back(0);
  for (char c : std::string("s-1")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.push_back(0);
  for (char c : std::string("m-1")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.push_back(1);
  EXPECT_EQ(t.fingerprint(), vp::digest(bytes));

  // Every field moves the fingerprint.
  std::vector<vp::QuoteTerms> changed(11, t);
  changed[0].pages = 4;
  changed[1].setup.copies = 3;
  changed[2].setup.duplex = vp::Duplex::ShortEdge;
  changed[3].setup.paper = Paper::A3;
  changed[4].setup.landscape = true;
  changed[5].total_minor = 121;
  changed[6].color_total_minor.reset();
  changed[7].settings_text = "USD";
  changed[8].printer = "Back";
  changed[9].member_id.reset();
  changed[10].cashier_required = false;
  for (auto const& c : changed) EXPECT_NE(c.fingerprint(), t.fingerprint());
}

TEST(VirtualPrintCore, AbsentColourAndMinusOneShareAFingerprintButNotADecision) {
  auto absent = sample_terms();
  absent.color_total_minor.reset();
  auto minus_one = sample_terms();
  minus_one.color_total_minor = -1;
  EXPECT_EQ(absent.fingerprint(), minus_one.fingerprint());
  auto const id = vp::quote_id("job", 1, absent);
  EXPECT_EQ(vp::check_decision(id, id, absent, minus_one), vp::DecisionCheck::TermsChanged);
}

TEST(VirtualPrintCore, QuoteIdAndDecisionCheck) {
  auto const t = sample_terms();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(t.fingerprint()));
  auto const id = vp::quote_id("abc", 7, t);
  EXPECT_EQ(id, std::string("abc.7.") + hex);
  EXPECT_EQ(id.size(), std::string("abc.7.").size() + 16);

  auto no_member = t;
  no_member.member_id.reset();
  auto other_member = t;
  other_member.member_id = "m-2";
  struct Case {
    std::string decided;
    vp::QuoteTerms now;
    vp::DecisionCheck want;
  };
  Case const cases[] = {
      {id, t, vp::DecisionCheck::Match},
      {"abc.6." + std::string(hex), t, vp::DecisionCheck::StaleQuote},
      {id, no_member, vp::DecisionCheck::TermsChanged},
      {id, other_member, vp::DecisionCheck::TermsChanged},
  };
  for (auto const& c : cases) EXPECT_EQ(vp::check_decision(id, c.decided, t, c.now), c.want) << c.decided;
  auto both_absent = no_member;
  EXPECT_EQ(vp::check_decision(id, id, no_member, both_absent), vp::DecisionCheck::Match);
}

TEST(VirtualPrintCore, BillTarget) {
  auto t = sample_terms();
  EXPECT_EQ(vp::bill_target(t, std::string("s-1")), vp::BillTarget(vp::SessionTarget{"s-1", "m-1"}));
  EXPECT_EQ(vp::bill_target(t, std::string("s-2")), vp::BillTarget(vp::MemberTarget{"m-1"}));
  EXPECT_EQ(vp::bill_target(t, std::nullopt), vp::BillTarget(vp::MemberTarget{"m-1"}));
  t.session_id.clear();
  t.member_id.reset();
  EXPECT_EQ(vp::bill_target(t, std::string("")), vp::BillTarget(vp::MemberTarget{}));
}

TEST(VirtualPrintCore, JobIdSyntax) {
  struct Case {
    std::string id;
    bool ok;
  };
  Case const cases[] = {
      {std::string(64, 'a'), true}, {"Job-42-x", true},          {std::string(65, 'a'), false}, {"", false},
      {"a_b", false},               {"a.b", false},              {"caf\xC3\xA9", false},       {"a b", false},
  };
  for (auto const& c : cases) EXPECT_EQ(vp::valid_job_id(c.id), c.ok) << c.id;
}

TEST(VirtualPrintCore, SpoolLedgerLimits) {
  vp::SpoolLedger fresh;
  EXPECT_EQ(fresh.reserve("a", 104'857'600), vp::Reservation::Reserved);
  EXPECT_EQ(fresh.reserve("a", 104'857'601), vp::Reservation::JobSize);
  EXPECT_EQ(fresh.reserve("a", 0), vp::Reservation::JobSize);
  // The second 100 MiB job fits the station's 200 MiB, the third does not.
  EXPECT_EQ(fresh.reserve("a", 104'857'600), vp::Reservation::Reserved);
  EXPECT_EQ(fresh.reserve("a", 104'857'600), vp::Reservation::StationBytes);

  vp::SpoolLedger jobs;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs.reserve("a", 10), vp::Reservation::Reserved);
  EXPECT_EQ(jobs.reserve("a", 10), vp::Reservation::StationJobs);
  EXPECT_EQ(jobs.reserve("b", 10), vp::Reservation::Reserved);

  vp::SpoolLedger total;
  for (std::string s : {"1", "2", "3", "4", "5"}) {
    ASSERT_EQ(total.reserve(s, 104'857'600), vp::Reservation::Reserved);
    ASSERT_EQ(total.reserve(s, 104'857'600), vp::Reservation::Reserved);
  }
  EXPECT_EQ(total.total_bytes, 1'048'576'000u);
  vp::SpoolLedger at_edge = total;
  EXPECT_EQ(at_edge.reserve("6", 25'165'824), vp::Reservation::Reserved);
  EXPECT_EQ(total.reserve("6", 25'165'825), vp::Reservation::TotalBytes);
}

TEST(VirtualPrintCore, SpoolLedgerReleaseFloorsAtZero) {
  vp::SpoolLedger l;
  ASSERT_EQ(l.reserve("a", 100), vp::Reservation::Reserved);
  ASSERT_EQ(l.reserve("a", 50), vp::Reservation::Reserved);
  ASSERT_EQ(l.reserve("b", 10), vp::Reservation::Reserved);
  l.release("a", 500);
  EXPECT_EQ(l.stations.at("a"), (vp::StationUsage{1, 0}));
  EXPECT_EQ(l.total_bytes, 0u);
  l.release("a", 1);
  EXPECT_FALSE(l.stations.contains("a"));
  l.release("unknown", 5);
  EXPECT_EQ(l.total_bytes, 0u);
  EXPECT_EQ(l.stations.at("b"), (vp::StationUsage{1, 10}));
}

TEST(VirtualPrintCore, ChunkCursor) {
  vp::ChunkCursor c{std::nullopt, 100, 0};
  std::vector<std::uint8_t> const chunk(40, 7);
  auto const d = vp::digest(chunk);
  EXPECT_EQ(c.check(0, 40, d), vp::ChunkVerdict::Next);
  EXPECT_EQ(c.check(0, 40, d), vp::ChunkVerdict::Next);  // not advanced yet
  c.advance(0, 40, d);
  EXPECT_EQ(c.check(0, 40, d), vp::ChunkVerdict::Repeat);
  struct Case {
    std::uint64_t offset, length, digest;
    vp::ChunkVerdict want;
  };
  Case const cases[] = {
      {0, 40, d + 1, vp::ChunkVerdict::Reject},   // changed bytes of the last chunk
      {30, 20, 1, vp::ChunkVerdict::Reject},      // overlap
      {50, 10, 1, vp::ChunkVerdict::Reject},      // gap
      {40, 0, 1, vp::ChunkVerdict::Reject},       // empty
      {40, 61, 1, vp::ChunkVerdict::Reject},      // past the end
      {40, 60, 1, vp::ChunkVerdict::Next},
      {40, std::numeric_limits<std::uint64_t>::max(), 1, vp::ChunkVerdict::Reject},
  };
  for (auto const& k : cases) EXPECT_EQ(c.check(k.offset, k.length, k.digest), k.want) << k.offset << "+" << k.length;
  EXPECT_EQ(vp::digest({}), 0xcbf29ce484222325ULL);
}

TEST(VirtualPrintCore, TokenBucketRefillsAtItsRate) {
  auto b = vp::TokenBucket::full(vp::BUCKET_CAPACITY, vp::BUCKET_RATE, vp::BUCKET_SCALE, 5000);
  EXPECT_TRUE(b.take(0, 5000));
  EXPECT_TRUE(b.take(vp::BUCKET_CAPACITY, 5000));
  EXPECT_FALSE(b.take(1, 5000));
  EXPECT_TRUE(b.take(0, 5000));
  // 1000 ms at 8,388,608 scaled tokens a ms is 8,388,608 tokens.
  EXPECT_FALSE(b.take(8'388'609, 6000));
  EXPECT_TRUE(b.take(8'388'608, 6000));
  EXPECT_FALSE(b.take(1, 6000));
  // A clock that goes back refills nothing and does not move `last` back.
  EXPECT_FALSE(b.take(1, 10));
  EXPECT_EQ(b.last, 6000u);
  // A long wait refills up to the capacity only.
  EXPECT_FALSE(b.take(vp::BUCKET_CAPACITY + 1, 1'000'000'000));
  EXPECT_TRUE(b.take(vp::BUCKET_CAPACITY, 1'000'000'000));
}

TEST(VirtualPrintCore, PhaseMachine) {
  using P = Phase;
  using E = PhaseEvent;
  std::vector<P> const phases = {P::Receiving, P::Analysing, P::Quoted,   P::WaitingCashier, P::Queued,
                                 P::Printing,  P::Printed,   P::Rejected, P::Failed,         P::Expired};
  std::vector<E> const events = {E::UploadDone, E::AnalysisDone, E::Accept,     E::Decline, E::CashierApprove, E::CashierReject,
                                 E::Requote,    E::PrintStart,   E::PrintDone, E::Fail,    E::Expire};
  std::optional<P> const _;
  // One row per phase, one column per event, Accept without the cashier.
  std::vector<std::vector<std::optional<P>>> const table = {
      {P::Analysing, _, _, _, _, _, _, _, _, P::Failed, P::Expired},
      {_, P::Quoted, _, _, _, _, _, _, _, P::Failed, P::Expired},
      {_, _, P::Queued, P::Rejected, _, _, P::Quoted, _, _, _, P::Expired},
      {_, _, _, P::Rejected, P::Queued, P::Rejected, P::Quoted, _, _, _, P::Expired},
      {_, _, _, _, _, _, P::Quoted, P::Printing, _, P::Failed, _},
      {_, _, _, _, _, _, _, _, P::Printed, P::Failed, _},
      {_, _, _, _, _, _, _, _, _, _, _},
      {_, _, _, _, _, _, _, _, _, _, _},
      {_, _, _, _, _, _, _, _, _, _, _},
      {_, _, _, _, _, _, _, _, _, _, _},
  };
  for (std::size_t i = 0; i < phases.size(); ++i)
    for (std::size_t j = 0; j < events.size(); ++j)
      EXPECT_EQ(vp::next_phase(phases[i], events[j]), table[i][j]) << i << "," << j;
  EXPECT_EQ(vp::next_phase(P::Quoted, E::Accept, true), P::WaitingCashier);
  EXPECT_EQ(vp::next_phase(P::WaitingCashier, E::Accept, true), std::nullopt);
  for (auto p : phases)
    EXPECT_EQ(vp::is_final(p), p == P::Printed || p == P::Rejected || p == P::Failed || p == P::Expired);

  using S = vp::State;
  std::vector<S> const shown = {S::Busy,     S::Busy,    S::Quoted,   S::WaitingCashier, S::Queued,
                                S::Printing, S::Printed, S::Rejected, S::Failed,         S::Rejected};
  for (std::size_t i = 0; i < phases.size(); ++i) EXPECT_EQ(vp::station_state(phases[i]), shown[i]) << i;
}
