// The security configuration, restrictions, access-log settings and web
// filter, pushed to one station or to every connected station. The security,
// restriction and web-filter pushes are confirmed: up to three attempts, a
// pause of 250 ms times the attempt number after a failed one.

#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/server/link/push_support.hpp"
#include "models/server/link/station_view.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/models/station_policies/restrictions.hpp"
#include "veradazud_server/models/station_policies/web_filter.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace command = veradazud_types::types::client_server::command;
namespace vzlog = veradazud_types::log;
namespace al = veradazud_types::types::access_log;
using veradazud_types::in_error;

namespace {

// Sends stations their part of the server's settings. Security, restrictions and web filter go
// through push_policy_one, which checks the station's connection and version, builds and encodes
// the message, and leaves the retries to confirmed_send. A push to many stations first picks them
// with gated_connected; push_policy_all then runs push_policy_one for each with bounded
// concurrency, and a shared PolicyRun lets restriction pushes reuse age gate reads and encoded
// messages. Access-log settings take a separate path with one attempt, one station after another.
constexpr std::string_view LOG = "veradazud_server::models::server::pushes";

// The three policies with confirmed delivery differ only in these.
enum class Policy { Security, Restrictions, WebFilter };

// Beginnings of messages, to which the MAC address is appended.
struct PolicyTexts {
  std::string_view missing, disconnected, failed, skipped;
};
PolicyTexts texts(Policy p) {
  switch (p) {
    case Policy::Security:
      return {"securityConfigClientMissing mac=", "securityConfigClientDisconnected mac=",
              "securityConfigPushFailed mac=", "security config skipped for unsupported client mac="};
    case Policy::Restrictions:
      return {"clientRestrictionsClientMissing mac=", "clientRestrictionsClientDisconnected mac=",
              "clientRestrictionsPushFailed mac=", "client restrictions push skipped for unsupported client mac="};
    case Policy::WebFilter: break;
  }
  // The web filter's two empty texts are never used: push_policy_one counts a disconnected or
  // unsupported station as success for this policy and logs nothing.
  return {"webFilterClientMissing mac=", "", "webFilterPushFailed mac=", ""};
}

// Asked twice in a push to many stations: when they are picked, and again in push_policy_one with
// the version read at that moment.
bool passes_gate(Policy p, std::string_view version) {
  switch (p) {
    case Policy::Security: return client_supports_security_config(version);
    case Policy::Restrictions: return client_supports_client_restrictions(version);
    case Policy::WebFilter: break;
  }
  return client_supports_web_filter(version);
}

// The attempt's error text, or none when the station accepted.
std::optional<std::string> attempt_error(Result<ServerResponse> const& r) {
  // Two kinds of failure become one text: no answer at all gives the send error, while an answer
  // that refuses gives its code and reason, such as "code=404 reason=clientNotConnected".
  if (!r) return r.error();
  if (!response_ok(*r))
    return "code=" + std::to_string(response_code(*r)) + " reason=" + std::string(response_message(*r));
  return std::nullopt;
}

// Suspends only this coroutine, so other work on the same executor goes on during the wait.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

using Shared = std::shared_ptr<detail::SharedCommand const>;

// Up to three attempts of one encoded message; the last attempt's error when
// all failed.
asio::awaitable<std::optional<std::string>> confirmed_send(ServerHandle server, std::string mac, Shared shared) {
  std::optional<std::string> last;
  // A refusal by the station is retried just like a lost message. With three attempts the waits
  // are 250 ms and 500 ms; nothing follows the last attempt, so its error returns at once.
  for (int attempt = 1; attempt <= CONFIRMED_PUSH_ATTEMPTS; ++attempt) {
    auto r = co_await detail::send_shared_command(server, mac, shared);
    last = attempt_error(r);
    if (!last) co_return std::nullopt;
    if (attempt < CONFIRMED_PUSH_ATTEMPTS) co_await pause(CONFIRMED_PUSH_PAUSE * attempt);
  }
  co_return last;
}

// The age gate's shared reads of a push to many stations: read once for all
// of them (null: nobody is gated). Absent for a single station's push.
using GateReads = std::optional<std::shared_ptr<age_gate::Reads const>>;

// The restriction messages of one push to many stations, each encoded once:
// stations of the same profile and the same gate get the same message.
struct RestrictionMessages {
  // Needed because the pushes sharing this object run on the threads of their stations' links.
  std::mutex m;
  std::vector<std::pair<client_restrictions::ClientRestrictionsConfig, Shared>> encoded;

  // Compares whole configurations one by one; null tells the caller to encode the message and keep
  // it. The lock is not held in between, so two stations may both miss and encode equal messages.
  // That costs only the extra work, as either one serves later finds.
  Shared find(client_restrictions::ClientRestrictionsConfig const& config) {
    std::lock_guard lk(m);
    for (auto const& [c, shared] : encoded)
      if (c == config) return shared;
    return nullptr;
  }
  void keep(client_restrictions::ClientRestrictionsConfig config, Shared shared) {
    std::lock_guard lk(m);
    encoded.emplace_back(std::move(config), std::move(shared));
  }
};

asio::awaitable<Result<void>> push_policy_one(ServerHandle server, std::string mac, Policy policy,
                                              GateReads gate_reads = std::nullopt,
                                              RestrictionMessages* messages = nullptr) {
  using R = Result<void>;
  // The station is looked up under the server lock, but its own lock is taken only after that one
  // is released. Connection and version are copied out, so neither lock is held during the
  // sending.
  auto const t = texts(policy);
  std::optional<ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return R{in_error, std::string(t.missing) + mac};
  bool connected = false;
  std::string version;
  {
    auto c = co_await (*rec)->lock();
    connected = static_cast<bool>(c->connection);
    version = c->version;
  }
  if (!connected) {
    // For the web filter an absent connection is no failure; the other two policies report it to
    // the caller.
    if (policy == Policy::WebFilter) co_return R{};
    co_return R{in_error, std::string(t.disconnected) + mac};
  }
  if (!passes_gate(policy, version)) {
    if (policy != Policy::WebFilter) vzlog::debug(LOG, std::string(t.skipped) + mac + " version=" + version);
    co_return R{};
  }
  Command payload;
  Shared shared;
  bool needs_lists = false;
  switch (policy) {
    case Policy::Security: {
      // The payload copies the settings under their lock, which ends with this case, before
      // anything is awaited.
      auto live = veradazud_types::types::settings::global_settings()->lock();
      payload = command::SecurityConfigChanged{live->client_security};
      break;
    }
    case Policy::Restrictions: {
      client_restrictions::ClientRestrictionsConfig config;
      {
        // The lock must end before the age gate is asked: that call suspends, and for a single
        // station it takes the same settings lock itself.
        auto live = veradazud_types::types::settings::global_settings()->lock();
        config = restrictions_for_mac(live->client_restrictions, mac);
      }
      std::optional<age_gate::AgeGate> gate;
      // Three cases: no gate_reads lets for_mac read for itself, a filled pointer reuses the run's
      // reads, and a null pointer inside means the run found nobody to gate, so the station is not
      // even looked at.
      if (!gate_reads) {
        gate = co_await age_gate::for_mac(server, mac);
      } else if (*gate_reads) {
        auto gating = age_gate::for_mac(server, mac, *gate_reads);
        gate = co_await std::move(gating);
      }
      // Applied before the search for a ready message, so the gate is part of what is compared.
      // Two stations of one profile, one gated and one not, differ in blocked_apps and get
      // separate messages; a third with the same gate as the first reuses its message.
      if (gate) age_gate::apply_to_restrictions(config, *gate);
      if (messages) {
        shared = messages->find(config);
        if (!shared) {
          // Named, so that it lives in the frame while it is encoded.
          Command fresh{command::ClientRestrictionsChanged{config}};
          auto sharing = detail::share_command(server, fresh);
          shared = std::make_shared<detail::SharedCommand const>(co_await std::move(sharing));
          // The configuration is moved only now; the command above was given a copy, because this
          // one becomes the search key.
          messages->keep(std::move(config), shared);
        }
      } else {
        payload = command::ClientRestrictionsChanged{std::move(config)};
      }
      break;
    }
    case Policy::WebFilter: {
      web_filter_types::WebFilterClientPolicy p;
      {
        auto live = veradazud_types::types::settings::global_settings()->lock();
        p = web_filter_for_mac(live->web_filter, mac);
      }
      // Must be asked before the next line moves the policy away.
      needs_lists = web_filter_needs_lists(p);
      payload = command::WebFilterPolicyChanged{std::move(p)};
      break;
    }
  }
  // Already set only for restrictions in a push to many stations; otherwise the payload is encoded
  // here, once for all attempts.
  if (!shared) {
    auto sharing = detail::share_command(server, payload);
    shared = std::make_shared<detail::SharedCommand const>(co_await std::move(sharing));
  }
  auto failed = co_await confirmed_send(server, mac, std::move(shared));
  if (failed) {
    if (policy == Policy::WebFilter) co_return R{in_error, std::string(t.failed) + mac + " error=" + *failed};
    co_return R{in_error, std::string(t.failed) + mac + " attempts=3 error=" + *failed};
  }
  // The list access follows only a policy the station has accepted. Its own result is dropped: the
  // push already counts as done.
  if (policy == Policy::WebFilter && needs_lists) {
    if (auto text = web_filter_list_access_text()) {
      Command access{command::WebFilterListAccess{std::move(*text)}};
      (void)co_await send_command(server, mac, std::move(access));
    }
  }
  co_return R{};
}

// Shared state of one push to many stations. It is filled before the first task starts, and
// afterwards only messages changes, under its own mutex; the tasks find their station by its index
// in macs.
struct PolicyRun {
  ServerHandle server;
  std::vector<std::string> macs;
  Policy policy;
  GateReads gate_reads;
  RestrictionMessages messages;
};

// Holds the run by value, so the raw messages pointer passed on stays valid until this push has
// ended.
asio::awaitable<Result<void>> policy_task(std::shared_ptr<PolicyRun> run, std::size_t i) {
  auto* messages = run->policy == Policy::Restrictions ? &run->messages : nullptr;
  auto r = co_await push_policy_one(run->server, run->macs[i], run->policy, run->gate_reads, messages);
  co_return r;
}

// The failure texts "{mac}: {error}" of one all-stations run, and the join
// failures as "task_join: {}" when asked.
asio::awaitable<std::vector<std::string>> push_policy_all(ServerHandle server, std::vector<std::string> macs,
                                                          Policy policy, bool report_panics) {
  auto run = std::make_shared<PolicyRun>();
  run->server = std::move(server);
  run->macs = std::move(macs);
  run->policy = policy;
  // The assignment fills the optional even when read_shared returns null, which is how
  // push_policy_one tells "nobody is gated" from "read for yourself". The "*" stands where a MAC
  // address would be in the log.
  if (policy == Policy::Restrictions) run->gate_reads = co_await age_gate::read_shared(run->server, "*");
  // The lambda is no coroutine itself; it hands its copy of run to policy_task, whose frame then
  // owns one.
  std::function<asio::awaitable<Result<void>>(std::size_t)> job = [run](std::size_t i) { return policy_task(run, i); };
  // Each station's push runs on its own link's thread, as its round trip does.
  std::function<asio::any_io_executor(std::size_t)> where = [run](std::size_t i) {
    return detail::station_link_of(run->server, run->macs[i]);
  };
  auto done = co_await detail::run_bounded_where<Result<void>>(run->macs.size(), PUSH_CONCURRENCY, std::move(job),
                                                               std::move(where));
  std::vector<std::string> failures;
  // Results keep the order of macs, so the index names the station. A slot without a result is
  // passed over here; the panics are listed separately below.
  for (std::size_t i = 0; i < done.results.size(); ++i)
    if (done.results[i] && !*done.results[i]) failures.push_back(run->macs[i] + ": " + done.results[i]->error());
  if (report_panics)
    for (auto const& why : done.panics) failures.push_back("task_join: " + why);
  co_return failures;
}

// The list is a snapshot. A station may disconnect before its turn, which push_policy_one then
// notices for itself.
asio::awaitable<std::vector<std::string>> gated_connected(ServerHandle server, Policy policy) {
  std::vector<std::string> out;
  auto views = co_await detail::station_views(server);
  for (auto& v : views)
    if (v.connected && passes_gate(policy, v.version)) out.push_back(std::move(v.mac));
  co_return out;
}

// Keeps the error short however many stations fail: with seven failures the text says count=7 and
// shows the first five, joined by " | ".
Result<void> bulk_result(std::string_view code, std::vector<std::string> const& failures) {
  if (failures.empty()) return {};
  std::string sample;
  for (std::size_t i = 0; i < failures.size() && i < 5; ++i) {
    if (i) sample += " | ";
    sample += failures[i];
  }
  return {in_error, std::string(code) + " count=" + std::to_string(failures.size()) + " sample=" + sample};
}

// Takes its strings by value because it is spawned detached and outlives the loop that starts it.
// Nobody waits for the outcome, so it is dropped.
asio::awaitable<void> send_list_access(ServerHandle server, std::string mac, std::string text) {
  Command cmd{command::WebFilterListAccess{std::move(text)}};
  (void)co_await send_command(std::move(server), std::move(mac), std::move(cmd));
}

}  // namespace

std::optional<std::string> web_filter_list_access_text() {
  // Only the shared pointer is copied from the shared memory; the text itself is copied
  // afterwards. None means that no text is published.
  auto const held = web_filter::memory()->list_access;
  if (!held) return std::nullopt;
  return *held;
}

void publish_web_filter_list_access_text(std::optional<std::string> text) {
  // The new text is allocated before the shared memory is touched. Passing none withdraws the
  // published text.
  std::shared_ptr<std::string const> next = text ? std::make_shared<std::string const>(std::move(*text)) : nullptr;
  // The previous document goes when its last reader lets go of it, outside the lock.
  std::swap(web_filter::memory()->list_access, next);
}

asio::awaitable<Result<void>> push_security_config_to_single_client(ServerHandle server, std::string mac) {
  auto r = co_await push_policy_one(std::move(server), std::move(mac), Policy::Security);
  co_return r;
}

asio::awaitable<Result<void>> push_client_restrictions_to_single_client(ServerHandle server, std::string mac) {
  // Without gate_reads the age gate reads afresh, so the message reflects the occupant and
  // settings of this moment.
  auto r = co_await push_policy_one(std::move(server), std::move(mac), Policy::Restrictions);
  co_return r;
}

// Fails only for an unknown station or when all attempts failed; a disconnected or unsupported
// station returns success.
asio::awaitable<Result<void>> push_web_filter_to_single_client(ServerHandle server, std::string mac) {
  auto r = co_await push_policy_one(std::move(server), std::move(mac), Policy::WebFilter);
  co_return r;
}

asio::awaitable<Result<void>> push_security_config_to_connected_clients(ServerHandle server) {
  auto macs = co_await gated_connected(server, Policy::Security);
  // The final true also lists tasks that ended without a result, so they make the whole push fail.
  auto failures = co_await push_policy_all(server, std::move(macs), Policy::Security, true);
  co_return bulk_result("securityConfigBulkPushFailed", failures);
}

asio::awaitable<Result<void>> push_client_restrictions_to_connected_clients(ServerHandle server) {
  auto macs = co_await gated_connected(server, Policy::Restrictions);
  auto failures = co_await push_policy_all(server, std::move(macs), Policy::Restrictions, true);
  co_return bulk_result("clientRestrictionsBulkPushFailed", failures);
}

asio::awaitable<std::vector<std::string>> web_filter_capable_macs(ServerHandle server) {
  auto macs = co_await gated_connected(std::move(server), Policy::WebFilter);
  co_return macs;
}

// Returns the failures one by one instead of a single error. Tasks that ended in a panic are not
// among them.
asio::awaitable<std::vector<std::string>> push_web_filter_to_connected_clients(ServerHandle server) {
  auto macs = co_await web_filter_capable_macs(server);
  auto failures = co_await push_policy_all(server, std::move(macs), Policy::WebFilter, false);
  co_return failures;
}

asio::awaitable<void> push_web_filter_list_access(ServerHandle server, std::string text) {
  auto macs = co_await web_filter_capable_macs(server);
  // One snapshot serves all stations, so they are judged by the same settings and no lock is held
  // in the loop.
  auto section = veradazud_types::types::settings::global_settings()->snapshot().web_filter;
  auto ex = co_await asio::this_coro::executor;
  for (auto& mac : macs)
    if (web_filter_needs_lists(web_filter_for_mac(section, mac)))
      asio::co_spawn(ex, send_list_access(server, mac, text), asio::detached);
}

// Returns no result: failures are only printed, and there is no second attempt. An unknown station
// leaves the version empty and is passed over.
asio::awaitable<void> push_access_log_config_to_single_client(ServerHandle server, std::string mac) {
  auto rec = co_await detail::find_station(server, mac);
  // The record is waited for: a record busy at this instant (a status report
  // being taken in) must not read as a station without a version, whose push
  // is then skipped without a word.
  std::string version;
  if (rec) {
    auto c = co_await (*rec)->lock();
    version = c->version;
  }
  if (!client_supports_access_log(version)) co_return;
  al::AccessLogClientConfigV3 config;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    // Always built in the newest form; the older forms below are cut from it.
    config = access_log_client_config(live->access_log, live->site_stats);
  }
  Command cmd;
  // Asked from newest to oldest, so a station gets the fullest form it supports. The oldest form
  // carries only the first three values and leaves out resolve_domains.
  if (client_supports_access_log_v3(version)) {
    cmd = command::AccessLogConfigV3{config};
  } else if (client_supports_access_log_v2(version)) {
    cmd = command::AccessLogConfigV2{al::AccessLogClientConfigV2{config.collect_connections,
                                                                 config.snapshot_interval_secs,
                                                                 config.dedup_window_secs, config.resolve_domains}};
  } else {
    cmd = command::AccessLogConfig{
        al::AccessLogClientConfig{config.collect_connections, config.snapshot_interval_secs, config.dedup_window_secs}};
  }
  auto r = co_await send_command(server, mac, std::move(cmd));
  if (!r) {
    print_err("❌ push_access_log_config mac=" + mac + " err=" + r.error());
  } else if (!response_ok(*r)) {
    // A station that is not connected is an ordinary case here, since the push to all does not
    // filter by connection, so it is not printed.
    bool const not_connected = response_code(*r) == 404 && response_message(*r) == "clientNotConnected";
    if (!not_connected)
      print_err("❌ push_access_log_config mac=" + mac + " code=" + std::to_string(response_code(*r)) +
                " reason=" + std::string(response_message(*r)));
  }
}

asio::awaitable<void> push_access_log_config_to_connected_clients(ServerHandle server) {
  std::vector<std::string> macs;
  {
    // The addresses are copied so that the server lock is free again before the first push.
    auto g = co_await server->lock();
    for (auto const& [mac, rec] : g->client_list()) macs.push_back(mac);
  }
  // One after another, so a station that is slow to answer delays those behind it.
  for (auto& mac : macs) co_await push_access_log_config_to_single_client(server, mac);
}

}  // namespace veradazud_server::models::server
