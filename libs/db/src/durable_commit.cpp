#include "veradazud_db/durable_commit.hpp"

#include <string>

namespace veradazud_db {

namespace {
constexpr std::int64_t SYNCHRONOUS_FULL = 2;
}

DurableCommit::DurableCommit(Connection& c) : c_(c) {
  if (c_.in_transaction()) return;
  auto level = c_.query_int64("PRAGMA synchronous");
  if (!level || !*level || **level >= SYNCHRONOUS_FULL) return;
  if (c_.execute("PRAGMA synchronous = FULL")) restore_ = **level;
}

DurableCommit::~DurableCommit() {
  if (!restore_ || c_.in_transaction()) return;
  (void)c_.execute("PRAGMA synchronous = " + std::to_string(*restore_));
}

}  // namespace veradazud_db
