#include "startup/console_startup.hpp"

#include <algorithm>

#include "settings/load.hpp"
#include "settings/persist.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/orders/payment_transfers.hpp"
#include "veradazud_db/transactions/pending_writes.hpp"
#include "veradazud_server/i18n.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/live_log_async.hpp"
#include "veradazud_server/models/session_road/start_orders.hpp"
#include "veradazud_server/money/recovery_gate.hpp"
#include "veradazud_server/money/startup_recovery.hpp"
#include "veradazud_server/models/communication/chat.hpp"
#include "veradazud_server/models/communication/voice_files.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud {

namespace {

namespace vzlog = veradazud_types::log;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::Settings;

constexpr std::string_view LOG = "veradazud_server";
constexpr std::string_view LEGACY_QR_NAME = "QR ile kart";

std::string trimmed(std::string const& s) {
  auto const b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  auto const e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

PaymentMethod* find_online_qr(Settings& s) {
  auto& m = s.payment_methods.methods;
  auto it = std::find_if(m.begin(), m.end(), [](auto const& x) { return x.id == ONLINE_QR_ID; });
  return it == m.end() ? nullptr : &*it;
}

std::string method_name(Settings const& s) {
  return veradazud_server::i18n::t(s.system.language, "onlinePay.methodName");
}

// Opens the gate of money writes when the task ends, however it ends: a task
// that stopped early leaves the earlier runs' journal entries for the next
// start, and this run's own writes never touch them.
struct OpenMoneyGateAtEnd {
  OpenMoneyGateAtEnd() = default;
  OpenMoneyGateAtEnd(OpenMoneyGateAtEnd const&) = delete;
  OpenMoneyGateAtEnd& operator=(OpenMoneyGateAtEnd const&) = delete;
  ~OpenMoneyGateAtEnd() { veradazud_server::money::open_money_recovery_gate(); }
};

}  // namespace

boost::asio::awaitable<void> recover_pending_monetary_writes(settings::ServiceContext const& ctx) {
  if (!ctx.db) co_return;
  // The replay never overlaps a change of the money scale.
  auto lock = veradazud_server::money::money_scale_transition_lock().read();
  auto const scale_lock = co_await std::move(lock);
  // Combined session starts of earlier runs whose order was never booked:
  // the order is closed without a ledger row before the journal's recovery
  // looks at their money writes, so that no stop bills the products again.
  for (auto& line : veradazud_server::models::session_road::retire_unbooked_start_orders_at_boot(*ctx.db)) {
    auto push = veradazud_server::models::live_log::push_live(std::move(line));
    co_await std::move(push);
  }
  // Payment transfers an earlier run left between their two commits: done
  // when the source's stop committed, else undone, so that the source's time
  // is billed on one station only.
  {
    veradazud_types::Result<std::vector<std::string>> settled = [&] {
      auto conn = ctx.db->get_conn();
      return veradazud_db::orders::payment_transfers::recover_at_startup(*conn);
    }();
    if (!settled) {
      vzlog::error(LOG, "payment transfers not settled at start-up", {{"error", settled.error()}});
    } else {
      for (auto const& line : *settled) vzlog::warn(LOG, line);
    }
  }
  auto recovered = veradazud_server::money::recover_money_writes_at_startup(
      ctx.db, veradazud_db::transactions::pending_writes::process_boot_id());
  if (!recovered) co_return;
  for (auto& line : recovered->live_lines) {
    auto push = veradazud_server::models::live_log::push_live(std::move(line));
    co_await std::move(push);
  }
}

boost::asio::awaitable<void> ensure_online_qr_payment_method(settings::ServiceContext const& ctx) {
  // Every read-modify-write of the file and the live settings is ordered
  // against saves and changes of scale by the money-scale lock.
  auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();
  Settings copy = ctx.live->snapshot();
  std::string const name = method_name(copy);
  PaymentMethod* existing = find_online_qr(copy);
  if (existing == nullptr) {
    PaymentMethod m;
    m.id = ONLINE_QR_ID;
    m.name = name;
    m.method_type = "Online";
    m.active = false;
    copy.payment_methods.methods.push_back(m);
    if (auto w = settings::persist_settings_atomically(ctx.settings_file, copy); !w) {
      vzlog::warn(LOG, QR_PROVISIONING_FAILED, {{"error", w.error()}});
      co_return;
    }
    auto live = ctx.live->lock();
    if (find_online_qr(*live) == nullptr) live->payment_methods.methods.push_back(m);
    co_return;
  }
  if (trimmed(existing->name) != LEGACY_QR_NAME || existing->name == name) co_return;
  std::string lang = trimmed(copy.system.language);
  std::transform(lang.begin(), lang.end(), lang.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lang.starts_with("tr")) co_return;
  existing->name = name;
  if (auto w = settings::persist_settings_atomically(ctx.settings_file, copy); !w) {
    vzlog::warn(LOG, QR_PROVISIONING_FAILED, {{"error", w.error()}});
    co_return;
  }
  auto live = ctx.live->lock();
  if (PaymentMethod* m = find_online_qr(*live)) m->name = name;
}

namespace {

void start_communication_housekeeping(settings::ServiceContext const& ctx) {
  if (ctx.db) veradazud_server::models::communication::chat::start_retention_worker(ctx.db);
}

boost::asio::awaitable<void> sweep_voice_work_folder(settings::ServiceContext const& ctx) {
  auto const folder = veradazud_server::models::communication::voice::voice_work_folder_path();
  std::function<std::size_t()> job = [folder] {
    return veradazud_server::models::communication::voice::cleanup_stale_voice_files(folder);
  };
  (void)co_await veradazud_server::sync::run_blocking(ctx.blocking, std::move(job));
}

}  // namespace

boost::asio::awaitable<bool> console_startup_task(settings::ServiceContext ctx) {
  OpenMoneyGateAtEnd const money_gate;
  // 1. The console registry gets the shared state before anything may use it.
  auto const consoles = ctx.app ? ctx.app->console_container : nullptr;
  if (consoles) {
    auto lock = consoles->lock();
    auto container = co_await std::move(lock);
    container->app_state = *ctx.app;
  }
  // 2. The settings; without them nothing else may run.
  auto loaded = co_await settings::load_settings(ctx);
  if (!loaded) {
    vzlog::error(LOG, STARTUP_SETTINGS_FAILED, {{"error", loaded.error()}});
    co_return false;
  }
  // 3. The money writes an earlier run left unfinished: booked when their
  // effect is known to have happened, else set aside for an operator.
  auto recovery = recover_pending_monetary_writes(ctx);
  co_await std::move(recovery);
  veradazud_server::money::open_money_recovery_gate();
  // The chat retention worker, then one sweep of the voice work folder.
  start_communication_housekeeping(ctx);
  co_await sweep_voice_work_folder(ctx);
  // 7. The QR card payment method.
  co_await ensure_online_qr_payment_method(ctx);
  // 9. The console loop, last: it reloads the registry from the database
  // and resumes the sessions of the snapshot files.
  if (consoles) {
    veradazud_server::models::console_container::ConsoleContainer::start(consoles,
                                                                         co_await boost::asio::this_coro::executor);
  }
  co_return true;
}

}  // namespace VeradAzud
