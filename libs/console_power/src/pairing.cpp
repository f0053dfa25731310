// PlayStation and TV pairing: the checks, the protocol exchanges, the
// power link with its sealed credential, the pairing event and the sweep.

#include "veradazud_server/models/console_power/pairing.hpp"

#include <charconv>
#include <map>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "display_probe.hpp"
#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/remoteplay/pairing_exchange.hpp"
#include "veradazud_console_net/tv/androidtv/session.hpp"
#include "veradazud_console_net/tv/samsung.hpp"
#include "veradazud_console_net/tv/webos.hpp"
#include "veradazud_console_net/tv_survey.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace cn = veradazud_console_net;
namespace reg = veradazud_console_net::remoteplay::registration;
namespace atv = veradazud_console_net::tv::androidtv;
namespace pq = veradazud_db::consoles::power_queries;
using veradazud_types::in_error;
using Proto = gen::ConsolePowerProtocol;
using Role = gen::ConsolePowerRole;
using Kind = gen::ConsolePowerEventKind;
using PairingResult = Result<gen::ConsolePairingResult>;

using veradazud_types::text::trim;

namespace {

constexpr char SOURCE[] = "manual";

asio::any_io_executor blocking_pool() {
  // Never destroyed: a key generation may still run at exit.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  return pool.get_executor();
}

// Decimal digits after an optional "+", within 32 bits.
std::optional<std::uint32_t> parse_pin(std::string_view text) {
  auto s = trim(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint32_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string hex_of(std::span<std::uint8_t const> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0xf]);
  }
  return out;
}

gen::ConsolePairingResult failed(std::string key) {
  gen::ConsolePairingResult r;
  r.error_key = std::move(key);
  return r;
}

// A pairing step that failed: one failed pairing event with its key.
gen::ConsolePairingResult pairing_failure(state::AppState const& app, std::uint32_t console_id, std::string key) {
  log_event(app, console_id, Kind::Pairing, false, SOURCE, key);
  return failed(std::move(key));
}

Result<std::optional<gen::ConsolePowerLink>> read_link(state::AppState const& app, std::uint32_t console_id,
                                                       Role role) {
  auto conn = app.db->get_conn();
  return pq::get_power_link(*conn, console_id, role);
}

asio::awaitable<PairingResult> finish_pairing(state::AppState app, std::uint32_t console_id, Role role,
                                              Proto protocol) {
  log_event(app, console_id, Kind::Pairing, true, SOURCE, std::nullopt);
  auto link = read_link(app, console_id, role);
  if (!link) co_return PairingResult{in_error, link.error()};
  // The sweep publishes the new power view; its outcome is not the pairing's.
  auto sweeping = sweep(app);
  (void)co_await std::move(sweeping);
  gen::ConsolePairingResult r;
  r.success = true;
  r.link = std::move(*link);
  r.protocol = protocol;
  co_return r;
}

// ---- Android TV: the sessions that wait for the code on the TV's screen.

struct PendingAndroidPairing {
  atv::PairingSession session;
  std::int64_t created_at = 0;
};

struct AndroidPairings {
  std::mutex m;
  std::map<std::uint32_t, PendingAndroidPairing> at;
};

AndroidPairings& android_pairings() {
  static AndroidPairings& p = *new AndroidPairings();
  return p;
}

// Puts an entry under the console, closing (outside the lock) the one it
// replaces.
void put_pending(std::uint32_t console_id, PendingAndroidPairing entry) {
  std::optional<PendingAndroidPairing> replaced;
  auto& p = android_pairings();
  std::lock_guard lk(p.m);
  auto it = p.at.find(console_id);
  if (it != p.at.end()) {
    replaced.emplace(std::move(it->second));
    it->second = std::move(entry);
  } else {
    p.at.emplace(console_id, std::move(entry));
  }
}

std::optional<PendingAndroidPairing> take_pending(std::uint32_t console_id) {
  auto& p = android_pairings();
  std::lock_guard lk(p.m);
  auto it = p.at.find(console_id);
  if (it == p.at.end()) return std::nullopt;
  PendingAndroidPairing out = std::move(it->second);
  p.at.erase(it);
  return out;
}

// ---- Display pairing.

asio::awaitable<PairingResult> record_display_pairing(state::AppState app, std::uint32_t console_id, Proto protocol,
                                                      std::string address, std::optional<std::string> mac,
                                                      std::optional<std::string> input_id,
                                                      StoredCredential credential) {
  {
    pq::PowerLinkInput in;
    in.protocol = protocol;
    in.host_id = address;
    in.ip_address = address;
    in.mac_address = std::move(mac);
    in.input_id = std::move(input_id);
    in.manual_address = true;
    auto conn = app.db->get_conn();
    auto written = pq::upsert_power_link(*conn, console_id, Role::Display, in);
    if (!written) co_return PairingResult{in_error, written.error()};
  }
  if (auto stored = store_credential(app, console_id, Role::Display, credential); !stored)
    co_return PairingResult{in_error, stored.error()};
  auto finishing = finish_pairing(app, console_id, Role::Display, protocol);
  co_return co_await std::move(finishing);
}

asio::awaitable<std::optional<Proto>> detect_display_protocol(std::string address) {
  boost::system::error_code ec;
  auto const ip = asio::ip::make_address(address, ec);
  if (ec) co_return std::nullopt;
  auto surveying = cn::tv::fingerprint(ip);
  auto const print = co_await std::move(surveying);
  auto const has = [&](cn::tv::TvDriver d) {
    return std::find(print.drivers.begin(), print.drivers.end(), d) != print.drivers.end();
  };
  if (has(cn::tv::TvDriver::LgWebOs)) co_return Proto::LgTv;
  if (has(cn::tv::TvDriver::SamsungTizen) || has(cn::tv::TvDriver::SamsungLegacy)) co_return Proto::SamsungTv;
  if (has(cn::tv::TvDriver::AndroidTv)) co_return Proto::AndroidTv;
  co_return std::nullopt;
}

asio::awaitable<PairingResult> pair_webos_display(state::AppState app, DisplayPairing in) {
  auto const rt = runtime();
  // Without the deployment's manifest values the TV cannot be spoken to.
  if (!rt.webos_manifest)
    co_return pairing_failure(app, in.console_id, std::string(cn::error::ConsoleNetError{cn::error::Kind::Refused, {}}.error_key()));
  std::string client_key;
  std::vector<cn::tv::webos::WebOsInput> inputs;
  {
    auto connecting = cn::tv::webos::WebOsClient::connect(in.ip_address, std::nullopt, *rt.webos_manifest,
                                                          rt.ports.webos);
    auto client = co_await std::move(connecting);
    if (!client) co_return pairing_failure(app, in.console_id, std::string(client.error().error_key()));
    client_key = client->client_key();
    auto listing = client->inputs();
    auto listed = co_await std::move(listing);
    if (listed) inputs = std::move(*listed);
  }
  std::optional<std::string> input_id;
  if (in.input_id && (inputs.empty() || std::any_of(inputs.begin(), inputs.end(), [&](auto const& i) {
                        return i.id == *in.input_id;
                      })))
    input_id = in.input_id;
  StoredCredential credential;
  credential.access_token = std::move(client_key);
  auto recording = record_display_pairing(app, in.console_id, Proto::LgTv, in.ip_address, in.mac_address,
                                          std::move(input_id), std::move(credential));
  co_return co_await std::move(recording);
}

struct SamsungPaired {
  cn::tv::samsung::SamsungTv tv;
  std::optional<std::string> token;
};

asio::awaitable<cn::tv::samsung::Result<SamsungPaired>> pair_samsung(std::string address) {
  namespace sm = cn::tv::samsung;
  auto const rt = runtime();
  // The information request blocks: it runs on the TV request pool, not on
  // the command's runtime thread.
  auto probing = sm::probe(address, tv_request_pool(), rt.ports.samsung_info);
  auto tv = co_await std::move(probing);
  if (!tv) co_return tv.error();
  switch (sm::generation_for(tv->model_name)) {
    case sm::SamsungGeneration::Unsupported:
      co_return cn::error::ConsoleNetError{cn::error::Kind::UnsupportedDevice, {}};
    case sm::SamsungGeneration::Legacy:
      // The older key protocol has no pairing step.
      co_return SamsungPaired{*tv, std::nullopt};
    case sm::SamsungGeneration::Tizen:
      break;
  }
  auto connecting = sm::SamsungClient::connect(address, std::nullopt, tv->token_auth_support);
  auto client = co_await std::move(connecting);
  if (!client) co_return client.error();
  if (!client->token()) co_return cn::error::ConsoleNetError{cn::error::Kind::PairingRejected, {}};
  co_return SamsungPaired{*tv, client->token()};
}

asio::awaitable<PairingResult> pair_samsung_display(state::AppState app, DisplayPairing in) {
  auto pairing = pair_samsung(in.ip_address);
  auto paired = co_await std::move(pairing);
  if (!paired) co_return pairing_failure(app, in.console_id, std::string(paired.error().error_key()));
  StoredCredential credential;
  credential.access_token = paired->token;
  auto mac = in.mac_address ? in.mac_address : paired->tv.wifi_mac;
  auto recording = record_display_pairing(app, in.console_id, Proto::SamsungTv, in.ip_address, std::move(mac),
                                          std::nullopt, std::move(credential));
  co_return co_await std::move(recording);
}

asio::awaitable<PairingResult> begin_android_pairing(state::AppState app, DisplayPairing in) {
  auto job = [] { return atv::identity::generate(); };
  auto generating = sync::run_blocking(blocking_pool(), std::move(job));
  auto identity = co_await std::move(generating);
  if (!identity) co_return pairing_failure(app, in.console_id, std::string(identity.error().error_key()));
  auto beginning = atv::PairingSession::begin(in.ip_address, std::move(*identity), runtime().ports.android_pairing);
  auto session = co_await std::move(beginning);
  if (!session) co_return pairing_failure(app, in.console_id, std::string(session.error().error_key()));
  put_pending(in.console_id, PendingAndroidPairing{std::move(*session), now_secs()});
  gen::ConsolePairingResult r;
  r.needs_pin = true;
  r.protocol = Proto::AndroidTv;
  co_return r;
}

asio::awaitable<PairingResult> finish_android_pairing(state::AppState app, DisplayPairing in) {
  auto pending = take_pending(in.console_id);
  if (!pending) co_return pairing_failure(app, in.console_id, ERR_PAIRING_EXPIRED);
  if (now_secs() - pending->created_at > ANDROID_PAIRING_SECS) {
    pending.reset();  // closes the TV's pairing connection
    co_return pairing_failure(app, in.console_id, ERR_PAIRING_EXPIRED);
  }
  auto finishing = pending->session.finish(*in.pin);
  auto finished = co_await std::move(finishing);
  if (!finished) {
    // The cashier may type the code again while the time runs.
    auto const key = std::string(finished.error().error_key());
    put_pending(in.console_id, std::move(*pending));
    co_return pairing_failure(app, in.console_id, key);
  }
  StoredCredential credential;
  credential.certificate_pem = pending->session.client_identity().certificate_pem;
  credential.private_key_pem = pending->session.client_identity().private_key_pem;
  auto recording = record_display_pairing(app, in.console_id, Proto::AndroidTv, in.ip_address, in.mac_address,
                                          std::nullopt, std::move(credential));
  auto r = co_await std::move(recording);
  pending.reset();
  co_return r;
}

}  // namespace

asio::awaitable<Result<gen::PsDiscoveredDevice>> probe_playstation(std::string address, gen::PsHostType host_type) {
  boost::system::error_code ec;
  (void)asio::ip::make_address_v4(address, ec);
  if (ec) co_return Result<gen::PsDiscoveredDevice>{in_error, ERR_INVALID_ADDRESS};
  auto const ports = runtime_installed() ? runtime().ports.playstation : cn::discovery::Ports{};
  auto probing = cn::discovery::probe(address, host_type == gen::PsHostType::Ps5, now_secs(), ports);
  auto found = co_await std::move(probing);
  if (found) co_return *found;
  // Nothing usable from either generation is a time-out to the cashier.
  auto const k = found.error().kind;
  if (k == cn::error::Kind::NoReply || k == cn::error::Kind::MalformedReply)
    co_return Result<gen::PsDiscoveredDevice>{in_error, ERR_TIMEOUT};
  co_return Result<gen::PsDiscoveredDevice>{in_error, std::string(found.error().error_key())};
}

asio::awaitable<PairingResult> pair_console(state::AppState app, PlayStationPairing in) {
  auto passcode = validate_login_passcode(in.login_passcode ? std::optional<std::string_view>(*in.login_passcode)
                                                            : std::nullopt);
  if (!passcode) co_return failed(passcode.error());
  std::string account;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    account = live->console_power.psn_account_id;
  }
  if (trim(account).empty()) co_return failed(ERR_NO_ACCOUNT);
  boost::system::error_code ec;
  auto const address = asio::ip::make_address_v4(in.ip_address, ec);
  if (ec) co_return PairingResult{in_error, ERR_INVALID_ADDRESS};
  bool const ps5 = in.host_type == gen::PsHostType::Ps5;
  auto const rt = runtime();

  // A console that does not answer is still asked to register.
  std::optional<gen::PsDiscoveredDevice> device;
  {
    auto probing = cn::discovery::probe(in.ip_address, ps5, now_secs(), rt.ports.playstation);
    auto found = co_await std::move(probing);
    if (found) device = std::move(*found);
  }
  auto const version = cn::remoteplay::crypto::detect(
      ps5, device && device->system_version ? std::optional<std::string_view>(*device->system_version)
                                            : std::nullopt);

  reg::Result<reg::RegistrationResult> registered{boost::system::in_place_error,
                                                  cn::error::ConsoleNetError{cn::error::Kind::PairingRejected, {}}};
  if (auto const pin = parse_pin(in.pin)) {
    reg::RegistrationPorts const ports{rt.ports.registration_search, rt.ports.registration_search_local,
                                       rt.ports.registration_http};
    auto searching = reg::pre_registration_search(address, ps5, ports);
    auto searched = co_await std::move(searching);
    if (!searched) {
      registered = searched.error();
    } else if (!rt.remote_play_values) {
      // Without the deployment's protocol values nothing can be sealed for
      // the console.
      registered = cn::error::ConsoleNetError{cn::error::Kind::Refused, "remote play values are not configured"};
    } else {
      auto registering = reg::register_client(*rt.remote_play_values, address, version, ps5, *pin, account,
                                              blocking_pool(), ports);
      registered = co_await std::move(registering);
    }
  }
  if (!registered) co_return pairing_failure(app, in.console_id, std::string(registered.error().error_key()));

  {
    pq::PowerLinkInput link;
    link.protocol = Proto::PlayStation;
    link.host_id = in.host_id;
    link.host_name = registered->nickname ? *registered->nickname : device ? device->host_name : std::string();
    link.host_type = in.host_type;
    link.ip_address = in.ip_address;
    link.mac_address = registered->mac_address;
    link.manual_address = in.manual_address;
    auto conn = app.db->get_conn();
    auto written = pq::upsert_power_link(*conn, in.console_id, Role::Console, link);
    if (!written) co_return PairingResult{in_error, written.error()};
  }
  StoredCredential credential;
  credential.regist_key = registered->regist_key;
  credential.rp_key = hex_of(registered->rp_key);
  credential.user_credential = registered->user_credential;
  credential.login_passcode = *passcode;
  if (auto stored = store_credential(app, in.console_id, Role::Console, credential); !stored)
    co_return PairingResult{in_error, stored.error()};
  auto finishing = finish_pairing(app, in.console_id, Role::Console, Proto::PlayStation);
  co_return co_await std::move(finishing);
}

asio::awaitable<PairingResult> pair_display(state::AppState app, DisplayPairing in) {
  if (in.pin) {
    auto finishing = finish_android_pairing(std::move(app), std::move(in));
    co_return co_await std::move(finishing);
  }
  auto detecting = detect_display_protocol(in.ip_address);
  auto const protocol = co_await std::move(detecting);
  if (!protocol) co_return pairing_failure(app, in.console_id, ERR_DISPLAY_NOT_ANSWERING);
  switch (*protocol) {
    case Proto::LgTv: {
      auto pairing = pair_webos_display(std::move(app), std::move(in));
      co_return co_await std::move(pairing);
    }
    case Proto::SamsungTv: {
      auto pairing = pair_samsung_display(std::move(app), std::move(in));
      co_return co_await std::move(pairing);
    }
    default: {
      auto pairing = begin_android_pairing(std::move(app), std::move(in));
      co_return co_await std::move(pairing);
    }
  }
}

void drop_expired_android_pairings(std::int64_t now) {
  std::vector<PendingAndroidPairing> dropped;
  {
    auto& p = android_pairings();
    std::lock_guard lk(p.m);
    for (auto it = p.at.begin(); it != p.at.end();) {
      if (now - it->second.created_at > ANDROID_PAIRING_SECS) {
        dropped.push_back(std::move(it->second));
        it = p.at.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void forget_android_pairings_for_tests() {
  std::map<std::uint32_t, PendingAndroidPairing> dropped;
  auto& p = android_pairings();
  std::lock_guard lk(p.m);
  dropped.swap(p.at);
}

}  // namespace veradazud_server::models::console_power
