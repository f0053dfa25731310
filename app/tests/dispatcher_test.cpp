/*
 * Tests how a command call becomes exactly one answer: the dispatcher finds the row by name, reads
 * each argument the row describes, runs the handler at once or on an executor, and replies with
 * JSON. Small handlers in a private table stand for the kinds of argument and outcome, and the
 * fixture sends calls to them and waits on a promise. The last two tests use the real command
 * table instead. Unknown names get no answer but a false return, which the fixture turns into an
 * empty optional.
 */
#include "dispatch/dispatcher.hpp"
#include "dispatch/row.hpp"

#include <gtest/gtest.h>

#include <future>

#include "commands/areas.hpp"
#include "startup/ipc_breadcrumb.hpp"
#include "test_support.hpp"

using namespace VeradAzud;
using namespace VeradAzud::dispatch;
using veradazud_types::Result;
using veradazud_types::in_error;

namespace {

struct Probe {
  std::string name;
  std::int64_t count = 0;
};
// The pointer only selects the overload by type and is never read. The order of the fields counts,
// because a record may also arrive as an array: ["x", 1] fills name and then count.
constexpr auto fields(Probe const*) {
  using veradazud_types::record::field;
  return std::tuple{field("name", &Probe::name), field("count", &Probe::count)};
}
constexpr std::string_view record_name(Probe const*) { return "Probe"; }

Result<Json> ui_log(Ctx&, std::string level, std::string message, std::optional<std::string> location) {
  return ok(Json{{"level", level}, {"message", message}, {"location", location ? Json(*location) : Json()}});
}
Result<Json> start_session(Ctx&, std::string mac, Probe data) { return ok(Json{{"mac", mac}, {"data", data.name}}); }
Result<Json> counts(Ctx&, std::uint32_t n, std::int64_t i, std::optional<std::uint64_t> big) {
  return ok(Json{{"n", n}, {"i", i}, {"big", big ? Json(*big) : Json()}});
}
// The state is not an argument sent by the window: the STATE entry in the row makes the dispatcher
// supply it, or refuse the call when none is registered.
Result<Json> needs_state(Ctx&, std::shared_ptr<veradazud_server::state::AppState>) { return ok(Json("had state")); }
Result<Json> no_args(Ctx&) { return ok(Json("fine")); }
Result<Json> fails(Ctx&) { return {in_error, "cashierRequired"}; }
Result<Json> throws(Ctx&) { throw std::runtime_error("boom"); }
// The bytes are sent before the handler returns, so they have already arrived when the caller sees
// the answer.
Result<Json> with_channel(Ctx&, Channel ch) {
  ch.send({1, 2, 3});
  return ok(Json(ch.id()));
}

std::span<CommandRow const> test_rows() {
  // Static, because the returned span only points at the rows and the dispatcher goes on using
  // them. The name in a row need not match its function: no_args answers to "get_fonts", and
  // throws is listed once for each mode.
  static CommandRow const ROWS[] = {
      sync_row<ui_log>("ui_log", arg<std::string>("level"), arg<std::string>("message"), opt<std::string>("location")),
      async_row<start_session>("start_session", arg<std::string>("mac"), arg<Probe>("data")),
      async_row<counts>("counts", arg<std::uint32_t>("n"), arg<std::int64_t>("i"), opt<std::uint64_t>("big")),
      async_row<needs_state>("needs_state", STATE),
      sync_row<no_args>("get_fonts"),
      async_row<fails>("fails_cmd"),
      sync_row<throws>("throws_sync"),
      async_row<throws>("throws_async"),
      sync_row<with_channel>("subscribe_probe", channel("onFrame")),
  };
  return ROWS;
}

struct Answer {
  bool ok = false;
  Json value;
};

class DispatcherTest : public ::testing::Test {
 protected:
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  // Built from app and the runtime, so it must be declared after both; it is then also destroyed
  // before them.
  Dispatcher d{app, rt.a.executor(), test_rows()};

  // Dispatches and waits for the single answer; nothing for an unknown name.
  std::optional<Answer> call(std::string name, std::variant<ArgJson, RawBody> body = ArgJson::object()) {
    // Promise and counter are shared with the reply, so a second answer arriving after call() has
    // returned would still find them alive.
    auto p = std::make_shared<std::promise<Answer>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    UiCommandCall c;
    c.name = std::move(name);
    c.body = std::move(body);
    c.window = "main";
    c.reply = Reply(c.name, [p, answers](bool ok, std::string text) {
      // Only the first answer sets the promise, as setting it twice would throw. Later ones just
      // raise the counter, which is checked below.
      if (++*answers == 1) p->set_value(Answer{ok, Json::parse(text)});
    });
    if (!d.dispatch(c)) {
      c.reply = Reply();
      return std::nullopt;
    }
    auto a = p->get_future().get();
    // Gives a second answer a moment to turn up before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(answers->load(), 1) << "exactly one answer";
    return a;
  }
};

}  // namespace

TEST_F(DispatcherTest, ArgumentErrorsTable) {
  struct Case {
    char const* command;
    ArgJson args;
    char const* error;  // nullptr: succeeds
  };
  // Arguments are read in row order and the first failure is the answer, so an empty object for
  // start_session names mac and not data. For an optional argument null means absent, while for a
  // required one it is a wrong type. Unknown keys are ignored. Numbers are not converted: 2.0 is
  // refused as i64 although it is whole, and 4294967296 is one more than u32 can hold.
  Case const cases[] = {
      {"ui_log", ArgJson{{"level", "info"}, {"message", "m"}}, nullptr},
      {"ui_log", ArgJson{{"level", "info"}, {"message", "m"}, {"location", nullptr}}, nullptr},
      {"ui_log", ArgJson{{"level", "info"}, {"message", "m"}, {"location", 5}},
       "invalid args `location` for command `ui_log`: invalid type: integer `5`, expected a string"},
      {"start_session", ArgJson{{"data", {{"name", "x"}, {"count", 1}}}},
       "invalid args `mac` for command `start_session`: command start_session missing required key mac"},
      {"start_session", ArgJson::object(),
       "invalid args `mac` for command `start_session`: command start_session missing required key mac"},
      {"start_session", ArgJson{{"mac", nullptr}, {"data", {{"name", "x"}, {"count", 1}}}},
       "invalid args `mac` for command `start_session`: invalid type: null, expected a string"},
      {"start_session", ArgJson{{"mac", "aa"}, {"data", {{"name", "x"}}}},
       "invalid args `data` for command `start_session`: missing field `count`"},
      {"start_session", ArgJson{{"mac", "aa"}, {"data", {{"name", "x"}, {"count", 1}}}, {"unused", true}}, nullptr},
      {"start_session", ArgJson{{"mac", "aa"}, {"data", ArgJson::array({"x", 1})}}, nullptr},
      {"start_session", ArgJson::array({"aa"}),
       "invalid args `mac` for command `start_session`: command start_session missing required key mac"},
      {"counts", ArgJson{{"n", -1}, {"i", 1}}, "invalid args `n` for command `counts`: invalid value: integer `-1`, expected u32"},
      {"counts", ArgJson{{"n", 4294967296ull}, {"i", 1}},
       "invalid args `n` for command `counts`: invalid value: integer `4294967296`, expected u32"},
      {"counts", ArgJson{{"n", 1}, {"i", 2.0}},
       "invalid args `i` for command `counts`: invalid type: floating point `2.0`, expected i64"},
      {"counts", ArgJson{{"n", 1}, {"i", "7"}}, "invalid args `i` for command `counts`: invalid type: string \"7\", expected i64"},
      {"counts", ArgJson{{"n", 1}, {"i", 1}, {"big", true}},
       "invalid args `big` for command `counts`: invalid type: boolean `true`, expected u64"},
      {"needs_state", ArgJson::object(),
       "state not managed for field `state` on command `needs_state`. The state has to be registered with the "
       "application before this command can be used."},
      {"fails_cmd", ArgJson::object(), "cashierRequired"},
      {"subscribe_probe", ArgJson{{"onFrame", "__CHANNEL__:x"}},
       "invalid args `onFrame` for command `subscribe_probe`: invalid value: string \"__CHANNEL__:x\", expected a "
       "string in the `__CHANNEL__:ID` format"},
  };
  for (auto const& c : cases) {
    auto const a = call(c.command, c.args);
    ASSERT_TRUE(a) << c.command;
    if (c.error) {
      EXPECT_FALSE(a->ok) << c.command << " " << c.args.dump();
      EXPECT_EQ(a->value, Json(c.error)) << c.command << " " << c.args.dump();
    } else {
      EXPECT_TRUE(a->ok) << c.command << " " << c.args.dump() << " -> " << a->value.dump();
    }
  }
  auto const a = call("ui_log", ArgJson{{"level", "warn"}, {"message", "m"}, {"location", nullptr}});
  EXPECT_TRUE(a->value["location"].is_null());
  // A top-level array is not matched by position, unlike an array given for a record argument.
  // Arguments are found by key only, so the first required one counts as missing.
  auto const arr = call("ui_log", ArgJson::array({"warn", "m"}));
  EXPECT_EQ(arr->value, Json("invalid args `level` for command `ui_log`: command ui_log missing required key level"));
}

TEST_F(DispatcherTest, RawBodiesFailTheFirstJsonArgumentOnly) {
  auto const a = call("ui_log", RawBody{1, 2});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->value, Json("invalid args `level` for command `ui_log`: command ui_log expected a value for key level "
                           "but the IPC call used a bytes payload"));
  // This command takes no arguments, so nothing looks at the body and the bytes do no harm.
  auto const b = call("get_fonts", RawBody{1, 2});
  ASSERT_TRUE(b && b->ok);
  EXPECT_EQ(b->value, Json("fine"));
}

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheShellAndStillRecorded) {
  vz_test::TempHome home;
  std::filesystem::create_directories(home.root() / "logs");
  // Recording has to be set up before the calls, and the folder has to exist before that.
  ipc_breadcrumb::init(home.root() / "logs");
  EXPECT_FALSE(call("Start_Session"));
  // Names are matched exactly: neither a change of case nor a trailing space is forgiven.
  EXPECT_FALSE(call("start_session "));
  EXPECT_EQ(command_not_found("start_session "), "Command start_session  not found");
  // The file is read while recording is still on, and the two crumbs come back in the order of the
  // calls.
  auto const image = vz_test::read_file(home.root() / "logs" / ipc_breadcrumb::FILE_NAME);
  auto const crumbs = ipc_breadcrumb::unclean_crumbs(reinterpret_cast<std::uint8_t const*>(image.data()), image.size());
  ASSERT_TRUE(crumbs);
  ASSERT_EQ(crumbs->size(), 2u);
  EXPECT_EQ((*crumbs)[0].name, "Start_Session");
  EXPECT_EQ((*crumbs)[1].name, "start_session ");
  // The recorder is shared by the whole process, so it is shut down before the temporary folder
  // goes and other tests run.
  ipc_breadcrumb::shutdown_for_tests();
}

TEST_F(DispatcherTest, SharedStateIsHandedOverOnceRegistered) {
  // Registered after the dispatcher was built, which works because the state is looked up at each
  // call.
  app.managed().manage(std::make_shared<veradazud_server::state::AppState>());
  auto const a = call("needs_state");
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, Json("had state"));
}

TEST_F(DispatcherTest, FailingHandlersStillAnswerOnce) {
  for (auto const* name : {"throws_sync", "throws_async"}) {
    auto const a = call(name);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok);
    // The text of the exception, "boom", does not reach the window. For throws_sync the answer is
    // "command throws_sync ended without an answer".
    EXPECT_EQ(a->value, Json(std::string("command ") + name + " ended without an answer"));
  }
}

TEST_F(DispatcherTest, ConcurrentCallsAreAllAnswered) {
  std::vector<std::future<std::optional<Answer>>> f;
  for (int i = 0; i < 16; ++i) {
    // The async policy forces a thread for each call; by default the library may put the work off
    // until get(), and the calls would then run one by one. Each sends its own n, so an answer
    // delivered to the wrong caller would show.
    f.push_back(std::async(std::launch::async, [this, i] {
      return call("counts", ArgJson{{"n", i}, {"i", -i}});
    }));
  }
  for (int i = 0; i < 16; ++i) {
    auto const a = f[static_cast<std::size_t>(i)].get();
    ASSERT_TRUE(a && a->ok);
    EXPECT_EQ(a->value["n"], i);
  }
}

TEST_F(DispatcherTest, ChannelsCarryMessagesToTheirPage) {
  auto const a = call("subscribe_probe", ArgJson{{"onFrame", "__CHANNEL__:42"}});
  ASSERT_TRUE(a && a->ok);
  EXPECT_EQ(a->value, 42);
  ASSERT_EQ(app.channel_messages.size(), 1u);
  // The 42 parsed from the "__CHANNEL__:42" argument is both the id the handler returns and the
  // address of the message.
  EXPECT_EQ(app.channel_messages[0].first, 42u);
  EXPECT_EQ(app.channel_messages[0].second, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(CommandTable, NamesAreUniqueAndWellFormed) {
  std::set<std::string_view> seen;
  for (auto const& row : all_commands()) {
    EXPECT_TRUE(seen.insert(row.name).second) << row.name;
    // The bounds hold for the present names, so a new command with a shorter or longer name fails
    // here until they are changed.
    EXPECT_GE(row.name.size(), 6u) << row.name;
    EXPECT_LE(row.name.size(), 39u) << row.name;
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << row.name;
    // Checked in both directions: a Sync row must have run_sync, and a row of another mode must
    // not.
    EXPECT_EQ(row.mode == Mode::Sync, static_cast<bool>(row.run_sync)) << row.name;
  }
}

TEST(CommandTable, BuildQueriesAnswerTheirFixedValues) {
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  // The real table runs here with no shared state registered, so these commands have to answer
  // without it.
  Dispatcher d{app, rt.a.executor(), all_commands()};
  struct Case {
    char const* name;
    Json value;
  };
  Case const cases[] = {
      {"is_debug_build", false},          {"is_legacy_build", false},          {"screenshot_has_native_picker", false},
      {"legacy_migration_supported", true}, {"mac_fix_resize_blink", nullptr}, {"refresh_window_shadow", nullptr},
      {"member_cards_list_limit", 500},
  };
  for (auto const& c : cases) {
    // The reply refers to this promise directly, which holds because get() waits for the answer
    // before the pass ends.
    std::promise<Json> p;
    UiCommandCall call;
    call.name = c.name;
    // None of these commands takes the key, so it must be ignored and not reported.
    call.body = ArgJson{{"arbitrary", 1}};
    call.reply = Reply(c.name, [&p](bool ok, std::string text) {
      // EXPECT and not ASSERT, because ASSERT would leave the lambda before set_value, and get()
      // would then wait for ever.
      EXPECT_TRUE(ok);
      p.set_value(Json::parse(text));
    });
    ASSERT_TRUE(d.dispatch(call));
    EXPECT_EQ(p.get_future().get(), c.value) << c.name;
  }
}
