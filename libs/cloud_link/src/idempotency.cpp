// Exactly-once cloud commands and owner-app writes.

#include "veradazud_server/models/cloud_link/idempotency.hpp"

#include <algorithm>
#include <array>

#include "veradazud_db/cloud/idempotency.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_actions.hpp"
#include "veradazud_server/models/cloud_link/commands.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/cloud/messages.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace idem = veradazud_db::cloud::queries;
namespace ms = veradazud_db::members::membership_service;
namespace ma = veradazud_types::types::general::membership_action;
namespace types = veradazud_types::types::cloud_link;
using nlohmann::json;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Keeps a cloud command or owner-app write from taking effect twice under one idempotency key, by
// claiming the key in the database before the work and recording the outcome after it. Membership
// actions put claim, change and completion into one SQLite savepoint, so they commit or vanish
// together. Other work runs between separate database steps; when its outcome can't be proven, the
// key is marked indeterminate and later deliveries are refused. Commands answer with an AckStatus,
// while owner-app writes answer with JSON that is stored and replayed for a repeated key.
constexpr char LOG[] = "veradazud_server::models::cloud_link";

// Pieces of SQLite error text that point to the state of the database or machine, not to a refusal
// of the action itself. Entries must be lower case, because the error is lowered before the
// search. The array size must match the list: a spare slot would be an empty string, which is
// found in every text and would make every error retryable.
constexpr std::array<std::string_view, 11> RETRYABLE = {
    "database is locked",       "database table is locked", "database is busy",
    "database schema is locked", "disk i/o error",           "database or disk is full",
    "unable to open database file", "attempt to write a readonly database", "operation interrupted",
    "out of memory",            "locking protocol"};

bool is_blank(std::string_view s) { return veradazud_types::text::trim(s).empty(); }

// Reduces the database error to its message, so callers can log it or pass it on as text. The SQL
// may hold several statements parted by semicolons.
Result<void> exec(veradazud_db::Connection& c, std::string const& sql) {
  if (auto r = c.execute_batch(sql); !r) return {in_error, r.error().message};
  return {};
}

// SQLite can't bind a savepoint name as a parameter, so the name goes into the SQL unquoted. Pass
// fixed identifiers, as the calls below do with their constants.
std::string savepoint_sql(std::string_view verb, std::string_view name) {
  return std::string(verb) + " " + std::string(name);
}

// Reads the owner-app answer stored with a completed key.
Result<json> parse_stored(std::string const& text) {
  try {
    // A json value can itself be built from a string, so the tag states outright that this is the
    // value side and not the error side.
    return Result<json>(boost::system::in_place_value, json::parse(text));
  } catch (std::exception const& e) {
    return {in_error, e.what()};
  }
}

// Serializing throws when a string holds invalid UTF-8. The exception is turned into an error
// here, so callers can still settle the claim they hold.
Result<std::string> dump(json const& v) {
  try {
    return Result<std::string>(boost::system::in_place_value, v.dump());
  } catch (std::exception const& e) {
    return {in_error, e.what()};
  }
}

}  // namespace

// Hashes the compact JSON text of the parameters. Object keys come out sorted, so {"b":1,"a":2}
// and {"a":2,"b":1} give the same fingerprint. The command type isn't part of the hash and is
// handed to the claim separately. A change to this text form would make a redelivered command
// differ from the fingerprint stored for it.
Result<std::string> legacy_command_fingerprint(CloudCommand const& command) {
  auto text = dump(command.params.value);
  if (!text) return {in_error, text.error()};
  return Result<std::string>(boost::system::in_place_value, veradazud_types::crypto::sha256_hex(*text));
}

// Searches for the entries as substrings without regard to case, so "Step failed: Database is
// locked" matches "database is locked". Text that matches no entry counts as a final refusal.
bool legacy_member_action_error_is_retryable(std::string_view error) {
  auto const lower = veradazud_types::text::ascii_lower(error);
  return std::any_of(RETRYABLE.begin(), RETRYABLE.end(),
                     [&](std::string_view entry) { return lower.find(entry) != std::string::npos; });
}

// Undoes the member action's savepoint and returns true only when the rollback is proven, either
// by a statement that succeeded or by the connection no longer being in a transaction. It may end
// the whole outer transaction, so the savepoint must have been opened on a connection with no
// transaction of its own, which run_legacy_member_action_idempotent checks first.
bool rollback_legacy_member_action_savepoint(veradazud_db::Connection& c, std::string_view key) {
  auto const name = LEGACY_MEMBER_ACTION_SAVEPOINT;
  // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow to end
  // the transaction that it started.
  auto r = exec(c, savepoint_sql("ROLLBACK TO SAVEPOINT", name) + "; " + savepoint_sql("RELEASE SAVEPOINT", name));
  if (r) return true;
  // Some errors, such as a full disk, can make SQLite roll back the whole transaction by itself.
  // The savepoint is then gone and the statements above fail, yet nothing of the action remains.
  if (!c.in_transaction()) {
    vzlog::warn(LOG, "cloud_link: SQLite already rolled back atomic MemberAction after cleanup error",
                {{"key", key}, {"error", r.error()}});
    return true;
  }
  vzlog::error(LOG, "cloud_link: atomic MemberAction savepoint cleanup failed; forcing outer rollback",
               {{"key", key}, {"error", r.error()}});
  // The savepoint can't be cleaned up but a transaction is still open, so the wider ROLLBACK is
  // tried before giving up.
  auto outer = exec(c, "ROLLBACK");
  if (outer) return true;
  if (!c.in_transaction()) {
    vzlog::warn(LOG, "cloud_link: SQLite completed outer rollback for atomic MemberAction despite error",
                {{"key", key}, {"error", outer.error()}});
    return true;
  }
  vzlog::error(LOG, "cloud_link: cannot prove rollback of atomic MemberAction", {{"key", key}, {"error", outer.error()}});
  // The changes may still be pending on the connection, so the caller must not promise that a
  // retry starts from a clean state.
  return false;
}

// Records that the command may have taken effect, so that a later claim of the key reports
// Indeterminate. Problems are just logged: the callers answer Failed whether or not the mark was
// written.
void mark_legacy_command_indeterminate(veradazud_db::Connection& c, std::string_view key,
                                       std::string_view command_type, std::string_view fingerprint) {
  auto r = idem::mark_legacy_command_indeterminate(c, key, command_type, fingerprint);
  if (!r)
    vzlog::error(LOG, "cloud_link: failed to mark command indeterminate", {{"key", key}, {"error", r.error()}});
  else if (!*r)
    vzlog::error(LOG, "cloud_link: could not mark command indeterminate because its durable state changed",
                 {{"key", key}});
}

// Runs a member action with its claim and completion in one savepoint, so a crash or error can't
// leave the change without its record or the record without its change. The connection guard is
// held from the first check to the commit. Retry is returned before the savepoint opens, for a
// claim that is still pending, or after a proven rollback.
AckStatus run_legacy_member_action_idempotent(veradazud_db::DbConn& db, std::string_view key,
                                              std::string_view command_type, std::string_view fingerprint,
                                              double vat_percent, MembershipActionRequest request,
                                              std::uint8_t day_start_hour) {
  auto guard = db.get_conn();
  auto& c = *guard;
  // Outside a transaction, SAVEPOINT opens one and its RELEASE commits it. Inside another
  // transaction the RELEASE would commit nothing yet, and the ROLLBACK used in cleanup would
  // discard someone else's work.
  if (c.in_transaction()) {
    vzlog::error(LOG,
                 "cloud_link: refusing atomic MemberAction because the shared DB connection already has an open "
                 "transaction",
                 {{"key", key}});
    return AckStatus::Retry;
  }
  if (auto r = exec(c, savepoint_sql("SAVEPOINT", LEGACY_MEMBER_ACTION_SAVEPOINT)); !r) {
    vzlog::error(LOG, "cloud_link: cannot start atomic MemberAction", {{"key", key}, {"error", r.error()}});
    return AckStatus::Retry;
  }
  // Retry is a sound answer only if nothing was applied. When the rollback can't be proven, the
  // intended status is replaced by Failed.
  auto rolled_back = [&](AckStatus when_proven) {
    return rollback_legacy_member_action_savepoint(c, key) ? when_proven : AckStatus::Failed;
  };
  auto claim = idem::claim_legacy_command(c, key, command_type, fingerprint);
  if (!claim) {
    vzlog::error(LOG, "cloud_link: atomic MemberAction idempotency error", {{"key", key}, {"error", claim.error()}});
    return rolled_back(AckStatus::Retry);
  }
  AckStatus status = AckStatus::Success;
  // Outcomes other than Claimed leave the switch without touching the member, then pass through
  // the RELEASE below so that the savepoint is closed for them too.
  switch (*claim) {
    case idem::LegacyCommandClaim::Pending:
      status = AckStatus::Retry;
      break;
    // An earlier delivery already applied the action and committed, so the repeat is acknowledged
    // as a success without running it again.
    case idem::LegacyCommandClaim::Completed:
      status = AckStatus::Success;
      break;
    case idem::LegacyCommandClaim::Indeterminate:
      vzlog::error(LOG, "cloud_link: atomic MemberAction has an indeterminate prior outcome", {{"key", key}});
      status = AckStatus::Failed;
      break;
    case idem::LegacyCommandClaim::TypeConflict:
      vzlog::error(LOG, "cloud_link: atomic MemberAction has a command type conflict", {{"key", key}});
      status = AckStatus::Failed;
      break;
    case idem::LegacyCommandClaim::PayloadConflict:
      vzlog::error(LOG, "cloud_link: atomic MemberAction has a payload conflict", {{"key", key}});
      status = AckStatus::Failed;
      break;
    case idem::LegacyCommandClaim::Claimed: {
      auto applied = ms::member_apply_membership_action(c, request, day_start_hour, vat_percent);
      if (!applied) {
        vzlog::error(LOG, "cloud_link: atomic MemberAction failed", {{"key", key}, {"error", applied.error()}});
        // A locked database may work next time, while a refusal of the action itself would just
        // repeat. Both answers still depend on the rollback.
        auto const answer =
            legacy_member_action_error_is_retryable(applied.error()) ? AckStatus::Retry : AckStatus::Failed;
        return rolled_back(answer);
      }
      auto done = idem::complete_legacy_command(c, key, command_type);
      if (!done) {
        vzlog::error(LOG, "cloud_link: atomic MemberAction completion failed", {{"key", key}, {"error", done.error()}});
        return rolled_back(AckStatus::Retry);
      }
      // A completion without an error can still report that it found no pending claim to finish.
      // Committing then would keep a change with no completed key behind it, so the action is
      // undone.
      if (!*done) {
        vzlog::error(LOG, "cloud_link: atomic MemberAction lost its pending claim", {{"key", key}});
        return rolled_back(AckStatus::Retry);
      }
      status = AckStatus::Success;
      break;
    }
  }
  // This is the commit. Until it succeeds neither the member change nor the completed key is
  // durable, so a failure here is rolled back like the earlier ones.
  if (auto r = exec(c, savepoint_sql("RELEASE SAVEPOINT", LEGACY_MEMBER_ACTION_SAVEPOINT)); !r) {
    vzlog::error(LOG, "cloud_link: atomic MemberAction commit failed", {{"key", key}, {"error", r.error()}});
    return rolled_back(AckStatus::Retry);
  }
  return status;
}

// Entry point for cloud commands. Member actions go to the single-savepoint path; other types are
// claimed, dispatched and then settled in separate steps. After the dispatch there are three ways
// out: complete the claim, release it when a failure had no outside effect, or mark it
// indeterminate.
asio::awaitable<AckStatus> run_command_exactly_once(CloudCommand command, std::string_view type_name,
                                                    std::shared_ptr<veradazud_db::DbConn> db,
                                                    std::optional<server::ServerHandle> server) {
  std::string const key = command.idempotency_key;
  // The name arrives as a view and is needed again after the coroutine suspends, so its text is
  // copied into the coroutine's own frame.
  std::string const type(type_name);
  // Without a real key a repeat can't be recognized, so a command with an empty or whitespace key
  // is refused before anything runs.
  if (is_blank(key)) {
    vzlog::error(LOG, "cloud_link: rejected command with empty idempotency key");
    co_return AckStatus::Failed;
  }
  auto fingerprint = legacy_command_fingerprint(command);
  if (!fingerprint) {
    vzlog::error(LOG, "cloud_link: failed to fingerprint command before idempotency claim",
                 {{"key", key}, {"error", fingerprint.error()}});
    co_return AckStatus::Failed;
  }
  // Decoding and the refusal below come before the claim, so a malformed or forbidden action
  // leaves no row behind for its key.
  if (command.command_type == types::CloudCommandType::MemberAction) {
    MembershipActionRequest request;
    if (auto r = veradazud_types::types::general::vz_json_decode(command.params.value, request); !r) {
      vzlog::error(LOG, "cloud_link: MemberAction bad params before claim", {{"error", r.error()}});
      co_return AckStatus::Failed;
    }
    if (std::holds_alternative<ma::WithdrawWalletCash>(request.value)) {
      vzlog::error(LOG, "cloud_link: MemberAction withdraw_wallet_cash refused remotely");
      co_return AckStatus::Failed;
    }
    auto const [day_start, vat] = membership_settings();
    co_return run_legacy_member_action_idempotent(*db, key, type, *fingerprint, vat, std::move(request), day_start);
  }

  {
    // The block ends the guard's life before the command starts. The command receives the same db,
    // and the guard must not be held across the co_await below.
    auto conn = db->get_conn();
    auto claim = idem::claim_legacy_command(*conn, key, type, *fingerprint);
    if (!claim) {
      vzlog::error(LOG, "cloud_link: idempotency DB error", {{"key", key}, {"error", claim.error()}});
      co_return AckStatus::Retry;
    }
    switch (*claim) {
      case idem::LegacyCommandClaim::Claimed:
        break;
      case idem::LegacyCommandClaim::Pending:
        vzlog::info(LOG, "cloud_link: command is still pending", {{"key", key}});
        co_return AckStatus::Retry;
      case idem::LegacyCommandClaim::Completed:
        vzlog::info(LOG, "cloud_link: duplicate completed command, skipping", {{"key", key}});
        co_return AckStatus::Success;
      // The earlier run may have taken effect, so running it again could double it. Failed is
      // returned instead of Retry.
      case idem::LegacyCommandClaim::Indeterminate:
        vzlog::error(LOG, "cloud_link: command has an indeterminate prior outcome; refusing replay", {{"key", key}});
        co_return AckStatus::Failed;
      case idem::LegacyCommandClaim::TypeConflict:
        vzlog::error(LOG, "cloud_link: idempotency key was reused for a different command type", {{"key", key}});
        co_return AckStatus::Failed;
      case idem::LegacyCommandClaim::PayloadConflict:
        vzlog::error(LOG, "cloud_link: idempotency key was reused with a different command payload", {{"key", key}});
        co_return AckStatus::Failed;
    }
  }

  // Worked out before the dispatch, from the command and from whether a server is present. It
  // decides below whether a failed run may be tried again under the same key.
  bool const external_effect = command_may_start_external_effect(command, server.has_value());
  auto run = dispatch_cloud_command(db, server, command);
  AckStatus const status = co_await std::move(run);

  auto conn = db->get_conn();
  if (status == AckStatus::Success) {
    // The command has already taken effect here. If its completion can't be stored, Retry would
    // invite a second run, so both failures below mark the key indeterminate and answer Failed.
    auto done = idem::complete_legacy_command(*conn, key, type);
    if (!done) {
      vzlog::error(LOG, "cloud_link: command succeeded but completion persistence failed",
                   {{"key", key}, {"error", done.error()}});
      mark_legacy_command_indeterminate(*conn, key, type, *fingerprint);
      co_return AckStatus::Failed;
    }
    if (!*done) {
      vzlog::error(LOG, "cloud_link: command succeeded but its pending claim could not be completed", {{"key", key}});
      mark_legacy_command_indeterminate(*conn, key, type, *fingerprint);
      co_return AckStatus::Failed;
    }
    co_return AckStatus::Success;
  }
  // Nothing outside could have started, so the claim is given up and the same key can be claimed
  // afresh. The command's own status goes back to the sender once the release is confirmed.
  if (!external_effect) {
    auto released = idem::release_legacy_command_claim(*conn, key, type);
    if (!released) {
      vzlog::error(LOG, "cloud_link: failed to release command after safe failure",
                   {{"key", key}, {"status", types::ack_status_name(status)}, {"error", released.error()}});
      co_return AckStatus::Retry;
    }
    if (!*released) {
      vzlog::error(LOG, "cloud_link: command failed safely but its pending claim was not releasable", {{"key", key}});
      co_return AckStatus::Retry;
    }
    co_return status;
  }
  vzlog::error(LOG, "cloud_link: command failed after an external effect may have started; refusing replay",
               {{"key", key}});
  // An outside effect may have happened although the command reported failure, so the key is
  // closed to replays, even if the command itself answered Retry.
  mark_legacy_command_indeterminate(*conn, key, type, *fingerprint);
  co_return AckStatus::Failed;
}

// Turns the stored state of an owner-app key into what the caller must do: run unprotected, run
// and then settle the claim, replay a stored answer, or return an error. A Claimed result obliges
// the caller to complete the key or mark it indeterminate, as gated_mobile_write does. The
// connection guard ends with this function, before the write runs.
MobileIdemClaim claim_mobile_idem(veradazud_db::DbConn& db, json const& params, std::string_view kind) {
  MobileIdemClaim out;
  if (!params.is_object()) return out;
  auto it = params.find("idempotency_key");
  // A missing, empty or non-string key isn't an error: the claim goes back as it was built and no
  // row is touched.
  if (it == params.end() || !it->is_string() || it->get_ref<std::string const&>().empty()) return out;
  std::string const key = it->get<std::string>();
  auto conn = db.get_conn();
  auto claim = idem::claim_mobile_write(*conn, key, kind);
  if (!claim) {
    vzlog::error(LOG, "cloud_link: mobile idempotency DB error", {{"key", key}, {"error", claim.error()}});
    out.kind = MobileIdemClaim::Kind::Error;
    out.error = MOBILE_IDEMPOTENCY_UNAVAILABLE;
    return out;
  }
  // Error is set in advance, so the refusals below need to fill in just their text. Replay and
  // Claimed overwrite it.
  out.kind = MobileIdemClaim::Kind::Error;
  switch (claim->kind) {
    case idem::MobileWriteClaimKind::InProgress:
      vzlog::warn(LOG, "cloud_link: mobile write is still pending", {{"kind", kind}, {"key", key}});
      out.error = MOBILE_WRITE_IN_PROGRESS;
      return out;
    case idem::MobileWriteClaimKind::Completed: {
      vzlog::info(LOG, "cloud_link: duplicate mobile write: replaying result", {{"kind", kind}, {"key", key}});
      auto stored = parse_stored(claim->result_json);
      // The write is known to be done but its answer can't be read back. An error is returned,
      // because running it again would apply it twice.
      if (!stored) {
        vzlog::error(LOG, "cloud_link: invalid persisted mobile response", {{"key", key}, {"error", stored.error()}});
        out.error = MOBILE_IDEMPOTENCY_UNAVAILABLE;
        return out;
      }
      out.kind = MobileIdemClaim::Kind::Replay;
      out.value = std::move(*stored);
      return out;
    }
    case idem::MobileWriteClaimKind::Indeterminate:
      vzlog::warn(LOG, "cloud_link: mobile write has an unknown outcome", {{"kind", kind}, {"key", key}});
      out.error = MOBILE_WRITE_OUTCOME_UNKNOWN;
      return out;
    case idem::MobileWriteClaimKind::Conflict:
      vzlog::warn(LOG, "cloud_link: mobile idempotency key reused for another kind", {{"kind", kind}, {"key", key}});
      out.error = IDEMPOTENCY_KEY_CONFLICT;
      return out;
    case idem::MobileWriteClaimKind::Claimed:
      out.kind = MobileIdemClaim::Kind::Claimed;
      // The key is handed back on this path alone, since the caller needs it to settle the claim.
      out.key = key;
      return out;
  }
  return out;
}

// Takes the connection itself, so a caller must have let go of its own guard first. Failures are
// logged and don't change what the caller returns.
void mark_mobile_idem_indeterminate(veradazud_db::DbConn& db, std::string_view key, std::string_view kind) {
  auto conn = db.get_conn();
  auto r = idem::mark_mobile_write_indeterminate(*conn, key, kind);
  if (!r)
    vzlog::error(LOG, "cloud_link: failed to mark mobile idempotency outcome unknown",
                 {{"key", key}, {"error", r.error()}});
  else if (!*r)
    vzlog::error(LOG,
                 "cloud_link: mobile idempotency key was not marked outcome unknown; an incompatible or terminal row "
                 "already exists",
                 {{"key", key}});
}

// The owner-app form of the atomic member action: claim, change and stored answer share one
// savepoint. A failed action also undoes its claim, so the same key can be tried again, unlike in
// gated_mobile_write, where an error leaves the key's outcome unknown.
Result<json> run_mobile_membership_action_idempotent(veradazud_db::DbConn& db, json const& params,
                                                     std::string_view kind, MembershipActionRequest request,
                                                     double vat_percent, std::uint8_t day_start_hour) {
  auto guard = db.get_conn();
  auto& c = *guard;
  std::string key;
  // Blanks around the key are dropped, so " k1 " and "k1" are the same key here, and a key of
  // blanks alone counts as no key.
  if (params.is_object())
    if (auto it = params.find("idempotency_key"); it != params.end() && it->is_string())
      key = std::string(veradazud_types::text::trim(it->get_ref<std::string const&>()));
  json const ok = json{{"ok", true}};
  // With no key there is nothing to claim or replay, so the action is applied directly and a
  // repeated request applies it again.
  if (key.empty()) {
    auto applied = ms::member_apply_membership_action(c, request, day_start_hour, vat_percent);
    if (!applied) return {in_error, applied.error()};
    return Result<json>(boost::system::in_place_value, ok);
  }
  auto const name = MOBILE_MEMBERSHIP_SAVEPOINT;
  if (auto r = exec(c, savepoint_sql("SAVEPOINT", name)); !r) {
    vzlog::error(LOG, "cloud_link: cannot start mobile idempotency transaction", {{"key", key}, {"error", r.error()}});
    return {in_error, std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE)};
  }
  // Rolls back the claim and the change, then returns the given error. If the rollback itself
  // fails, that error no longer describes the state, so the general unavailable error takes its
  // place.
  auto fail = [&](std::string const& error) -> Result<json> {
    auto r = exec(c, savepoint_sql("ROLLBACK TO SAVEPOINT", name) + "; " + savepoint_sql("RELEASE SAVEPOINT", name));
    if (!r) {
      vzlog::error(LOG, "cloud_link: failed to roll back mobile write", {{"key", key}, {"error", r.error()}});
      return {in_error, std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE)};
    }
    return {in_error, error};
  };
  // Releases the savepoint first and builds the answer after, so a success is reported once the
  // data is committed.
  auto commit = [&](json answer) -> Result<json> {
    if (auto r = exec(c, savepoint_sql("RELEASE SAVEPOINT", name)); !r) {
      vzlog::error(LOG, "cloud_link: failed to commit mobile write", {{"key", key}, {"error", r.error()}});
      (void)exec(c, savepoint_sql("ROLLBACK TO SAVEPOINT", name) + "; " + savepoint_sql("RELEASE SAVEPOINT", name));
      return {in_error, std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE)};
    }
    return Result<json>(boost::system::in_place_value, std::move(answer));
  };
  auto claim = idem::claim_mobile_write(c, key, kind);
  if (!claim) {
    vzlog::error(LOG, "cloud_link: mobile idempotency DB error", {{"key", key}, {"error", claim.error()}});
    return fail(std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE));
  }
  switch (claim->kind) {
    case idem::MobileWriteClaimKind::InProgress:
      return fail(std::string(MOBILE_WRITE_IN_PROGRESS));
    case idem::MobileWriteClaimKind::Indeterminate:
      return fail(std::string(MOBILE_WRITE_OUTCOME_UNKNOWN));
    case idem::MobileWriteClaimKind::Conflict:
      return fail(std::string(IDEMPOTENCY_KEY_CONFLICT));
    case idem::MobileWriteClaimKind::Completed: {
      auto stored = parse_stored(claim->result_json);
      if (!stored) {
        vzlog::error(LOG, "cloud_link: invalid persisted mobile response", {{"key", key}, {"error", stored.error()}});
        return fail(std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE));
      }
      // A replay changes nothing, but it goes through commit because the savepoint opened above
      // must still be closed.
      return commit(std::move(*stored));
    }
    case idem::MobileWriteClaimKind::Claimed:
      break;
  }
  auto applied = ms::member_apply_membership_action(c, request, day_start_hour, vat_percent);
  if (!applied) return fail(applied.error());
  auto text = dump(ok);
  if (!text) {
    vzlog::error(LOG, "cloud_link: failed to serialize mobile result", {{"key", key}, {"error", text.error()}});
    return fail(std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE));
  }
  // The answer is stored in the same savepoint as the change, so a later request with this key
  // finds both or neither.
  auto done = idem::complete_mobile_write(c, key, kind, *text);
  if (!done) {
    vzlog::error(LOG, "cloud_link: failed to complete mobile idempotency", {{"key", key}, {"error", done.error()}});
    return fail(std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE));
  }
  if (!*done) return fail(std::string(MOBILE_IDEMPOTENCY_UNAVAILABLE));
  return commit(ok);
}

// Wraps a write that runs as a coroutine and so can't share one savepoint with its claim. Once the
// key is claimed, a failure at whatever later step is reported as outcome unknown, and the key is
// marked so that a repeat gets the same answer instead of a second run.
asio::awaitable<Result<json>> gated_mobile_write(std::shared_ptr<veradazud_db::DbConn> db, json params,
                                                 std::string kind, MobileWrite write) {
  auto claim = claim_mobile_idem(*db, params, kind);
  switch (claim.kind) {
    case MobileIdemClaim::Kind::Error:
      co_return Result<json>{in_error, claim.error};
    case MobileIdemClaim::Kind::Replay:
      co_return Result<json>(boost::system::in_place_value, std::move(claim.value));
    // Without a key the write runs unguarded, and its own error reaches the app unchanged.
    case MobileIdemClaim::Kind::NoKey: {
      auto run = write();
      co_return co_await std::move(run);
    }
    case MobileIdemClaim::Kind::Claimed:
      break;
  }
  auto const& key = claim.key;
  auto run = write();
  auto result = co_await std::move(run);
  // An error doesn't prove that nothing was written, so the original text goes to the log and the
  // app is told that the outcome is unknown.
  if (!result) {
    vzlog::warn(LOG, "cloud_link: mobile write returned an error; outcome is unknown",
                {{"kind", kind}, {"key", key}, {"error", result.error()}});
    mark_mobile_idem_indeterminate(*db, key, kind);
    co_return Result<json>{in_error, std::string(MOBILE_WRITE_OUTCOME_UNKNOWN)};
  }
  auto text = dump(*result);
  if (!text) {
    vzlog::error(LOG, "cloud_link: failed to serialize mobile result", {{"key", key}, {"error", text.error()}});
    mark_mobile_idem_indeterminate(*db, key, kind);
    co_return Result<json>{in_error, std::string(MOBILE_WRITE_OUTCOME_UNKNOWN)};
  }
  // The lambda limits the life of the connection guard. It must be gone before
  // mark_mobile_idem_indeterminate below asks the same db for a connection.
  Result<bool> done = [&] {
    auto conn = db->get_conn();
    return idem::complete_mobile_write(*conn, key, kind, *text);
  }();
  if (!done) {
    vzlog::error(LOG, "cloud_link: failed to complete mobile idempotency", {{"key", key}, {"error", done.error()}});
    mark_mobile_idem_indeterminate(*db, key, kind);
    co_return Result<json>{in_error, std::string(MOBILE_WRITE_OUTCOME_UNKNOWN)};
  }
  if (!*done) {
    vzlog::error(LOG, "cloud_link: pending mobile claim disappeared before completion", {{"key", key}});
    mark_mobile_idem_indeterminate(*db, key, kind);
    co_return Result<json>{in_error, std::string(MOBILE_WRITE_OUTCOME_UNKNOWN)};
  }
  co_return Result<json>(boost::system::in_place_value, std::move(*result));
}

}  // namespace veradazud_server::models::cloud_link
