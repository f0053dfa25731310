#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle.hpp"
#include "veradazud_server/models/ui_handle_batch.hpp"
#include "veradazud_server/models/ui_handle_emit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "veradazud_types/panic.hpp"
#include "veradazud_types/types/general.hpp"

using namespace veradazud_server::models::ui_handle;
using nlohmann::json;

namespace {

struct RecordingSink : UiEventSink {
  std::vector<std::pair<std::string, json>> events;
  void emit(std::string_view name, json const& payload) override { events.emplace_back(std::string(name), payload); }
};

struct RecordingDesktop : DesktopApp {
  std::vector<std::pair<std::string, std::string>> events;
  int exit_code = -1;
  Result<void, UiEmitError> emit_event(std::string_view name, std::string payload) override {
    events.emplace_back(std::string(name), std::move(payload));
    return {};
  }
  void exit(int code) override { exit_code = code; }
  Result<std::string> app_config_dir() override { return {boost::system::in_place_value, "/cfg"}; }
};

}  // namespace

TEST(UiHandle, NoPayloadArrivesAsNullAndRecordsAsTheirJson) {
  auto d = std::make_shared<RecordingDesktop>();
  auto ui = UiHandle::desktop(d);
  ASSERT_TRUE(ui.emit("settings_updated"));
  veradazud_types::types::general::LiveLogEntry e;
  e.category = "server";
  e.action = "serverStarted";
  ASSERT_TRUE(emit(ui, "logs://new", e));
  ASSERT_EQ(d->events.size(), 2u);
  EXPECT_EQ(d->events[0].second, "null");
  auto const got = json::parse(d->events[1].second);
  EXPECT_EQ(got["action"], "serverStarted");
  EXPECT_EQ(got["level"], "Info");
  EXPECT_TRUE(got["pc"].is_null());
  ui.exit(0);
  EXPECT_EQ(d->exit_code, 0);
  EXPECT_EQ(ui.debug_text(), "UiHandle::Desktop");
  EXPECT_EQ(*ui.app_config_dir(), "/cfg");
}

TEST(UiHandle, SinkGetsNameUncheckedAndHasNoConfigDir) {
  auto s = std::make_shared<RecordingSink>();
  auto ui = UiHandle::sink(s);
  ASSERT_TRUE(ui.emit_json("name with space.dot", json{{"a", 1}}));
  ASSERT_EQ(s->events.size(), 1u);
  EXPECT_EQ(s->events[0].first, "name with space.dot");
  EXPECT_EQ(s->events[0].second["a"], 1);
  EXPECT_EQ(ui.app_config_dir().error(), "no app_config_dir for this shell");
  EXPECT_THROW(ui.as_desktop(), veradazud_types::Panic);
  EXPECT_EQ(ui.debug_text(), "UiHandle::Sink");
}

TEST(UiHandle, SecretMembersAreMaskedAtAnyDepth) {
  struct Case {
    json in;
    json out;
  };
  Case const cases[] = {
      {json{{"password", "hunter2"}, {"name", "a"}}, json{{"password", "***"}, {"name", "a"}}},
      {json{{"protocol_password", "k"}, {"connectionKey", "abc"}}, json{{"protocol_password", "***"}, {"connectionKey", "***"}}},
      {json{{"items", json::array({json{{"access_token", "t"}}, json{{"qr_token", ""}}})}},
       json{{"items", json::array({json{{"access_token", "***"}}, json{{"qr_token", ""}}})}}},
      {json{{"has_password", true}, {"token_count", 5}, {"session_id", "s-1"}},
       json{{"has_password", true}, {"token_count", 5}, {"session_id", "s-1"}}},
      {json{{"Authorization", "Bearer x"}, {"api-key", "k"}}, json{{"Authorization", "***"}, {"api-key", "***"}}},
      // Names longer than the squeeze buffer are still read whole.
      {json{{std::string(70, 'x') + "_password", "p"}, {std::string(70, 'x') + "_passes", "q"}},
       json{{std::string(70, 'x') + "_password", "***"}, {std::string(70, 'x') + "_passes", "q"}}},
  };
  for (auto const& c : cases) {
    auto v = c.in;
    mask_secret_members(v);
    EXPECT_EQ(v, c.out) << c.in.dump();
  }
  auto s = std::make_shared<RecordingSink>();
  ASSERT_TRUE(UiHandle::sink(s).emit_json("x", json{{"network", {{"connection_key", "secret-key"}}}}));
  EXPECT_EQ(s->events[0].second["network"]["connection_key"], "***");
}

// A batch reaches a batching shell in one go, any other shell and a sink
// event by event, in its order, every payload masked as a single emit is; a
// late notice goes to the batching shell's late path, elsewhere at once.
TEST(UiHandle, BatchesKeepTheirOrderAndAreMasked) {
  struct BatchingRecorder : RecordingDesktop, BatchingDesktop {
    std::vector<std::vector<std::pair<std::string, std::string>>> batches;
    std::vector<std::pair<std::string, std::string>> late;
    Result<void, UiEmitError> emit_events(std::vector<std::pair<std::string, std::string>> e) override {
      batches.push_back(std::move(e));
      return {};
    }
    Result<void, UiEmitError> emit_event_late(std::string_view name, std::string payload) override {
      late.emplace_back(std::string(name), std::move(payload));
      return {};
    }
  };
  std::vector<std::pair<std::string, json>> const batch = {
      {"ui-client-command", json{{"mac_address", "a"}, {"n", 1}}},
      {"ui-command", json{{"data", {{"client_info", {{"protocol_password", "k"}}}}}}},
      {"ui-client-command", json{{"mac_address", "b"}, {"n", 2}}},
  };
  json const masked_notice = json{{"data", {{"client_info", {{"protocol_password", "***"}}}}}};

  auto b = std::make_shared<BatchingRecorder>();
  auto batching = UiHandle::desktop(b);
  EXPECT_EQ(batching_desktop(batching), static_cast<BatchingDesktop*>(b.get()));
  ASSERT_TRUE(emit_json_batch(batching, batch));
  ASSERT_TRUE(emit_json_late(batching, "ui-command", batch[1].second));
  EXPECT_TRUE(b->events.empty());
  ASSERT_EQ(b->batches.size(), 1u);
  ASSERT_EQ(b->batches[0].size(), 3u);
  EXPECT_EQ(json::parse(b->batches[0][0].second)["n"], 1);
  EXPECT_EQ(json::parse(b->batches[0][1].second), masked_notice);
  EXPECT_EQ(json::parse(b->batches[0][2].second)["n"], 2);
  ASSERT_EQ(b->late.size(), 1u);
  EXPECT_EQ(json::parse(b->late[0].second), masked_notice);

  auto d = std::make_shared<RecordingDesktop>();
  auto desktop = UiHandle::desktop(d);
  EXPECT_EQ(batching_desktop(desktop), nullptr);
  ASSERT_TRUE(emit_json_batch(desktop, batch));
  ASSERT_TRUE(emit_json_late(desktop, "ui-command", batch[1].second));
  ASSERT_EQ(d->events.size(), 4u);
  EXPECT_EQ(json::parse(d->events[0].second)["n"], 1);
  EXPECT_EQ(json::parse(d->events[1].second), masked_notice);
  EXPECT_EQ(json::parse(d->events[2].second)["n"], 2);
  EXPECT_EQ(json::parse(d->events[3].second), masked_notice);

  auto s = std::make_shared<RecordingSink>();
  auto sink = UiHandle::sink(s);
  EXPECT_EQ(batching_desktop(sink), nullptr);
  ASSERT_TRUE(emit_json_batch(sink, batch));
  ASSERT_TRUE(emit_json_late(sink, "ui-command", batch[1].second));
  ASSERT_EQ(s->events.size(), 4u);
  EXPECT_EQ(s->events[0].second, batch[0].second);
  EXPECT_EQ(s->events[1].second, masked_notice);
  EXPECT_EQ(s->events[2].second, batch[2].second);
  EXPECT_EQ(s->events[3].second, masked_notice);
  // The caller's payloads are left as they were.
  EXPECT_EQ(batch[1].second["data"]["client_info"]["protocol_password"], "k");
}

TEST(GlobalAppHandle, EmptyUntilSetAndSetOnlyOnce) {
  veradazud_server::models::types::AppHandleSlot slot;
  EXPECT_FALSE(slot.is_set());
  EXPECT_EQ(slot.get(), nullptr);
  auto s = std::make_shared<RecordingSink>();
  slot.set(UiHandle::sink(s));
  ASSERT_TRUE(slot.is_set());
  ASSERT_TRUE(slot.get()->emit("x"));
  try {
    slot.set(UiHandle::sink(s));
    FAIL() << "second set accepted";
  } catch (veradazud_types::Panic const& p) {
    EXPECT_STREQ(p.what(), "GLOBAL_APP_HANDLE already set");
  }
}
