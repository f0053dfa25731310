// The audit chain's check against rows changed outside the program: what the
// keyed hash covers, and where the check says the chain breaks.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/audit/queries.hpp"

namespace {

using namespace vz_test;
namespace aq = veradazud_db::audit::queries;

aq::AuditKey key_of(std::uint8_t fill) {
  aq::AuditKey k{};
  k.fill(fill);
  return k;
}

class AuditChain : public ::testing::Test {
 protected:
  SettlementDb db;
  aq::AuditKey const key = key_of(7);

  void SetUp() override {
    for (char const* action : {"log.delete", "role.update", "cashier.create", "recyclebin.restore"}) {
      aq::NewAuditEntry e;
      e.action = action;
      e.actor_cashier_id = "c1";
      e.actor_name = "boss";
      e.target_type = "system_log";
      e.target_id = "42";
      ASSERT_TRUE(aq::append_audit(db.c(), e, key));
    }
    must(db.c().exec("DROP TRIGGER audit_log_no_update"));
    must(db.c().exec("DROP TRIGGER audit_log_no_delete"));
  }

  aq::AuditChainStatus check(aq::AuditKey const& k) {
    auto const s = aq::verify_audit_chain(db.c(), k);
    if (!s) throw std::runtime_error(s.error());
    return *s;
  }
};

TEST_F(AuditChain, WhereAnEditedOrRemovedRowBreaksTheChain) {
  struct Case {
    char const* what;
    char const* change;
    bool ok;
    std::int64_t total;
    std::optional<std::int32_t> first_broken;
  };
  for (auto const& c : std::vector<Case>{
           {"untouched", "SELECT 1", true, 4, std::nullopt},
           // The stored actor name is shown, not signed: the acting cashier's id is.
           {"actor name edited", "UPDATE audit_log SET actor_name = 'someone else' WHERE id = 2", true, 4,
            std::nullopt},
           {"timestamp edited", "UPDATE audit_log SET timestamp = timestamp + 1 WHERE id = 2", false, 4, 2},
           {"actor id edited", "UPDATE audit_log SET actor_cashier_id = 'c2' WHERE id = 3", false, 4, 3},
           {"middle row removed", "DELETE FROM audit_log WHERE id = 2", false, 3, 3},
           {"last row removed", "DELETE FROM audit_log WHERE id = 4", true, 3, std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    must(db.c().exec("SAVEPOINT tamper"));
    must(db.c().exec(c.change));
    auto const s = check(key);
    EXPECT_EQ(s.ok, c.ok);
    EXPECT_EQ(s.total, c.total);
    EXPECT_EQ(s.first_broken_id, c.first_broken);
    must(db.c().exec("ROLLBACK TO tamper"));
    must(db.c().exec("RELEASE tamper"));
  }
}

TEST_F(AuditChain, RowsSignedUnderAnotherKeyFailFromTheFirst) {
  // Rows written while only the weaker key was at hand do not verify under
  // the full key, and the other way round.
  auto const s = check(key_of(8));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.first_broken_id, 1);
  EXPECT_TRUE(check(key).ok);
}

}  // namespace
