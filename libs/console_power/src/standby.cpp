// Sending a console station to rest: the standby of the whole console and
// the dispatch of each device by its protocol, with the checks that stop a
// scheduled standby a newer trigger or a new session made obsolete.

#include <chrono>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "command_log.hpp"
#include "display_probe.hpp"
#include "remote_play_standby.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/tv/androidtv/session.hpp"
#include "veradazud_console_net/tv/samsung.hpp"
#include "veradazud_server/models/console_power/power.hpp"
#include "veradazud_server/models/worker_clock.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace cn = veradazud_console_net;
namespace ses = cn::remoteplay::session;
namespace vzlog = veradazud_types::log;
using cn::error::ConsoleNetError;
using cn::error::Kind;
using veradazud_types::in_error;
using Proto = gen::ConsolePowerProtocol;
using Role = gen::ConsolePowerRole;

namespace {

constexpr std::string_view LOG = "veradazud_server::console_power";
constexpr std::uint32_t PS_ATTEMPTS = 3;
constexpr int CONFIRM_PROBES = 3;
constexpr std::int64_t SAMSUNG_LOCKOUT_SECS = 30;
constexpr std::int64_t ANDROID_SLEEP_KEY = 223;

// Time of the last accepted power-off per console id, in the seconds of now_secs(). It is used
// only by the Samsung branch and shared by all standby coroutines, hence the mutex.
struct Lockout {
  std::mutex m;
  std::map<std::uint32_t, std::int64_t> at;
};
Lockout& samsung_lockout() {
  static Lockout& l = *new Lockout;
  return l;
}

// Wraps an error key as a failed result. The string is copied, so a view into a temporary is fine
// as long as it lives through the call.
Result<StandbyProof> key(std::string_view k) { return {in_error, std::string(k)}; }
Result<StandbyProof> proof(StandbyProof::Kind k, std::uint32_t attempts) { return StandbyProof{k, attempts}; }

// Tells whether retrying is pointless. The listed kinds are passing troubles such as a lost reply
// or a busy console; everything else, including any kind added later, ends the standby at once
// through the default branch.
bool final_error(Kind k) {
  switch (k) {
    case Kind::Io:
    case Kind::NoReply:
    case Kind::NoReplyDuring:
    case Kind::RestModeUnconfirmed:
    case Kind::ConnectionClosed:
    case Kind::Busy:
      return false;
    default:
      return true;
  }
}

// Gives the pause before attempt `index`, counted from 0: 3 s before the second attempt and 6 s
// before the third, or 120 s whenever the previous attempt found the console busy.
std::chrono::seconds standby_retry_delay(std::uint32_t index, std::optional<ConsoleNetError> const& previous) {
  if (previous && previous->kind == Kind::Busy) return std::chrono::seconds(120);
  return std::chrono::seconds(3 * index);
}

// True only when the device at this address answers as standby with the linked host id. Comparing
// the id keeps another console that took over the address from passing as proof. A missing address
// or an unanswered probe gives false, meaning rest is not proven, not that the console is awake.
asio::awaitable<bool> playstation_is_standby(PowerDevice const& device, gen::PsHostType preferred) {
  auto ip = device.ip();
  if (!ip) co_return false;
  auto probing = cn::discovery::probe(ip->to_string(), preferred == gen::PsHostType::Ps5, now_secs(),
                                      runtime().ports.playstation);
  auto seen = co_await std::move(probing);
  co_return seen && seen->host_id == device.link.host_id && seen->power_state == gen::ConsolePowerState::Standby;
}

// Collects everything the exchange needs up front, so a bad key or address fails before any
// network traffic. The protocol version comes from the host type and, where known, the system
// version.
Result<ses::RegisteredConsole> playstation_session(PowerDevice const& device, gen::PsHostType host_type) {
  auto rp_key = rp_key_bytes(device.credential);
  if (!rp_key) return {in_error, rp_key.error()};
  auto ip = device.ip();
  if (!ip) return {in_error, ip.error()};
  ses::RegisteredConsole c;
  c.regist_key = device.credential.regist_key;
  c.login_passcode = device.credential.login_passcode;
  c.rp_key = *rp_key;
  c.address = *ip;
  c.host_type = host_type;
  auto const sv = device.system_version ? std::optional<std::string_view>(*device.system_version) : std::nullopt;
  c.version = cn::remoteplay::crypto::detect(host_type == gen::PsHostType::Ps5, sv);
  return c;
}

// Makes up to three attempts, each going through precheck, exchange and confirmation probes.
// Success is what discovery shows, never the mere completion of the exchange. Since every await
// can take seconds, the right to proceed is asked again after each long step; a directly requested
// standby has no generation and passes those checks.
asio::awaitable<Result<StandbyProof>> standby_playstation(std::optional<std::uint64_t> generation,
                                                          state::AppState const& app, PowerDevice const& device,
                                                          std::uint32_t console_id) {
  auto const host_type = host_type_for(device, console_type_of(app, console_id));
  auto session = playstation_session(device, host_type);
  if (!session) co_return key(session.error());
  // The local copy keeps the shared protocol values alive during the exchange, which receives them
  // by reference.
  auto const rt = runtime();
  auto const address = session->address.to_string();
  std::optional<ConsoleNetError> previous;
  for (std::uint32_t index = 0; index < PS_ATTEMPTS; ++index) {
    {
      // Asked before the pause so that an obsolete standby ends now instead of waiting up to 120 s
      // first. The same question follows the pause, since a session may have started in the
      // meantime.
      auto allowed = scheduled_standby_allowed(generation, app, console_id);
      bool const allowed_ok = co_await std::move(allowed);
      if (!allowed_ok) co_return key(STANDBY_CANCELLED);
    }
    if (index > 0) {
      auto pausing = rt.clock->sleep(standby_retry_delay(index, previous));
      co_await std::move(pausing);
      auto allowed = scheduled_standby_allowed(generation, app, console_id);
      bool const allowed_ok = co_await std::move(allowed);
      if (!allowed_ok) co_return key(STANDBY_CANCELLED);
    }
    {
      // On a retry this also catches a console that went to rest late, after the previous
      // attempt's probes had ended; the proof then carries the current attempt number and no
      // second exchange is made.
      auto pre = playstation_is_standby(device, host_type);
      bool const pre_ok = co_await std::move(pre);
      if (pre_ok) co_return proof(StandbyProof::Kind::Precheck, index + 1);
    }
    {
      // The probe above takes time too, so this is the last check before the command that really
      // sends the console to rest.
      auto allowed = scheduled_standby_allowed(generation, app, console_id);
      bool const allowed_ok = co_await std::move(allowed);
      if (!allowed_ok) co_return key(STANDBY_CANCELLED);
    }
    ses::StandbyTimings timings;
    cn::remoteplay::session::Result<void> exchanged{};
    if (!rt.remote_play_values) {
      // Missing values become a Refused error, which final_error treats as final, so the standby
      // ends on the first attempt with that error's key.
      exchanged = cn::remoteplay::session::Result<void>(
          boost::system::in_place_error, ConsoleNetError{Kind::Refused, "remote play values are not configured"});
    } else {
      auto exchanging = exchanges::remote_play_standby(*session, *rt.remote_play_values, timings,
                                                       rt.ports.remote_play_control);
      exchanged = co_await std::move(exchanging);
    }
    // Only final errors leave here. After a passing one, such as a closed connection, the probes
    // below still run, because the console may have taken the command before the exchange broke
    // off.
    if (!exchanged && final_error(exchanged.error().kind)) {
      vzlog::warn(LOG, "console power: standby refused, not retrying",
                  {{"error", exchanged.error().display()},
                   {"console_id", console_id},
                   {"ip", address},
                   {"attempt", index + 1},
                   {"stages", timings.display()}});
      co_return key(exchanged.error().error_key());
    }
    // Three probes with a 1 s pause between them give the console time to change state; there is
    // no pause after the last one, as a failed attempt brings its own delay.
    for (int n = 1; n <= CONFIRM_PROBES; ++n) {
      {
        auto allowed = scheduled_standby_allowed(generation, app, console_id);
        bool const allowed_ok = co_await std::move(allowed);
        if (!allowed_ok) co_return key(STANDBY_CANCELLED);
      }
      auto checking = playstation_is_standby(device, host_type);
      bool const checking_ok = co_await std::move(checking);
      if (checking_ok) {
        vzlog::debug(LOG, "console power: standby session timings",
                     {{"console_id", console_id}, {"attempt", index + 1}, {"stages", timings.display()}});
        co_return proof(StandbyProof::Kind::Discovery, index + 1);
      }
      if (n < CONFIRM_PROBES) {
        auto pausing = rt.clock->sleep(std::chrono::seconds(1));
        co_await std::move(pausing);
      }
    }
    // An exchange that succeeded without any probe seeing rest becomes RestModeUnconfirmed, a kind
    // that is retried. Otherwise the exchange's own error is kept.
    ConsoleNetError attempt_error =
        exchanged ? ConsoleNetError{Kind::RestModeUnconfirmed, "standby"} : exchanged.error();
    vzlog::warn(LOG, "console power: standby attempt failed",
                {{"error", attempt_error.display()},
                 {"console_id", console_id},
                 {"ip", address},
                 {"attempt", index + 1},
                 {"stages", timings.display()}});
    // Kept for the next pass, where it decides the length of the pause, and for the final report
    // if no attempt is left.
    previous = std::move(attempt_error);
  }
  vzlog::warn(LOG, "console power: standby failed on every attempt",
              {{"error", previous->display()}, {"console_id", console_id}, {"attempts", PS_ATTEMPTS}});
  // `previous` is set here because every pass that does not return stores its error; this holds as
  // long as PS_ATTEMPTS is at least 1.
  co_return key(previous->error_key());
}

// Needs a stored access token and the manifest values, and checks both before connecting. The TV
// is asked for its state first, but the turn-off command's acceptance is what counts as success:
// no later probe confirms it.
asio::awaitable<Result<StandbyProof>> standby_lg(PowerDevice const& device) {
  auto ip = device.ip();
  if (!ip) co_return key(ip.error());
  if (!device.credential.access_token) co_return key(ERR_NOT_PAIRED);
  auto const rt = runtime();
  if (!rt.webos_manifest) co_return key(ConsoleNetError{Kind::Refused, {}}.error_key());
  auto connecting =
      cn::tv::webos::WebOsClient::connect(ip->to_string(), *device.credential.access_token, *rt.webos_manifest,
                                          rt.ports.webos);
  auto client = co_await std::move(connecting);
  if (!client) co_return key(client.error().error_key());
  {
    auto asking = client->request("ssap://com.webos.service.tvpower/power/getPowerState", nlohmann::json::object());
    auto answer = co_await std::move(asking);
    if (answer) {
      std::string st;
      // The type is checked before the conversion, since get<std::string>() throws on a value that
      // is not a string. A missing or odd state leaves `st` empty.
      if (answer->contains("state") && (*answer)["state"].is_string()) st = (*answer)["state"].get<std::string>();
      if (cn::tv::webos::power_state_from(st)) co_return proof(StandbyProof::Kind::Precheck, 1);
    } else {
      // The state query is only a shortcut, so its failure is logged and the turn-off goes ahead.
      vzlog::debug(LOG, "console power: TV state unreadable, switching off anyway",
                   {{"error", answer.error().display()}});
    }
  }
  auto turning = exchanges::webos_turn_off(*client);
  auto off = co_await std::move(turning);
  if (!off) co_return key(off.error().error_key());
  co_return proof(StandbyProof::Kind::Command, 1);
}

// Picks the way by TV generation: legacy sets get their own turn-off and need no token, Tizen sets
// need one and are switched by a key press, and unsupported ones are rejected.
asio::awaitable<Result<StandbyProof>> standby_samsung(PowerDevice const& device, std::uint32_t console_id) {
  {
    auto& l = samsung_lockout();
    std::lock_guard lk(l.m);
    auto it = l.at.find(console_id);
    // Within 30 s of a recorded power-off the request reports success without contacting the TV,
    // so no second power key goes out while the set is still shutting down. With an entry at 100,
    // a request at 129 is absorbed and one at 130 goes through.
    if (it != l.at.end() && now_secs() - it->second < SAMSUNG_LOCKOUT_SECS)
      co_return proof(StandbyProof::Kind::Command, 1);
  }
  auto ip = device.ip();
  if (!ip) co_return key(ip.error());
  auto const rt = runtime();
  // The information request blocks for up to 3 s: it runs on the TV
  // request pool, never on a runtime thread.
  auto probing = cn::tv::samsung::probe(ip->to_string(), tv_request_pool(), rt.ports.samsung_info);
  auto tv = co_await std::move(probing);
  if (!tv) co_return key(tv.error().error_key());
  // This comes before the token check, because a legacy or unsupported set must not be reported as
  // unpaired.
  switch (cn::tv::samsung::generation_for(tv->model_name)) {
    case cn::tv::samsung::SamsungGeneration::Unsupported:
      co_return key(ERR_UNSUPPORTED_DEVICE);
    case cn::tv::samsung::SamsungGeneration::Legacy: {
      auto turning = exchanges::turn_off_legacy(ip->to_string());
      auto off = co_await std::move(turning);
      if (!off) co_return key(off.error().error_key());
      co_return proof(StandbyProof::Kind::Command, 1);
    }
    case cn::tv::samsung::SamsungGeneration::Tizen:
      break;
  }
  if (!device.credential.access_token) co_return key(ERR_NOT_PAIRED);
  // The power key is sent only on the strength of a known state; if the TV does not report one,
  // the standby fails instead of pressing blindly.
  if (!tv->power_state_known) co_return key(ConsoleNetError{Kind::StateUnknown, {}}.error_key());
  // A TV already in standby gets no key press, yet it passes through the lockout entry below and
  // reports success like one just switched off.
  if (!tv->standby) {
    auto connecting = cn::tv::samsung::SamsungClient::connect(ip->to_string(), *device.credential.access_token,
                                                              tv->token_auth_support);
    auto client = co_await std::move(connecting);
    if (!client) co_return key(client.error().error_key());
    auto sending = client->send_key("KEY_POWER");
    auto sent = co_await std::move(sending);
    if (!sent) co_return key(ConsoleNetError{Kind::Refused, sent.error().display()}.error_key());
  }
  {
    // Recorded only once the key was sent or the TV was found in standby, so a failed attempt can
    // be repeated immediately.
    auto& l = samsung_lockout();
    std::lock_guard lk(l.m);
    l.at[console_id] = now_secs();
  }
  co_return proof(StandbyProof::Kind::Command, 1);
}

// Pairing for these TVs is a client certificate with its private key; if either is missing, the
// device counts as not paired and no connection is opened.
asio::awaitable<Result<StandbyProof>> standby_android(PowerDevice const& device) {
  auto ip = device.ip();
  if (!ip) co_return key(ip.error());
  if (!device.credential.certificate_pem || !device.credential.private_key_pem) co_return key(ERR_NOT_PAIRED);
  cn::tv::androidtv::identity::ClientIdentity const identity{*device.credential.certificate_pem,
                                                             *device.credential.private_key_pem};
  auto connecting =
      cn::tv::androidtv::RemoteSession::connect(ip->to_string(), identity, runtime().ports.android_remote);
  auto session = co_await std::move(connecting);
  if (!session) co_return key(session.error().error_key());
  // A session that reports the TV as not started needs no key, so the standby succeeds without
  // sending one.
  if (session->started()) {
    auto sending = session->send_key(ANDROID_SLEEP_KEY);
    auto sent = co_await std::move(sending);
    if (!sent) co_return key(sent.error().error_key());
  }
  co_return proof(StandbyProof::Kind::Command, 1);
}

}  // namespace

// The lockouts live for the whole process, so without this one test's power-off would absorb the
// next test's request for the same console id.
void forget_samsung_lockouts_for_tests() {
  auto& l = samsung_lockout();
  std::lock_guard lk(l.m);
  l.at.clear();
}

std::string_view StandbyProof::label() const {
  switch (kind) {
    case Kind::Precheck: return "precheck";
    case Kind::Discovery: return "discovery";
    case Kind::Command: break;
  }
  return "command";
}

// Without a generation the standby was asked for directly and nothing here can cancel it. With
// one, the cheap comparison comes first and the awaited session lookup runs only if it passes.
asio::awaitable<bool> scheduled_standby_allowed(std::optional<std::uint64_t> generation, state::AppState const& app,
                                                std::uint32_t console_id) {
  if (!generation) co_return true;
  if (standby_generation(console_id) != *generation) co_return false;
  auto asking = console_has_open_session(app, console_id);
  bool const open = co_await std::move(asking);
  co_return !open;
}

// `app` and `device` are taken by value on purpose: the helpers hold references to them across
// suspensions, and this frame outlives each helper because it awaits it here.
asio::awaitable<Result<StandbyProof>> dispatch_standby(std::optional<std::uint64_t> generation, state::AppState app,
                                                       PowerDevice device, std::uint32_t console_id) {
  switch (device.link.protocol) {
    case Proto::PlayStation: {
      auto s = standby_playstation(generation, app, device, console_id);
      co_return co_await std::move(s);
    }
    case Proto::LgTv: {
      auto s = standby_lg(device);
      co_return co_await std::move(s);
    }
    case Proto::SamsungTv: {
      auto s = standby_samsung(device, console_id);
      co_return co_await std::move(s);
    }
    case Proto::AndroidTv: {
      auto s = standby_android(device);
      co_return co_await std::move(s);
    }
    case Proto::Xbox:
    case Proto::SmartPlug:
      break;
  }
  // Xbox and smart plug links end here; leaving them as named cases without a default lets the
  // compiler warn when a new protocol is added.
  co_return key(ERR_UNSUPPORTED_PROTOCOL);
}

// Runs the standby of a whole station: take the operation slot, check, resolve the devices, handle
// them one by one, then publish a single result. One failing device does not stop the others; the
// first error is what the caller gets. A cancelled standby returns success, since being overtaken
// is not a failure.
asio::awaitable<Result<void>> standby_console_inner(state::AppState app, std::uint32_t console_id, std::string source,
                                                    std::optional<std::uint64_t> generation) {
  // A scheduled standby waits for the slot; the cashier's gives up soon.
  auto beginning = begin_console_operation(console_id, "standby", generation.has_value());
  auto begun = co_await std::move(beginning);
  if (!begun) co_return Result<void>{in_error, begun.error()};
  auto log_cancelled = [&] {
    vzlog::info(LOG, "console power: scheduled standby cancelled", {{"console_id", console_id}, {"source", source}});
  };
  {
    // The wait for the slot may have been long, so a scheduled standby checks here whether it
    // still applies. Nothing has been marked or recorded yet, so leaving needs no clean-up.
    auto allowed = scheduled_standby_allowed(generation, app, console_id);
    bool const allowed_ok = co_await std::move(allowed);
    if (!allowed_ok) {
      log_cancelled();
      co_return Result<void>{};
    }
  }
  auto resolving = resolve_devices(app, console_id);
  auto resolved = co_await std::move(resolving);
  // If the devices cannot be resolved at all, there is no role to blame: the event carries only
  // the error, and the station is never marked pending.
  if (!resolved) {
    log_command_not_sent(console_id, "standby", source, std::nullopt, resolved.error());
    log_event(app, console_id, gen::ConsolePowerEventKind::Standby, false, source, resolved.error());
    co_return Result<void>{in_error, resolved.error()};
  }
  // From here on the station shows a command in progress, so every later way out has to pass
  // finish_console_operation and the publishing below.
  mark_pending(app, console_id, begun->counter, true);
  std::optional<std::string> first_error;
  std::vector<CommandOutcome> outcomes;
  bool cancelled = false;
  // Links that could not be resolved are recorded first and the usable devices are still handled.
  // Their errors therefore take precedence as the returned one.
  for (auto const& f : resolved->failures) {
    log_command_not_sent(console_id, "standby", source, f.role, f.error_key);
    if (!first_error) first_error = f.error_key;
    record_role_failure(app, console_id, f.role, gen::ConsolePowerEventKind::Standby,
                        gen::ConsolePowerState::StandbyFailed, source, f.error_key);
    // No state is given in the outcome, because no command ever reached this device.
    outcomes.push_back({f.error_key, f.role, std::nullopt});
  }
  auto const observed = observed_devices(console_id);
  for (auto const& device : resolved->devices) {
    // A session that began while the console went to rest keeps its TV:
    // a scheduled standby asks again before each device.
    {
      auto allowed = scheduled_standby_allowed(generation, app, console_id);
      bool const allowed_ok = co_await std::move(allowed);
      if (!allowed_ok) {
        cancelled = true;
        break;
      }
    }
    auto const started = std::chrono::steady_clock::now();
    auto const role = device.link.role;
    log_command_start(console_id, "standby", source, device, observed.size());
    auto dispatching = dispatch_standby(generation, app, device, console_id);
    auto r = co_await std::move(dispatching);
    if (!r && r.error() == STANDBY_CANCELLED) {
      // Nothing is recorded for the device being handled; what the devices
      // before it did is still published.
      cancelled = true;
      break;
    }
    // The attempt count means something only for proofs that came from probing; for a Command
    // proof the log shows 1.
    if (r) {
      vzlog::info(LOG, "console power: command succeeded",
                  {{"console_id", console_id},
                   {"action", "standby"},
                   {"source", source},
                   {"role", role_text(role)},
                   {"attempt", r->kind == StandbyProof::Kind::Command ? 1u : r->attempts},
                   {"confirmed_by", r->label()},
                   {"duration_ms", ms_since(started)}});
      record_device_success(app, console_id, device, gen::ConsolePowerState::Standby);
      outcomes.push_back({std::nullopt, role, gen::ConsolePowerState::Standby});
      log_event(app, console_id, gen::ConsolePowerEventKind::Standby, true, source, std::nullopt);
    } else {
      log_command_failed(console_id, "standby", source, role, r.error(), started);
      if (!first_error) first_error = r.error();
      record_role_failure(app, console_id, role, gen::ConsolePowerEventKind::Standby,
                          gen::ConsolePowerState::StandbyFailed, source, r.error());
      // A setup failure says nothing about the device's power, so its outcome carries no state;
      // any other failure is published as StandbyFailed.
      outcomes.push_back(
          {r.error(), role,
           is_setup_failure(r.error()) ? std::nullopt : std::optional(gen::ConsolePowerState::StandbyFailed)});
    }
  }
  // Reached after a cancellation as well, so that devices already handled are published and the
  // pending mark set above does not linger.
  auto const counter2 = finish_console_operation(console_id, begun->counter);
  publish_command_result(app, console_id, counter2, outcomes);
  publish_summary(app);
  // A cancelled standby leaves before the refresh sweep, which is started only after a run that
  // went through all devices.
  if (cancelled) {
    log_cancelled();
    co_return Result<void>{};
  }
  spawn_refresh_sweep(app, "standby");
  begun->permit.release();
  if (first_error) co_return Result<void>{in_error, *first_error};
  co_return Result<void>{};
}

namespace {

// The event goes out before the attempt, so the user interface learns of the use even if the
// standby fails. No generation is passed, which makes this behave like a direct request that later
// triggers do not cancel.
asio::awaitable<void> back_to_rest(state::AppState app, std::uint32_t console_id) {
  vzlog::info(LOG, "console power: unasked wake, sending back to rest", {{"console_id", console_id}});
  nlohmann::json payload = {{"console_id", console_id}};
  (void)app.ui.emit_json(EVENT_UNAUTHORISED, payload);
  auto resting = standby_console_inner(app, console_id, "unauthorised", std::nullopt);
  (void)co_await std::move(resting);
}

}  // namespace

// Returns at once; the work runs detached, so the sweep that calls this does not wait for a
// standby that may take minutes.
void send_back_to_rest(state::AppState app, std::uint32_t console_id) {
  auto const ex = runtime().executor;
  asio::co_spawn(ex, back_to_rest(std::move(app), console_id), asio::detached);
}

}  // namespace veradazud_server::models::console_power
