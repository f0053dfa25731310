// The client tasks as stations receive them: the bundle, its forms for older
// client programs, the push to every connected station and run-now.

#include <fstream>
#include <iterator>

#include <boost/asio/thread_pool.hpp>

#include "models/server/link/push_support.hpp"
#include "veradazud_db/client_tasks/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/run_blocking.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace command = veradazud_types::types::client_server::command;
namespace ct = veradazud_types::types::client_tasks;
namespace tasks_db = veradazud_db::client_tasks::queries;

namespace {

// Script files are read here, never on the asynchronous workers. Leaked on
// purpose: it outlives the runtimes at exit.
asio::thread_pool& script_pool() {
  static asio::thread_pool& p = *new asio::thread_pool(2);
  return p;
}

ClientTaskTrigger gate_trigger(ct::ClientTaskTrigger t) { return static_cast<ClientTaskTrigger>(t); }

ct::ClientTaskWire to_wire(ct::ClientTask const& t) {
  auto const& d = t.action_data;
  ct::ClientTaskWire w;
  w.id = t.id;
  w.trigger = t.trigger;
  w.action = t.action;
  w.enabled = t.enabled;
  w.sort_order = t.sort_order;
  w.timeout_secs = t.timeout_secs;
  w.script_file_name = d.script_file_name;
  w.script_checksum = d.script_asset_checksum;
  w.program_path = d.program_path;
  w.program_args = d.program_args;
  w.delay_secs = d.delay_secs;
  // The wire record has no fields of its own for these two: they travel in
  // the fields their task kinds do not use.
  w.wait_for_exit = t.action == ct::ClientTaskActionKind::SessionWarning ? d.warn_show_over_games : d.wait_for_exit;
  w.warn_minutes =
      t.trigger == ct::ClientTaskTrigger::IdleLockedUntilInput ? d.idle_mouse_threshold_px : d.warn_minutes;
  w.warn_show_message = d.warn_show_message;
  w.warn_message = d.warn_message;
  w.warn_show_countdown = d.warn_show_countdown;
  w.warn_play_tone = d.warn_play_tone;
  w.warn_sound = d.warn_sound;
  w.warn_speak_tts = d.warn_speak_tts;
  w.warn_tts_text = d.warn_tts_text;
  w.warn_repeat_each_minute = d.warn_repeat_each_minute;
  w.schedule_time = d.schedule_time;
  w.url = d.url;
  return w;
}

// The script's bytes, or the read failure ("" means too large).
struct ScriptRead {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;
  bool too_large = false;
};

ScriptRead read_script(fs::path const& path) {
  ScriptRead out;
  std::error_code ec;
  auto const size = fs::file_size(path, ec);
  if (ec) {
    out.error = ec.message();
    return out;
  }
  if (size > CLIENT_TASK_SCRIPT_LIMIT) {
    out.too_large = true;
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = "cannot open file";
    return out;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    out.error = "read error";
    return out;
  }
  if (bytes.size() > CLIENT_TASK_SCRIPT_LIMIT) {
    out.too_large = true;
    return out;
  }
  out.bytes = std::move(bytes);
  return out;
}

struct Bundles {
  std::vector<ct::ClientTaskWire> tier[3];
};

struct TaskPush {
  ServerHandle server;
  std::vector<std::pair<std::string, int>> stations;  // MAC, idle tier
  std::shared_ptr<Bundles const> bundles;
};

asio::awaitable<bool> push_tasks_one(std::shared_ptr<TaskPush> p, std::size_t i) {
  auto const& [mac, tier] = p->stations[i];
  Command cmd{command::ClientTasks{ct::ClientTasksBundle{p->bundles->tier[tier]}}};
  auto r = co_await send_command(p->server, mac, std::move(cmd));
  if (!r) print_err("❌ push_client_tasks_to_connected_clients mac=" + mac + " err=" + r.error());
  co_return true;
}

struct RunNow {
  ServerHandle server;
  std::vector<std::string> macs;
  ct::ClientTaskWire task;
};

asio::awaitable<bool> run_now_one(std::shared_ptr<RunNow> p, std::size_t i) {
  Command cmd{command::RunClientTaskNow{p->task}};
  auto r = co_await send_command(p->server, p->macs[i], std::move(cmd));
  if (!r) print_err("❌ push_run_task_now mac=" + p->macs[i] + " err=" + r.error());
  co_return true;
}

asio::awaitable<std::shared_ptr<state::AppState>> app_state_of(ServerHandle const& server) {
  auto g = co_await server->lock();
  co_return g->app_state;
}

}  // namespace

asio::awaitable<std::vector<ct::ClientTaskWire>> build_client_tasks_bundle(std::vector<ct::ClientTask> tasks) {
  std::vector<ct::ClientTaskWire> out;
  for (auto const& t : tasks) {
    if (t.action == ct::ClientTaskActionKind::NotifyCashier) continue;
    auto w = to_wire(t);
    if (t.action == ct::ClientTaskActionKind::RunScript && t.action_data.script_asset_id) {
      if (auto const id = sanitize_asset_id(*t.action_data.script_asset_id)) {
        if (auto path = menu_asset_path(*id)) {
          auto job = [p = *path] { return read_script(p); };
          auto read = co_await sync::run_blocking(script_pool().get_executor(), std::move(job));
          if (read.too_large) {
            print_err("⚠️ client task script too large, skipping: " + *id);
          } else if (!read.bytes) {
            print_err("⚠️ client task script read failed (" + *id + "): " + read.error);
          } else {
            w.script_bytes = std::move(read.bytes);
          }
        }
      }
    }
    out.push_back(std::move(w));
  }
  co_return out;
}

std::vector<ct::ClientTaskWire> strip_idle_tasks_for(std::string_view version,
                                                     std::vector<ct::ClientTaskWire> const& tasks) {
  std::vector<ct::ClientTaskWire> out;
  for (auto const& t : tasks)
    if (client_decodes_trigger(version, gate_trigger(t.trigger))) out.push_back(t);
  return out;
}

asio::awaitable<void> push_client_tasks_to_connected_clients(ServerHandle server) {
  auto app = co_await app_state_of(server);
  if (!app || !app->db) co_return;
  std::optional<std::uint64_t> threshold;
  std::vector<ct::ClientTask> enabled;
  {
    auto conn = app->db->get_conn();
    if (auto t = tasks_db::notify_cashier_idle_secs(*conn)) threshold = *t;
    if (auto e = tasks_db::get_enabled_tasks(*conn)) enabled = std::move(*e);
  }
  client::set_idle_alert_threshold(threshold);
  auto full = co_await build_client_tasks_bundle(std::move(enabled));
  auto bundles = std::make_shared<Bundles>();
  bundles->tier[1] = strip_idle_tasks_for("5.2.7", full);
  bundles->tier[0] = strip_idle_tasks_for("0.0.0", full);
  bundles->tier[2] = std::move(full);
  auto p = std::make_shared<TaskPush>();
  p->server = server;
  p->bundles = bundles;
  auto views = co_await detail::station_views(server);
  for (auto& v : views) {
    if (!v.connected || !client_supports_client_tasks(v.version)) continue;
    int const tier = client_supports_idle_until_input(v.version) ? 2 : client_supports_idle_tasks(v.version) ? 1 : 0;
    p->stations.emplace_back(std::move(v.mac), tier);
  }
  std::function<asio::awaitable<bool>(std::size_t)> job = [p](std::size_t i) { return push_tasks_one(p, i); };
  auto run = co_await detail::run_bounded<bool>(p->stations.size(), PUSH_CONCURRENCY, std::move(job));
  for (auto const& why : run.panics) print_err("❌ push_client_tasks_to_connected_clients task panicked: " + why);
}

asio::awaitable<void> push_run_task_now(ServerHandle server, std::string task_id) {
  auto app = co_await app_state_of(server);
  if (!app || !app->db) co_return;
  std::optional<ct::ClientTask> task;
  {
    auto conn = app->db->get_conn();
    auto t = tasks_db::get_task_by_id(*conn, task_id);
    if (t) task = std::move(*t);
  }
  if (!task) co_return;
  std::vector<ct::ClientTask> one{std::move(*task)};
  auto bundle = co_await build_client_tasks_bundle(std::move(one));
  if (bundle.empty()) co_return;
  auto p = std::make_shared<RunNow>();
  p->server = server;
  p->task = std::move(bundle.front());
  auto views = co_await detail::station_views(server);
  for (auto& v : views)
    if (v.connected && client_supports_client_tasks(v.version) &&
        client_decodes_trigger(v.version, gate_trigger(p->task.trigger)))
      p->macs.push_back(std::move(v.mac));
  std::function<asio::awaitable<bool>(std::size_t)> job = [p](std::size_t i) { return run_now_one(p, i); };
  auto run = co_await detail::run_bounded<bool>(p->macs.size(), PUSH_CONCURRENCY, std::move(job));
  for (auto const& why : run.panics) print_err("❌ push_run_task_now task panicked: " + why);
}

}  // namespace veradazud_server::models::server
