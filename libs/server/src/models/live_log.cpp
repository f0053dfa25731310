/*
 * Writes log entries through a set of installed store functions and keeps recent ones in a
 * process-wide buffer for live viewing. record stores an entry and returns it completed;
 * record_and_push passes it on to push_live, which appends it to the buffer and emits it to the
 * window. build_seed_entries turns stored rows into entries of the same form, which seed can load,
 * and snapshot copies the buffer out. install_store must come before record, which otherwise warns
 * and returns nothing. The store pointer and the buffer each have their own mutex.
 */
#include "veradazud_server/models/live_log.hpp"
#include "veradazud_server/models/live_log_async.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/log_redaction.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/models/ui_handle_emit.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/time.hpp"

namespace veradazud_server::models::live_log {

namespace {

namespace vzlog = veradazud_types::log;
constexpr char LOG_TARGET[] = "veradazud_server::models::live_log";

struct StoreSlot {
  std::mutex mu;
  std::shared_ptr<Store const> store;
};

StoreSlot& store_slot() {
  static StoreSlot s;
  return s;
}

// Copies the pointer under the lock and lets the caller work without it. A store replaced
// meanwhile stays alive until the calls that hold it are done.
std::shared_ptr<Store const> current_store() {
  auto& s = store_slot();
  std::lock_guard lk(s.mu);
  return s.store;
}

// The newest entries, guarded by a plain mutex: every hold is a few list
// operations, and a task that queued for an asynchronous lock on this
// process-wide buffer could be resumed on a runtime that has ended by then.
struct Buffer {
  std::mutex mu;
  std::deque<LiveLogEntry> entries;
};

// Never destroyed: tasks may still push while the process ends.
Buffer& buffer() {
  static Buffer* b = new Buffer();
  return *b;
}

// Strips spaces and the characters from tab to carriage return, whatever the locale. The cast to
// unsigned char keeps bytes of UTF-8 text from turning negative.
std::string trim(std::string_view s) {
  auto const is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_space(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

void install_store(Store store) {
  auto& s = store_slot();
  std::lock_guard lk(s.mu);
  s.store = std::make_shared<Store const>(std::move(store));
}

// A store may leave single functions unset, so each one is tested before use; without this one
// there is simply no label.
std::optional<std::string> resolve_pc_label(veradazud_db::Connection& conn, std::string const& mac) {
  auto const st = current_store();
  if (!st || !st->station_display_name) return std::nullopt;
  return st->station_display_name(conn, mac);
}

// Returns an entry only if exactly one row was written, so what reaches the live view is also in
// the database. Failures go to the process log, not to the caller.
std::optional<LiveLogEntry> record(veradazud_db::Connection& conn, LogLevel level, std::string category,
                                   std::string action, std::optional<std::string> pc, std::optional<std::string> ip,
                                   std::optional<std::string> message, std::optional<std::string> member_id,
                                   std::optional<std::string> cashier_id) {
  auto const st = current_store();
  // Masking comes first so that the stored row and the live entry both carry the masked message.
  if (message) message = log_redaction::mask_secrets(*message);

  if (pc && st && st->resolve_mac_by_identifier) {
    auto const trimmed = trim(*pc);
    if (!trimmed.empty()) {
      // An identifier that resolves to no MAC is kept as it was given, untrimmed.
      if (auto mac = st->resolve_mac_by_identifier(conn, trimmed)) pc = std::move(*mac);
    }
  }

  LogRow const row{0, level, category, action, cashier_id, pc, ip, member_id, message};
  if (!st || !st->add_log) {
    vzlog::warn(LOG_TARGET, "log write failed category=" + category + " action=" + action +
                                " error=log store not installed");
    return std::nullopt;
  }
  auto const written = st->add_log(conn, row);
  if (!written) {
    vzlog::warn(LOG_TARGET, "log write failed category=" + category + " action=" + action + " error=" + written.error());
    return std::nullopt;
  }
  if (*written != 1) {
    vzlog::warn(LOG_TARGET, "log write returned unexpected row count category=" + category + " action=" + action);
    return std::nullopt;
  }

  LiveLogEntry e;
  // Must be read on the same connection right after the insert, since another insert there would
  // change it.
  e.id = conn.last_insert_rowid();
  // The lookups here need `pc` and `member_id`, so they stand before the moves below empty them.
  e.pc_label = pc ? resolve_pc_label(conn, *pc) : std::nullopt;
  if (member_id && st->member_display_name) e.member_display_name = st->member_display_name(conn, *member_id);
  e.timestamp = veradazud_types::time::now_secs();
  e.level = level;
  e.category = std::move(category);
  e.action = std::move(action);
  e.pc = std::move(pc);
  e.ip = std::move(ip);
  e.member_id = std::move(member_id);
  e.message = std::move(message);
  e.cashier_id = std::move(cashier_id);
  e.persisted = true;
  return e;
}

// Without a store, or when the query fails, the result is an empty list rather than an error.
std::vector<LiveLogEntry> build_seed_entries(veradazud_db::Connection& conn) {
  auto const st = current_store();
  if (!st || !st->newest_logs) return {};
  auto rows = st->newest_logs(conn, SEED_ROWS);
  if (!rows) return {};
  std::vector<LiveLogEntry> out;
  out.reserve(rows->size());
  // Walks the rows from the back, so the newest row ends up last, where push_live also appends.
  for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
    LiveLogEntry e;
    e.id = it->id;
    e.timestamp = it->timestamp.value_or(0);
    e.level = it->level;
    e.category = it->category;
    e.action = it->action;
    e.pc = it->pc;
    e.ip = it->ip;
    e.member_id = it->member_id;
    e.message = it->message;
    e.cashier_id = it->cashier_id;
    e.member_display_name = it->member_display_name;
    e.pc_label = it->pc ? resolve_pc_label(conn, *it->pc) : std::nullopt;
    e.persisted = true;
    out.push_back(std::move(e));
  }
  return out;
}

// Puts text in quotes on one line. Line breaks and inner quotes are dropped, so the closing quote
// is unambiguous. The limit covers neither the quotes nor the ellipsis: "héllo" with a limit of 2
// gives "hé…".
std::string quoted(std::string_view text, std::size_t limit) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != '\r' && c != '"') cleaned += c;
  // Count characters, not bytes: a UTF-8 character starts at a byte that is
  // not a continuation byte.
  std::size_t chars = 0, cut = cleaned.size();
  for (std::size_t i = 0; i < cleaned.size(); ++i) {
    if ((static_cast<unsigned char>(cleaned[i]) & 0xC0) == 0x80) continue;
    // Tested at the first byte of a character, so the cut cannot split one. Text of exactly
    // `limit` characters does not get here and stays without an ellipsis.
    if (chars == limit) {
      cut = i;
      break;
    }
    ++chars;
  }
  std::string out = "\"";
  out.append(cleaned, 0, cut);
  if (cut < cleaned.size()) out += "\xE2\x80\xA6";
  out += '"';
  return out;
}

std::string items_summary(std::vector<std::pair<std::string, double>> const& items) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) joined += ", ";
    auto const& [name, qty] = items[i];
    char buf[64];
    // Whole quantities lose their decimals: 2 of "Cola" and 1.5 of "Tea" give "2x Cola, 1.50x
    // Tea". Infinity and NaN take the other branch, and snprintf cuts very long numbers to fit the
    // buffer.
    if (std::floor(qty) == qty && std::isfinite(qty)) std::snprintf(buf, sizeof buf, "%.0f", qty);
    else std::snprintf(buf, sizeof buf, "%.2f", qty);
    joined += buf;
    joined += "x ";
    joined += name;
  }
  return quoted(joined, 200);
}

// The coroutine starts when it is awaited and holds `db` by reference, so the caller must keep it
// alive until then and through the write. The connection is let go before the push.
boost::asio::awaitable<void> record_and_push(veradazud_db::DbConn& db, std::string category, std::string action,
                                             std::optional<std::string> pc, std::optional<std::string> ip,
                                             std::optional<std::string> message, std::optional<std::string> member_id,
                                             std::optional<std::string> cashier_id) {
  std::optional<LiveLogEntry> entry;
  {
    auto conn = db.get_conn();
    entry = record(*conn, LogLevel::Info, std::move(category), std::move(action), std::move(pc), std::move(ip),
                   std::move(message), std::move(member_id), std::move(cashier_id));
  }
  if (!entry) co_return;
  // The call is made before the co_await: g++ 12 destroys temporaries that
  // stand inside a co_await expression twice.
  auto push = push_live(std::move(*entry));
  co_await std::move(push);
}

// The lock ends before the emit, so a slow window does not hold up other tasks that log. Without a
// window the entry just goes into the buffer.
boost::asio::awaitable<void> push_live(LiveLogEntry entry) {
  {
    auto& buf = buffer();
    std::lock_guard lk(buf.mu);
    buf.entries.push_back(entry);
    while (buf.entries.size() > BUFFER_CAPACITY) buf.entries.pop_front();
  }
  if (auto const* ui = models::types::GLOBAL_APP_HANDLE.get()) {
    (void)ui_handle::emit(*ui, EVENT_NEW, entry);
  }
  co_return;
}

// Replaces the whole buffer, so entries pushed earlier are lost from it; seed before pushing.
// BUFFER_CAPACITY is not applied here, the next push_live trims any excess.
boost::asio::awaitable<void> seed(std::vector<LiveLogEntry> entries) {
  auto& buf = buffer();
  std::lock_guard lk(buf.mu);
  buf.entries.clear();
  for (auto& e : entries) buf.entries.push_back(std::move(e));
  co_return;
}

// Returns a copy in buffer order, oldest pushed first, so the caller can work on it without the
// lock.
boost::asio::awaitable<std::vector<LiveLogEntry>> snapshot() {
  std::vector<LiveLogEntry> out;
  {
    auto& buf = buffer();
    std::lock_guard lk(buf.mu);
    out.assign(buf.entries.begin(), buf.entries.end());
  }
  co_return out;
}

}  // namespace veradazud_server::models::live_log
