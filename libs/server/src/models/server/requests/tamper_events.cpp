// Tamper events of stations (and of the server itself): admission with
// duplicate and back-pressure checks, the recent window for the health score,
// and the pending queue the persister writes out. Also the bookkeeping write
// pause and the licensed-application liveness that the status reports feed.

#include <algorithm>
#include <cstdio>

#include "models/server/link/internal.hpp"
#include "veradazud_server/models/server/link/console.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;

namespace {

constexpr std::string_view LOG = "tamper";
constexpr std::size_t DETAIL_LIMIT = 8192;
constexpr std::size_t DETAIL_CUT = 8180;
constexpr auto RECEIPT_TTL = std::chrono::seconds(86400);

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view severity_name(client_server::TamperSeverity s) {
  auto const n = veradazud_types::record::enum_to_name(s);
  return n ? *n : std::string_view("?");
}

}  // namespace

std::string bounded_tamper_detail(std::string_view detail) {
  if (detail.size() <= DETAIL_LIMIT) return std::string(detail);
  // Cut at a character boundary at or before byte 8180.
  std::size_t cut = DETAIL_CUT;
  while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
  return std::string(detail.substr(0, cut)) + " [truncated]";
}

bool tamper_detail_has_report_only_action(std::string_view detail) {
  std::size_t i = 0;
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ',' || c == ';'; };
  while (i < detail.size()) {
    while (i < detail.size() && is_sep(detail[i])) ++i;
    auto const start = i;
    while (i < detail.size() && !is_sep(detail[i])) ++i;
    auto const token = detail.substr(start, i - start);
    auto const eq = token.find('=');
    if (token.empty() || eq == std::string_view::npos) continue;
    auto value = token.substr(eq + 1);
    while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
    if (iequals(token.substr(0, eq), "action") && iequals(value, "report_only")) return true;
  }
  return false;
}

bool TamperEventRecord::is_enforcement_eligible() const {
  return !iequals(category, "memory_write_behavior") && !tamper_detail_has_report_only_action(detail);
}

std::uint32_t recent_enforcement_tamper_count(std::deque<TamperEventRecord> const& recent, std::string_view mac,
                                              std::int64_t since) {
  std::uint32_t n = 0;
  for (auto const& e : recent) {
    if (e.mac == mac && e.created_at >= since && e.is_enforcement_eligible() && n < UINT32_MAX) ++n;
  }
  return n;
}

void TamperEventState::mark_persisted(std::set<std::string> const& ids) {
  std::erase_if(pending, [&](TamperEventRecord const& e) { return ids.contains(e.id); });
  for (auto& e : recent)
    if (ids.contains(e.id)) e.persisted = true;
}

asio::awaitable<TamperAdmission> record_tamper_event_with_request_id(ServerHandle server, std::string mac,
                                                                     std::string category, std::string detail,
                                                                     client_server::TamperSeverity severity,
                                                                     std::optional<std::string> request_id) {
  auto const now = detail::now_unix();
  auto bounded = bounded_tamper_detail(detail);
  auto id = veradazud_types::new_uuid_v4();
  std::shared_ptr<sync::AsyncMutex<TamperEventState>> state;
  {
    auto g = co_await server->lock();
    state = g->tamper_events;
  }
  if (!state) co_return TamperAdmission::QueueFull;
  {
    auto s = co_await state->lock();
    auto const mono = std::chrono::steady_clock::now();
    if (request_id) {
      std::erase_if(s->receipts, [&](TamperRequestReceipt const& r) { return mono - r.received_at >= RECEIPT_TTL; });
      for (auto const& r : s->receipts) {
        if (r.request_id == *request_id && detail::ascii_iequals(r.mac, mac)) {
          vzlog::debug(LOG, "[tamper] duplicate report ignored mac=" + mac + " request_id=" + *request_id);
          co_return TamperAdmission::Duplicate;
        }
      }
    }
    if (s->pending.size() >= TamperEventState::PENDING_CAP) {
      vzlog::warn(LOG, "[tamper] persistence queue full mac=" + mac + " category=" + category);
      co_return TamperAdmission::QueueFull;
    }
    if (request_id) {
      if (s->receipts.size() >= TamperEventState::RECEIPTS_CAP) s->receipts.pop_front();
      s->receipts.push_back(TamperRequestReceipt{mac, *request_id, mono});
    }
    TamperEventRecord rec{mac, category, bounded, request_id, id, now, false, severity};
    s->pending.push_back(rec);
    if (s->recent.size() >= TamperEventState::RECENT_CAP) s->recent.pop_front();
    s->recent.push_back(std::move(rec));
  }
  print_err("⚠️  [tamper] mac=" + mac + " category=" + category + " severity=" + std::string(severity_name(severity)) +
            " detail=" + bounded);
  co_return TamperAdmission::Admitted;
}

asio::awaitable<void> record_tamper_event(ServerHandle server, std::string mac, std::string category,
                                          std::string detail, client_server::TamperSeverity severity) {
  auto a = record_tamper_event_with_request_id(server, std::move(mac), category, std::move(detail), severity,
                                               std::nullopt);
  auto const r = co_await std::move(a);
  if (r == TamperAdmission::QueueFull) {
    vzlog::error(LOG, "[tamper] internal event rejected because persistence queue is full category=" + category);
  }
}

std::variant<bool, ServerResponse> tamper_admission_result(std::string request_id, TamperAdmission a) {
  switch (a) {
    case TamperAdmission::Admitted:
      return true;
    case TamperAdmission::Duplicate:
      return false;
    case TamperAdmission::QueueFull:
      break;
  }
  return ServerResponse::fail(std::move(request_id), 503, "tamperReportBackpressure");
}

// ---- bookkeeping write pause ----

bool is_storage_failure(std::string_view e) {
  for (auto p : {"database or disk is full", "disk I/O error", "readonly database", "database disk image is malformed",
                 "file is not a database", "unable to open database file"}) {
    if (e.find(p) != std::string_view::npos) return true;
  }
  return false;
}

void BookkeepingWritePause::pause_from(std::chrono::steady_clock::time_point at) {
  std::lock_guard lk(m_);
  deadline_ = at + std::chrono::seconds(15);
}

bool BookkeepingWritePause::paused_at(std::chrono::steady_clock::time_point at) {
  std::lock_guard lk(m_);
  return deadline_ && at < *deadline_;
}

BookkeepingWritePause& bookkeeping_writes() {
  static BookkeepingWritePause p;
  return p;
}
void pause_bookkeeping_writes() { bookkeeping_writes().pause_from(std::chrono::steady_clock::now()); }
bool bookkeeping_writes_paused() { return bookkeeping_writes().paused_at(std::chrono::steady_clock::now()); }

// ---- licensed-application liveness ----

namespace {

// The first time at which a sighting made at `at` counts as too old.
std::int64_t expiry_of(std::int64_t at) {
  return at > INT64_MAX - LicenseLiveness::MAX_AGE ? INT64_MAX : at + LicenseLiveness::MAX_AGE;
}

}  // namespace

void LicenseLiveness::prune(std::int64_t now) {
  if (now < earliest_expiry_) return;
  std::erase_if(sightings_, [&](auto const& e) { return now - e.second.observed_at >= MAX_AGE; });
  earliest_expiry_ = INT64_MAX;
  for (auto const& [k, v] : sightings_) earliest_expiry_ = std::min(earliest_expiry_, expiry_of(v.observed_at));
}

void LicenseLiveness::record(std::string const& mac, std::vector<client_server::RunningAppState> const& apps,
                             std::int64_t now, Rules const* rules) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (rules) {
    for (auto const& [name, exec] : *rules) {
      for (auto const& a : apps) {
        if (!a.live) continue;
        bool const match = (!name.empty() && iequals(a.app_name, name)) || (!exec.empty() && iequals(a.app_exec, exec));
        std::pair<std::string, std::string> p{a.app_name, a.app_exec};
        if (match && std::find(pairs.begin(), pairs.end(), p) == pairs.end()) pairs.push_back(std::move(p));
      }
    }
  } else {
    std::size_t live = 0;
    for (auto const& a : apps) {
      if (!a.live) continue;
      ++live;
      if (pairs.size() < MAX_UNFILTERED) pairs.emplace_back(a.app_name, a.app_exec);
    }
    if (live > MAX_UNFILTERED) {
      vzlog::warn("license", "licence liveness: rules unreadable, live apps cut",
                  {{"total", live}, {"kept", MAX_UNFILTERED}});
    }
  }
  std::lock_guard lk(m_);
  prune(now);
  if (!sightings_.contains(mac) && sightings_.size() >= MAX_STATIONS) {
    auto oldest = std::min_element(sightings_.begin(), sightings_.end(), [](auto const& a, auto const& b) {
      return a.second.observed_at < b.second.observed_at;
    });
    sightings_.erase(oldest);
  }
  sightings_[mac] = ObservedStationApps{mac, std::move(pairs), now};
  earliest_expiry_ = std::min(earliest_expiry_, expiry_of(now));
}

std::vector<ObservedStationApps> LicenseLiveness::snapshot(std::int64_t now) {
  std::lock_guard lk(m_);
  prune(now);
  std::vector<ObservedStationApps> out;
  out.reserve(sightings_.size());
  for (auto const& [k, v] : sightings_) out.push_back(v);
  return out;
}

void LicenseLiveness::forget(std::string const& mac) {
  std::lock_guard lk(m_);
  sightings_.erase(mac);
}

LicenseLiveness& license_liveness() {
  static LicenseLiveness l;
  return l;
}

}  // namespace veradazud_server::models::server
