// The member list over 100,000 members with wallet lots: one page of 50 in
// name order, under the with_balance filter, and for a search text, each
// with its total, through the member store beside the same two statements
// (page and count) stepped raw on the same file.
// Goal: each store call at most 2x the time of its raw statements (ratio_pct
// of at least 50).
// The bulk import of 10,000 rows: the time the database is locked for the
// import (the passwords hashed before, outside the lock) beside a raw insert
// of the same member rows in one transaction. Same goal.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/import.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/schema.hpp"

namespace fs = std::filesystem;
namespace mq = veradazud_db::members::queries;
namespace gen = veradazud_types::types::general;

bench_support::Program const bench_support::PROGRAM{"members bench", "members"};

namespace {

constexpr int MEMBERS = 100000;

using bench_support::bench_dir;
using bench_support::check;

std::shared_ptr<veradazud_db::DbConn> const& shared_db() {
  static std::shared_ptr<veradazud_db::DbConn> const db = [] {
    auto opened = bench_support::fresh_schema_db();
    auto g = opened->get_conn();
    // Members with generated names, every second one with money left in a
    // wallet lot and every member with a used-up lot.
    check(bool(g->execute_batch(
              "BEGIN;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
              "INSERT INTO members (id, username, display_name, email, mobile, last_seen, created_at) "
              "SELECT printf('m%06d', i), printf('user%06d', i), printf('Member %06d', (i * 7919) % 100000), "
              "printf('user%06d@example.com', i), printf('555%07d', i), i, 1000000 + i FROM n;"
              "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor) "
              "SELECT 'w' || id, id, 'paid', 1000, CASE WHEN rowid % 2 = 0 THEN 500 ELSE 0 END FROM members;"
              "INSERT INTO member_wallet_lots (id, member_id, source_kind, total_minor, remaining_minor, status) "
              "SELECT 'u' || id, id, 'paid', 300, 0, 'consumed' FROM members;"
              "COMMIT;")),
          "members");
    auto n = g->query_int64("SELECT COUNT(*) FROM members");
    check(n && *n && **n == MEMBERS, "member count");
    return opened;
  }();
  return db;
}

struct Scenario {
  mq::MemberListQuery query;
  std::optional<gen::MemberSort> sort;
  // The store's own statements for this scenario.
  std::string page_sql;
  std::string count_sql;
  std::vector<std::string> params;
};

constexpr char COLUMNS[] =
    "SELECT id, username, display_name, email, avatar_url, mobile, tier, gender, memo, active, created_at, "
    "updated_at, can_login, cashier_id, max_connection, last_seen, COALESCE(member_discount_bps,0) AS "
    "member_discount_bps, manual_tier_code FROM members";
constexpr char WALLET[] = "(SELECT TOTAL(remaining_minor) FROM member_wallet_lots WHERE member_id = members.id)";
constexpr char NAME_ORDER[] =
    " ORDER BY (display_name IS NOT NULL AND TRIM(display_name) <> '') DESC, LOWER(COALESCE(display_name, '')) "
    "ASC, COALESCE(last_seen, 0) DESC, id DESC";
constexpr char SEARCH[] =
    " WHERE (username LIKE ? OR email LIKE ? OR display_name LIKE ? OR mobile LIKE ? OR memo LIKE ?)";

Scenario name_page() {
  Scenario s;
  s.sort = gen::MemberSort{gen::MemberSortKey::Name, gen::MemberSortDir::Asc};
  s.page_sql = std::string(COLUMNS) + NAME_ORDER + " LIMIT ? OFFSET ?";
  s.count_sql = "SELECT COUNT(*) FROM members";
  return s;
}

Scenario with_balance() {
  Scenario s;
  s.query.filter = gen::MemberListFilter::WithBalance;
  auto const where = std::string(" WHERE ") + WALLET + " > 0";
  s.page_sql = std::string(COLUMNS) + where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?";
  s.count_sql = "SELECT COUNT(*) FROM members" + where;
  return s;
}

Scenario search() {
  Scenario s;
  s.query.search = "user0123";
  s.sort = gen::MemberSort{gen::MemberSortKey::Name, gen::MemberSortDir::Asc};
  s.page_sql = std::string(COLUMNS) + SEARCH + NAME_ORDER + " LIMIT ? OFFSET ?";
  s.count_sql = std::string("SELECT COUNT(*) FROM members") + SEARCH;
  s.params.assign(5, "%user0123%");
  return s;
}

// The two statements stepped to the end, every column read as text.
void run_raw(veradazud_db::Connection& c, Scenario const& s) {
  auto page = c.prepare(s.page_sql);
  check(bool(page), "prepare page");
  int i = 0;
  for (auto const& p : s.params) page->bind(++i, p);
  page->bind(++i, std::int64_t{50});
  page->bind(++i, std::int64_t{0});
  std::size_t bytes = 0;
  while (true) {
    auto r = page->step();
    check(bool(r), "step page");
    if (!*r) break;
    for (int col = 0; col < page->column_count(); ++col) bytes += page->text(col).size();
  }
  benchmark::DoNotOptimize(bytes);
  auto count = c.prepare(s.count_sql);
  check(bool(count), "prepare count");
  i = 0;
  for (auto const& p : s.params) count->bind(++i, p);
  auto r = count->step();
  check(r && *r, "step count");
  benchmark::DoNotOptimize(count->int64(0));
}

void run_store(veradazud_db::Connection& c, Scenario const& s) {
  auto r = mq::get_members(c, 50, 0, s.query, s.sort);
  check(bool(r), "get_members");
  benchmark::DoNotOptimize(r->total);
}

void bench(benchmark::State& state, Scenario (*make)()) {
  auto const s = make();
  auto g = shared_db()->get_conn();
  bench_ratio::alternate(
      state, [&] { run_raw(*g, s); }, [&] { run_store(*g, s); }, "store_per_s");
}

void BM_MembersNamePage(benchmark::State& state) { bench(state, name_page); }
void BM_MembersWithBalance(benchmark::State& state) { bench(state, with_balance); }
void BM_MembersSearch(benchmark::State& state) { bench(state, search); }
BENCHMARK(BM_MembersNamePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MembersWithBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MembersSearch)->Unit(benchmark::kMillisecond);

constexpr int IMPORT_ROWS = 10000;

std::vector<gen::MemberImportRow> import_rows(char const* prefix) {
  std::vector<gen::MemberImportRow> rows(IMPORT_ROWS);
  for (int i = 0; i < IMPORT_ROWS; ++i) {
    auto& m = rows[static_cast<std::size_t>(i)].member;
    char name[32];
    std::snprintf(name, sizeof name, "%s%05d", prefix, i);
    m.username = name;
    m.plain_password = std::string("pw-") + name;
    m.display_name = std::string("Imported ") + name;
    m.email = std::string(name) + "@example.com";
    m.mobile = "555" + std::to_string(1000000 + i);
    m.tier = "bronze";
    m.gender = "unknown";
  }
  return rows;
}

// The member rows inserted with their hashes, in one transaction, as plainly
// as SQLite allows.
void raw_insert(veradazud_db::Connection& c, std::vector<gen::MemberImportRow> const& rows,
                std::vector<std::string> const& hashes) {
  check(bool(c.execute("BEGIN IMMEDIATE")), "begin");
  auto ins = c.prepare("INSERT INTO members (id, username, password_hash, display_name, email, avatar_url, mobile, "
                       "tier, gender, memo, cashier_id) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, NULL)");
  check(bool(ins), "prepare insert");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto const& m = rows[i].member;
    ins->reset();
    ins->bind(1, "raw-" + std::to_string(i)).bind(2, m.username).bind(3, hashes[i]).bind(4, m.display_name);
    ins->bind(5, m.email).bind(6, m.mobile).bind(7, m.tier).bind(8, m.gender).bind(9, m.memo);
    check(bool(ins->run()), "insert");
  }
  check(bool(c.execute("COMMIT")), "commit");
}

void BM_BulkImportLockHeld(benchmark::State& state) {
  auto g = shared_db()->get_conn();
  auto const raw_rows = import_rows("raw");
  auto const store_rows = import_rows("imp");
  // Hashing is outside the lock in the import command; neither side pays
  // it. One real hash stands for every row's (an Argon2id hash takes tens of
  // milliseconds; its value does not change what an insert costs).
  auto const one = mq::hash_import_passwords({raw_rows.front()});
  check(one && one->size() == 1, "hash password");
  std::optional<std::vector<std::string>> const raw_hashes(std::in_place, raw_rows.size(), one->front());
  auto const& store_hashes = raw_hashes;
  auto const forget = [&] {
    check(bool(g->execute_batch("DELETE FROM cloud_sync_queue; DELETE FROM members WHERE username LIKE 'raw%' "
                                "OR username LIKE 'imp%';")),
          "forget imported rows");
  };
  using clock = std::chrono::steady_clock;
  clock::duration raw_time{}, store_time{};
  for (auto _ : state) {
    auto const a = clock::now();
    raw_insert(*g, raw_rows, *raw_hashes);
    auto const b = clock::now();
    auto imported = mq::bulk_add_members_hashed(*g, store_rows, *store_hashes, std::nullopt);
    auto const e = clock::now();
    check(imported && imported->inserted == IMPORT_ROWS, "bulk import");
    raw_time += b - a;
    store_time += e - b;
    state.PauseTiming();
    forget();
    state.ResumeTiming();
  }
  double const raw_rate = static_cast<double>(state.iterations()) / std::chrono::duration<double>(raw_time).count();
  double const store_rate =
      static_cast<double>(state.iterations()) / std::chrono::duration<double>(store_time).count();
  state.counters["raw_per_s"] = raw_rate;
  state.counters["import_per_s"] = store_rate;
  state.counters["ratio_pct"] = 100.0 * store_rate / raw_rate;
}
BENCHMARK(BM_BulkImportLockHeld)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Prints one goal line per scenario after the table.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (auto const it = r.counters.find("ratio_pct"); it != r.counters.end()) {
        lines_.push_back(r.run_name.function_name + ": store at " + std::to_string(static_cast<int>(it->second)) +
                         " % of the raw rate (goal: at least 50 %, i.e. at most 2x the raw time) -> " +
                         (it->second >= 50.0 ? "met" : "NOT met"));
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (auto const& l : lines_) std::printf("goal %s\n", l.c_str());
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
