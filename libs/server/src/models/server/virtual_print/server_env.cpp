#include "veradazud_server/models/server/virtual_print/server_env.hpp"

#include <mutex>

#include <chrono>

#include <boost/asio/thread_pool.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_server/models/server/virtual_print/billing.hpp"
#include "veradazud_server/models/server/virtual_print/job_store.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_virtual_print/print_service.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

// Probe children and print tools wait here, never on the runtime's workers.
asio::thread_pool& tool_pool() {
  static asio::thread_pool& p = *new asio::thread_pool(4);
  return p;
}

std::chrono::steady_clock::time_point clock_start() {
  static auto const start = std::chrono::steady_clock::now();
  return start;
}

struct ProbeProgram {
  std::mutex mu;
  std::string path;
};
ProbeProgram& probe_program() {
  static ProbeProgram& p = *new ProbeProgram;
  return p;
}

std::string probe_program_now() {
  auto& p = probe_program();
  std::lock_guard lock(p.mu);
  return p.path;
}

}  // namespace

void use_probe_program(std::string program) {
  auto& p = probe_program();
  std::lock_guard lock(p.mu);
  p.path = std::move(program);
}

std::filesystem::path spool_folder() { return app_paths::paths()->default_root / "vprint-spool"; }

asio::awaitable<std::shared_ptr<veradazud_db::DbConn>> ServerEnv::db() const {
  auto g = co_await server_->lock();
  if (!g->app_state || !g->app_state->db) co_return nullptr;
  co_return g->app_state->db;
}

asio::awaitable<vpr::Config> ServerEnv::settings() const {
  vpr::Config c;
  bool enabled = false;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    auto const& vp = live->printers.virtual_print;
    auto const& p = live->pricing;
    c.system_printer_name = vp.system_printer_name;
    enabled = vp.enabled;
    c.approval = vp.approval;
    c.color_capable = vp.color_capable;
    c.currency_symbol = p.currency_symbol;
    c.bw_print_price_per_page = p.bw_print_price_per_page;
    c.color_print_price_per_page = p.color_print_price_per_page;
    c.print_pricing_enabled = p.print_pricing_enabled;
    c.fraction_digits = p.fraction_digits;
  }
  if (enabled) {
    auto job = [] { return vpr::probe::limits_supported(); };
    auto check = sync::run_blocking(tool_pool().get_executor(), std::move(job));
    c.available = co_await std::move(check);
  }
  co_return c;
}

asio::awaitable<vpr::StationInfo> ServerEnv::station(std::string mac) const {
  vpr::StationInfo info;
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server_->lock();
    rec = g->get_client(mac);
  }
  if (!rec) {
    info.label = mac;
    co_return info;
  }
  auto r = co_await (*rec)->lock();
  info.label = !r->display_name.empty() ? r->display_name : r->hostname;
  if (r->session && r->session->session_id) info.session_id = r->session->session_id;
  if (r->member) {
    info.member_id = r->member->id;
    info.member_username = r->member->username;
  }
  co_return info;
}

veradazud_types::network::ed25519::SigningKey ServerEnv::identity() const { return admin_reset::signing_key(); }

std::filesystem::path ServerEnv::spool_root() const { return spool_folder(); }

asio::awaitable<void> ServerEnv::send_status(std::string mac, cs::VirtualPrintStatus status) const {
  std::string const job = status.job_id;
  auto send = send_command(server_, mac, cs::Command{cmd::VirtualPrintStatusChanged{std::move(status)}});
  auto const sent = co_await std::move(send);
  if (!sent) vzlog::warn("virtual_print", "virtual_print: status push failed", {{"mac", mac}, {"job", job}, {"error", sent.error()}});
}

asio::awaitable<void> ServerEnv::invalidate_cashier_queue() const {
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await server_->lock();
    app = g->app_state;
  }
  if (app) (void)app->ui.emit("virtual-print-jobs-changed");
}

asio::awaitable<vpr::Result<vpr::BillOutcome>> ServerEnv::bill(vpr::Charge charge) const {
  auto run = bill_virtual_print(server_, std::move(charge));
  co_return co_await std::move(run);
}

asio::awaitable<void> ServerEnv::record(vpr::ActivityRecord e) const {
  auto write = log_action_level(server_, "virtual_print", e.action, e.mac, std::nullopt, e.message, e.member_id,
                                e.cashier_id, e.level);
  co_await std::move(write);
}

asio::awaitable<std::optional<vpr::probe::PdfAnalysis>> ServerEnv::analyze(std::filesystem::path path) const {
  auto job = [path, program = probe_program_.empty() ? probe_program_now() : probe_program_] {
    return vpr::probe::analyze(path.string(), program);
  };
  auto run = sync::run_blocking(tool_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

asio::awaitable<vpr::core::PrinterCaps> ServerEnv::capabilities(std::string printer) const {
  auto job = [printer] { return vpr::print_service::capabilities(printer); };
  auto run = sync::run_blocking(tool_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

asio::awaitable<vpr::Result<std::string>> ServerEnv::submit(vpr::PrintRequest request) const {
  auto job = [request] { return vpr::print_service::submit(request); };
  auto run = sync::run_blocking(tool_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

asio::awaitable<vpr::Result<void, vpr::PrintOutcomeError>> ServerEnv::wait_done(std::string printer,
                                                                                 std::string request_id) const {
  auto job = [printer, request_id] {
    return vpr::print_service::wait_done(printer, request_id, std::filesystem::temp_directory_path());
  };
  auto run = sync::run_blocking(tool_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

std::uint64_t ServerEnv::now_ms() const {
  auto const start = clock_start();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

asio::awaitable<vpr::Result<void>> ServerEnv::save_job(vpr::DurableJob job) const {
  auto task = db();
  auto const handle = co_await std::move(task);
  if (!handle) co_return vpr::Result<void>{in_error, "app state not initialized"};
  co_return save_job_row(*handle, job);
}

asio::awaitable<std::optional<vpr::DurableJob>> ServerEnv::load_job(std::string billing_id) const {
  auto task = db();
  auto const handle = co_await std::move(task);
  if (!handle) co_return std::nullopt;
  co_return load_job_row(*handle, billing_id);
}

asio::awaitable<std::vector<vpr::DurableJob>> ServerEnv::unbilled_jobs() const {
  auto task = db();
  auto const handle = co_await std::move(task);
  if (!handle) co_return std::vector<vpr::DurableJob>{};
  co_return unbilled_job_rows(*handle);
}

asio::awaitable<std::vector<vpr::DurableJob>> ServerEnv::submitted_jobs() const {
  auto task = db();
  auto const handle = co_await std::move(task);
  if (!handle) co_return std::vector<vpr::DurableJob>{};
  co_return submitted_job_rows(*handle);
}

}  // namespace veradazud_server::models::server::virtual_print
