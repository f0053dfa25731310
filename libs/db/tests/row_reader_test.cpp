// Reading a row's fields by column name: whatever order the fields are
// asked in, each name finds its own column, and a name the row lacks is an
// error that leaves the next read intact.

#include "row_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

using veradazud_db::Connection;

TEST(RowReader, EveryOrderOfReadingFindsEachColumn) {
  auto c = Connection::open(":memory:");
  ASSERT_TRUE(c);
  auto s = (*c)->prepare("SELECT 'x' AS a, 2 AS b, NULL AS c, 'z' AS d, 5 AS e");
  ASSERT_TRUE(s);
  auto step = s->step();
  ASSERT_TRUE(step && *step);

  struct Case {
    char const* name;
    std::vector<std::string> order;
  };
  std::vector<Case> const cases = {
      {"in the columns' order", {"a", "b", "c", "d", "e"}},
      {"backwards", {"e", "d", "c", "b", "a"}},
      {"jumping about", {"d", "a", "e", "b", "c", "a", "d"}},
      {"the same one twice", {"b", "b", "e", "e"}},
  };
  for (auto const& k : cases) {
    veradazud_db::detail::RowReader const row(*s);
    for (auto const& name : k.order) {
      auto const i = row.index(name);
      EXPECT_EQ(i, name[0] - 'a') << k.name << ": " << name;
    }
  }

  veradazud_db::detail::RowReader const row(*s);
  EXPECT_EQ(row.lenient_text("d"), "z");
  auto missing = row.text("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Invalid column name: nope");
  EXPECT_EQ(row.lenient_text("a"), "x");
  auto b = row.i64("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, 2);
  auto none = row.opt_text("c");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A type mismatch names the column it read.
  auto wrong = row.i64("d");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Invalid column type Text at index: 3, name: d");
}
