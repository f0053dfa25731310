#include "veradazud_types/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

TEST(Uuid, V4FormAndUniqueness) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto const u = veradazud_types::new_uuid_v4();
    ASSERT_TRUE(veradazud_types::is_uuid_text(u)) << u;
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_TRUE(seen.insert(u).second);
  }
  EXPECT_FALSE(veradazud_types::is_uuid_text("not-a-uuid"));
  EXPECT_FALSE(veradazud_types::is_uuid_text("0123456789ab-cdef-0123-4567-89abcdef0123"));
}
