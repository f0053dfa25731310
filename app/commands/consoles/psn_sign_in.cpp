// UI commands of the PlayStation Network sign-in: the sign-in address, the
// sign-in window and the code the cashier pastes. The window shows the
// network's own pages: it gets neither the command bridge nor the
// interface's events, and only its navigation filter reads the redirect
// that ends the sign-in.

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cctype>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commands/cashier_access.hpp"
#include "commands/consoles/power_tables.hpp"
#include "dispatch/row.hpp"
#include "runtime.hpp"
#include "services/navigation_filters.hpp"
#include "services/settings_context.hpp"
#include "settings/save.hpp"
#include "veradazud_server/models/console_power/psn_sign_in.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace VeradAzud::commands {

namespace {

namespace asio = boost::asio;
namespace cp = veradazud_server::models::console_power;
using namespace dispatch;
using veradazud_server::state::AppState;
using veradazud_types::Result;

constexpr std::uint64_t CONSOLE_WRITE = 0x8;
constexpr char SIGN_IN_LABEL[] = "psn-sign-in";
constexpr char SIGN_IN_TITLE[] = "PlayStation Network";

Result<Json> fail(std::string e) { return {veradazud_types::in_error, std::move(e)}; }

asio::awaitable<Result<void>> already_checked() { co_return Result<void>{}; }

asio::any_io_executor blocking() { return runtime_b().blocking().get_executor(); }

// An absolute address: a scheme of letters, digits, "+", "-" or ".", then
// "://" and a host.
Result<void> check_address(std::string const& url) {
  auto const sep = url.find("://");
  bool good = sep != std::string::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(url[0]));
  for (std::size_t i = 0; good && i < sep; ++i) {
    auto const c = static_cast<unsigned char>(url[i]);
    good = std::isalnum(c) || c == '+' || c == '-' || c == '.';
  }
  if (good) {
    auto const host_end = url.find_first_of("/?#", sep + 3);
    good = (host_end == std::string::npos ? url.size() : host_end) > sep + 3;
  }
  if (!good) return {veradazud_types::in_error, "the sign-in address is not an absolute address"};
  return {};
}

// The live settings, with the account id just stored, written to the
// settings file. The console right the caller checked is what this save
// needs.
asio::awaitable<Result<void>> save_account_id(AppState const& state) {
  auto ctx = settings_context(state);
  ctx.require_admin_write_access = [] { return already_checked(); };
  auto const doc = veradazud_types::types::settings::global_settings()->snapshot();
  auto saving = settings::save_settings(ctx, doc);
  co_return co_await std::move(saving);
}

// The end of a sign-in, started by the window's filter: the exchange and
// the save, then the window closed and every window told. An account id
// kept only in memory would be gone at the next start while the sign-in
// said it succeeded.
asio::awaitable<void> finish_sign_in(App& app, AppState state, std::optional<std::string> code) {
  auto finishing = cp::finish_psn_sign_in(state, std::move(code), blocking());
  auto outcome = co_await std::move(finishing);
  if (outcome) {
    auto saving = save_account_id(state);
    if (auto saved = co_await std::move(saving); !saved) {
      outcome = Result<std::string>{veradazud_types::in_error, saved.error()};
    }
  }
  if (app.window_exists(SIGN_IN_LABEL)) (void)app.close_window(SIGN_IN_LABEL);
  auto const payload = nlohmann::json::parse(cp::psn_sign_in_payload(outcome));
  (void)state.ui.emit_json(cp::EVENT_PSN_SIGN_IN, payload);
}

asio::awaitable<Result<Json>> get_psn_authorization_url(Ctx&, std::shared_ptr<AppState> state) {
  auto access = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_WRITE);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto building = cp::psn_authorization_url(*state, blocking());
  auto url = co_await std::move(building);
  if (!url) co_return fail(url.error());
  co_return ok(Json(*url));
}

asio::awaitable<Result<Json>> open_psn_sign_in(Ctx& ctx, std::shared_ptr<AppState> state) {
  auto access = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_WRITE);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  // One sign-in window at a time: a second call brings it forward.
  if (ctx.app.window_exists(SIGN_IN_LABEL)) {
    (void)ctx.app.show_window(SIGN_IN_LABEL);
    (void)ctx.app.focus_window(SIGN_IN_LABEL);
    co_return ok(Json());
  }
  auto getting = cp::psn_endpoint_set(*state, blocking());
  auto set = co_await std::move(getting);
  if (!set) co_return fail(set.error());
  auto const url = cp::psn_authorization_url_of(*set);
  if (auto checked = check_address(url); !checked) co_return fail(checked.error());
  WindowSpec sign_in_window;
  sign_in_window.label = SIGN_IN_LABEL;
  sign_in_window.url = url;
  sign_in_window.external = true;
  sign_in_window.title = SIGN_IN_TITLE;
  sign_in_window.width = 520;
  sign_in_window.height = 720;
  sign_in_window.visible = true;
  windows::set_navigation_filter(
      SIGN_IN_LABEL, [app = &ctx.app, shared = *state, redirect = set->redirect_uri](std::string const& address) {
        auto code = cp::sign_in_redirect_code(address, redirect);
        if (!code) return true;
        auto finishing = finish_sign_in(*app, shared, std::move(*code));
        asio::co_spawn(runtime_a().executor(), std::move(finishing), asio::detached);
        return false;
      });
  if (auto built = ctx.app.create_window(sign_in_window); !built) {
    // No window, no filter; but one opened meanwhile by a second call keeps
    // the filter it reads its redirect with.
    if (!ctx.app.window_exists(SIGN_IN_LABEL)) windows::clear_navigation_filter(SIGN_IN_LABEL);
    co_return fail(built.error());
  }
  co_return ok(Json());
}

asio::awaitable<Result<Json>> submit_psn_authorization_code(Ctx&, std::shared_ptr<AppState> state, std::string code) {
  auto access = require_cashier_write_access(*state, PermissionArea::Console, CONSOLE_WRITE);
  if (auto a = co_await std::move(access); !a) co_return fail(a.error());
  auto submitting = cp::submit_psn_code(*state, std::move(code), blocking());
  if (auto r = co_await std::move(submitting); !r) co_return fail(r.error());
  auto saving = save_account_id(*state);
  if (auto saved = co_await std::move(saving); !saved) co_return fail(saved.error());
  co_return ok(Json());
}

}  // namespace

std::span<CommandRow const> console_psn_commands() {
  static CommandRow const ROWS[] = {
      async_row<get_psn_authorization_url>("get_psn_authorization_url", STATE),
      async_row<open_psn_sign_in>("open_psn_sign_in", STATE),
      async_row<submit_psn_authorization_code>("submit_psn_authorization_code", STATE, arg<std::string>("code")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
