#pragma once
// The append-only audit log: every row carries the keyed hash of the row
// before it and its own, so that a row edited, removed or slipped in outside
// the program no longer fits the chain and the check names where it breaks.
// Every operation runs on the connection whose lock the caller holds; appends
// are therefore strictly one after another.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/general/log_records.hpp"

namespace veradazud_db::audit::queries {

using AuditKey = std::array<std::uint8_t, 32>;

// The previous hash of the chain's first row (seven capitals, the same in
// every installation).
inline constexpr char CHAIN_START[] = "VZAUDIT";

// One entry to append, without its time and hashes.
struct NewAuditEntry {
  std::string action;
  std::optional<std::string> actor_cashier_id;
  std::optional<std::string> actor_name;
  std::optional<std::string> target_type;
  std::optional<std::string> target_id;
  std::optional<std::string> before_value;
  std::optional<std::string> after_value;
  std::optional<std::string> pc;
  std::optional<std::string> ip;
};

// One listed entry: the window's audit record (the chain hashes stay here).
using AuditEntry = veradazud_types::types::general::AuditLog;

struct AuditPage {
  std::vector<AuditEntry> items;
  std::int64_t total = 0;
};

struct AuditChainStatus {
  bool ok = true;
  std::int64_t total = 0;
  std::optional<std::int32_t> first_broken_id;
};

// The text the hash covers: each part as its byte length, ":", its bytes; an
// absent part as "0:".
std::string canonical(std::int64_t timestamp, std::optional<std::string> const& actor_cashier_id,
                      std::string_view action, std::optional<std::string> const& target_type,
                      std::optional<std::string> const& target_id, std::optional<std::string> const& before_value,
                      std::optional<std::string> const& after_value);
// HMAC-SHA256 under the key of prev_hash, 0x1E and the canonical text, in
// lower-case hex.
std::string entry_hash(AuditKey const& key, std::string_view prev_hash, std::string_view canonical_text);

// Appends the entry with the current time; the new row's id.
[[nodiscard]] Result<std::int64_t> append_audit(Connection& c, NewAuditEntry const& entry, AuditKey const& key);
// Walks the whole chain in id order.
[[nodiscard]] Result<AuditChainStatus> verify_audit_chain(Connection& c, AuditKey const& key);
// One page, newest first, and the number of matching rows. A non-empty
// search matches action, target type, stored actor name or the acting
// cashier's username (LIKE, bound); from/to bound the time inclusively.
[[nodiscard]] Result<AuditPage> get_audit_logs(Connection& c, std::int64_t limit, std::int64_t offset,
                                               std::optional<std::string> const& search,
                                               std::optional<std::int64_t> from, std::optional<std::int64_t> to);

}  // namespace veradazud_db::audit::queries
