#pragma once
// The one query prefix every application statistic reads usage through: the
// rows that touch a window [?1, ?2), without ignored or dropped programs,
// filtered by cashier (?3), member (?4) and station (?5), each program under
// its display name, and each row's run and use time cut to the window's
// share of its interval. A statement is the prefix, two line breaks and a
// SELECT over `windowed_usage` named `au`.

#include <cstdint>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/usage_stats.hpp"

namespace veradazud_db::usage::window {

extern std::string const WINDOWED_USAGE;
// The same rows for statements that bind no cashier (?3 NULL), without
// reading the sessions.
extern std::string const WINDOWED_USAGE_ANY_CASHIER;

// The exclusive end of an inclusive last second, held at the signed limit.
std::int64_t exclusive_end(std::int64_t to);

// The prefix for the filter followed by the statement's own SELECT.
std::string statement(std::string_view select, veradazud_types::types::general::AppStatsFilter const& filter);

// Binds ?1 `from`, ?2 the exclusive end of `to`, and the filter's cashier,
// member and station (NULL when absent) as ?3 to ?5.
void bind_window(Stmt& st, std::int64_t from, std::int64_t to,
                 veradazud_types::types::general::AppStatsFilter const& filter);

}  // namespace veradazud_db::usage::window
