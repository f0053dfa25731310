// The walkthrough's progress: the state row's moves, step answers, hint marks
// and what unknown stored tokens read as.

#include "veradazud_db/setup_wizard/queries.hpp"

#include <gtest/gtest.h>

#include "schema/store_tables.hpp"
#include "schema_test_support.hpp"

namespace q = veradazud_db::setup_wizard::queries;
namespace sw = veradazud_types::types::setup_wizard;
using vz_test::must;

namespace {

class SetupWizardStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = vz_test::memory_db();
    must(*db_, veradazud_db::schema::tables::MAIN_STORES);
  }
  veradazud_db::Connection& c() { return *db_; }
  q::SetupWizardStateRow state() {
    auto r = q::load_state(c());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : q::SetupWizardStateRow{};
  }
  std::unique_ptr<veradazud_db::Connection> db_;
};

TEST_F(SetupWizardStore, TokensReadWithTheirFallbacks) {
  struct Case {
    char const* text;
    sw::SetupWizardStatus status;
    std::optional<sw::SetupStepId> step;
    sw::VenueKind venue;
    sw::SetupStepStatus step_status;
  };
  Case const cases[] = {
      {"in_progress", sw::SetupWizardStatus::InProgress, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Pending},
      {"completed", sw::SetupWizardStatus::Completed, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Completed},
      {"dismissed", sw::SetupWizardStatus::Dismissed, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Pending},
      {"client_pairing", sw::SetupWizardStatus::NotStarted, sw::SetupStepId::ClientPairing, sw::VenueKind::Both,
       sw::SetupStepStatus::Pending},
      {"console", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Console, sw::SetupStepStatus::Pending},
      {"pc", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Pc, sw::SetupStepStatus::Pending},
      {"skipped", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Skipped},
      {"Completed", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Pending},
      {"PC", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Pending},
      {"", sw::SetupWizardStatus::NotStarted, std::nullopt, sw::VenueKind::Both, sw::SetupStepStatus::Pending},
  };
  for (auto const& k : cases) {
    EXPECT_EQ(sw::parse_status(k.text), k.status) << k.text;
    EXPECT_EQ(sw::parse_step(k.text), k.step) << k.text;
    EXPECT_EQ(sw::parse_venue(k.text), k.venue) << k.text;
    EXPECT_EQ(sw::parse_step_status(k.text), k.step_status) << k.text;
  }
  for (std::size_t i = 0; i < sw::STEP_TEXT.size(); ++i) {
    EXPECT_EQ(sw::parse_step(sw::STEP_TEXT[i]), static_cast<sw::SetupStepId>(i));
  }
}

TEST_F(SetupWizardStore, ANewDatabaseGetsTheRowAtWelcome) {
  auto const s = state();
  EXPECT_EQ(s.status, sw::SetupWizardStatus::NotStarted);
  EXPECT_EQ(s.current_step, sw::SetupStepId::Welcome);
  EXPECT_EQ(s.venue_kind, sw::VenueKind::Both);
  EXPECT_EQ(s.wizard_version, 1u);
  EXPECT_EQ(vz_test::int_of(c(), "SELECT COUNT(*) FROM setup_wizard_state"), 1);
  ASSERT_TRUE(q::ensure_state(c()));
  EXPECT_EQ(vz_test::int_of(c(), "SELECT COUNT(*) FROM setup_wizard_state"), 1);
}

TEST_F(SetupWizardStore, TheRunMovesAsItsRulesSay) {
  // Moving the step of a run not started starts it.
  ASSERT_TRUE(q::set_current_step(c(), sw::SetupStepId::Payments, 100));
  auto s = state();
  EXPECT_EQ(s.status, sw::SetupWizardStatus::InProgress);
  EXPECT_EQ(s.started_at, 100);
  ASSERT_TRUE(q::mark_completed(c(), 200));
  // Dismissing a completed run keeps it completed and sets the suppression.
  ASSERT_TRUE(q::mark_dismissed(c(), true, 300));
  s = state();
  EXPECT_EQ(s.status, sw::SetupWizardStatus::Completed);
  EXPECT_TRUE(s.suppressed);
  EXPECT_EQ(s.completed_at, 200);
  EXPECT_EQ(s.started_at, 100);
  // A completed run keeps its status when its step moves; begin_run reopens it, suppression kept.
  ASSERT_TRUE(q::set_current_step(c(), sw::SetupStepId::Staff, 400));
  EXPECT_EQ(state().status, sw::SetupWizardStatus::Completed);
  EXPECT_EQ(state().completed_at, 200);
  ASSERT_TRUE(q::begin_run(c(), sw::SetupStepId::Welcome, 500));
  s = state();
  EXPECT_EQ(s.status, sw::SetupWizardStatus::InProgress);
  EXPECT_EQ(s.completed_at, std::nullopt);
  EXPECT_TRUE(s.suppressed);
  EXPECT_EQ(s.started_at, 100);
  // A dismissed run moves its step without reopening.
  ASSERT_TRUE(q::mark_dismissed(c(), false, 600));
  ASSERT_TRUE(q::set_current_step(c(), sw::SetupStepId::Backup, 700));
  EXPECT_EQ(state().status, sw::SetupWizardStatus::Dismissed);
  EXPECT_EQ(state().current_step, sw::SetupStepId::Backup);

  // Reset forgets the run and the steps, not the venue kind or the hints.
  ASSERT_TRUE(q::set_venue_kind(c(), sw::VenueKind::Console));
  ASSERT_TRUE(q::upsert_step(c(), sw::SetupStepId::Staff, sw::SetupStepStatus::Completed, R"({"n":2})"));
  ASSERT_TRUE(q::dismiss_hint(c(), "pricing.no_plans", "pricing"));
  ASSERT_TRUE(q::mark_completed(c(), 800));
  ASSERT_TRUE(q::reset(c()));
  s = state();
  q::SetupWizardStateRow expected;
  expected.venue_kind = sw::VenueKind::Console;
  expected.updated_at = s.updated_at;
  EXPECT_EQ(s, expected);
  EXPECT_TRUE(q::load_steps(c())->empty());
  EXPECT_EQ(q::load_hint_marks(c())->size(), 1u);
}

TEST_F(SetupWizardStore, StepAnswersAndHintMarks) {
  ASSERT_TRUE(q::set_step_status(c(), sw::SetupStepId::Security, sw::SetupStepStatus::Active));
  EXPECT_EQ((*q::load_step(c(), sw::SetupStepId::Security))->payload_json, "{}");
  ASSERT_TRUE(q::upsert_step(c(), sw::SetupStepId::Security, sw::SetupStepStatus::Active, R"({"pin":true})"));
  ASSERT_TRUE(q::set_step_status(c(), sw::SetupStepId::Security, sw::SetupStepStatus::Completed));
  auto const row = *q::load_step(c(), sw::SetupStepId::Security);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->status, sw::SetupStepStatus::Completed);
  EXPECT_EQ(row->payload_json, R"({"pin":true})");
  EXPECT_FALSE(*q::load_step(c(), sw::SetupStepId::Summary));

  // Tokens this build does not know: a step row is left out, a state step reads as welcome.
  must(c(), "INSERT INTO setup_wizard_steps (step_id, status) VALUES ('future_step', 'active')");
  ASSERT_TRUE(q::ensure_state(c()));
  must(c(), "UPDATE setup_wizard_state SET current_step = 'future_step', wizard_version = -3, suppressed = 1");
  EXPECT_EQ(q::load_steps(c())->size(), 1u);
  EXPECT_EQ(q::load_steps_map(c())->count(sw::SetupStepId::Security), 1u);
  EXPECT_EQ(state().current_step, sw::SetupStepId::Welcome);
  EXPECT_EQ(state().wizard_version, 0u);
  EXPECT_TRUE(state().suppressed);

  ASSERT_TRUE(q::snooze_hint(c(), "h1", "home", 5000));
  ASSERT_TRUE(q::snooze_hint(c(), "h2", "home", 6000));
  ASSERT_TRUE(q::dismiss_hint(c(), "h2", "members"));
  auto const marks = *q::load_hint_marks(c());
  EXPECT_EQ(marks.at("h1"), (q::HintMark{true, 5000}));
  EXPECT_EQ(marks.at("h2"), (q::HintMark{false, std::nullopt}));
  EXPECT_EQ(vz_test::int_of(c(), "SELECT COUNT(*) FROM setup_wizard_hints WHERE hint_id = 'h2' AND page = 'members'"),
            1);
  ASSERT_TRUE(q::restore_all_hints(c()));
  EXPECT_TRUE(q::load_hint_marks(c())->empty());
}

}  // namespace
