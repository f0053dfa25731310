// The login passcode of a paired PlayStation.

#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace pq = veradazud_db::consoles::power_queries;
using veradazud_types::in_error;

asio::awaitable<Result<void>> set_login_passcode(state::AppState app, std::uint32_t console_id,
                                                 std::optional<std::string> passcode) {
  using R = Result<void>;
  auto const normalised =
      validate_login_passcode(passcode ? std::optional<std::string_view>(*passcode) : std::nullopt);
  if (!normalised) co_return R{in_error, normalised.error()};
  auto beginning = begin_console_operation(console_id, "passcode", false);
  auto begun = co_await std::move(beginning);
  if (!begun) co_return R{in_error, begun.error()};
  gen::ConsolePowerLink link;
  {
    auto conn = app.db->get_conn();
    auto l = pq::get_power_link(*conn, console_id, gen::ConsolePowerRole::Console);
    if (!l) co_return R{in_error, l.error()};
    if (!*l || !(*l)->paired) co_return R{in_error, ERR_NOT_PAIRED};
    link = **l;
  }
  if (link.protocol != gen::ConsolePowerProtocol::PlayStation) co_return R{in_error, ERR_UNSUPPORTED_PROTOCOL};
  auto credential = load_credential_checked(app, console_id, gen::ConsolePowerRole::Console);
  if (!credential) co_return R{in_error, credential.error()};
  credential->login_passcode = *normalised;
  auto sealed = encrypt_credential(*credential);
  if (!sealed) co_return R{in_error, sealed.error()};
  {
    auto conn = app.db->get_conn();
    auto w = pq::replace_power_credential(*conn, console_id, gen::ConsolePowerRole::Console, *sealed);
    if (!w) co_return R{in_error, w.error()};
    if (link.last_error == "consoles.power.error.passcodeRequired" ||
        link.last_error == "consoles.power.error.passcodeRejected") {
      auto c = pq::update_power_state_only(*conn, console_id, gen::ConsolePowerRole::Console, link.last_power_state,
                                           true);
      if (!c) co_return R{in_error, c.error()};
    }
  }
  veradazud_types::log::info("veradazud_server::console_power", "console power: login passcode updated",
                             {{"console_id", console_id}, {"passcode_set", normalised->has_value()}});
  spawn_refresh_sweep(app, "passcode");
  co_return R{};
}

}  // namespace veradazud_server::models::console_power
