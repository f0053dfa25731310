// The scheduler's tick runs the subscription maintenance at the instant of
// the tick: periods that began are handed over, and subscriptions past their
// end move on, even when no backup or upkeep is due.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <ctime>

#include "money_app_support.hpp"
#include "runtime.hpp"
#include "scheduler/scheduler.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/subscriptions/member.hpp"
#include "veradazud_db/subscriptions/plans.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

namespace asio = boost::asio;
namespace sm = veradazud_db::subscriptions::member;
namespace sub = veradazud_types::types::subscriptions;
using money_app_test::MoneyApp;

constexpr std::int64_t DAY = 86'400;

struct Cafe : MoneyApp {
  Cafe() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    auto c = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, "db.backup.directory", (home.root() / "backups").string()));
    EXPECT_TRUE(veradazud_db::app_settings::set_bool(*c, "db.backup.enabled", false));
    EXPECT_TRUE(veradazud_db::app_settings::set_bool(*c, "db.maintenance.enabled", false));
    EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('m', 'm', 'Mia')"));
    sub::SubscriptionPlan p;
    p.name = "Gold";
    p.billing_months = 2;
    p.price_minor = 999;
    p.device_scope = "both";
    p.active = true;
    sub::SubscriptionPlanBenefit time;
    time.kind = sub::SubscriptionBenefitKind::Time;
    time.amount = 600;
    p.benefits = {time};
    plan = *veradazud_db::subscriptions::plans::upsert_subscription_plan(*c, p, std::nullopt);
  }
  // A cash sale starting at `starts_at`; its id.
  std::string sell(std::int64_t starts_at) {
    auto c = state->db->get_conn();
    sub::SubscriptionPurchaseRequest r;
    r.member_id = "m";
    r.plan_id = plan;
    r.method = sub::SubscriptionPaymentMethod::Cash;
    r.starts_at = starts_at;
    auto sold = sm::purchase_subscription_discounted(*c, r, std::nullopt, 0, 0.0);
    EXPECT_TRUE(sold) << (sold ? "" : sold.error());
    return sold ? *sold : std::string();
  }
  void tick(std::int64_t now) {
    auto t = VeradAzud::scheduler::tick(app, state->db, now);
    auto r = asio::co_spawn(VeradAzud::runtime_a().executor(), std::move(t), asio::use_future).get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->backup_due || r->maintenance_due);
  }
  std::string text(std::string const& sql) {
    auto c = state->db->get_conn();
    auto r = c->query_text(sql);
    return r && *r ? **r : std::string("<none>");
  }
  std::string plan;
};

TEST(SchedulerSubscriptions, TheTickHandsOverBegunPeriodsAndMovesEndedSubscriptionsOn) {
  Cafe cafe;
  auto const now = static_cast<std::int64_t>(std::time(nullptr));
  // Starts in an hour: nothing is handed over at the sale.
  auto const id = cafe.sell(now + 3600);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_time_lots"), 0);
  cafe.tick(now);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM member_time_lots"), 0);
  // The tick after the start hands the first period over, once.
  cafe.tick(now + 3601);
  cafe.tick(now + 3602);
  EXPECT_EQ(cafe.text("SELECT group_concat(status, ',') FROM (SELECT status FROM member_subscription_periods "
                      "ORDER BY period_index)"),
            "granted,pending");
  EXPECT_EQ(cafe.count("SELECT SUM(total_minutes) FROM member_time_lots"), 600);
  // Past its end (and no grace days): expired with its minutes.
  auto const ends = cafe.count(("SELECT ends_at FROM member_subscriptions WHERE id = '" + id + "'").c_str());
  cafe.tick(ends + DAY);
  EXPECT_EQ(cafe.text("SELECT status FROM member_subscriptions"), "expired");
  EXPECT_EQ(cafe.count("SELECT COALESCE(SUM(remaining_minutes), 0) FROM member_time_lots WHERE status = 'active'"),
            0);
}

}  // namespace
