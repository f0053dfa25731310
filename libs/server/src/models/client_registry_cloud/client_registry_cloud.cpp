#include "veradazud_server/models/client_registry_cloud.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::client_registry_cloud {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::text::ascii_lower;
using veradazud_types::text::trim;

namespace {

constexpr char LOG[] = "veradazud_server::models::client_registry_cloud";

std::atomic<std::int64_t> LICENSE_ID{0};
std::atomic<bool> REPORTER{false};

// The first `n` characters (code points) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen == n) return std::string(s.substr(0, i));
    ++seen;
  }
  return std::string(s);
}

std::string normal_mac(std::string_view mac) { return ascii_lower(first_chars(trim(mac), MAX_MAC_CHARS)); }
std::string normal_name(std::string_view text) { return first_chars(trim(text), MAX_NAME_CHARS); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_base64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

nlohmann::json body_of(std::vector<Station> const& batch) {
  auto stations = nlohmann::json::array();
  for (auto const& s : batch) {
    // nlohmann's objects keep their keys sorted, as the cloud expects.
    stations.push_back({{"fingerprint", s.fingerprint},
                        {"hostname", s.entry.hostname},
                        {"label", s.entry.label},
                        {"mac", s.entry.mac},
                        {"public_key", s.entry.public_key}});
  }
  return nlohmann::json{{"stations", std::move(stations)}};
}

// A whole number above 0 that fits the account id.
void keep_license_id(nlohmann::json const& reply) {
  if (!reply.is_object()) return;
  auto const it = reply.find("license_id");
  if (it == reply.end()) return;
  if (it->is_number_unsigned()) {
    auto const v = it->get<std::uint64_t>();
    if (v > 0 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      LICENSE_ID.store(static_cast<std::int64_t>(v));
  } else if (it->is_number_integer()) {
    auto const v = it->get<std::int64_t>();
    if (v > 0) LICENSE_ID.store(v);
  }
}

asio::any_io_executor blocking_pool() {
  // Process-wide and never destroyed: it outlives the runtimes at exit.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  return pool.get_executor();
}

asio::awaitable<void> reporter(std::shared_ptr<veradazud_db::DbConn> db) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto pass = report_once(registry(), *db, blocking_pool(), Clock::now());
    co_await std::move(pass);
    timer.expires_after(REPORT_EVERY);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

}  // namespace

std::optional<std::string> normalize_fingerprint(std::string_view text) {
  auto s = ascii_lower(trim(text));
  if (s.size() != 64 || !std::all_of(s.begin(), s.end(), is_hex)) return std::nullopt;
  return s;
}

bool is_valid_public_key(std::string_view text) {
  auto const k = trim(text);
  return k.size() == 44 && k.back() == '=' && std::all_of(k.begin(), k.end() - 1, is_base64);
}

void Registry::record(std::string_view fingerprint, std::string_view public_key, std::string_view mac,
                      std::string_view label, std::string_view hostname, Clock::time_point now) {
  auto fp = normalize_fingerprint(fingerprint);
  if (!fp) return;
  auto const new_mac = normal_mac(mac);
  std::lock_guard lk(mu_);
  auto it = entries_.find(*fp);
  if (it == entries_.end()) {
    if (!new_mac.empty()) {
      // A machine reinstalled again and again keeps only its latest few.
      std::vector<decltype(entries_)::iterator> same;
      for (auto e = entries_.begin(); e != entries_.end(); ++e)
        if (e->second.mac == new_mac) same.push_back(e);
      if (same.size() + 1 > MAX_PER_MAC) {
        std::sort(same.begin(), same.end(),
                  [](auto const& a, auto const& b) { return a->second.last_seen < b->second.last_seen; });
        for (std::size_t i = 0; i + (MAX_PER_MAC - 1) < same.size(); ++i) entries_.erase(same[i]);
      }
    }
    if (entries_.size() >= MAX_ENTRIES) {
      if (!last_full_warning_ || now - *last_full_warning_ >= FULL_WARNING_EVERY) {
        last_full_warning_ = now;
        vzlog::warn(LOG, "client registry: full, new stations are not reported", {{"entries", entries_.size()}});
      }
      return;
    }
    Entry fresh;
    fresh.last_seen = now;
    it = entries_.emplace(std::move(*fp), std::move(fresh)).first;
  }
  Entry& e = it->second;
  bool const key_valid = is_valid_public_key(public_key);
  std::string const key = key_valid ? std::string(trim(public_key)) : std::string();
  auto new_label = normal_name(label);
  auto new_host = normal_name(hostname);
  // The MAC takes no part: it travels with the next report made for
  // another reason.
  bool const changed = new_label != e.label || new_host != e.hostname || (key_valid && key != e.public_key);
  if (changed && key_valid) e.public_key = key;
  e.mac = new_mac;
  e.label = std::move(new_label);
  e.hostname = std::move(new_host);
  e.last_seen = now;
  if (changed) e.reported_at.reset();
}

std::optional<std::vector<Station>> Registry::take_due(Clock::time_point now) {
  std::lock_guard lk(mu_);
  if (retry_after_ && now < *retry_after_) return std::nullopt;
  std::erase_if(entries_, [&](auto const& kv) { return now - kv.second.last_seen >= FORGET_AFTER; });
  std::vector<Station> out;
  for (auto const& [fp, e] : entries_) {
    if (out.size() == MAX_BATCH) break;
    bool const due = !e.reported_at || (e.last_seen > *e.reported_at && now - *e.reported_at >= REPORT_AGAIN_AFTER);
    if (due) out.push_back(Station{fp, e});
  }
  return out;
}

void Registry::reported(std::vector<Station> const& batch, Clock::time_point at) {
  std::lock_guard lk(mu_);
  for (auto const& s : batch) {
    auto it = entries_.find(s.fingerprint);
    if (it == entries_.end()) continue;
    auto& e = it->second;
    // A station changed while the report was on its way stays due.
    if (e.label == s.entry.label && e.hostname == s.entry.hostname && e.public_key == s.entry.public_key)
      e.reported_at = at;
  }
  retry_after_.reset();
}

void Registry::failed(Clock::time_point now) {
  std::lock_guard lk(mu_);
  retry_after_ = now + RETRY_AFTER;
}

std::size_t Registry::size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

std::optional<Entry> Registry::find(std::string_view fingerprint) const {
  std::lock_guard lk(mu_);
  auto it = entries_.find(std::string(fingerprint));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Registry& registry() {
  // Never destroyed: station requests may still record during exit.
  static Registry& r = *new Registry;
  return r;
}

void record(std::string_view fingerprint, std::string_view public_key, std::string_view mac, std::string_view label,
            std::string_view hostname) {
  registry().record(fingerprint, public_key, mac, label, hostname, Clock::now());
}

std::int64_t cloud_license_id() { return LICENSE_ID.load(); }

asio::awaitable<void> report_once(Registry& reg, veradazud_db::DbConn& db, asio::any_io_executor blocking,
                                  Clock::time_point now) {
  auto batch = reg.take_due(now);
  if (!batch || batch->empty()) co_return;
  // The reports go through the request of the cloud tournaments service,
  // and its warnings carry that service's name.
  auto call = cloud_request::request(db, blocking, "tournament_cloud", "POST", REPORT_PATH, body_of(*batch));
  auto reply = co_await std::move(call);
  if (reply) {
    keep_license_id(*reply);
    reg.reported(*batch, now);
    vzlog::debug(LOG, "client registry: stations reported", {{"count", batch->size()}});
    co_return;
  }
  if (reply.error() != cloud_request::CLOUD_TOKEN_MISSING)
    vzlog::warn(LOG, "client registry: report failed, will retry", {{"code", reply.error()}});
  reg.failed(now);
}

bool reporter_started() { return REPORTER.load(); }

void ensure_reporter(asio::any_io_executor ex, std::shared_ptr<veradazud_db::DbConn> db) {
  if (!db || REPORTER.exchange(true)) return;
  asio::co_spawn(ex, reporter(std::move(db)), asio::detached);
}

}  // namespace veradazud_server::models::client_registry_cloud
