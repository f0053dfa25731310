// A member playing on a console is seated there for the window's commands,
// the floor plan clears live consoles, and a change of the money scale
// carries a running console and its snapshot file along (or is refused).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "money_app_support.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace cc = veradazud_server::models::console_container;
namespace rt = veradazud_types::types::general::cashier_role_type;
using veradazud_types::types::general::ConsoleStatus;

// Sends window commands to an app that holds one live console and checks that the answers, the
// console registry, the database and the console's snapshot file agree. A fixture enters the same
// console in the consoles table and in the registry and signs in an admin. The tests then change
// the registry directly under its lock, release it, and send commands by name. The sink below
// records event names under a mutex, so counting and emitting may happen on different threads.
class Events : public veradazud_server::models::ui_handle::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const&) override {
    std::lock_guard lk(m_);
    names_.emplace_back(name);
  }
  std::size_t count(std::string_view name) {
    std::lock_guard lk(m_);
    return std::count(names_.begin(), names_.end(), std::string(name));
  }

 private:
  std::mutex m_;
  std::vector<std::string> names_;
};

struct ConsoleDesk {
  ConsoleDesk() {
    // Sets the folders that snapshot() later reads through paths(), so it has to come before a
    // test asks for the file.
    veradazud_server::models::app_paths::init(m.home.install_root(), {});
    m.state->ui = veradazud_server::models::ui_handle::UiHandle::sink(events);
    m.state->console_container = cc::ConsoleContainer::new_shared();
    // The station server finds the consoles through the shared state, as the
    // running application hands it over at start-up.
    m.state->server->lock_blocking()->app_state = m.state;
    {
      auto c = m.state->db->get_conn();
      EXPECT_TRUE(c->exec("INSERT INTO members (id, username, display_name) VALUES ('ann', 'ann', 'Ann')"));
      EXPECT_TRUE(c->exec("INSERT INTO consoles (name, console_type, pricing_type, price) VALUES "
                          "('PS5-1', 'PS5', 'custom', 600)"));
      // The row id belongs to the latest insert on this connection, so it is read before anything
      // else is inserted.
      device_id = static_cast<std::uint32_t>(c->last_insert_rowid());
    }
    auto g = m.state->console_container->lock_blocking();
    g->app_state = *m.state;
    auto d = cc::ConsoleDevice::make_new();
    d.device_id = device_id;
    // The database id goes into both places, and snapshot() builds the file name from it too,
    // which ties the row, the live device and the file together.
    d.session_info.device_id = device_id;
    d.name = "PS5-1";
    d.price_per_hour = 600;
    g->consoles.emplace("PS5-1", std::move(d));
    m.sign_in(m.add_cashier("boss", rt::Admin{}));
  }
  // The body runs before m is destroyed, so the state can still be reached here to let go of both
  // back references.
  ~ConsoleDesk() {
    // The server object, the console registry and the state refer to each other.
    m.state->server->lock_blocking()->app_state.reset();
    m.state->console_container->lock_blocking()->app_state.reset();
  }
  std::filesystem::path snapshot() const {
    return veradazud_server::models::app_paths::paths()->consoles_dir / (std::to_string(device_id) + ".jsonl");
  }

  MoneyApp m;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::uint32_t device_id = 0;
};

TEST(ConsoleSeatCommands, AMemberOnAConsoleIsSeatedThere) {
  ConsoleDesk d;
  Json const online{{"limit", 10}, {"offset", 0}, {"filter", "online"}, {"sort", {"name", "asc"}}};
  // With no session running the member is not online and has no coverage, so the later answers can
  // only come from the session started below.
  EXPECT_EQ(d.m.call("get_members", online)["total"], 0);
  EXPECT_EQ(d.m.call("member_get_active_seat_coverage", {{"memberId", "ann"}}), nullptr);
  {
    // The guard's block ends before the next command, because the command needs the same registry
    // and the test waits for its answer.
    auto g = d.m.state->console_container->lock_blocking();
    // One of the two names has spaces around it, yet the commands below find the member as plain
    // "ann".
    ASSERT_TRUE(g->start_session("PS5-1", 0, false, 0, std::string(" ann "), std::string("ann"), {}));
  }
  auto const listed = d.m.call("get_members", online);
  EXPECT_EQ(listed["total"], 1);
  auto const coverage = d.m.call("member_get_active_seat_coverage", {{"memberId", "ann"}});
  EXPECT_EQ(coverage["device_label"], "PS5-1");
  EXPECT_EQ(coverage["device_scope"], "console");
  EXPECT_EQ(coverage["rate_minor_per_hour"], 600);
  // Frozen for its settlement, the member still sits there, once.
  {
    auto g = d.m.state->console_container->lock_blocking();
    auto const id = *g->get_console("PS5-1")->member_session_id();
    g->queue_exhausted_member_session({"PS5-1", "ann", id});
    ASSERT_EQ(g->get_console("PS5-1")->status, ConsoleStatus::Unpaid);
  }
  EXPECT_EQ(d.m.call("get_members", online)["total"], 1);
}

TEST(ConsoleSeatCommands, DeletingAFloorClearsTheLiveConsolesOnIt) {
  ConsoleDesk d;
  auto const floor = d.m.call("add_floor", {{"name", "Upper"}});
  auto const id = floor["id"].get<std::int32_t>();
  // The floor is set only on the live console, not on its database row, so finding it empty
  // afterwards shows that the command reached the registry.
  d.m.state->console_container->lock_blocking()->consoles.at("PS5-1").floor_id = id;
  EXPECT_EQ(d.m.call("delete_floor", {{"id", id}}), Json());
  EXPECT_FALSE(d.m.state->console_container->lock_blocking()->get_console("PS5-1")->floor_id);
  EXPECT_EQ(d.events->count("consoles_updated"), 1u);
  // A floor that is not there changes nothing live.
  EXPECT_EQ(d.m.call("delete_floor", {{"id", id}}), "floorNotFound");
  EXPECT_EQ(d.events->count("consoles_updated"), 1u);
}

TEST(ConsoleSeatCommands, TheMoneyScaleChangeCarriesARunningConsole) {
  ConsoleDesk d;
  ASSERT_TRUE(d.m.call("load_settings").is_object());
  {
    auto g = d.m.state->console_container->lock_blocking();
    ASSERT_TRUE(g->start_session("PS5-1", 0, true, 150, std::nullopt, std::nullopt, {}));
  }
  ASSERT_TRUE(std::filesystem::exists(d.snapshot()));
  // One more digit multiplies minor amounts by ten: the 150 the session started with becomes 1500,
  // the same money, both live and in the file.
  auto changed = d.m.call("change_pricing_fraction_digits", {{"newDigits", 3}, {"dryRun", false}});
  ASSERT_TRUE(changed.is_object()) << changed;
  EXPECT_EQ(changed["pricing"]["fraction_digits"], 3);
  {
    auto g = d.m.state->console_container->lock_blocking();
    EXPECT_EQ(g->get_console("PS5-1")->cost, 1500);
    EXPECT_EQ(g->get_console("PS5-1")->fraction_digits, 3);
  }
  auto const text = vz_test::read_file(d.snapshot());
  // The search text has no space after the colon, so it matches only JSON written in compact form.
  EXPECT_NE(text.find("\"cost\":1500"), std::string::npos) << text;
  EXPECT_NE(text.find("\"fraction_digits\":3"), std::string::npos) << text;
  EXPECT_EQ(d.m.count("SELECT COUNT(*) FROM app_settings WHERE key LIKE 'pricing.fraction_digits.pending%'"), 0);

  // Back to 2 would round the console's 1505: refused, nothing changed.
  {
    auto g = d.m.state->console_container->lock_blocking();
    // 1505 divided by 10 is 150.5, which is not a whole minor unit, while 1500 would have divided
    // evenly. Saving the session puts 1505 in the file too, so the text read next is a true
    // baseline.
    g->consoles.at("PS5-1").cost = 1505;
    ASSERT_TRUE(g->consoles.at("PS5-1").save_session());
  }
  auto const before = vz_test::read_file(d.snapshot());
  EXPECT_EQ(d.m.call("change_pricing_fraction_digits", {{"newDigits", 2}, {"dryRun", false}}),
            "fractionDigitsChangeWouldRound");
  EXPECT_EQ(d.m.state->console_container->lock_blocking()->get_console("PS5-1")->cost, 1505);
  EXPECT_EQ(vz_test::read_file(d.snapshot()), before);
  EXPECT_EQ(d.m.count("SELECT value FROM app_settings WHERE key = 'pricing.fraction_digits'"), 3);
  // Live cost, file, database and global settings are each checked, because a refusal that came
  // halfway would leave them on different scales.
  EXPECT_EQ(veradazud_types::types::settings::global_settings()->snapshot().pricing.fraction_digits, 3);
}

}  // namespace
