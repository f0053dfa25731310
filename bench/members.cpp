// The member list over 100,000 members with wallet lots: one page of 50 in
// name order, under the with_balance filter, and for a search text, each
// with its total, through the member store beside the same two statements
// (page and count) stepped raw on the same file.
// Goal: each store call at most 2x the time of its raw statements (ratio_pct
// of at least 50).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ratio.hpp"
#include "support.hpp"
#include "veradazud_db/db_conn.hpp"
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
