#include "veradazud_db/audit/queries.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include "bound_conditions.hpp"

namespace veradazud_db::audit::queries {

namespace {

using veradazud_types::in_error;

void put_part(std::string& out, std::string_view v) {
  out += std::to_string(v.size());
  out += ':';
  out += v;
}

void put_opt(std::string& out, std::optional<std::string> const& v) { put_part(out, v ? std::string_view(*v) : ""); }

std::int64_t now_seconds() {
  auto const s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : s;
}

}  // namespace

std::string canonical(std::int64_t timestamp, std::optional<std::string> const& actor_cashier_id,
                      std::string_view action, std::optional<std::string> const& target_type,
                      std::optional<std::string> const& target_id, std::optional<std::string> const& before_value,
                      std::optional<std::string> const& after_value) {
  std::string out;
  put_part(out, std::to_string(timestamp));
  put_opt(out, actor_cashier_id);
  put_part(out, action);
  put_opt(out, target_type);
  put_opt(out, target_id);
  put_opt(out, before_value);
  put_opt(out, after_value);
  return out;
}

std::string entry_hash(AuditKey const& key, std::string_view prev_hash, std::string_view canonical_text) {
  std::string message;
  message.reserve(prev_hash.size() + 1 + canonical_text.size());
  message += prev_hash;
  message += '\x1e';
  message += canonical_text;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<unsigned char const*>(message.data()),
           message.size(), mac, &len) == nullptr) {
    return {};
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned i = 0; i < len; ++i) {
    hex += HEX[mac[i] >> 4];
    hex += HEX[mac[i] & 0xF];
  }
  return hex;
}

Result<std::int64_t> append_audit(Connection& c, NewAuditEntry const& e, AuditKey const& key) {
  auto tx = Transaction::begin(c, TxMode::Deferred);
  if (!tx) return {in_error, tx.error().message};
  auto last = c.query_text("SELECT entry_hash FROM audit_log ORDER BY id DESC LIMIT 1");
  if (!last) return {in_error, last.error().message};
  std::string const prev = *last ? std::move(**last) : std::string(CHAIN_START);
  auto const ts = now_seconds();
  auto const hash =
      entry_hash(key, prev, canonical(ts, e.actor_cashier_id, e.action, e.target_type, e.target_id, e.before_value,
                                      e.after_value));
  if (hash.empty()) return {in_error, "audit hash could not be computed"};
  auto w = c.exec(
      "INSERT INTO audit_log (timestamp, actor_cashier_id, actor_name, action, target_type, target_id, before_value, "
      "after_value, pc, ip, prev_hash, entry_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      ts, e.actor_cashier_id, e.actor_name, e.action, e.target_type, e.target_id, e.before_value, e.after_value, e.pc,
      e.ip, prev, hash);
  if (!w) return {in_error, w.error().message};
  auto const id = c.last_insert_rowid();
  if (auto r = tx->commit(); !r) return {in_error, r.error().message};
  return id;
}

Result<AuditChainStatus> verify_audit_chain(Connection& c, AuditKey const& key) {
  auto s = c.prepare(
      "SELECT id, timestamp, actor_cashier_id, action, target_type, target_id, before_value, after_value, prev_hash, "
      "entry_hash FROM audit_log ORDER BY id ASC");
  if (!s) return {in_error, s.error().message};
  AuditChainStatus status;
  std::string expected_prev = CHAIN_START;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    auto const id = s->int64(0);
    if (id < INT32_MIN || id > INT32_MAX) return {in_error, "audit row id out of range: " + std::to_string(id)};
    auto const prev = s->text(8);
    auto const stored = s->text(9);
    auto const computed = entry_hash(key, prev, canonical(s->int64(1), s->opt_text(2), s->text(3), s->opt_text(4),
                                                          s->opt_text(5), s->opt_text(6), s->opt_text(7)));
    if ((prev != expected_prev || stored != computed) && !status.first_broken_id) {
      status.first_broken_id = static_cast<std::int32_t>(id);
    }
    expected_prev = stored;
    ++status.total;
  }
  status.ok = !status.first_broken_id;
  return status;
}

Result<AuditPage> get_audit_logs(Connection& c, std::int64_t limit, std::int64_t offset,
                                 std::optional<std::string> const& search, std::optional<std::int64_t> from,
                                 std::optional<std::int64_t> to) {
  detail::BoundConditions conds;
  if (search && !search->empty()) {
    auto const pattern = "%" + *search + "%";
    conds.add(
        "(audit_log.action LIKE ? OR audit_log.target_type LIKE ? OR audit_log.actor_name LIKE ? OR "
        "cashiers.username LIKE ?)",
        pattern, pattern, pattern, pattern);
  }
  if (from) conds.add("audit_log.timestamp >= ?", *from);
  if (to) conds.add("audit_log.timestamp <= ?", *to);
  std::string const from_part = " FROM audit_log LEFT JOIN cashiers ON audit_log.actor_cashier_id = cashiers.id";

  AuditPage page;
  VZ_TRY_ASSIGN(total, conds.count(c, from_part));
  page.total = total;
  auto s = c.prepare(
      "SELECT audit_log.id, audit_log.timestamp, audit_log.actor_cashier_id, "
      "COALESCE(audit_log.actor_name, cashiers.username) AS actor_name, audit_log.action, audit_log.target_type, "
      "audit_log.target_id, audit_log.before_value, audit_log.after_value, audit_log.pc, audit_log.ip" +
      from_part + conds.where() + " ORDER BY audit_log.id DESC LIMIT ? OFFSET ?");
  if (!s) return {in_error, s.error().message};
  conds.append_value(limit);
  conds.append_value(offset);
  conds.bind(*s);
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    auto const id = s->int64(0);
    if (id < INT32_MIN || id > INT32_MAX) return {in_error, "audit row id out of range: " + std::to_string(id)};
    AuditEntry e;
    e.id = static_cast<std::int32_t>(id);
    e.timestamp = s->opt_int64(1);
    e.actor_cashier_id = s->opt_text(2);
    e.actor_name = s->opt_text(3);
    e.action = s->text(4);
    e.target_type = s->opt_text(5);
    e.target_id = s->opt_text(6);
    e.before_value = s->opt_text(7);
    e.after_value = s->opt_text(8);
    e.pc = s->opt_text(9);
    e.ip = s->opt_text(10);
    page.items.push_back(std::move(e));
  }
  return page;
}

}  // namespace veradazud_db::audit::queries
