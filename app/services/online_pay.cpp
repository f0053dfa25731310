// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "services/online_pay.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <nlohmann/json.hpp>

#include "settings/persist.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"

namespace VeradAzud::online_pay {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::Settings;

namespace {

constexpr char LOG[] = "VeradAzud::online_pay";
constexpr char ONLINE_QR[] = "online_qr";

PaymentMethod* find_qr(Settings& s) {
  auto& m = s.payment_methods.methods;
  auto it = std::find_if(m.begin(), m.end(), [](auto const& x) { return x.id == ONLINE_QR; });
  return it == m.end() ? nullptr : &*it;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A card payment provider whose onboarding is complete.
bool approved(nlohmann::json const& providers) {
  if (!providers.is_array()) return false;
  for (auto const& p : providers) {
    if (!p.is_object()) continue;
    auto const key = lower(p.value("provider_key", std::string()));
    auto const status = p.find("onboarding_status");
    if (p.value("kind", std::string()) == "payment" && (key == "stripe" || key == "paytr") &&
        p.value("locked", true) == false && p.value("country_supported", false) == true && status != p.end() &&
        status->is_string() && *status == "complete")
      return true;
  }
  return false;
}

// The process-wide guard that keeps two event-driven checks apart.
veradazud_server::sync::AsyncMutex<int>& running() {
  static auto& m = *new veradazud_server::sync::AsyncMutex<int>(0);
  return m;
}

}  // namespace

asio::awaitable<Result<bool>> auto_activate_if_approved(settings::ServiceContext const& ctx) {
  using R = Result<bool>;
  {
    auto copy = ctx.live->snapshot();
    if (copy.payment_methods.online_auto_activated) co_return false;
    auto* qr = find_qr(copy);
    if (!qr) co_return false;
    if (!qr->active) {
      auto ask = veradazud_server::models::cloud_request::request(*ctx.db, ctx.blocking, "odeal cloud", "GET",
                                                                  PROVIDERS_PATH, std::nullopt);
      auto answer = co_await std::move(ask);
      if (!answer) co_return R{in_error, answer.error()};
      if (!answer->is_object()) co_return R{in_error, std::string(veradazud_server::models::cloud_request::BAD_RESPONSE)};
      if (auto e = answer->find("error"); e != answer->end() && e->is_object()) {
        auto const code = e->find("code");
        if (code == e->end() || !code->is_string())
          co_return R{in_error, std::string(veradazud_server::models::cloud_request::BAD_RESPONSE)};
        co_return R{in_error, code->get<std::string>()};
      }
      auto const providers = answer->find("providers");
      if (providers == answer->end() || !approved(*providers)) co_return false;
    }
  }
  // The switch-on is ordered against settings saves and changes of scale.
  auto scale_lock = co_await veradazud_server::money::money_scale_transition_lock().write();
  Settings copy = ctx.live->snapshot();
  auto* qr = find_qr(copy);
  if (copy.payment_methods.online_auto_activated || !qr) co_return false;
  bool const was_inactive = !qr->active;
  qr->active = true;
  copy.payment_methods.online_auto_activated = true;
  if (auto w = settings::persist_settings_atomically(ctx.settings_file, copy); !w) co_return R{in_error, w.error()};
  {
    auto live = ctx.live->lock();
    live->payment_methods.online_auto_activated = true;
    if (auto* m = find_qr(*live)) m->active = true;
  }
  if (was_inactive) vzlog::info(LOG, "QR card payment method switched on after cloud approval");
  co_return was_inactive;
}

asio::awaitable<void> auto_activate_and_notify(settings::ServiceContext ctx) {
  auto guard = co_await running().lock();
  auto check = auto_activate_if_approved(ctx);
  auto switched = co_await std::move(check);
  if (!switched) {
    vzlog::warn(LOG, "QR card auto activation check failed", {{"error", switched.error()}});
    co_return;
  }
  // The station shop keeps no provider readiness of its own yet, so there
  // is no cache to forget.
  if (*switched && ctx.ui) {
    (void)ctx.ui->emit(settings::EVENT_SETTINGS_UPDATED);
    (void)ctx.ui->emit(EVENT_METHOD_ACTIVATED);
  }
}

void register_approval_listener(App& app, settings::ServiceContext ctx, asio::any_io_executor ex) {
  auto on_event = [ctx, ex](std::string const& payload) {
    if (payload.find(APPLICATION_RECEIVED) != std::string::npos) return;
    asio::co_spawn(ex, auto_activate_and_notify(ctx), asio::detached);
  };
  app.listen(EVENT_PAYTR_APPLICATION, on_event);
  app.listen(EVENT_PROVIDERS_CHANGED, on_event);
}

}  // namespace VeradAzud::online_pay
