// The cashier's conversation list and the chat retention clean-up over 2,000
// conversations (each with the server and one station) holding 1,000,000
// messages, the server's read mark set in most of them.
//
//   conversations   list_server_conversations(100) through the chat store
//                   beside one plain indexed statement that picks the newest
//                   100 conversations and computes their unread counts and
//                   last messages; goal: at most 2x its time
//   retention       one cleanup_retention_batch of 500 beside a plain range
//                   DELETE of the same 500 oldest messages, each side on its
//                   own fresh copy of the file and both in the same state at
//                   every step; goal: at most 1.5x its time
//
// Both sides are checked to compute the same result before anything is timed.
// Prints at the end:
//   conversations ratio R× (goal ≤ 2×)
//   retention ratio R× (goal ≤ 1.5×)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
namespace cq = veradazud_db::communication::queries;

bench_support::Program const bench_support::PROGRAM{"chat store bench", "chat-store"};

namespace {

constexpr std::int64_t CONVERSATIONS = 2000;
constexpr std::int64_t MESSAGES = 1000000;
constexpr std::int64_t PAGE = 100;
constexpr std::int64_t BATCH = 500;
// Message k is sent at T0 + k, so the n oldest are those before T0 + n.
constexpr std::int64_t T0 = 1700000000;
constexpr double CONVERSATIONS_GOAL = 2.0;
constexpr double RETENTION_GOAL = 1.5;

using bench_support::bench_dir;
using bench_support::check;

fs::path base_file() { return bench_dir() / "veradazud.db"; }

// Conversation i holds messages i, i + 2000, ...; two thirds of them come
// from its station. The server has read up to the (i % 50)-th newest message,
// except in every seventh conversation, which it never read; every tenth
// conversation is closed.
std::shared_ptr<veradazud_db::DbConn> const& shared_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    check(bool(g->execute_batch(
              "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000) "
              "INSERT INTO communication_conversations (id, conversation_type, created_by_kind, created_at, "
              "updated_at, closed_at) SELECT printf('c%04d', i), 'server_client', 'server', 1700000000, "
              "1700000000 + 998000 + i, CASE WHEN i % 10 = 0 THEN 1700000000 + 1000000 END FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000) "
              "INSERT INTO communication_participants (conversation_id, participant_kind, client_mac, session_id, "
              "last_read_message_id, joined_at) SELECT printf('c%04d', i), 'server', '', '', "
              "CASE WHEN i % 7 <> 0 THEN printf('m%07d', (499 - i % 50) * 2000 + i) END, 1700000000 FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 2000) "
              "INSERT INTO communication_participants (conversation_id, participant_kind, client_mac, session_id, "
              "joined_at) SELECT printf('c%04d', i), 'client', printf('02:00:00:00:%02x:%02x', i / 256, i % 256), "
              "'sess-' || i, 1700000000 FROM n;"
              "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k + 1 < 1000000) "
              "INSERT INTO communication_messages (id, conversation_id, message_type, sender_kind, sender_mac, "
              "sender_session_id, body, created_at, delivered_at, delivery_status) "
              "SELECT printf('m%07d', k), printf('c%04d', k % 2000), 'text', "
              "CASE WHEN (k / 2000) % 3 = 0 THEN 'server' ELSE 'client' END, "
              "CASE WHEN (k / 2000) % 3 <> 0 THEN printf('02:00:00:00:%02x:%02x', (k % 2000) / 256, "
              "(k % 2000) % 256) END, CASE WHEN (k / 2000) % 3 <> 0 THEN 'sess-' || (k % 2000) END, "
              "'message number ' || k, 1700000000 + k, 1700000000 + k, 'delivered' FROM n;"
              "COMMIT;"
              "ANALYZE;"
              "PRAGMA wal_checkpoint(TRUNCATE);")),
          "conversations and messages");
    auto n = g->query_int64("SELECT COUNT(*) FROM communication_messages");
    check(n && *n && **n == MESSAGES, "message count");
    return opened;
  }();
  return db;
}

// ---- the conversation list ---------------------------------------------------------

// The newest conversations straight through the conversation index; unread
// station messages after the server's mark (all without one) through the
// message index; the last message by the same index.
constexpr char PLAIN_LIST[] =
    "SELECT cv.id, cp.client_mac, cp.session_id, "
    "(SELECT COUNT(*) FROM communication_messages m WHERE m.conversation_id = cv.id AND m.sender_kind = 'client' "
    " AND (m.created_at, m.id) > (COALESCE(mk.created_at, -1), COALESCE(mk.id, ''))), "
    "lm.body, lm.sender_kind, lm.message_type, lm.created_at "
    "FROM (SELECT id, updated_at FROM communication_conversations ORDER BY updated_at DESC, id DESC LIMIT ?1) cv "
    "JOIN communication_participants sp ON sp.conversation_id = cv.id AND sp.participant_kind = 'server' "
    "JOIN communication_participants cp ON cp.conversation_id = cv.id AND cp.participant_kind = 'client' "
    "LEFT JOIN communication_messages mk ON mk.id = sp.last_read_message_id "
    "LEFT JOIN communication_messages lm ON lm.rowid = (SELECT rowid FROM communication_messages "
    " WHERE conversation_id = cv.id ORDER BY created_at DESC, id DESC LIMIT 1) "
    "ORDER BY cv.updated_at DESC, cv.id DESC";

using Line = std::tuple<std::string, std::string, std::string, std::int64_t, std::string, std::string, std::string,
                        std::int64_t>;

std::vector<Line> plain_list(veradazud_db::Connection& c) {
  auto st = c.prepare_cached(PLAIN_LIST);
  check(bool(st), "prepare the plain list");
  st->bind(1, PAGE);
  std::vector<Line> out;
  for (;;) {
    auto has = st->step();
    check(bool(has), "step the plain list");
    if (!*has) break;
    out.emplace_back(st->text(0), st->text(1), st->text(2), st->int64(3), st->text(4), st->text(5), st->text(6),
                     st->int64(7));
  }
  return out;
}

std::vector<Line> store_list(veradazud_db::Connection& c) {
  auto rows = cq::list_server_conversations(c, PAGE);
  check(bool(rows), "list_server_conversations", rows ? "" : rows.error());
  std::vector<Line> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    out.emplace_back(std::move(r.conversation_id), std::move(r.client_mac), std::move(r.client_session_id),
                     std::int64_t{r.unread_count}, std::move(r.last_message_body),
                     std::move(r.last_message_sender_kind), std::move(r.last_message_type), r.last_message_at);
  }
  return out;
}

void check_same_list(veradazud_db::Connection& c) {
  auto const plain = plain_list(c);
  auto const store = store_list(c);
  check(plain.size() == static_cast<std::size_t>(PAGE), "plain list size");
  check(store == plain, "the store's list differs from the plain statement's");
  std::int64_t unread = 0;
  for (auto const& l : plain) unread += std::get<3>(l);
  check(unread > 0, "unread counts in the fixture");
}

void BM_ConversationList(benchmark::State& state) {
  auto g = shared_db()->get_conn();
  check_same_list(*g);
  bench_ratio::alternate(
      state, [&] { benchmark::DoNotOptimize(plain_list(*g)); }, [&] { benchmark::DoNotOptimize(store_list(*g)); },
      "store_per_s");
}
BENCHMARK(BM_ConversationList)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);

// ---- the retention clean-up ------------------------------------------------------------

void remove_copy(char const* name) {
  auto const path = bench_dir() / name;
  for (char const* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

// A fresh copy of the fixture's file, opened.
std::shared_ptr<veradazud_db::DbConn> fresh_copy(char const* name) {
  (void)shared_db();
  remove_copy(name);
  auto const path = bench_dir() / name;
  fs::copy_file(base_file(), path);
  auto opened = veradazud_db::DbConn::open(path.string());
  check(bool(opened), "open a copy");
  return *opened;
}

// The `step`-th batch (from 0) of the plain side: the 500 oldest left.
std::int64_t plain_delete(veradazud_db::Connection& c, std::int64_t step) {
  check(bool(c.exec("DELETE FROM communication_messages WHERE created_at < ?1", T0 + BATCH * (step + 1))),
        "plain delete");
  return c.changes();
}

std::int64_t store_delete(veradazud_db::Connection& c) {
  // Everything but the newest 100,000 messages is past retention.
  auto n = cq::cleanup_retention_batch(c, T0 + MESSAGES - 100000, BATCH);
  check(bool(n), "cleanup_retention_batch", n ? "" : n.error());
  return *n;
}

void check_same_deletion() {
  auto plain_db = fresh_copy("check-plain.db");
  auto store_db = fresh_copy("check-store.db");
  auto p = plain_db->get_conn();
  auto s = store_db->get_conn();
  check(plain_delete(*p, 0) == BATCH, "plain side deleted 500");
  check(store_delete(*s) == BATCH, "store side deleted 500");
  // The same messages remain on both sides, and the 500 oldest are gone.
  char const* const left = "SELECT COUNT(*) || ' ' || MIN(created_at) || ' ' || MIN(id) || ' ' || TOTAL(rowid) "
                           "FROM communication_messages";
  auto const a = p->query_text(left);
  auto const b = s->query_text(left);
  check(a && b && *a && *b && **a == **b, "both sides left the same messages");
  for (auto* c : {&*p, &*s}) {
    auto const oldest = c->query_int64("SELECT COUNT(*) FROM communication_messages WHERE created_at < ?1", T0 + BATCH);
    check(oldest && *oldest && **oldest == 0, "the 500 oldest are gone");
  }
}

void check_same_deletion_once() {
  check_same_deletion();
  remove_copy("check-plain.db");
  remove_copy("check-store.db");
}

void BM_RetentionBatch(benchmark::State& state) {
  static bool const checked = (check_same_deletion_once(), true);
  (void)checked;
  auto plain_db = fresh_copy("plain.db");
  auto store_db = fresh_copy("store.db");
  auto p = plain_db->get_conn();
  auto s = store_db->get_conn();
  std::int64_t step = 0;
  bench_ratio::alternate(
      state,
      [&] {
        if (plain_delete(*p, step) != BATCH) check(false, "plain batch size");
      },
      [&] {
        if (store_delete(*s) != BATCH) check(false, "store batch size");
        ++step;
      },
      "store_per_s");
}
// Fixed iterations keep every batch well inside the backlog.
BENCHMARK(BM_RetentionBatch)->Unit(benchmark::kMillisecond)->Iterations(100)->Repetitions(5);

class ChatReporter : public bench_ratio::RatioReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    RatioReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto const it = r.counters.find("ratio_pct");
      if (it == r.counters.end() || it->second <= 0) continue;
      ratios_[r.run_name.function_name].push_back(100.0 / it->second);
    }
  }
  void Finalize() override {
    RatioReporter::Finalize();
    line("conversations", "BM_ConversationList", CONVERSATIONS_GOAL);
    line("retention", "BM_RetentionBatch", RETENTION_GOAL);
  }

 private:
  void line(char const* what, std::string const& bench, double goal) {
    auto it = ratios_.find(bench);
    if (it == ratios_.end() || it->second.empty()) return;
    auto v = it->second;
    std::sort(v.begin(), v.end());
    double const r = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    std::printf("%s ratio %.2f× (goal ≤ %g×)%s\n", what, r, goal, r <= goal ? "" : "  NOT met");
  }
  std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ChatReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
