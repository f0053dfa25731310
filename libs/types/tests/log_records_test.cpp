// The system log, audit, recycle-bin and filter records toward the window,
// the permission-mask codec and the level's column form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "veradazud_types/types/general/log_records.hpp"
#include "veradazud_types/types/general/mask_string.hpp"

namespace {

namespace g = veradazud_types::types::general;

TEST(LogRecord, WritesAllFourteenKeysAndReadsTheWindowsMinimalRow) {
  g::Log row;
  row.id = 4;
  row.level = g::LogLevel::Error;
  row.category = "transaction";
  row.action = "pendingWriteIndeterminate";
  EXPECT_EQ(g::log_json(row),
            R"({"id":4,"timestamp":null,"source":0,"level":"Error","category":"transaction",)"
            R"("action":"pendingWriteIndeterminate","cashier_id":null,"pc":null,"ip":null,"member_id":null,)"
            R"("message":null,"cashier_username":null,"member_display_name":null,"member_username":null})");

  auto minimal = g::log_from_json(R"({"source":3,"category":"webFilter","action":"filterListsUpdated"})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->level, g::LogLevel::Info);
  EXPECT_EQ(minimal->source, 3);
  EXPECT_FALSE(minimal->id);
  EXPECT_FALSE(minimal->message);

  struct Case {
    char const* json;
    char const* error;
  };
  for (auto const& c : std::vector<Case>{
           {R"({"source":1,"category":"a"})", "missing field `action`"},
           {R"({"source":1,"category":"a","action":"b","action":"c"})", "duplicate field `action`"},
           {R"({"source":"1","category":"a","action":"b"})", "invalid type: string"},
           {R"({"source":1,"category":"a","action":"b","level":"warning"})", "unknown variant `warning`"},
           {R"({"source":1,"category":"a","action":"b","level":3})", "expected string or map"},
           {R"({"source":1,"category":"a","action":"b","id":2147483648})", "invalid value"},
       }) {
    auto const r = g::log_from_json(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
  auto tagged = g::log_from_json(R"({"source":1,"category":"a","action":"b","level":{"Warning":null}})");
  ASSERT_TRUE(tagged) << tagged.error();
  EXPECT_EQ(tagged->level, g::LogLevel::Warning);
}

TEST(LogRecord, StoredLevelsReadAsTheirVariantOrInfo) {
  EXPECT_EQ(g::log_level_from_code(7), g::LogLevel::Info);
  EXPECT_EQ(g::log_level_from_code(2), g::LogLevel::Error);
  EXPECT_EQ(g::log_level_from_code(1), g::LogLevel::Warning);
  EXPECT_EQ(g::log_level_code(g::LogLevel::Error), 2);
}

TEST(LogRecord, ALiveLineFromAStoredRow) {
  g::Log row;
  row.id = 9;
  row.level = g::LogLevel::Warning;
  row.category = "c";
  row.action = "a";
  row.pc = "AA:BB";
  row.member_display_name = "Ayla";
  row.cashier_username = "boss";
  auto const line = g::live_log_entry_from_log(row, std::string("PC-01"));
  EXPECT_EQ(line.id, 9);
  EXPECT_EQ(line.timestamp, 0);
  EXPECT_EQ(line.pc_label, "PC-01");
  EXPECT_EQ(line.member_display_name, "Ayla");
  EXPECT_TRUE(line.persisted);
  row.pc.reset();
  EXPECT_FALSE(g::live_log_entry_from_log(row, std::string("PC-01")).pc_label);
}

TEST(LogSearchFilters, EveryKeyOptionalAndTheTimeBoundsAreTexts) {
  auto empty = g::log_search_filters_from_json("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(g::log_filter_from_bound(*empty));
  EXPECT_FALSE(g::log_filter_to_bound(*empty));

  struct Case {
    char const* from;
    char const* to;
    std::optional<std::int64_t> lower;
    std::optional<std::int64_t> upper;
  };
  for (auto const& c : std::vector<Case>{{"abc", "", 0, std::nullopt},
                                         {"+100", "-5", 100, -5},
                                         {"1.5", "x", 0, INT64_MAX},
                                         {"+-1", "99999999999999999999", 0, INT64_MAX}}) {
    g::LogSearchFilters f;
    f.from_timestamp = c.from;
    f.to_timestamp = c.to;
    EXPECT_EQ(g::log_filter_from_bound(f), c.lower) << c.from;
    EXPECT_EQ(g::log_filter_to_bound(f), c.upper) << c.to;
  }
  auto numeric = g::log_search_filters_from_json(R"({"from_timestamp":100})");
  ASSERT_FALSE(numeric);
  EXPECT_NE(numeric.error().find("invalid type: integer `100`"), std::string::npos) << numeric.error();
  auto typed = g::log_search_filters_from_json(R"({"source":2,"level":"Error","pc":""})");
  ASSERT_TRUE(typed) << typed.error();
  EXPECT_EQ(typed->level, g::LogLevel::Error);
  EXPECT_EQ(typed->pc, "");
}

TEST(AuditAndRecycleBin, ListAnswersCarryEveryKey) {
  g::AuditLogListResponse page;
  g::AuditLog a;
  a.id = 2;
  a.action = "settings.save";
  page.items.push_back(a);
  page.total = 1;
  EXPECT_EQ(g::audit_log_list_response_json(page),
            R"({"items":[{"id":2,"timestamp":null,"actor_cashier_id":null,"actor_name":null,)"
            R"("action":"settings.save","target_type":null,"target_id":null,"before_value":null,)"
            R"("after_value":null,"pc":null,"ip":null}],"total":1})");
  g::RecycleBinEntry e;
  e.id = 1;
  e.kind = "system";
  e.original_id = 40;
  e.deleted_at = 500;
  e.snapshot_json = R"({"id":40})";
  EXPECT_EQ(g::recycle_bin_entries_json({e}),
            R"([{"id":1,"kind":"system","original_id":40,"original_timestamp":null,"deleted_at":500,)"
            R"("deleted_by_id":null,"deleted_by_name":null,"snapshot_json":"{\"id\":40}"}])");
  EXPECT_EQ(g::errors_text(g::Errors::ClientAlreadyExists), "ClientAlreadyExists");
  EXPECT_EQ(g::errors_text(g::Errors::ConnectionError), "ConnectionError");
}

TEST(MaskString, ReadsDigitsAndRefusesEverythingElse) {
  namespace ms = g::mask_string;
  for (auto const* ok : {R"(" 42 ")", "42", R"("+42")"}) {
    auto const r = ms::read(nlohmann::json::parse(ok));
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(*r, 42u);
  }
  struct Bad {
    char const* json;
    char const* error;
  };
  for (auto const& b : std::vector<Bad>{{"-1", "negative permission mask"},
                                        {R"("-1")", "invalid digit found in string"},
                                        {"4.2", "a u64 permission mask as a decimal string or an integer"},
                                        {"null", "a u64 permission mask as a decimal string or an integer"},
                                        {R"("18446744073709551616")", "number too large to fit in target type"},
                                        {R"("")", "cannot parse integer from empty string"}}) {
    auto const r = ms::read(nlohmann::json::parse(b.json));
    ASSERT_FALSE(r) << b.json;
    EXPECT_NE(r.error().find(b.error), std::string::npos) << b.json << ": " << r.error();
  }
  EXPECT_EQ(ms::to_text(42), "42");
}

}  // namespace
