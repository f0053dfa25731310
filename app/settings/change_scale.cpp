#include "settings/change_scale.hpp"

#include "settings/blocking.hpp"
#include "settings/file_text.hpp"
#include "settings/migrations.hpp"
#include "settings/money_scale_recovery.hpp"
#include "settings/money_scale_settings.hpp"
#include "settings/persist.hpp"
#include "settings/save.hpp"
#include "settings/sealed_passwords.hpp"
#include "veradazud_server/models/console_container.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::settings {

namespace {

namespace ms = veradazud_db::money_scale;
namespace vzlog = veradazud_types::log;
constexpr std::string_view LOG = "VeradAzud::settings";
using R = Result<Settings>;

R refused(std::string text) { return R(boost::system::in_place_error, std::move(text)); }
R settled(Settings s) { return R(boost::system::in_place_value, std::move(s)); }

// A dry run's database error: codes of this family pass as they are,
// anything else is reported as a failed change.
std::string dry_run_error(std::string const& e) {
  if (e.size() >= 14 && e.starts_with("fractionDigits")) return e;
  return std::string(ERR_CHANGE_FAILED);
}

}  // namespace

boost::asio::awaitable<Result<Settings>> change_pricing_fraction_digits(ServiceContext const& ctx,
                                                                       std::uint8_t new_digits, bool dry_run,
                                                                       std::function<void(ChangeStep)> hook) {
  auto const at = [&](ChangeStep s) {
    if (hook) hook(s);
  };
  // 1-2.
  if (new_digits > MAX_FRACTION_DIGITS) co_return refused(std::string(ERR_OUT_OF_RANGE));
  if (!ctx.require_admin_write_access) co_return refused(std::string(ERR_CASHIER_REQUIRED));
  if (auto a = co_await ctx.require_admin_write_access(); !a) co_return refused(a.error());

  Settings current, next;
  bool runtime_complete = true;
  {
    // 3. No money write, settings save or load runs during the change.
    auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();

    // 4. An earlier transition is finished before a new one starts.
    auto recovery = [&ctx] { return recover_money_scale_settings(*ctx.db, ctx.settings_file, ctx.consoles_dir); };
    auto recovered = co_await detail::run_blocking(ctx.blocking, std::move(recovery));
    if (!recovered) co_return refused(recovered.error());
    at(ChangeStep::Recovered);

    // 5-7.
    current = ctx.live->snapshot();
    next = current;
    std::uint8_t const from = current.pricing.fraction_digits;
    std::uint8_t const to = new_digits;
    if (to == from) co_return settled(std::move(next));
    auto const factor = ms::scale_factor(from, to);
    if (!factor) co_return refused(factor.error());

    // 8. The dry run looks at the database only.
    if (dry_run) {
      Result<bool> would;
      {
        auto conn = ctx.db->get_conn();
        would = ms::rescale_would_round(*conn, from, to);
      }
      if (!would) co_return refused(dry_run_error(would.error()));
      if (*would) co_return refused(std::string(veradazud_db::money_scale::ERR_WOULD_ROUND));
      co_return settled(std::move(next));
    }

    // 9. The next document; nothing outside this task changes but the folder.
    if (auto r = rescale_pricing_settings(next, *factor); !r) co_return refused(r.error());
    next.pricing.fraction_digits = to;
    ensure_standard_pricing_group(next);
    std::error_code ec;
    std::filesystem::create_directories(ctx.settings_file.parent_path(), ec);
    if (ec) co_return refused(detail::os_error_text(ec.value()));
    auto file_bytes = settings_file_text(next);
    if (!file_bytes) co_return refused(file_bytes.error());

    // 10. The file must carry `from` before the commit, so that after a
    // crash it differs from the new file only in what the recovery rewrites.
    bool agrees = false;
    if (auto text = detail::read_text_file(ctx.settings_file)) {
      auto doc = veradazud_types::types::settings::decode_settings_text(*text);
      agrees = doc && doc->pricing.fraction_digits == from;
    }
    if (!agrees) {
      if (auto w = persist_settings_atomically(ctx.settings_file, current); !w) co_return refused(w.error());
    }
    at(ChangeStep::FileAgreesWithFrom);

    // 11. The consoles are checked before anything changes. Pending money
    // drafts and connected stations hold no money state of their own yet.
    auto const consoles = ctx.app ? ctx.app->console_container : nullptr;
    if (consoles) {
      auto lock = consoles->lock();
      auto container = co_await std::move(lock);
      if (auto v = container->validate_money_rescale(*factor); !v) co_return refused(v.error());
    }
    auto pricing_json = pricing_marker_json(next.pricing);
    if (!pricing_json) co_return refused(pricing_json.error());

    // 12. The commit, on the blocking pool.
    std::function<void(CommitStep)> const commit_hook = [&at](CommitStep s) {
      switch (s) {
        case CommitStep::DatabaseCommitted: at(ChangeStep::DatabaseCommitted); break;
        case CommitStep::LiveReplaced: at(ChangeStep::LiveReplaced); break;
        case CommitStep::FileWritten: at(ChangeStep::FileWritten); break;
      }
    };
    auto commit = [&] {
      return commit_pricing_fraction_digits_transition(*ctx.db, *ctx.live, next, from, to, ctx.settings_file,
                                                       *file_bytes, *pricing_json, commit_hook);
    };
    auto projected = co_await detail::run_blocking(ctx.blocking, std::move(commit));
    if (!projected) co_return refused(projected.error());
    // 13.
    if (!*projected) {
      vzlog::warn(LOG, "money-scale settings projection will be completed by load_settings/startup recovery",
                  {{"new_digits", static_cast<int>(to)}});
    }
    // 14-16. Pending money drafts, the station server and its clients hold
    // no money state of their own yet.
    // 17. The consoles in memory, with their snapshots where they can be written.
    bool console_state = true;
    if (consoles) {
      auto lock = consoles->lock();
      auto container = co_await std::move(lock);
      if (auto r = container->rescale_money_state(*factor, to); !r) {
        vzlog::error(LOG, "CRITICAL: console money state changed but restart snapshot recovery remains pending",
                     {{"error", r.error()}});
        console_state = r.error() == veradazud_server::models::console_container::SNAPSHOT_WRITE_FAILED;
      }
      container->update_ui_all();
    }
    // 18. Every snapshot file still at `from` is rewritten at `to`.
    auto normalize = [dir = ctx.consoles_dir, to, from]() -> Result<void> {
      auto n = veradazud_server::models::console_device::normalize_console_session_snapshots_in_directory(dir, to,
                                                                                                         true, from);
      if (!n) return {boost::system::in_place_error, n.error()};
      return {};
    };
    auto normalized = co_await detail::run_blocking(ctx.blocking, std::move(normalize));
    bool const snapshots = static_cast<bool>(normalized);
    if (!normalized) {
      vzlog::error(LOG, "CRITICAL: console restart snapshot scale recovery remains pending",
                   {{"error", normalized.error()}});
    }
    bool const complete = console_state && snapshots;
    // 20.
    if (*projected && complete) {
      if (auto c = clear_money_scale_recovery_marker(*ctx.db); !c) {
        vzlog::warn(LOG, "money-scale transition completed; recovery marker cleanup failed", {{"error", c.error()}});
      } else {
        at(ChangeStep::MarkersCleared);
      }
    }
    runtime_complete = complete;
    // 21. The lock is released here.
  }
  // 22.
  if (ctx.ui) (void)ctx.ui->emit(EVENT_SETTINGS_UPDATED);
  // 24.
  if (ctx.audit && ctx.audit->record) {
    co_await ctx.audit->record(std::string(AUDIT_ACTION_SAVE), std::string(AUDIT_TARGET_SETTINGS),
                               redact_settings_for_audit(current, ctx.audit->key),
                               redact_settings_for_audit(next, ctx.audit->key));
  }
  if (!runtime_complete) co_return refused(std::string(ERR_RUNTIME_RECOVERY_FAILED));
  co_return settled(std::move(next));
}

}  // namespace VeradAzud::settings
