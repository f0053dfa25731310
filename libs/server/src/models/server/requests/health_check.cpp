// Health checks: the run over every station that is not offline, its probe
// of each station's round trip, the scoring of the answers, their window
// event and the rate-limited alert of a scheduled run.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/requests/health_check.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "models/server/link/internal.hpp"
#include "models/server/requests/requests.hpp"
#include "veradazud_server/models/server/link/action_log.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;

namespace {

struct PendingHealthMeta {
  std::optional<std::uint32_t> measured_latency_ms;
  bool raise_alerts = false;
};

struct HealthState {
  std::mutex m;
  std::unordered_map<std::string, PendingHealthMeta> pending;      // PENDING_HEALTH_META
  std::unordered_map<std::string, std::int64_t> alert_cooldown;    // HEALTH_ALERT_COOLDOWN
  std::int64_t last_scheduled_run = 0;                             // LAST_SCHEDULED_HEALTH_RUN
};

HealthState& health_state() {
  static HealthState s;
  return s;
}

float pos(float x) { return x > 0 ? x : 0.0f; }

std::uint32_t elapsed_ms(std::chrono::steady_clock::duration d) {
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 0) return 0;
  if (ms > static_cast<long long>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

std::string windows_version_text(cs::OsInfo const& os) {
  namespace tx = veradazud_types::text;
  auto const name = tx::trim(os.os);
  auto const distro = tx::trim(os.distro);
  if (tx::equals_ignore_ascii_case(name, "windows") && distro.size() >= 7 && distro.substr(0, 7) == "Windows") {
    auto rest = tx::trim(distro.substr(7));
    if (!rest.empty()) return std::string(rest);
  }
  return os.os_version;
}

asio::awaitable<void> probe_station(ServerHandle h, std::string mac) {
  std::optional<std::uint32_t> best;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(120));
      co_await t.async_wait(asio::use_awaitable);
    }
    auto const start = std::chrono::steady_clock::now();
    auto send = send_command(h, mac, Command{cmd::Ack{}});
    auto r = co_await std::move(send);
    if (!r || !response_ok(*r)) continue;
    auto const ms = elapsed_ms(std::chrono::steady_clock::now() - start);
    if (!best || ms < *best) best = ms;
  }
  auto const start = std::chrono::steady_clock::now();
  auto send = send_command(h, mac, Command{cmd::RunHealthCheck{}});
  auto r = co_await std::move(send);
  if (!r) {
    std::fprintf(stderr, "❌ run_health_check_all mac=%s err=%s\n", mac.c_str(), r.error().c_str());
    co_return;
  }
  if (!response_ok(*r)) {
    std::fprintf(stderr, "❌ run_health_check_all mac=%s code=%u reason=%s\n", mac.c_str(), response_code(*r),
                 std::string(response_message(*r)).c_str());
    co_return;
  }
  auto const latency = best ? *best : elapsed_ms(std::chrono::steady_clock::now() - start);
  auto& s = health_state();
  std::lock_guard lk(s.m);
  if (auto it = s.pending.find(mac); it != s.pending.end()) it->second.measured_latency_ms = latency;
}

}  // namespace

namespace {
asio::awaitable<void> scheduled_run(ServerHandle server) {
  auto run = run_health_check_all(server, true);
  (void)co_await std::move(run);
}
}  // namespace

std::string_view health_verdict_name(HealthVerdict v) {
  switch (v) {
    case HealthVerdict::Good: return "Good";
    case HealthVerdict::Warning: return "Warning";
    case HealthVerdict::Critical: return "Critical";
  }
  return "Good";
}

HealthScore score_health(std::optional<std::uint32_t> latency_ms, bool config_applied, std::uint32_t tamper_count,
                         std::optional<float> cpu_temp_c, std::optional<float> gpu_temp_c, float cpu_usage,
                         float ram_pct, float disk_max_pct) {
  float s = 100.0f - 0.6f * pos(cpu_usage - 60.0f) - 0.7f * pos(ram_pct - 70.0f) - pos(disk_max_pct - 80.0f);
  if (latency_ms) s -= 0.3f * pos(static_cast<float>(*latency_ms) - 30.0f);
  if (!config_applied) s -= 8.0f;
  s -= 5.0f * static_cast<float>(tamper_count);
  std::optional<float> temp;
  if (cpu_temp_c && gpu_temp_c) {
    if (std::isnan(*cpu_temp_c))
      temp = *gpu_temp_c;
    else if (std::isnan(*gpu_temp_c))
      temp = *cpu_temp_c;
    else
      temp = std::max(*cpu_temp_c, *gpu_temp_c);
  } else if (cpu_temp_c) {
    temp = cpu_temp_c;
  } else if (gpu_temp_c) {
    temp = gpu_temp_c;
  }
  if (temp && !std::isnan(*temp)) s -= 0.5f * pos(*temp - 80.0f);
  if (std::isnan(s)) s = 0;
  s = std::clamp(s, 0.0f, 100.0f);
  HealthScore out;
  out.score = static_cast<std::uint32_t>(std::round(s));
  auto v = HealthVerdict::Good;
  auto raise = [&](HealthVerdict l) {
    if (static_cast<int>(l) > static_cast<int>(v)) v = l;
  };
  if (out.score < 55) raise(HealthVerdict::Critical);
  else if (out.score < 80) raise(HealthVerdict::Warning);
  if (disk_max_pct >= 95) raise(HealthVerdict::Critical);
  else if (disk_max_pct >= 80) raise(HealthVerdict::Warning);
  if (latency_ms) {
    if (*latency_ms > 150) raise(HealthVerdict::Critical);
    else if (*latency_ms >= 81) raise(HealthVerdict::Warning);
  }
  if (temp && !std::isnan(*temp)) {
    if (*temp >= 95) raise(HealthVerdict::Critical);
    else if (*temp >= 85) raise(HealthVerdict::Warning);
  }
  if (cpu_usage >= 85) raise(HealthVerdict::Warning);
  if (ram_pct >= 90) raise(HealthVerdict::Warning);
  out.verdict = v;
  return out;
}

asio::awaitable<std::size_t> run_health_check_all(ServerHandle h, bool raise_alerts) {
  std::vector<std::string> targets;
  {
    std::vector<std::pair<std::string, ClientHandle>> list;
    {
      auto g = co_await h->lock();
      list = g->client_list();
    }
    for (auto& [mac, rec] : list) {
      auto r = co_await rec->lock();
      if (r->status != client::ClientStatus::Offline) targets.push_back(mac);
    }
  }
  {
    auto& s = health_state();
    std::lock_guard lk(s.m);
    s.pending.clear();
    for (auto const& mac : targets) s.pending[mac] = PendingHealthMeta{std::nullopt, raise_alerts};
  }
  if (targets.empty()) co_return 0;
  auto ex = co_await asio::this_coro::executor;
  auto left = std::make_shared<std::atomic<std::size_t>>(targets.size());
  auto done = std::make_shared<sync::Signal>();
  for (auto const& mac : targets) {
    asio::co_spawn(ex, probe_station(h, mac), [left, done](std::exception_ptr e) {
      if (e) {
        try {
          std::rethrow_exception(e);
        } catch (std::exception const& x) {
          std::fprintf(stderr, "❌ run_health_check_all task panicked: %s\n", x.what());
        } catch (...) {
          std::fprintf(stderr, "❌ run_health_check_all task panicked: unknown\n");
        }
      }
      if (left->fetch_sub(1) == 1) done->notify();
    });
  }
  while (left->load() != 0) co_await done->wait();
  co_return targets.size();
}

asio::awaitable<void> handle_health_check_report(ServerHandle h, std::string mac, cs::HealthReportData report) {
  std::string hostname = mac;
  std::optional<ClientHandle> rec;
  std::shared_ptr<sync::AsyncMutex<TamperEventState>> tamper;
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await h->lock();
    rec = g->get_client(mac);
    tamper = g->tamper_events;
    ui = g->ui;
  }
  if (rec) {
    auto r = co_await (*rec)->lock();
    hostname = r->display_name.empty() ? r->hostname : r->display_name;
  }
  auto const now = detail::now_unix();
  std::uint32_t tamper_count = 0;
  if (tamper) {
    auto t = co_await tamper->lock();
    tamper_count = recent_enforcement_tamper_count(t->recent, mac, now - 86400);
  }
  std::optional<PendingHealthMeta> meta;
  {
    auto& s = health_state();
    std::lock_guard lk(s.m);
    if (auto it = s.pending.find(mac); it != s.pending.end()) {
      meta = it->second;
      s.pending.erase(it);
    }
  }
  std::optional<std::uint32_t> latency = meta ? meta->measured_latency_ms : std::nullopt;
  float const ram_pct = report.ram.total == 0 ? 0.0f
                                              : static_cast<float>(static_cast<double>(report.ram.used) /
                                                                   static_cast<double>(report.ram.total) * 100.0);
  nlohmann::json disks = nlohmann::json::array();
  float disk_max = 0;
  for (auto const& d : report.disks) {
    float pct = 0;
    if (d.total != 0) {
      auto const used = d.total > d.available ? d.total - d.available : 0;
      pct = static_cast<float>(static_cast<double>(used) / static_cast<double>(d.total) * 100.0);
    }
    if (!std::isnan(pct)) disk_max = std::max(disk_max, pct);
    disks.push_back({{"mount", d.mount}, {"total", d.total}, {"available", d.available}, {"used_pct", pct}});
  }
  auto const sc = score_health(latency, report.security.config_applied, tamper_count, report.cpu_temp_c,
                               report.gpu_temp_c, report.cpu_usage, ram_pct, disk_max);
  auto opt = [](auto const& o) { return o ? nlohmann::json(*o) : nlohmann::json(nullptr); };
  nlohmann::json ev = nlohmann::json::object();
  ev["mac"] = mac;
  ev["hostname"] = hostname;
  ev["os_name"] = report.os.os;
  ev["os_version"] = windows_version_text(report.os);
  ev["score"] = sc.score;
  ev["verdict"] = health_verdict_name(sc.verdict);
  ev["cpu_usage"] = report.cpu_usage;
  ev["ram_used"] = report.ram.used;
  ev["ram_total"] = report.ram.total;
  ev["ram_pct"] = ram_pct;
  ev["disks"] = std::move(disks);
  ev["disk_max_pct"] = disk_max;
  ev["process_count"] = report.process_count;
  ev["uptime_secs"] = report.uptime_secs;
  ev["cpu_temp_c"] = opt(report.cpu_temp_c);
  ev["gpu_temp_c"] = opt(report.gpu_temp_c);
  ev["latency_ms"] = opt(latency);
  ev["defender_enabled"] = opt(report.security.defender_enabled);
  ev["firewall_enabled"] = opt(report.security.firewall_enabled);
  ev["config_applied"] = report.security.config_applied;
  ev["recent_tamper_count"] = tamper_count;
  auto const* target = detail::ui_target(ui);
  if (target) (void)target->emit_json(EVENT_HEALTH_REPORT, ev);
  if (!meta || !meta->raise_alerts) co_return;
  std::vector<std::string> reasons;
  if (sc.score <= 54) reasons.emplace_back("critical");
  if (disk_max > 95) reasons.emplace_back("disk");
  if (latency && *latency >= 151) reasons.emplace_back("latency");
  if (reasons.empty()) co_return;
  {
    auto& s = health_state();
    std::lock_guard lk(s.m);
    auto it = s.alert_cooldown.find(mac);
    if (it != s.alert_cooldown.end() && now - it->second <= HEALTH_ALERT_COOLDOWN_SECS - 1) co_return;
    s.alert_cooldown[mac] = now;
  }
  if (target) {
    nlohmann::json alert = nlohmann::json::object();
    alert["mac"] = mac;
    alert["hostname"] = hostname;
    alert["score"] = sc.score;
    alert["verdict"] = health_verdict_name(sc.verdict);
    alert["reasons"] = reasons;
    (void)target->emit_json(EVENT_HEALTH_ALERT, alert);
  }
  std::string joined;
  for (auto const& r : reasons) joined += (joined.empty() ? "" : ",") + r;
  std::string msg = "reasons=" + joined + " score=" + std::to_string(sc.score);
  if (std::find(reasons.begin(), reasons.end(), "disk") != reasons.end()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(disk_max));
    msg += std::string(" disk_pct=") + buf;
  }
  if (latency && std::find(reasons.begin(), reasons.end(), "latency") != reasons.end())
    msg += " latency_ms=" + std::to_string(*latency);
  auto log = log_action_level(h, "system", "healthAlert", mac, std::nullopt, msg, std::nullopt, std::nullopt,
                              veradazud_types::types::general::LogLevel::Warning);
  co_await std::move(log);
}

bool maybe_start_scheduled_health_check(asio::any_io_executor ex, ServerHandle server,
                                        veradazud_types::types::settings::HealthCheckSettings const& settings,
                                        std::int64_t now) {
  if (!settings.enabled || settings.interval_minutes == 0) return false;
  {
    auto& s = health_state();
    std::lock_guard lk(s.m);
    auto const interval = static_cast<std::int64_t>(settings.interval_minutes) * 60;
    if (s.last_scheduled_run != 0 && now - s.last_scheduled_run < interval) return false;
    s.last_scheduled_run = now;
  }
  asio::co_spawn(ex, scheduled_run(std::move(server)), asio::detached);
  return true;
}

void reset_health_check_state_for_tests() {
  auto& s = health_state();
  std::lock_guard lk(s.m);
  s.pending.clear();
  s.alert_cooldown.clear();
  s.last_scheduled_run = 0;
}

namespace requests {

Answer health_check_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto const& report = data.cmd.get_if<cmd::HealthCheckReport>()->value;
  auto run = handle_health_check_report(h, ctx.mac, report);
  co_await std::move(run);
  co_return Result<ServerResponse>{ok_payload(data.id, {})};
}

}  // namespace requests

}  // namespace veradazud_server::models::server
