#pragma once
// The waiting queue of customers for a session: entries as written, listed
// in arrival order. Every call runs under the caller's database lock; errors
// are the database's text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::session_queue::queries {

struct QueueEntry {
  std::int64_t id = 0;
  std::optional<std::string> member_id;
  std::optional<std::string> guest_name;
  std::optional<std::string> note;
  std::int64_t created_at = 0;
};

// Oldest first, ties by id.
[[nodiscard]] Result<std::vector<QueueEntry>> list(Connection& c);
// Stores the texts exactly as given; answers the new entry's id.
[[nodiscard]] Result<std::int64_t> add(Connection& c, std::optional<std::string> const& member_id,
                                       std::optional<std::string> const& guest_name,
                                       std::optional<std::string> const& note);
// Removing an unknown id is no error.
[[nodiscard]] Result<void> remove(Connection& c, std::int64_t id);

}  // namespace veradazud_db::session_queue::queries
