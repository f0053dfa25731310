#pragma once
// Commits that reach stable storage before they return.
//
// The connection runs in WAL mode with synchronous=NORMAL: a commit survives a
// crash of the process but not a power loss, until the next checkpoint. A
// write that must be on disk before the program does something it cannot
// undo (the money-write journal entry before a station is logged in) holds
// this guard around its commit: synchronous=FULL makes the commit sync the
// write-ahead log. Since the log is written in order, syncing one commit also
// makes every earlier commit durable.
//
// The setting cannot change inside a transaction, so the guard does nothing
// there: the owner of the enclosing transaction decides.

#include <optional>

#include "veradazud_db/connection.hpp"

namespace veradazud_db {

class DurableCommit {
 public:
  explicit DurableCommit(Connection& c);
  ~DurableCommit();
  DurableCommit(DurableCommit const&) = delete;
  DurableCommit& operator=(DurableCommit const&) = delete;

 private:
  Connection& c_;
  std::optional<std::int64_t> restore_;
};

}  // namespace veradazud_db
