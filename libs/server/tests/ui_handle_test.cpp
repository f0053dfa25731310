#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle.hpp"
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
