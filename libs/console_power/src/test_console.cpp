// The connection test of a console station's devices.

#include <algorithm>

#include "display_probe.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/power.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace cn = veradazud_console_net;
namespace pq = veradazud_db::consoles::power_queries;
using veradazud_types::in_error;
using Proto = gen::ConsolePowerProtocol;
using Role = gen::ConsolePowerRole;
using PState = gen::ConsolePowerState;

asio::awaitable<Result<void>> test_console(state::AppState app, std::uint32_t console_id) {
  using R = Result<void>;
  constexpr char SOURCE[] = "manual";
  auto beginning = begin_console_operation(console_id, "test", false);
  auto begun = co_await std::move(beginning);
  if (!begun) co_return R{in_error, begun.error()};
  std::vector<gen::ConsolePowerLink> links;
  {
    auto conn = app.db->get_conn();
    auto r = pq::get_console_power_links(*conn, console_id);
    if (!r) co_return R{in_error, r.error()};
    links = std::move(*r);
  }
  if (links.empty()) co_return R{in_error, ERR_NOT_PAIRED};
  mark_pending(app, console_id, begun->counter, true);
  std::vector<CommandOutcome> outcomes;
  std::optional<std::string> first_error;
  auto keep_first = [&](std::string const& k) {
    if (!first_error) first_error = k;
  };
  bool const has_console_link =
      std::any_of(links.begin(), links.end(), [](auto const& l) { return l.role == Role::Console; });
  for (auto const& l : links) {
    if (!l.ip_address || l.ip_address->empty()) {
      keep_first(ERR_NO_ADDRESS);
      outcomes.push_back({ERR_NO_ADDRESS, l.role, std::nullopt});
      continue;
    }
    if (l.protocol == Proto::Xbox || l.protocol == Proto::SmartPlug) {
      keep_first(ERR_UNSUPPORTED_PROTOCOL);
      outcomes.push_back({ERR_UNSUPPORTED_PROTOCOL, l.role, std::nullopt});
      continue;
    }
    if (l.protocol == Proto::PlayStation) {
      auto probing = cn::discovery::probe(*l.ip_address, l.host_type != gen::PsHostType::Ps4, now_secs(),
                                          runtime().ports.playstation);
      auto seen = co_await std::move(probing);
      std::optional<std::string> failure;
      if (!seen)
        failure = std::string(seen.error().error_key());
      else if (seen->host_id != l.host_id)
        failure = ERR_MALFORMED_REPLY;  // another console answers at that address
      if (failure) {
        keep_first(*failure);
        {
          auto conn = app.db->get_conn();
          (void)pq::set_power_error(*conn, console_id, l.role, PState::Unreachable, *failure);
        }
        outcomes.push_back({*failure, l.role, PState::Unreachable});
        log_event(app, console_id, gen::ConsolePowerEventKind::Test, false, SOURCE, *failure);
        continue;
      }
      bool const keep = l.last_power_state == PState::StandbyFailed && seen->power_state != PState::Standby;
      {
        auto conn = app.db->get_conn();
        if (keep)
          (void)pq::touch_power_link_seen(*conn, console_id, l.role, false, std::nullopt);
        else
          (void)pq::update_power_observation(*conn, console_id, l.role, seen->power_state, seen->running_app_name,
                                             seen->running_app_title_id, seen->ip_address);
      }
      if (keep)
        outcomes.push_back({l.last_error, l.role, PState::StandbyFailed});
      else
        outcomes.push_back({std::nullopt, l.role, seen->power_state});
      log_event(app, console_id, gen::ConsolePowerEventKind::Test, true, SOURCE, std::nullopt);
      continue;
    }
    auto probing = probe_display(l);
    auto const p = co_await std::move(probing);
    bool const keep = !p.off_confirmed && l.last_power_state == PState::StandbyFailed;
    PState const next = keep ? PState::StandbyFailed : p.state.value_or(l.last_power_state);
    {
      auto conn = app.db->get_conn();
      if (keep) {
        if (p.reachable) (void)pq::touch_power_link_seen(*conn, console_id, l.role, false, std::nullopt);
      } else if (p.reachable) {
        if (!p.state)
          (void)pq::touch_power_link_seen(*conn, console_id, l.role, true, std::nullopt);
        else
          (void)pq::update_power_observation(*conn, console_id, l.role, *p.state, l.last_app_name,
                                             l.last_app_title_id, l.ip_address);
      } else if (p.state) {
        (void)pq::update_power_state_only(*conn, console_id, l.role, *p.state, false);
      }
    }
    outcomes.push_back({keep ? l.last_error : std::nullopt, l.role, next});
    log_event(app, console_id, gen::ConsolePowerEventKind::Test, p.reachable, SOURCE,
              p.reachable ? std::nullopt : std::optional<std::string>(ERR_DISPLAY_NOT_ANSWERING));
    if (!p.reachable && !has_console_link) keep_first(ERR_DISPLAY_NOT_ANSWERING);
  }
  auto const c = finish_console_operation(console_id, begun->counter);
  publish_command_result(app, console_id, c, outcomes);
  publish_summary(app);
  begun->permit.release();
  auto sweeping = sweep(app);
  (void)co_await std::move(sweeping);
  if (first_error) co_return R{in_error, *first_error};
  co_return R{};
}

}  // namespace veradazud_server::models::console_power
