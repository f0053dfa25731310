// Waking a console station: the PlayStation by WAKEUP until discovery sees
// it awake, the TVs by magic packet (an LG TV then gets its stored input, an
// Android TV is first asked over its remote session).

#include <chrono>

#include "command_log.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/tv/androidtv/session.hpp"
#include "veradazud_console_net/tv/webos.hpp"
#include "veradazud_console_net/tv/wol.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace cn = veradazud_console_net;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using Role = gen::ConsolePowerRole;
using Proto = gen::ConsolePowerProtocol;

namespace {

constexpr std::string_view LOG = "veradazud_server::console_power";
constexpr std::int64_t WAKE_CONFIRM_SECS = 35;
constexpr auto WAKE_PAUSE = std::chrono::seconds(2);
constexpr std::int64_t ANDROID_WAKE_KEY = 224;

Result<void> fail(std::string_view key) { return {in_error, std::string(key)}; }

asio::awaitable<Result<void>> magic_packet(PowerDevice const& device, asio::ip::address_v4 address) {
  auto const rt = runtime();
  if (!device.link.mac_address || device.link.mac_address->empty()) co_return fail(ERR_NO_MAC);
  auto const broadcast = rt.ports.broadcast_for ? rt.ports.broadcast_for(address) : std::nullopt;
  if (!broadcast) co_return fail(ERR_NO_LOCAL_NETWORK);
  auto sending = cn::tv::wake(*device.link.mac_address, *broadcast, rt.ports.wake_on_lan);
  auto sent = co_await std::move(sending);
  if (!sent) co_return fail(sent.error().error_key());
  co_return Result<void>{};
}

// Switches an LG TV to the input the link names, right after the packet;
// a failure only costs the input.
asio::awaitable<void> select_display_input(PowerDevice const& device, asio::ip::address_v4 address) {
  auto const rt = runtime();
  std::string error;
  if (!rt.webos_manifest) {
    error = "webOS manifest values are not configured";
  } else {
    auto connecting = cn::tv::webos::WebOsClient::connect(address.to_string(),
                                                          device.credential.access_token.value_or(""),
                                                          *rt.webos_manifest, rt.ports.webos);
    auto client = co_await std::move(connecting);
    if (!client) {
      error = client.error().display();
    } else {
      nlohmann::json payload = {{"inputId", *device.link.input_id}};
      auto requesting = client->request("ssap://tv/switchInput", std::move(payload));
      auto r = co_await std::move(requesting);
      if (!r) error = r.error().display();
    }
  }
  if (!error.empty()) vzlog::info(LOG, "console power: could not select the TV input", {{"error", error}});
}

asio::awaitable<Result<void>> wake_playstation(state::AppState const& app, PowerDevice const& device,
                                               std::uint32_t console_id) {
  auto ip = device.ip();
  if (!ip) co_return fail(ip.error());
  auto const rt = runtime();
  bool const ps5 = host_type_for(device, console_type_of(app, console_id)) == gen::PsHostType::Ps5;
  auto const address = ip->to_string();
  auto const deadline = now_secs() + WAKE_CONFIRM_SECS;
  auto first = cn::discovery::wake(*ip, device.credential.user_credential, ps5, rt.ports.playstation);
  auto sent = co_await std::move(first);
  cn::error::ConsoleNetError err;
  if (!sent) {
    err = sent.error();
  } else {
    bool saw_rest = false;
    for (;;) {
      auto sleeping = rt.clock->sleep(WAKE_PAUSE);
      co_await std::move(sleeping);
      auto probing = cn::discovery::probe(address, ps5, now_secs(), rt.ports.playstation);
      auto seen = co_await std::move(probing);
      saw_rest = seen.has_value();
      if (seen && seen->power_state == gen::ConsolePowerState::Online) co_return Result<void>{};
      if (now_secs() >= deadline) break;
      auto again = cn::discovery::wake(*ip, device.credential.user_credential, ps5, rt.ports.playstation);
      (void)co_await std::move(again);
    }
    err = {cn::error::Kind::NoReplyDuring, saw_rest ? "wake confirmation, last probe saw rest mode"
                                                    : "wake confirmation, last probe got no reply"};
  }
  vzlog::warn(LOG, "console power: wake failed",
              {{"error", err.display()}, {"console_id", console_id}, {"ip", address}});
  co_return fail(err.error_key());
}

asio::awaitable<Result<void>> wake_android(PowerDevice const& device, std::uint32_t console_id) {
  auto ip = device.ip();
  if (!ip) co_return fail(ip.error());
  if (!device.credential.certificate_pem || !device.credential.private_key_pem) co_return fail(ERR_NOT_PAIRED);
  cn::tv::androidtv::identity::ClientIdentity const identity{*device.credential.certificate_pem,
                                                             *device.credential.private_key_pem};
  std::string error;
  {
    auto connecting = cn::tv::androidtv::RemoteSession::connect(ip->to_string(), identity,
                                                                runtime().ports.android_remote);
    auto session = co_await std::move(connecting);
    if (session) {
      if (session->started()) co_return Result<void>{};
      auto sending = session->send_key(ANDROID_WAKE_KEY);
      auto sent = co_await std::move(sending);
      if (sent) co_return Result<void>{};
      error = sent.error().display();
    } else {
      error = session.error().display();
    }
  }
  vzlog::debug(LOG, "console power: Android TV wake failed, falling back to a magic packet",
               {{"error", error}, {"console_id", console_id}});
  auto falling_back = magic_packet(device, *ip);
  co_return co_await std::move(falling_back);
}

asio::awaitable<Result<void>> dispatch_wake(state::AppState const& app, PowerDevice const& device,
                                            std::uint32_t console_id) {
  switch (device.link.protocol) {
    case Proto::PlayStation: {
      auto w = wake_playstation(app, device, console_id);
      co_return co_await std::move(w);
    }
    case Proto::SamsungTv:
    case Proto::LgTv: {
      if (!device.link.mac_address || device.link.mac_address->empty()) co_return fail(ERR_NO_MAC);
      auto ip = device.ip();
      if (!ip) co_return fail(ip.error());
      auto sending = magic_packet(device, *ip);
      auto sent = co_await std::move(sending);
      if (!sent) co_return sent;
      if (device.link.protocol == Proto::LgTv && device.link.input_id && !device.link.input_id->empty()) {
        auto selecting = select_display_input(device, *ip);
        co_await std::move(selecting);
      }
      co_return Result<void>{};
    }
    case Proto::AndroidTv: {
      auto w = wake_android(device, console_id);
      co_return co_await std::move(w);
    }
    case Proto::Xbox:
    case Proto::SmartPlug:
      break;
  }
  co_return fail(ERR_UNSUPPORTED_PROTOCOL);
}

}  // namespace

asio::awaitable<Result<void>> wake_console_inner(state::AppState app, std::uint32_t console_id, std::string source,
                                                 bool check_session, bool wait) {
  auto beginning = begin_console_operation(console_id, "wake", wait);
  auto begun = co_await std::move(beginning);
  if (!begun) co_return Result<void>{in_error, begun.error()};
  if (check_session) {
    auto asking = console_has_open_session(app, console_id);
    bool const asking_ok = co_await std::move(asking);
    if (!asking_ok) {
      vzlog::info(LOG, "console power: wake skipped, the session already ended",
                  {{"console_id", console_id}, {"source", source}});
      co_return Result<void>{};
    }
  }
  auto resolving = resolve_devices(app, console_id);
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    log_command_not_sent(console_id, "wake", source, std::nullopt, resolved.error());
    co_return Result<void>{in_error, resolved.error()};
  }
  if (!resolved->devices.empty()) {
    auto g = power_state();
    g->last_wake_at[console_id] = now_secs();
  }
  mark_pending(app, console_id, begun->counter, true);
  std::optional<std::string> first_error;
  std::vector<CommandOutcome> outcomes;
  for (auto const& f : resolved->failures) {
    log_command_not_sent(console_id, "wake", source, f.role, f.error_key);
    if (!first_error) first_error = f.error_key;
    record_role_failure(app, console_id, f.role, gen::ConsolePowerEventKind::Wake, gen::ConsolePowerState::Unreachable,
                        source, f.error_key);
    outcomes.push_back({f.error_key, f.role, std::nullopt});
  }
  auto const observed = observed_devices(console_id);
  for (auto const& device : resolved->devices) {
    auto const started = std::chrono::steady_clock::now();
    auto const role = device.link.role;
    log_command_start(console_id, "wake", source, device, observed.size());
    auto waking = dispatch_wake(app, device, console_id);
    auto woke = co_await std::move(waking);
    if (woke) {
      vzlog::info(LOG, "console power: command succeeded",
                  {{"console_id", console_id},
                   {"action", "wake"},
                   {"source", source},
                   {"role", role_text(role)},
                   {"confirmed_by", device.link.protocol == Proto::PlayStation ? "discovery" : "unconfirmed"},
                   {"duration_ms", ms_since(started)}});
      record_device_success(app, console_id, device, gen::ConsolePowerState::Online);
      outcomes.push_back({std::nullopt, role, gen::ConsolePowerState::Online});
      log_event(app, console_id, gen::ConsolePowerEventKind::Wake, true, source, std::nullopt);
    } else {
      auto const& key = woke.error();
      log_command_failed(console_id, "wake", source, role, key, started);
      if (!first_error) first_error = key;
      record_role_failure(app, console_id, role, gen::ConsolePowerEventKind::Wake,
                          gen::ConsolePowerState::Unreachable, source, key);
      outcomes.push_back({key, role,
                          is_setup_failure(key) ? std::nullopt : std::optional(gen::ConsolePowerState::Unreachable)});
    }
  }
  auto const counter2 = finish_console_operation(console_id, begun->counter);
  publish_command_result(app, console_id, counter2, outcomes);
  publish_summary(app);
  spawn_refresh_sweep(app, "wake");
  begun->permit.release();
  if (first_error) co_return Result<void>{in_error, *first_error};
  co_return Result<void>{};
}

}  // namespace veradazud_server::models::console_power
