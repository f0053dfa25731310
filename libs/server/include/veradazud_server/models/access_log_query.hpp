#pragma once
// The access-log search as the window asks for it: the query record copied
// into the day files' search, run on the access-log folder, and its page
// turned into the window's records. Blocking file work: call it from the
// blocking pool.

#include "veradazud_types/types/access_log/page.hpp"

namespace veradazud_server::models::access_log {

// Never fails: unreadable days count as missing or end early.
veradazud_types::types::access_log::AccessLogPage query(veradazud_types::types::access_log::AccessLogQuery const& q);

}  // namespace veradazud_server::models::access_log
