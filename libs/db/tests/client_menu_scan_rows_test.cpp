// Scan links of imported games, and the profile-layer row readers.

#include "veradazud_db/client_menu/exe_learning.hpp"
#include "veradazud_db/profile_layers/queries.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "money_test_db.hpp"

namespace {

namespace xl = veradazud_db::client_menu::exe_learning;
namespace plq = veradazud_db::profile_layers::queries;
namespace pl = veradazud_types::types::profile_layer;
using money_test::TempDb;

// Two overloads, because raw statements fail with a DbError that holds a message while the store
// functions fail with a plain text.
void must(veradazud_types::Result<void, veradazud_db::DbError> r) { ASSERT_TRUE(r) << r.error().message; }
void must(veradazud_types::Result<void> r) { ASSERT_TRUE(r) << r.error(); }

}  // namespace

// An application has one scan link: a second upsert replaces both the folder and the source of the
// first.
TEST(ScanLinks, UpsertKeepsTheLastFolderAndSourceAndCountsCandidates) {
  TempDb t;
  auto c = t.conn();
  must(c->exec("INSERT INTO client_menu_categories (id, name) VALUES ('games', 'Games')"));
  for (auto const* id : {"a", "b"})
    must(c->exec("INSERT INTO client_menu_apps (id, category_id, name, exe_path) VALUES (?1, 'games', ?1, 'x.exe')",
                 std::string(id)));
  // Overwritten by the next call, so "C:/Games/A" must not appear among the folders in use at the
  // end.
  must(xl::upsert_scan_link(*c, "a", "C:/Games/A", xl::ExeSource::Guessed));
  must(xl::upsert_scan_link(*c, "a", "D:/Games/A", xl::ExeSource::Locked));
  must(xl::upsert_scan_link(*c, "b", "D:/Games/B", xl::ExeSource::Learned));
  // Two stored forms of one path count as two candidates.
  must(c->exec("INSERT INTO client_menu_exe_candidates (app_id, exe_path) VALUES ('a', 'D:/Games/A/a.exe'), "
               "('a', 'd:\\games\\a\\A.EXE')"));
  // Overrides the Learned source written above. The text is read without regard to blanks and
  // case, so b is expected as Locked.
  must(c->exec("UPDATE client_menu_scan_links SET exe_source = ' LOCKED ' WHERE app_id = 'b'"));

  auto infos = xl::list_scan_infos(*c);
  ASSERT_TRUE(infos) << infos.error();
  // The query's order is not part of the check, so the result is sorted before it is compared.
  std::sort(infos->begin(), infos->end(), [](auto const& x, auto const& y) { return x.app_id < y.app_id; });
  // The last number is the count of candidates. An application with a link but no candidates is
  // still listed, with 0.
  EXPECT_EQ(*infos, (std::vector<xl::MenuAppScanInfo>{{"a", "D:/Games/A", xl::ExeSource::Locked, 2},
                                                      {"b", "D:/Games/B", xl::ExeSource::Locked, 0}}));
  auto folders = xl::scan_folders_in_use(*c);
  ASSERT_TRUE(folders) << folders.error();
  std::sort(folders->begin(), folders->end());
  EXPECT_EQ(*folders, (std::vector<std::string>{"D:/Games/A", "D:/Games/B"}));
}

// Numbers outside a field's range are pulled to the nearest allowed value instead of failing the
// read.
TEST(ProfileLayerRows, PolicyRowsReadLeniently) {
  TempDb t;
  auto c = t.conn();
  // Only the key columns are given, so the table's defaults fill the rest. They have to agree with
  // the defaults of ProfileLayerPolicy, which the first case compares.
  must(c->exec("INSERT INTO profile_layer_policies (scope, scope_ref) VALUES ('global', '')"));
  // The table's own checks keep such values out; a row written around them
  // still reads within the record's ranges.
  must(c->execute_batch("PRAGMA ignore_check_constraints = ON"));
  // The quota of -5 and the rate of -1 read as 0. 4294967296 is one more than an unsigned 32-bit
  // number can hold and reads as 4294967295.
  must(c->exec("INSERT INTO profile_layer_policies (scope, scope_ref, enabled, quota_bytes, retention_days, "
               "total_upload_bps) VALUES ('member', 'm1', 1, -5, 4294967296, -1)"));
  // Switched back on so that the checks apply again to whatever this connection writes next.
  must(c->execute_batch("PRAGMA ignore_check_constraints = OFF"));

  struct Case {
    char const* scope;
    char const* ref;
    pl::ProfileLayerPolicy want;
  };
  // Only the columns named in the insert are set here; the other fields keep the record's
  // defaults, as they do in the row.
  pl::ProfileLayerPolicy odd;
  odd.enabled = true;
  odd.quota_bytes = 0;
  odd.retention_days = 4294967295u;
  odd.total_upload_bps = 0;
  Case const cases[] = {{"global", "", pl::ProfileLayerPolicy{}}, {"member", "m1", odd}};
  for (auto const& k : cases) {
    // A fresh statement for each read keeps bindings and cursor state of one case out of the next.
    auto st = c->prepare(plq::POLICY_SQL);
    ASSERT_TRUE(st);
    auto p = plq::read_policy_row(*st, {k.scope, k.ref});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, k.want) << k.scope;
  }
  auto st = c->prepare(plq::POLICY_SQL);
  ASSERT_TRUE(st);
  // A missing policy is an error, not a default policy, so a caller has to handle the absent row
  // itself.
  auto none = plq::read_policy_row(*st, {"tier", "gold"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Query returned no rows");
  auto st2 = c->prepare(plq::POLICY_SQL);
  ASSERT_TRUE(st2);
  // The statement needs the scope and its reference. Passing one value must be refused with both
  // counts in the message, rather than run with the second parameter left unbound.
  auto short_params = plq::read_policy_row(*st2, {"global"});
  ASSERT_FALSE(short_params);
  EXPECT_EQ(short_params.error(), "Wrong number of parameters passed to query. Got 1, needed 2");
}

TEST(ProfileLayerRows, PrefsRowsReadAsFlags) {
  TempDb t;
  auto c = t.conn();
  must(c->exec("INSERT INTO profile_layer_prefs (owner_kind, owner_id, clear_history, clear_cookies, keep_passwords, "
               "clear_downloads) VALUES ('member', 'm1', 1, 1, 0, 1)"));
  auto st = c->prepare(plq::PREFS_SQL);
  ASSERT_TRUE(st);
  auto p = plq::read_prefs_row(*st, {"member", "m1"});
  ASSERT_TRUE(p) << p.error();
  // Positional, in the order of the inserted columns. The single false is keep_passwords, so
  // swapping it with a neighbour would be noticed.
  EXPECT_EQ(*p, (pl::ProfileLayerPrefs{true, true, false, true}));
}
