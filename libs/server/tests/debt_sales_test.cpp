// The start marker of the periodic debt-sale booking.

#include <gtest/gtest.h>

#include "pricing_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/server/sessions/debt_sales.hpp"

using namespace vz_pricing_test;
namespace srv = veradazud_server::models::server;

namespace {

constexpr std::int64_t NOW = 1'704'100'000;
constexpr std::int64_t DAY = 86'400;

TEST(DebtSales, StartMarkerAndThirtyDayCap) {
  auto db = schema_db();
  std::vector<std::int64_t> since_seen;
  auto book = [&](veradazud_db::Connection&, std::string_view currency, std::int64_t since,
                  double vat) -> veradazud_types::Result<std::uint64_t> {
    EXPECT_EQ(currency, "$");
    EXPECT_EQ(vat, 18.0);
    since_seen.push_back(since);
    return std::uint64_t{2};
  };
  auto first = srv::book_session_debt_sales_step(*db, "$", 18.0, NOW, book);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(**veradazud_db::app_settings::get_i64(*db, srv::DEBT_SALES_SINCE_KEY), NOW);

  ASSERT_TRUE(veradazud_db::app_settings::set_i64(*db, srv::DEBT_SALES_SINCE_KEY, NOW - 40 * DAY));
  ASSERT_TRUE(srv::book_session_debt_sales_step(*db, "$", 18.0, NOW, book));
  ASSERT_TRUE(veradazud_db::app_settings::set_i64(*db, srv::DEBT_SALES_SINCE_KEY, NOW - 10 * DAY));
  ASSERT_TRUE(srv::book_session_debt_sales_step(*db, "$", 18.0, NOW, book));
  // No marker gives NOW. Forty days back is cut to NOW - 30 * DAY = 1'701'508'000, while ten days
  // back passes unchanged.
  EXPECT_EQ(since_seen, (std::vector<std::int64_t>{NOW, NOW - 30 * DAY, NOW - 10 * DAY}));
  // A successful booking does not move the marker forward.
  EXPECT_EQ(**veradazud_db::app_settings::get_i64(*db, srv::DEBT_SALES_SINCE_KEY), NOW - 10 * DAY);

  must(*db, "DROP TABLE app_settings");
  auto failed = srv::book_session_debt_sales_step(*db, "$", 18.0, NOW, book);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("cannot read start: ", 0), 0u);
  // Still three: a failed read of the marker stops the step before it books.
  EXPECT_EQ(since_seen.size(), 3u);
}

}  // namespace
