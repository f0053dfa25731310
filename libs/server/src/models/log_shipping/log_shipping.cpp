/*
 * Remembers which log days each station was asked for and uploads the matching files when the
 * station's bundle arrives. note_asked fills a ledger in memory, and ship_client_bundle takes days
 * out of it again through claim_asked and take_open_ask, so a file goes up only for a day that was
 * asked for. The ledger sits behind one mutex and is lost on restart. Uploads run one after
 * another, and their outcomes go to the database except for days that were still running when
 * asked.
 */
#include "veradazud_server/models/log_shipping.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include <boost/asio/thread_pool.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/log_ship/queries.hpp"
#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::log_shipping {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace tx = veradazud_types::text;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "log_shipping";

struct Asks {
  std::mutex m;
  std::map<std::string, std::set<std::string>, std::less<>> asked;  // ASKED
  std::set<std::pair<std::string, std::string>, std::less<>> open;  // OPEN_DAY_ASKS
};
// Allocated once and never destroyed, so a thread still working during exit finds the mutex and
// both sets intact.
Asks& asks() {
  static Asks& a = *new Asks;
  return a;
}

// Zero padding gives every day one spelling, such as 2024-03-05. Days are compared as text
// throughout, so an unpadded month would not match its ask.
std::string day_text(std::chrono::year_month_day d) {
  char buf[16] = {};
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return buf;
}

}  // namespace

// Works out today before taking the lock. Asking for the same day twice leaves one entry, because
// the days are kept in a set.
void note_asked(std::string_view mac, std::vector<std::string> const& days) {
  auto const today = day_text(today_utc());
  auto& a = asks();
  std::lock_guard lk(a.m);
  auto& set = a.asked[std::string(mac)];
  for (auto const& d : days) {
    set.insert(d);
    // Today is not over yet, so its ask is also kept apart; ship_client_bundle uploads such a day
    // without recording an outcome for it.
    if (d == today) a.open.emplace(std::string(mac), d);
  }
}

// Claiming uses an ask up: with 2024-03-01 and 2024-03-02 asked and a bundle naming 2024-03-02 and
// 2024-03-03, only 2024-03-02 is returned and 2024-03-01 stays open. A repeated bundle therefore
// claims nothing.
std::set<std::string> claim_asked(std::string_view mac, std::vector<std::string> const& days) {
  std::set<std::string> out;
  auto& a = asks();
  std::lock_guard lk(a.m);
  auto it = a.asked.find(mac);
  if (it == a.asked.end()) return out;
  for (auto const& d : days)
    if (it->second.erase(d) > 0) out.insert(d);
  // Stations with no asks left are removed so that the map does not keep empty sets.
  if (it->second.empty()) a.asked.erase(it);
  return out;
}

bool take_open_ask(std::string_view mac, std::string_view day) {
  auto& a = asks();
  std::lock_guard lk(a.m);
  auto it = a.open.find(std::pair{std::string(mac), std::string(day)});
  if (it == a.open.end()) return false;
  a.open.erase(it);
  return true;
}

// Gives eight days, the date itself and the seven before it. Counting in sys_days crosses month
// ends correctly: 2024-03-02 reaches back to 2024-02-24.
std::vector<std::string> on_demand_dates(std::chrono::year_month_day date) {
  std::vector<std::string> out;
  std::chrono::sys_days const day{date};
  for (int back = 0; back <= 7; ++back) out.push_back(day_text(std::chrono::year_month_day{day - std::chrono::days(back)}));
  return out;
}

std::chrono::year_month_day today_utc() {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

bool diagnostics_enabled() { return veradazud_types::types::settings::global_settings()->lock()->diagnostics.enabled; }

// The text ends up in a request header, so one unsuitable character, an empty text or more than 32
// characters turns the whole version into an empty string instead of a shortened one.
std::string announced_version(std::string_view version) {
  if (version.empty() || version.size() > 32) return {};
  for (char c : version)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return {};
  return std::string(version);
}

asio::any_io_executor blocking_pool() {
  // Never destroyed: an upload may still be under way at exit.
  static asio::thread_pool& pool = *new asio::thread_pool(1);
  return pool.get_executor();
}

// The strings and bytes are taken by value because the coroutine outlives the call that creates
// it. The database is only referenced and must stay alive until the upload ends.
asio::awaitable<Result<void>> upload_file(veradazud_db::DbConn& db, asio::any_io_executor blocking, std::string source,
                                          std::string version, std::string day, std::vector<std::uint8_t> gzip,
                                          std::uint64_t size, bool truncated) {
  cloud_request::BytesRequest r;
  r.path = UPLOAD_PATH;
  r.content_type = "application/gzip";
  r.timeout = UPLOAD_TIMEOUT;
  r.headers = {{"X-Log-Source", std::move(source)},
               {"X-Log-Version", announced_version(version)},
               {"X-Log-Date", std::move(day)},
               {"X-Log-Original-Size", std::to_string(size)},
               {"X-Log-Truncated", truncated ? "1" : "0"}};
  r.body.assign(gzip.begin(), gzip.end());
  auto sent = cloud_request::send_bytes(db, std::move(blocking), LOG, std::move(r));
  co_return co_await std::move(sent);
}

asio::awaitable<void> ship_client_bundle(std::shared_ptr<veradazud_db::DbConn> db, std::string mac,
                                         std::string version,
                                         veradazud_types::types::client_logs::ClientLogBundle bundle) {
  namespace q = veradazud_db::log_ship::queries;
  if (!db) co_return;
  if (!diagnostics_enabled()) {
    vzlog::warn(LOG, "log_shipping: refusing client bundle, diagnostics consent is off mac=" + mac);
    co_return;
  }
  {
    // The inner block gives the connection up before the uploads, which may take long.
    auto conn = db->get_conn();
    if (!cloud_credential::cloud_access_token(*conn)) co_return;
  }
  auto const trimmed = tx::trim(mac);
  if (trimmed.empty() || tx::equals_ignore_ascii_case(trimmed, RESERVED_SOURCE)) {
    vzlog::warn(LOG, "log_shipping: refusing client bundle with reserved source mac=" + mac);
    co_return;
  }
  // Claimed only after the refusals above, so a refused bundle leaves its asks in place for a
  // later one.
  auto claimed = claim_asked(mac, bundle.requested_dates);
  auto const on_demand = on_demand_dates(today_utc());
  std::erase_if(claimed, [&on_demand](std::string const& d) {
    return std::find(on_demand.begin(), on_demand.end(), d) == on_demand.end();
  });
  if (claimed.empty()) co_return;
  std::set<std::string> open_days;
  for (auto const& d : claimed)
    if (take_open_ask(mac, d)) open_days.insert(d);

  auto record = [&db, &mac](std::string const& day, q::ShipOutcome const& o) {
    auto conn = db->get_conn();
    (void)q::record_ship(*conn, mac, day, o);
  };
  std::set<std::string> handled;
  std::size_t shipped = 0;
  for (auto& file : bundle.files) {
    if (shipped == MAX_FILES_PER_BUNDLE) break;
    if (!claimed.contains(file.date)) continue;
    ++shipped;
    // The capped size is used both for the header and for the recorded outcome, so the two agree.
    auto const size = std::min(file.original_size, MAX_ANNOUNCED_SIZE);
    auto up = upload_file(*db, blocking_pool(), mac, version, file.date, std::move(file.gzip_data), size,
                          file.truncated);
    auto const done = co_await std::move(up);
    handled.insert(file.date);
    if (open_days.contains(file.date)) {
      if (!done)
        vzlog::warn(LOG, "log_shipping: open-day client log mac=" + mac + " date=" + file.date +
                             " upload failed: " + done.error());
      continue;
    }
    if (done) {
      vzlog::debug(LOG, "log_shipping: shipped client log mac=" + mac + " date=" + file.date +
                            " bytes=" + std::to_string(size));
      record(file.date, {true, true, static_cast<std::int64_t>(size), std::nullopt});
    } else {
      vzlog::warn(LOG, "log_shipping: client log mac=" + mac + " date=" + file.date + " upload failed: " + done.error());
      record(file.date, {false, true, 0, std::string_view(done.error())});
    }
  }
  // Claimed days that no upload handled are recorded too, with zero bytes and false where a
  // shipped file has true. Open days are left out here as well.
  for (auto const& d : claimed)
    if (!handled.contains(d) && !open_days.contains(d)) record(d, {true, false, 0, std::nullopt});
}

}  // namespace veradazud_server::models::log_shipping
