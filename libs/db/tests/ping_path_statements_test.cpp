// The statements a station's status report runs are prepared once per
// connection and kept: preparing them afresh on every report was a tenth of
// the server's work at a thousand stations.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <string>

#include "schema_test_support.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_db/schema.hpp"

namespace {

// Statements of the connection still prepared whose text holds `part`.
int kept_statements(veradazud_db::Connection& c, std::string_view part) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s; s = sqlite3_next_stmt(c.raw(), s)) {
    if (std::string_view(sqlite3_sql(s)).find(part) != std::string_view::npos) ++n;
  }
  return n;
}

TEST(PingPathStatements, TheOpenOrdersTotalIsPreparedOnceAndKept) {
  auto db = vz_test::memory_db();
  ASSERT_TRUE(veradazud_db::schema::create_tables(*db));
  vz_test::must(*db, "INSERT INTO orders (status, mac, total_amount) VALUES ('open', 'aa', 250), ('open', 'aa', 100)");
  struct Case {
    std::optional<std::string_view> member;
    std::string_view text;
  };
  for (auto const& c : {Case{std::nullopt, "tab_id IS NULL AND mac = ?1"}, Case{"m-1", "on_account = 0))"}}) {
    for (int i = 0; i < 3; ++i) {
      auto sum = veradazud_db::orders::queries::sum_open_orders_total_for_session(*db, "aa", c.member);
      ASSERT_TRUE(sum) << sum.error();
      EXPECT_EQ(*sum, 350);
    }
    EXPECT_EQ(kept_statements(*db, c.text), 1) << c.text;
  }
}

}  // namespace
