#include "veradazud_remote/upload_limits.hpp"

#include <gtest/gtest.h>

namespace ul = veradazud_remote::upload_limits;

TEST(UploadLimits, DeclaredSizeTolerance) {
  struct Case {
    std::uint64_t expected, declared;
    bool accepted;
  } cases[] = {{0, 10'485'760, true},
               {0, 10'485'761, false},
               {200'000'000, 220'000'000, true},
               {200'000'000, 220'000'001, false},
               {UINT64_MAX - 5, UINT64_MAX, true}};
  for (auto c : cases) EXPECT_EQ(c.declared <= ul::declared_size_limit(c.expected), c.accepted) << c.expected;
}

TEST(UploadLimits, EnvironmentOverride) {
  struct Case {
    std::optional<std::string_view> env;
    std::uint64_t max;
  } cases[] = {{std::nullopt, ul::DEFAULT_UPLOAD_MAX}, {" 5000 ", 5000}, {"+5000", 5000},
               {"0", ul::DEFAULT_UPLOAD_MAX},          {"-1", ul::DEFAULT_UPLOAD_MAX},
               {"5k", ul::DEFAULT_UPLOAD_MAX},         {"", ul::DEFAULT_UPLOAD_MAX},
               {"\xff" "5", ul::DEFAULT_UPLOAD_MAX},   {"18446744073709551616", ul::DEFAULT_UPLOAD_MAX},
               {"18446744073709551615", UINT64_MAX}};
  for (auto const& c : cases) EXPECT_EQ(ul::upload_max_from(c.env), c.max) << (c.env ? *c.env : "(unset)");
}

TEST(UploadLimits, PartFileBesideTheDestination) {
  struct Case {
    char const* dest;
    char const* id;
    char const* part;
  } cases[] = {{"/d/photo.jpg", "ab-12_x", "/d/photo.jpg.ab-12x.mcpart"},
               {"/d/notes", "id1", "/d/notes.bin.id1.mcpart"},
               {"/d/a.txt", "__", "/d/a.txt..mcpart"}};
  for (auto const& c : cases) EXPECT_EQ(ul::part_file_path(c.dest, c.id).string(), c.part);
}

TEST(UploadLimits, ReadsAgainstDeclaredSizeAndCap) {
  EXPECT_FALSE(ul::check_read(0, 5000, 5000, 5000));
  EXPECT_EQ(ul::check_read(4000, 1001, 5000, 5000), "streamExceededDeclaredSize");
  EXPECT_EQ(ul::check_read(4000, 1001, 6000, 5000), "uploadTooLarge");
  EXPECT_TRUE(ul::room_for(536'870'912 + 10, 10));
  EXPECT_FALSE(ul::room_for(536'870'912 + 10, 11));
  EXPECT_FALSE(ul::room_for(5, 1));
}
