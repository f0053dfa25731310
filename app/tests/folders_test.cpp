// Moving the data folder and the log folders while the server runs, through
// the dispatcher on a real data folder: nothing of the ledger or of a
// settings save made meanwhile is lost, and a failure leaves the old root in
// use and the target clean.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "services/folders.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/access_log_async.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::Json;
namespace fs = std::filesystem;
namespace fo = VeradAzud::folders;
namespace app_paths = veradazud_server::models::app_paths;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace gen = veradazud_types::types::general;

namespace {

void write_file(fs::path const& p, std::string const& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read_file(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A live database in the data folder of the resolved paths, every subfolder
// holding a file, and an administrator signed in.
class FolderApp {
 public:
  FolderApp() {
    money_app_test::install_sql_log_store();
    app_paths::init(home.install_root(), {});
    old_root = app_paths::paths()->working_root;
    fs::create_directories(app_paths::paths()->db_file.parent_path());
    state->db = *veradazud_db::DbConn::open(app_paths::paths()->db_file.string());
    state->server = veradazud_server::models::server::Server::new_shared();
    {
      auto c = state->db->get_conn();
      EXPECT_TRUE(veradazud_db::schema::create_tables(*c));
    }
    app.managed().manage(state);
    for (auto const name : fo::SUBFOLDERS) write_file(old_root / name / "keep" / "file.txt", std::string(name));
    write_file(old_root / "appdata" / "stays.txt", "appdata");
    write_file(old_root / "other.txt", "other");
    gen::Cashier boss;
    boss.username = "boss";
    boss.password = "secret";
    boss.role = rt::Admin{};
    auto conn = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::cashiers::queries::add_cashier(*conn, boss));
    auto stored = veradazud_db::cashiers::queries::get_active_cashier_by_id(
        *conn, (*veradazud_db::cashiers::queries::get_cashier_by_username(*conn, "boss"))->id);
    state->server->lock_blocking()->replace_cashier(*stored);
  }
  // A move of the access-log folder opens the access log again on this
  // test's runtimes: it is closed before they go.
  ~FolderApp() { vz_test::run_on(rt.b, veradazud_server::models::access_log::shutdown()); }
  Json call(std::string const& name, Json args = Json::object(), bool* ok = nullptr) {
    auto answer = vz_test::dispatch_and_wait(dispatcher, name, std::move(args));
    if (ok) *ok = answer && answer->ok;
    return answer ? answer->value : Json();
  }
  std::future<vz_test::CommandAnswer> send(std::string const& name, Json args) {
    auto p = std::make_shared<std::promise<vz_test::CommandAnswer>>();
    auto f = p->get_future();
    VeradAzud::dispatch::UiCommandCall c;
    c.name = name;
    c.body = std::move(args);
    c.reply = VeradAzud::dispatch::Reply(name, [p](bool success, std::string text) {
      p->set_value({success, Json::parse(text)});
    });
    EXPECT_TRUE(dispatcher.dispatch(c));
    return f;
  }
  static std::int64_t count_in(fs::path const& db, char const* sql) {
    auto c = veradazud_db::Connection::open(db.string());
    if (!c) return -2;
    auto v = (*c)->query_int64(sql);
    EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
    return v && *v ? **v : -1;
  }

  vz_test::TempHome home;
  vz_test::TestRuntimes rt;
  vz_test::FakeApp app;
  std::shared_ptr<veradazud_server::state::AppState> state = std::make_shared<veradazud_server::state::AppState>();
  VeradAzud::dispatch::Dispatcher dispatcher{app, rt.a.executor(), VeradAzud::dispatch::all_commands()};
  fs::path old_root;
};

Json cash(std::int64_t amount) {
  return {{"draft",
           {{"transaction_type", "orders"}, {"payment_method", "cash"}, {"currency", "TRY"},
            {"charged_amount", amount}, {"tip_amount", 0}, {"discount_amount", 0}, {"discount_rate", 0.0},
            {"adjustment_amount", 0}, {"duration_minutes", 0}}}};
}

Json result(bool ok, bool restart, bool recording, Json error) {
  return {{"ok", ok}, {"logDirChangeRequiresRestart", restart}, {"activeRecordingBlocked", recording},
          {"error", error}};
}

TEST(DataFolderMove, MovesEverythingWhileMoneyAndSettingsAreWritten) {
  FolderApp m;
  auto loaded = m.call("load_settings");
  ASSERT_TRUE(loaded.is_object());
  auto const target = m.home.root() / "elsewhere" / "data";
  fs::create_directories(target);

  // Money and a settings save race the move.
  std::vector<std::future<vz_test::CommandAnswer>> pays;
  std::int64_t expected_total = 0;
  for (int i = 1; i <= 6; ++i) {
    pays.push_back(m.send("record_transaction", cash(100 * i)));
    expected_total += 100 * i;
  }
  auto doc = loaded;
  doc["system"]["cafe_name"] = "Saved During The Move";
  doc["network"]["connection_key"] = "link-key";
  auto move = m.send("set_folder_location", {{"request", {{"target", target.string()}}}});
  auto save = m.send("save_settings", {{"settings", doc}});
  for (int i = 7; i <= 10; ++i) {
    pays.push_back(m.send("record_transaction", cash(100 * i)));
    expected_total += 100 * i;
  }
  auto const moved = move.get();
  ASSERT_TRUE(moved.ok) << moved.value;
  EXPECT_EQ(moved.value, result(true, true, false, nullptr));
  auto const saved = save.get();
  EXPECT_TRUE(saved.ok) << "save: " << saved.value.dump();
  for (auto& p : pays) EXPECT_TRUE(p.get().ok);

  // Every ledger row is in the new file, and the amounts add up to what was paid.
  auto const new_db = target / "db" / "veradazud.db";
  EXPECT_EQ(FolderApp::count_in(new_db, "SELECT COUNT(*) FROM transactions"), 10);
  EXPECT_EQ(FolderApp::count_in(new_db, "SELECT COALESCE(SUM(gross_amount), 0) FROM transactions"), expected_total);
  EXPECT_EQ(FolderApp::count_in(new_db, "SELECT COUNT(*) FROM pending_monetary_writes"), 0);
  // The live handle writes to the new file now.
  EXPECT_EQ(m.call("record_transaction", cash(5)), Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
  EXPECT_EQ(FolderApp::count_in(new_db, "SELECT COUNT(*) FROM transactions"), 11);

  // The pointer and the paths name the target; the save landed in the new folder.
  EXPECT_NE(read_file(m.home.install_root() / "locations.json").find(target.string()), std::string::npos);
  EXPECT_EQ(app_paths::paths()->working_root, target);
  EXPECT_NE(read_file(target / "settings" / "settings.json").find("Saved During The Move"), std::string::npos);
  EXPECT_EQ(m.call("load_settings")["system"]["cafe_name"], "Saved During The Move");
  // The old copies stay until the next start has opened and checked the new
  // database; that start removes them.
  EXPECT_TRUE(fs::exists(m.old_root / "db" / "veradazud.db"));
  for (auto const name : fo::SUBFOLDERS) EXPECT_TRUE(fs::exists(m.old_root / name)) << name;
  // A writer that resolved its folder before the move (the console
  // snapshots) still writes into the old copy: the next start carries it over.
  write_file(m.old_root / "consoles" / "late" / "snapshot.json", "late");
  {
    auto next_start = veradazud_db::Connection::open(new_db.string());
    ASSERT_TRUE(next_start);
    EXPECT_FALSE(fo::finish_folder_move(**next_start).empty());
  }
  EXPECT_EQ(read_file(target / "consoles" / "late" / "snapshot.json"), "late");
  EXPECT_FALSE(fs::exists(m.home.install_root() / fo::MOVE_NOTE_NAME));
  for (auto const name : fo::SUBFOLDERS) {
    EXPECT_EQ(read_file(target / name / "keep" / "file.txt"), name);
    EXPECT_FALSE(fs::exists(m.old_root / name)) << name;
  }
  // The old root keeps its emptied "db" folder and what is outside the eight.
  EXPECT_TRUE(fs::is_directory(m.old_root / "db"));
  EXPECT_FALSE(fs::exists(m.old_root / "db" / "veradazud.db"));
  EXPECT_EQ(read_file(m.old_root / "appdata" / "stays.txt"), "appdata");
  EXPECT_EQ(read_file(m.old_root / "other.txt"), "other");
  // The window may read the new folders, and nothing through a link out of them.
  EXPECT_TRUE(fo::asset_allowed(target / "members" / "keep" / "file.txt"));
  fs::create_symlink(m.old_root / "other.txt", target / "members" / "escape.txt");
  EXPECT_FALSE(fo::asset_allowed(target / "members" / "escape.txt"));
  EXPECT_FALSE(fo::asset_allowed(target / "settings" / "settings.json"));
}

TEST(DataFolderMove, AFailureLeavesTheOldRootInUseAndTheTargetClean) {
  struct Case {
    fo::MoveStep step;
    std::string_view subfolder;  // for the copy step: where it fails
  };
  Case const cases[] = {{fo::MoveStep::CopySubfolder, fo::SUBFOLDERS[2]},
                        {fo::MoveStep::SwitchDatabase, ""},
                        {fo::MoveStep::WritePointer, ""}};
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    FolderApp m;
    EXPECT_EQ(m.call("record_transaction", cash(250)), Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
    auto const target = m.home.root() / "target";
    fs::create_directories(target);
    fo::WorkingRootMove move{m.old_root, target, app_paths::paths()->db_file, target / "db" / "veradazud.db",
                             target.string()};
    auto fault = [&](fo::MoveStep step, std::string_view name) -> std::optional<std::string> {
      if (step == c.step && name == c.subfolder) return std::string("injected failure");
      return std::nullopt;
    };
    auto const r = fo::move_working_root(*m.state->db, move, fault);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "injected failure");
    EXPECT_EQ(app_paths::paths()->working_root, m.old_root);
    EXPECT_EQ(read_file(m.home.install_root() / "locations.json"), "{}");
    // The target holds nothing of the move.
    for (auto const name : fo::SUBFOLDERS) EXPECT_FALSE(fs::exists(target / name)) << name;
    EXPECT_FALSE(fs::exists(target / "db" / "veradazud.db"));
    for (auto const name : fo::SUBFOLDERS) EXPECT_EQ(read_file(m.old_root / name / "keep" / "file.txt"), name);
    // The live handle still writes to the old file.
    EXPECT_EQ(m.call("record_transaction", cash(50)), Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
    EXPECT_EQ(FolderApp::count_in(app_paths::paths()->db_file,
                                  "SELECT COALESCE(SUM(gross_amount), 0) FROM transactions"),
              300);
  }
}

// The process killed at each step of a move: the pointer names a root that
// holds a complete copy (every ledger row, every subfolder), and the next
// start leaves exactly that one copy.
TEST(DataFolderMove, AKillAtAnyStepLeavesOneCompleteCopyThatThePointerNames) {
  struct Case {
    fo::MoveStep step;
    std::string_view subfolder;
    bool pointer_moved;
  };
  Case const cases[] = {{fo::MoveStep::CopySubfolder, fo::SUBFOLDERS[2], false},
                        {fo::MoveStep::CreateDbFolder, "", false},
                        {fo::MoveStep::SwitchDatabase, "", false},
                        {fo::MoveStep::WritePointer, "", false},
                        {fo::MoveStep::PointerWritten, "", true}};
  for (auto const& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    FolderApp m;
    EXPECT_EQ(m.call("record_transaction", cash(250)), Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
    EXPECT_EQ(m.call("record_transaction", cash(125)), Json({{"recorded", true}, {"fiscal_receipt_printing", false}}));
    auto const target = m.home.root() / "target";
    fs::create_directories(target);
    auto const old_db = app_paths::paths()->db_file;
    fo::WorkingRootMove move{m.old_root, target, old_db, target / "db" / "veradazud.db", target.string()};
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto fault = [&](fo::MoveStep step, std::string_view name) -> std::optional<std::string> {
        if (step == c.step && name == c.subfolder) ::kill(::getpid(), SIGKILL);
        return std::nullopt;
      };
      (void)fo::move_working_root(*m.state->db, move, fault);
      ::_exit(3);  // the step was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The next start: the pointer as it is on the disk.
    m.state->db.reset();
    (void)app_paths::init_guarded(m.home.install_root());
    auto const root = app_paths::paths()->working_root;
    EXPECT_EQ(root, c.pointer_moved ? target : m.old_root);
    auto const db_file = root / "db" / "veradazud.db";
    EXPECT_TRUE(veradazud_db::verify_database_file(db_file.string()));
    EXPECT_EQ(FolderApp::count_in(db_file, "SELECT COUNT(*) FROM transactions"), 2);
    EXPECT_EQ(FolderApp::count_in(db_file, "SELECT COALESCE(SUM(gross_amount), 0) FROM transactions"), 375);
    for (auto const name : fo::SUBFOLDERS) EXPECT_EQ(read_file(root / name / "keep" / "file.txt"), name) << name;
    {
      auto opened = veradazud_db::Connection::open(db_file.string());
      ASSERT_TRUE(opened);
      (void)fo::finish_folder_move(**opened);
    }
    auto const other = c.pointer_moved ? m.old_root : target;
    EXPECT_FALSE(fs::exists(other / "db" / "veradazud.db"));
    for (auto const name : fo::SUBFOLDERS) EXPECT_FALSE(fs::exists(other / name)) << name;
    EXPECT_FALSE(fs::exists(m.home.install_root() / fo::MOVE_NOTE_NAME));
    EXPECT_EQ(FolderApp::count_in(db_file, "SELECT COALESCE(SUM(gross_amount), 0) FROM transactions"), 375);
  }
}

// A backup asked for while the data folder moves waits for the move and
// lands in the new folder: its answer names a file that exists, is listed,
// and survives the next start's clean-up of the old copy.
TEST(DataFolderMove, ABackupDuringTheMoveLandsInTheNewFolderAndStays) {
  FolderApp m;
  // A large profile-layers folder keeps the move busy.
  for (int i = 0; i < 400; ++i)
    write_file(m.old_root / "profile-layers" / "layer" / ("part-" + std::to_string(i)), std::string(16384, 'x'));
  auto const target = m.home.root() / "moving-to";
  fs::create_directories(target);
  auto move = m.send("set_folder_location", {{"request", {{"target", target.string()}}}});
  for (int i = 0; i < 2000 && !fs::exists(target / "settings"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto backup = m.send("create_database_backup", Json::object());
  auto const moved = move.get();
  ASSERT_TRUE(moved.ok) << moved.value;
  auto const made = backup.get();
  ASSERT_TRUE(made.ok) << made.value;
  fs::path const file = made.value["file_path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), target / "backups");
  EXPECT_TRUE(fs::exists(file));
  auto listed = [&] {
    for (auto const& b : m.call("list_database_backups"))
      if (b["file_path"] == file.string()) return true;
    return false;
  };
  EXPECT_TRUE(listed());
  {
    auto next_start = veradazud_db::Connection::open((target / "db" / "veradazud.db").string());
    ASSERT_TRUE(next_start);
    (void)fo::finish_folder_move(**next_start);
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(listed());
  EXPECT_FALSE(fs::exists(m.old_root / "backups"));
}

TEST(DataFolderMove, RefusedTargetsCopyNothing) {
  FolderApp m;
  auto const nested = m.old_root / "inner";
  auto const busy = m.home.root() / "busy";
  fs::create_directories(busy / "settings");
  auto const link = m.home.root() / "link-to-root";
  fs::create_symlink(m.old_root, link);
  auto const other_files = m.home.root() / "has-files";
  write_file(other_files / "notes.txt", "x");
  struct Case {
    std::string target;
    bool ok;
    Json value;
  };
  Case const cases[] = {
      {"relative/path", false, "folders.error.notAbsolute"},
      {nested.string(), true, result(false, false, false, "folders.error.subfolder")},
      {busy.string(), true, result(false, false, false, "folders.error.targetNotEmpty")},
      {m.old_root.string() + "/.", true, result(true, false, false, nullptr)},
      {m.old_root.string() + "/", true, result(true, false, false, nullptr)},
      {link.string(), true, result(true, false, false, nullptr)},
  };
  for (auto const& c : cases) {
    bool ok = false;
    auto const v = m.call("set_folder_location", {{"request", {{"target", c.target}}}}, &ok);
    EXPECT_EQ(ok, c.ok) << c.target;
    EXPECT_EQ(v, c.value) << c.target;
    EXPECT_EQ(app_paths::paths()->working_root, m.old_root);
  }
  EXPECT_FALSE(fs::exists(nested / "settings"));
  EXPECT_FALSE(fs::exists(busy / "db"));
  // A target holding other files is accepted, and previews say what would move.
  auto const preview = m.call("preview_folder_move", {{"request", {{"target", other_files.string()}}}});
  EXPECT_EQ(preview["targetNotEmpty"], false);
  EXPECT_EQ(preview["conflict"], false);
  EXPECT_EQ(preview["writable"], true);
  EXPECT_GE(preview["fileCount"].get<std::uint64_t>(), 9u);  // eight files and the database
  EXPECT_EQ(m.call("preview_folder_move", {{"request", {{"target", nested.string()}}}})["conflict"], true);
  // The argument is read before the access check.
  m.state->server->lock_blocking()->replace_cashier(std::nullopt);
  bool ok = true;
  m.call("set_folder_location", {{"request", Json::array({"a", "b"})}}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.call("set_folder_location", {{"request", {{"target", other_files.string()}}}}), "cashierRequired");
}

TEST(LogFolderMove, EachFolderAsItsRulesSay) {
  FolderApp m;
  auto const p = app_paths::paths();
  write_file(p->downloads_dir / "old.bin", "d");
  write_file(p->app_logs_dir / "server.log", "log");
  write_file(p->access_logs_dir / "2026-01-01.log", "access");
  auto const move = [&](char const* kind, fs::path const& target) {
    return m.call("set_log_folder_location", {{"request", {{"targetKind", kind}, {"target", target.string()}}}});
  };
  // Downloads: the pointer only, nested targets accepted.
  auto const dl = p->downloads_dir / "inner";
  EXPECT_EQ(move("downloads", dl), result(true, false, false, nullptr));
  EXPECT_EQ(app_paths::paths()->downloads_dir, dl);
  EXPECT_FALSE(fs::exists(dl / "old.bin"));
  EXPECT_TRUE(fs::exists(p->downloads_dir / "old.bin"));
  // Application logs: copied, old kept, restart needed.
  auto const logs = m.home.root() / "logs2";
  EXPECT_EQ(move("appLogs", logs), result(true, true, false, nullptr));
  EXPECT_EQ(read_file(logs / "server.log"), "log");
  EXPECT_TRUE(fs::exists(p->app_logs_dir / "server.log"));
  // Access logs: copied, the old folder removed, the log opened in the new one.
  auto const access = m.home.root() / "access2";
  EXPECT_EQ(move("accessLogs", access), result(true, false, false, nullptr));
  EXPECT_EQ(read_file(access / "2026-01-01.log"), "access");
  EXPECT_FALSE(fs::exists(p->access_logs_dir));
  EXPECT_EQ(app_paths::paths()->access_logs_dir, access);
  // Refusals.
  auto const full = m.home.root() / "full";
  write_file(full / "deep" / "x.txt", "x");
  fs::create_directories(m.home.root() / "only-dirs" / "a" / "b");
  EXPECT_EQ(move("appLogs", logs / "sub"), result(false, false, false, "folders.error.nested"));
  EXPECT_EQ(move("appLogs", full), result(false, false, false, "folders.error.targetNotEmpty"));
  EXPECT_EQ(move("appLogs", "rel"), result(false, false, false, "folders.error.notAbsolute"));
  EXPECT_EQ(move("appLogs", m.home.root() / "only-dirs"), result(true, true, false, nullptr));
  EXPECT_EQ(move("profileLayers", m.old_root / "layers-elsewhere"),
            result(false, false, false, "folders.error.profileLayerInsideData"));
  // Back to the default with a blank target.
  EXPECT_EQ(m.call("set_log_folder_location", {{"request", Json::array({"downloads", "  "})}}),
            result(true, false, false, nullptr));
  EXPECT_TRUE(app_paths::paths()->downloads_is_default);
}

TEST(LogFolderMove, AFailedCopyKeepsTheOldFolderAndCutsTheCode) {
  FolderApp m;
  auto const p = app_paths::paths();
  // A link to nothing cannot be copied: the copy fails after the first file.
  write_file(p->access_logs_dir / "a-first.log", "kept");
  fs::create_symlink(m.home.root() / "nothing-here", p->access_logs_dir / "b-dangling.log");
  write_file(p->profile_layers_dir / "a-layer.bin", "layer");
  fs::create_symlink(m.home.root() / "nothing-here", p->profile_layers_dir / "b-dangling.bin");
  auto const move = [&](char const* kind, fs::path const& target) {
    return m.call("set_log_folder_location", {{"request", {{"targetKind", kind}, {"target", target.string()}}}});
  };
  auto const access = m.home.root() / "access-new";
  EXPECT_EQ(move("accessLogs", access), result(false, false, false, "folders.error.copyFailed"));
  EXPECT_EQ(read_file(p->access_logs_dir / "a-first.log"), "kept");
  EXPECT_EQ(app_paths::paths()->access_logs_dir, p->access_logs_dir);
  auto const layers = m.home.root() / "layers-new";
  EXPECT_EQ(move("profileLayers", layers), result(false, false, false, "folders.error.copyFailed"));
  EXPECT_FALSE(fs::exists(layers));  // the partial copy is removed
  EXPECT_EQ(read_file(p->profile_layers_dir / "a-layer.bin"), "layer");
  EXPECT_EQ(app_paths::paths()->profile_layers_dir, p->profile_layers_dir);
}

}  // namespace
