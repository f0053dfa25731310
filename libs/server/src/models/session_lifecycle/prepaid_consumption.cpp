// Prepaid consumption records and the set of sessions whose consumption
// could not be stored.

#include "veradazud_server/models/server/sessions/prepaid_consumption.hpp"

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>

#include "veradazud_db/session_pricing/queries.hpp"
#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server {

namespace {

// Returns a view into the argument, so the caller's string must outlive the result. A text of
// blanks only gives an empty view.
std::string_view trim(std::string_view s) {
  auto const first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  auto const last = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(first, last - first + 1);
}

// Ids are stored trimmed, and the mutex guards each access to the set. The transparent comparator
// lets a string_view be looked up without building a string. The set lives in memory only, so a
// restart empties it.
struct Unrecorded {
  std::mutex mu;
  std::set<std::string, std::less<>> ids;
};

Unrecorded& unrecorded() {
  static Unrecorded u;  // UNRECORDED_PREPAID_CONSUMPTION
  return u;
}

// Only ever goes from false to true.
std::atomic<bool> SESSION_LOAD_STARTED{false};

void list_unrecorded(std::string_view mac, std::string_view id, std::string const& err) {
  std::cerr << "⚠️ prepaid time consumption not persisted mac=" << mac << " session_id=" << id << " err=" << err
            << "\n";
  auto& u = unrecorded();
  // The message is written before the lock is taken, so slow output does not hold up other
  // threads. Listing an id twice changes nothing.
  std::lock_guard lock(u.mu);
  u.ids.emplace(id);
}

}  // namespace

// A missing or blank session id is skipped silently. A failed write is not returned to the caller;
// it only puts the session on the unrecorded list, which makes prepaid_refund_pricing refuse it.
void record_prepaid_reduction(veradazud_db::Connection& c, std::string_view mac,
                              std::optional<std::string> const& session_id, std::uint32_t allowance_seconds,
                              std::uint32_t seconds) {
  if (!session_id) return;
  auto const id = trim(*session_id);
  if (id.empty()) return;
  auto r = veradazud_db::session_pricing::queries::record_prepaid_time_reduction(c, mac, id, seconds,
                                                                                 allowance_seconds);
  if (!r) list_unrecorded(mac, id, r.error());
}

void record_prepaid_free_time(veradazud_db::Connection& c, std::string_view mac,
                              std::optional<std::string> const& session_id, std::uint32_t seconds) {
  if (!session_id || seconds == 0) return;
  auto const id = trim(*session_id);
  if (id.empty()) return;
  auto r = veradazud_db::session_pricing::queries::add_prepaid_free_seconds(c, id, seconds);
  if (!r) list_unrecorded(mac, id, r.error());
}

// Works like the reduction above but also stores the money spent on goods. A later successful
// write does not take the id off the list; only forget_unrecorded_consumption does.
void record_prepaid_consumption(veradazud_db::Connection& c, std::string_view mac,
                                std::optional<std::string> const& session_id, std::uint32_t allowance_seconds,
                                std::int64_t seconds, std::int64_t money_minor) {
  if (!session_id) return;
  auto const id = trim(*session_id);
  if (id.empty()) return;
  auto r = veradazud_db::session_pricing::queries::record_prepaid_goods_consumption(c, mac, id, seconds, money_minor,
                                                                                    allowance_seconds);
  if (r) return;
  std::cerr << "⚠️ prepaid time consumption not persisted mac=" << mac << " session_id=" << id
            << " err=" << r.error() << "\n";
  auto& u = unrecorded();
  std::lock_guard lock(u.mu);
  u.ids.emplace(id);
}

void forget_unrecorded_consumption(std::string_view session_id) {
  auto& u = unrecorded();
  std::lock_guard lock(u.mu);
  // The id is trimmed just as when it was stored, so " s1 " finds "s1". An unknown id is ignored.
  if (auto it = u.ids.find(trim(session_id)); it != u.ids.end()) u.ids.erase(it);
}

bool has_unrecorded_consumption(std::string_view session_id) {
  auto& u = unrecorded();
  std::lock_guard lock(u.mu);
  return u.ids.find(trim(session_id)) != u.ids.end();
}

void mark_session_load_started() { SESSION_LOAD_STARTED.store(true); }

bool first_session_load_in_progress() {
  // True from the moment loading is marked as started until the lowest milestone bit is set.
  return SESSION_LOAD_STARTED.load() && (SERVING_MILESTONES.load() & 1U) == 0;
}

}  // namespace veradazud_server::models::server
