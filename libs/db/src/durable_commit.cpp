/*
 * Raises SQLite's synchronous level to FULL while a DurableCommit lives, then puts the earlier
 * level back.
 */
#include "veradazud_db/durable_commit.hpp"

#include <string>

namespace veradazud_db {

namespace {
constexpr std::int64_t SYNCHRONOUS_FULL = 2;
}

DurableCommit::DurableCommit(Connection& c) : c_(c) {
  // SQLite does not let the level change inside a transaction, so the object must exist before
  // BEGIN.
  if (c_.in_transaction()) return;
  std::int64_t level = 0;
  {
    auto s = c_.prepare_cached("PRAGMA synchronous");
    if (!s) return;
    auto row = s->step();
    if (!row || !*row) return;
    level = s->int64(0);
  }
  if (level >= SYNCHRONOUS_FULL) return;
  if (c_.execute_cached("PRAGMA synchronous = FULL")) restore_ = level;
}

DurableCommit::~DurableCommit() {
  if (!restore_ || c_.in_transaction()) return;
  (void)c_.execute_cached("PRAGMA synchronous = " + std::to_string(*restore_));
}

}  // namespace veradazud_db
