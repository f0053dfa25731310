#pragma once
// The cafe's pool of software licences (table `licenses`) as the window
// edits it. Every read carries the figures of the pool's runtime: the
// licence's active sessions and its latest runtime event.
//
// Each write that changes the pool advances one process-wide revision, which
// the station side compares to know when its cached rules are stale.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/license.hpp"

namespace veradazud_db::licenses::queries {

using veradazud_types::types::general::License;

inline constexpr char LICENSE_ID_REQUIRED[] = "license id required";
inline constexpr char LICENSE_NOT_FOUND[] = "license not found";

// The pool's change counter (sequentially consistent).
std::uint64_t license_rules_revision();

// A blank status is stored as "active" (any other as sent), the process
// rules trimmed, a heartbeat time-out of 0 as 1. The stored row read back.
[[nodiscard]] Result<License> add_license(Connection& c, License const& license);
// The same normalisation over every column of the row with that id: "license
// id required" without an id, "license not found" when no row changed.
[[nodiscard]] Result<License> update_license(Connection& c, License const& license);
// Every licence, or those of exactly that status, earliest expiry first.
[[nodiscard]] Result<std::vector<License>> get_licenses(Connection& c, std::optional<std::string_view> status);
// Marks the licence revoked; true when a row matched (revoked again counts).
[[nodiscard]] Result<bool> revoke_license(Connection& c, std::int64_t id);
// Removes the licence with its runtime sessions and events; true when a row went.
[[nodiscard]] Result<bool> delete_license(Connection& c, std::int64_t id);

}  // namespace veradazud_db::licenses::queries
