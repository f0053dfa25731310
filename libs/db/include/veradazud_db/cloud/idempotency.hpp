#pragma once
// The durable memory of idempotency keys (table processed_cloud_commands):
// a key is claimed before its effect and then completed, released (cloud
// commands only) or marked indeterminate, so that a command or an owner-app
// write delivered twice takes effect at most once, also across a crash.
//
// Three families share the table, told apart by command_type: cloud commands
// (the command type's name form; result_json holds the payload fingerprint),
// owner-app writes (the request kind, "MobileMemberCredit"...; result_json
// holds the answer sent) and cloud payment confirmations ("payment_confirm").
//
// "completed" and "indeterminate" are final. A "pending" claim that nobody
// ended blocks its key for CLAIM_LIFETIME_SECONDS and then counts as
// indeterminate. The queries open no transaction and take no lock: the
// caller holds the handle's guard from the claim to its end (and may be
// inside a savepoint of its own). Errors are the database error's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veradazud_db/connection.hpp"

namespace veradazud_db::cloud::queries {

using veradazud_types::Result;

inline constexpr std::int64_t CLAIM_LIFETIME_SECONDS = 600;

enum class MobileWriteClaimKind : std::uint8_t { Claimed, InProgress, Completed, Indeterminate, Conflict };
struct MobileWriteClaim {
  MobileWriteClaimKind kind = MobileWriteClaimKind::Claimed;
  // The stored answer, with Completed.
  std::string result_json;
  bool operator==(MobileWriteClaim const&) const = default;
};

enum class LegacyCommandClaim : std::uint8_t {
  Claimed,
  Pending,
  Completed,
  Indeterminate,
  TypeConflict,
  PayloadConflict
};

// Owner-app writes.
[[nodiscard]] Result<MobileWriteClaim> claim_mobile_write(Connection& c, std::string_view key, std::string_view type);
// True when a pending row of this key and type was completed with the answer.
[[nodiscard]] Result<bool> complete_mobile_write(Connection& c, std::string_view key, std::string_view type,
                                                 std::string_view result_json);
// True when a row was inserted (none was there) or a pending row of this
// type was turned indeterminate.
[[nodiscard]] Result<bool> mark_mobile_write_indeterminate(Connection& c, std::string_view key, std::string_view type);

// Cloud commands; `fingerprint` identifies the command's payload.
[[nodiscard]] Result<LegacyCommandClaim> claim_legacy_command(Connection& c, std::string_view key,
                                                              std::string_view type, std::string_view fingerprint);
[[nodiscard]] Result<bool> complete_legacy_command(Connection& c, std::string_view key, std::string_view type);
// Deletes a pending claim of this key and type (the effect did not happen).
[[nodiscard]] Result<bool> release_legacy_command_claim(Connection& c, std::string_view key, std::string_view type);
[[nodiscard]] Result<bool> mark_legacy_command_indeterminate(Connection& c, std::string_view key,
                                                             std::string_view type, std::string_view fingerprint);

// Records the key as completed without a result; true when it was new.
[[nodiscard]] Result<bool> try_mark_command_processed(Connection& c, std::string_view key, std::string_view type);

}  // namespace veradazud_db::cloud::queries
