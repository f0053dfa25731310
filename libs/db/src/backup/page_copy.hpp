#pragma once
// A snapshot made by copying the database file's pages as they lie on disk,
// while a read transaction holds them still, instead of rebuilding the file
// through SQL. Internal to the backup module.

#include <cstdint>
#include <optional>
#include <string>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::backup::detail {

// Copies the file into `target` (created; it must not exist) and flushes it
// to the disk. None when the file cannot be copied as it lies (the log of
// recent changes could not be folded into it, the connection is inside a
// transaction, the database is in memory): the caller then takes the
// snapshot through SQLite. An error when the copy itself failed; `target`
// is removed then.
[[nodiscard]] Result<std::optional<std::uint64_t>> copy_pages(Connection& c, std::string const& target);

// Flushes a file, or a folder's entries, to the disk.
[[nodiscard]] Result<void> flush_path(std::string const& path, bool directory);

}  // namespace veradazud_db::backup::detail
