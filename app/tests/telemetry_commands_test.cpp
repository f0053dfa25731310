// The owner's statistics page: the local overview of a business day within
// the cashier's report rights, and the benchmark request against a loopback
// double of the vendor cloud: what is asked, with which bearer, and how the
// cloud's refusals read.

#include <gtest/gtest.h>

#include "http_double.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/analytics/calendar.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_db/transactions/periods.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using menu_doubles::HttpDouble;
using menu_doubles::Reply;
using money_app_test::Json;
using money_app_test::MoneyApp;
namespace cred = veradazud_server::models::cloud_credential;
namespace rt = veradazud_types::types::general::cashier_role_type;

Reply ok_reply(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

// The double's handler records each target and answers with whatever `reply` holds at that moment,
// so a test changes the cloud's answer by assigning `reply` between calls. `reply` and `targets`
// stand before `cloud` because the handler uses them: they are built first and destroyed last.
struct BenchApp : MoneyApp {
  Reply reply = ok_reply(R"({"rank":3})");
  std::vector<std::string> targets;
  HttpDouble cloud{[this](std::string const& target) {
    targets.push_back(target);
    return reply;
  }};

  // The credential state is process-wide, so it is cleared here and again in the destructor;
  // otherwise one test's token could reach the next. The key is set before any token is stored,
  // and the cloud address is pointed at the double before any command runs.
  BenchApp() {
    cred::reset_for_tests();
    veradazud_types::crypto::InstallationKey key{};
    key.fill(7);
    cred::set_installation_key(key);
    {
      auto c = state->db->get_conn();
      EXPECT_TRUE(veradazud_db::app_settings::set(*c, "cloud.url", cloud.origin()));
    }
    sign_in(add_cashier("boss", rt::Admin{}));
  }
  ~BenchApp() { cred::reset_for_tests(); }
  // Kept out of the constructor so that a test can first see the case without a token.
  void store_token() {
    auto c = state->db->get_conn();
    ASSERT_TRUE(cred::store_cloud_access_token(*c, "tok-bench"));
  }
};

TEST(TelemetryCommands, TheBenchmarkAsksWithTheTokenAndPassesTheAnswerOn) {
  BenchApp t;
  // No token: nothing is sent.
  bool ok = true;
  auto r = t.call("get_telemetry_benchmark", {{"windowDays", 30}}, &ok);
  EXPECT_FALSE(ok);
  // A refused call hands back its error key as the value. The empty request list below shows that
  // the token is checked before anything goes out.
  EXPECT_EQ(r, "cloudTokenMissing");
  EXPECT_TRUE(t.cloud.requests().empty());

  t.store_token();
  // 14 days leaves the target without a query, while the 7 days of the next call appear as
  // `days=7`.
  r = t.call("get_telemetry_benchmark", {{"windowDays", 14}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r, Json::parse(R"({"rank":3})"));
  // 2024-99-99 is no calendar day, yet it is expected in the target unchanged: the command passes
  // the date on and does not judge it.
  r = t.call("get_telemetry_benchmark", {{"windowDays", 7}, {"commentDate", "2024-99-99"}, {"month", "2024-12"}}, &ok);
  ASSERT_TRUE(ok) << r;
  ASSERT_EQ(t.targets.size(), 2u);
  EXPECT_EQ(t.targets[0], "/v1/cloud/telemetry/suggestions");
  EXPECT_EQ(t.targets[1], "/v1/cloud/telemetry/suggestions?days=7&comment_date=2024-99-99&month=2024-12");
  auto const heads = t.cloud.requests();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_NE(heads[0].find("Authorization: Bearer tok-bench"), std::string::npos) << heads[0];

  struct Case {
    int status;
    char const* body;
    char const* want;
  };
  // A text `detail` becomes the error itself; an HTML body or a numeric `detail` falls back to
  // `httpError:` with the status. A 200 that is not JSON must fail too, but a null `want` leaves
  // its wording open.
  for (Case const c : {Case{401, R"({"detail":"x"})", "x"}, Case{502, "<html>bad gateway</html>", "httpError:502"},
                       Case{503, R"({"detail":5})", "httpError:503"}, Case{200, "not json", nullptr}}) {
    t.reply = ok_reply(c.body);
    t.reply.status = c.status;
    r = t.call("get_telemetry_benchmark", Json::object(), &ok);
    EXPECT_FALSE(ok) << c.status;
    if (c.want) {
      EXPECT_EQ(r, c.want) << c.status;
    }
  }
}

TEST(TelemetryCommands, OnlyTheWholeHistoryMayAskTheBenchmark) {
  BenchApp t;
  // With a token in place, the refusal below can only come from the role.
  t.store_token();
  auto const role = t.add_role("today-only", [](veradazud_types::types::general::CashierRole& r) {
    r.report_mask = 0x1 | 0x4;
  });
  t.sign_in(t.add_cashier("c-today", rt::Role{role}));
  bool ok = true;
  auto r = t.call("get_telemetry_benchmark", Json::object(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "cashierPermissionDenied");
  EXPECT_TRUE(t.cloud.requests().empty());
}

TEST(TelemetryCommands, TheLocalOverviewWithinTheReportRights) {
  BenchApp t;
  namespace an = veradazud_server::models::analytics;
  // Capped at 23 so that the hour stays within a day: a setting of 30 would count as 23.
  std::uint32_t const h = std::min<std::uint32_t>(
      veradazud_types::types::settings::global_settings()->lock()->system.day_start_hour, 23);
  auto const today = veradazud_db::transactions::queries::current_business_date(h);
  auto const key = [](auto d) { return an::date_text(d); };
  {
    auto c = t.state->db->get_conn();
    // Seen just now, so the member counts both in the total and among those active in 30 days.
    ASSERT_TRUE(c->exec("INSERT INTO members (id, username, display_name, active, last_seen) VALUES "
                        "('m1', 'm1', 'm1', 1, strftime('%s','now'))"));
  }
  bool ok = true;
  auto r = t.call("get_local_stats_overview", Json::object(), &ok);
  ASSERT_TRUE(ok) << r;
  // With no date given, the overview is of the day before the current business day.
  EXPECT_EQ(r["yesterday"]["metric_date"], key(*an::add_days(today, -1)));
  EXPECT_EQ(r["yesterday"]["period_type"], "daily");
  EXPECT_EQ(r["member_count"], 1);
  EXPECT_EQ(r["active_member_count_30d"], 1);
  EXPECT_EQ(r["matrix_days"], 90);
  EXPECT_EQ(r["weekday_hour_matrix"].size(), 7u);
  r = t.call("get_local_stats_overview", {{"date", "2024/02/01"}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "dateRange");

  // A today-only cashier asking for last week gets today, without the
  // history figures.
  auto const role = t.add_role("today-only", [](veradazud_types::types::general::CashierRole& cr) {
    cr.report_mask = 0x1 | 0x4;
  });
  t.sign_in(t.add_cashier("c-today", rt::Role{role}));
  r = t.call("get_local_stats_overview", {{"date", key(*an::add_days(today, -7))}}, &ok);
  ASSERT_TRUE(ok) << r;
  EXPECT_EQ(r["yesterday"]["metric_date"], key(today));
  // The total still finds the member, so the zero on the next line comes from the narrowed rights
  // and not from a lost row.
  EXPECT_EQ(r["member_count"], 1);
  EXPECT_EQ(r["active_member_count_30d"], 0);
  EXPECT_EQ(r["matrix_days"], 0);
  EXPECT_TRUE(r["busiest_hour"].is_null());

  // An empty mask is refused outright, where the today-only mask merely narrowed the answer.
  auto const none = t.add_role("no-reports", [](veradazud_types::types::general::CashierRole& cr) { cr.report_mask = 0; });
  t.sign_in(t.add_cashier("c-none", rt::Role{none}));
  r = t.call("get_local_stats_overview", Json::object(), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(r, "cashierPermissionDenied");
}

}  // namespace
