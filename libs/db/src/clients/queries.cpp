#include "veradazud_db/clients/queries.hpp"

#include <limits>
#include <set>

#include "row_reader.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::clients::queries {

using detail::err;
using detail::ok_text;
using detail::RowReader;
namespace vtext = veradazud_types::text;

namespace {

constexpr char COLUMNS[] =
    "SELECT mac, display_name, ip, hostname, last_seen, add_time, pricing_group_id, floor_id, version, os_platform, "
    "os_name FROM clients";
constexpr char DEFAULT_PREFIX[] = "PC #";
constexpr int SQLITE_CONSTRAINT_CODE = 19;

// Strict for the identity and time columns; the group, floor and the
// reported texts read as none or empty when NULL or of another type.
Result<ClientDirectoryEntry> map_row(Stmt const& s) {
  RowReader const r(s);
  ClientDirectoryEntry e;
  VZ_READ_INTO(e.mac, r.text("mac"));
  VZ_READ_INTO(e.display_name, r.text("display_name"));
  VZ_READ_INTO(e.ip, r.text("ip"));
  VZ_READ_INTO(e.hostname, r.text("hostname"));
  VZ_READ_INTO(e.last_seen, r.i64("last_seen"));
  VZ_READ_INTO(e.add_time, r.i64("add_time"));
  e.pricing_group_id = r.lenient_text("pricing_group_id");
  if (auto f = r.lenient_i64("floor_id");
      f && *f >= std::numeric_limits<std::int32_t>::min() && *f <= std::numeric_limits<std::int32_t>::max()) {
    e.floor_id = static_cast<std::int32_t>(*f);
  }
  e.version = r.lenient_text("version").value_or("");
  e.os_platform = r.lenient_text("os_platform").value_or("");
  e.os_name = r.lenient_text("os_name").value_or("");
  return e;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool unchanged(ClientDirectoryEntry const& stored, std::string_view hostname, ClientConnectReport const& rep) {
  auto const same_or_empty = [](std::string const& reported, std::string const& kept) {
    return reported.empty() || reported == kept;
  };
  return rep.ip == stored.ip && hostname == stored.hostname && same_or_empty(rep.version, stored.version) &&
         same_or_empty(rep.os_platform, stored.os_platform) && same_or_empty(rep.os_name, stored.os_name) &&
         saturating_sub(rep.now, stored.last_seen) < 60;
}

// The number after the prefix of a numbered name: the prefix matched
// ignoring ASCII case and ending on a character boundary, the rest trimmed
// and read as an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint32_t> numbered(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return std::nullopt;
  if (name.size() > prefix.size() && (static_cast<unsigned char>(name[prefix.size()]) & 0xC0) == 0x80)
    return std::nullopt;
  if (!vtext::equals_ignore_ascii_case(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  auto rest = vtext::trim(name.substr(prefix.size()));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : rest) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// The smallest number above `after` (0 for the first) not collected.
std::optional<std::uint32_t> next_free(std::set<std::uint32_t> const& taken, std::uint64_t after) {
  for (std::uint64_t n = after + 1; n <= std::numeric_limits<std::uint32_t>::max(); ++n)
    if (!taken.contains(static_cast<std::uint32_t>(n))) return static_cast<std::uint32_t>(n);
  return std::nullopt;
}

}  // namespace

Result<std::vector<ClientDirectoryEntry>> get_clients(Connection& c) {
  auto st = c.prepare(std::string(COLUMNS) + " ORDER BY display_name COLLATE NOCASE ASC, mac ASC");
  if (!st) return {in_error, err(st.error())};
  std::vector<ClientDirectoryEntry> out;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    VZ_TRY_ASSIGN(e, map_row(*st));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::uint32_t> count_clients(Connection& c) {
  auto n = c.query_int64("SELECT COUNT(*) FROM clients");
  if (!n) return {in_error, err(n.error())};
  return static_cast<std::uint32_t>(n->value_or(0));
}

Result<std::optional<ClientDirectoryEntry>> get_client_by_mac(Connection& c, std::string_view mac) {
  // The MAC as spelled goes through the primary key; only a miss looks again
  // ignoring letter case, which reads every row (every status report of a
  // known station takes the first road).
  static std::string const exact = std::string(COLUMNS) + " WHERE mac = ?1";
  static std::string const folded = std::string(COLUMNS) + " WHERE mac = ?1 COLLATE NOCASE";
  for (auto const* sql : {&exact, &folded}) {
    auto st = c.prepare_cached(*sql);
    if (!st) return {in_error, err(st.error())};
    st->bind(1, mac);
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) continue;
    VZ_TRY_ASSIGN(e, map_row(*st));
    return std::optional<ClientDirectoryEntry>{std::move(e)};
  }
  return std::optional<ClientDirectoryEntry>{};
}

Result<bool> delete_client(Connection& c, std::string_view mac) {
  auto w = c.exec("DELETE FROM clients WHERE mac = ?1", mac);
  if (!w) return {in_error, err(w.error())};
  return c.changes() > 0;
}

Result<void> set_client_floor(Connection& c, std::string_view mac, std::optional<std::int32_t> floor_id) {
  std::optional<std::int64_t> const v = floor_id ? std::optional<std::int64_t>(*floor_id) : std::nullopt;
  auto w = c.exec("UPDATE clients SET floor_id = ?1 WHERE mac = ?2", v, mac);
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CLIENT_NOT_FOUND};
  return {};
}

Result<void> set_client_pricing_group(Connection& c, std::string_view mac, std::optional<std::string> group_id) {
  auto w = c.exec("UPDATE clients SET pricing_group_id = ?1 WHERE mac = ?2", group_id, mac);
  if (!w) return {in_error, err(w.error())};
  if (c.changes() == 0) return {in_error, CLIENT_NOT_FOUND};
  return {};
}

Result<std::vector<std::string>> clear_clients_pricing_group(Connection& c, std::string_view group_id) {
  auto st = c.prepare("SELECT mac FROM clients WHERE pricing_group_id = ?1");
  if (!st) return {in_error, err(st.error())};
  st->bind(1, group_id);
  std::vector<std::string> macs;
  for (;;) {
    auto has = st->step();
    if (!has) return {in_error, err(has.error())};
    if (!*has) break;
    macs.push_back(st->text(0));
  }
  if (macs.empty()) return macs;
  auto w = c.exec("UPDATE clients SET pricing_group_id = NULL WHERE pricing_group_id = ?1", group_id);
  if (!w) return {in_error, err(w.error())};
  return macs;
}

std::optional<std::string> resolve_mac_by_identifier(Connection& c, std::string_view identifier) {
  auto v = c.query_text("SELECT mac FROM clients WHERE mac = ?1 OR hostname = ?1 OR display_name = ?1 LIMIT 1",
                        identifier);
  if (!v) return std::nullopt;
  return *v;
}

Result<ClientDirectoryEntry> update_client_display_name(Connection& c, std::string_view mac,
                                                        std::string_view new_name) {
  auto const name = vtext::trim(new_name);
  if (name.empty()) return {in_error, CLIENT_DISPLAY_NAME_REQUIRED};
  VZ_TRY_ASSIGN(stored, get_client_by_mac(c, mac));
  if (!stored) return {in_error, CLIENT_NOT_FOUND};
  // The station is found ignoring letter case; from here on its own stored
  // MAC is used, so that a MAC typed in another case neither clashes with
  // the station's own name nor renames nothing while reporting success.
  auto const& own_mac = stored->mac;
  auto holder = c.query_text("SELECT mac FROM clients WHERE display_name = ?1 COLLATE NOCASE LIMIT 1", name);
  if (!holder) return {in_error, err(holder.error())};
  if (*holder && **holder != own_mac) return {in_error, CLIENT_DISPLAY_NAME_TAKEN};
  auto w = c.exec("UPDATE clients SET display_name = ?2 WHERE mac = ?1", own_mac, name);
  if (!w) return {in_error, err(w.error())};
  VZ_TRY_ASSIGN(after, get_client_by_mac(c, own_mac));
  if (!after) return {in_error, CLIENT_NOT_FOUND};
  return std::move(*after);
}

Result<ClientInsertOutcome> insert_client_row(Connection& c, std::string_view display_name, std::string_view mac,
                                              std::string_view ip, std::string_view hostname,
                                              std::string_view version, std::string_view os_platform,
                                              std::string_view os_name, std::int64_t now) {
  auto w = c.exec(
      "INSERT INTO clients (mac, display_name, ip, hostname, last_seen, add_time, version, os_platform, os_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      mac, display_name, ip, hostname, now, now, version, os_platform, os_name);
  if (w) {
    VZ_TRY_ASSIGN(row, get_client_by_mac(c, mac));
    if (!row) return {in_error, CLIENT_INSERT_FAILED};
    return ClientInsertOutcome{Inserted{std::move(*row)}};
  }
  auto const& e = w.error();
  if ((e.code & 0xFF) == SQLITE_CONSTRAINT_CODE && !e.message.empty()) {
    if (e.message.find("clients.display_name") != std::string::npos) return ClientInsertOutcome{DisplayNameTaken{}};
    if (e.message.find("clients.mac") != std::string::npos) {
      VZ_TRY_ASSIGN(row, get_client_by_mac(c, mac));
      if (!row) return {in_error, CLIENT_INSERT_FAILED};
      return ClientInsertOutcome{MacExists{std::move(*row)}};
    }
  }
  return {in_error, err(e)};
}

bool connect_report_unchanged(ClientDirectoryEntry const& stored, std::string_view hostname,
                              ClientConnectReport const& report) {
  return unchanged(stored, hostname, report);
}

Result<ClientConnectUpsert> upsert_client_on_connect_reporting(Connection& c, std::string_view mac,
                                                               std::string_view hostname,
                                                               ClientConnectReport const& rep) {
  VZ_TRY_ASSIGN(stored, get_client_by_mac(c, mac));
  if (stored) {
    ClientConnectUpsert out{*stored, false, std::nullopt};
    if (unchanged(*stored, hostname, rep)) return out;
    auto w = c.exec(
        "UPDATE clients SET ip = ?2, hostname = ?3, last_seen = ?4, version = COALESCE(NULLIF(?5, ''), version), "
        "os_platform = COALESCE(NULLIF(?6, ''), os_platform), os_name = COALESCE(NULLIF(?7, ''), os_name) "
        "WHERE mac = ?1",
        mac, rep.ip, hostname, rep.now, rep.version, rep.os_platform, rep.os_name);
    if (!w) {
      out.write_error = err(w.error());
      return out;
    }
    out.entry.ip = rep.ip;
    out.entry.hostname = std::string(hostname);
    out.entry.last_seen = rep.now;
    if (!rep.version.empty()) out.entry.version = rep.version;
    if (!rep.os_platform.empty()) out.entry.os_platform = rep.os_platform;
    if (!rep.os_name.empty()) out.entry.os_name = rep.os_name;
    return out;
  }

  // One try under a chosen name: a finished call, or none to try the next name.
  auto attempt = [&](std::string const& name) -> Result<std::optional<ClientConnectUpsert>> {
    VZ_TRY_ASSIGN(r, insert_client_row(c, name, mac, rep.ip, hostname, rep.version, rep.os_platform,
                                            rep.os_name, rep.now));
    if (auto* ins = std::get_if<Inserted>(&r)) return std::optional{ClientConnectUpsert{std::move(ins->entry), true, {}}};
    if (auto* ex = std::get_if<MacExists>(&r)) return std::optional{ClientConnectUpsert{std::move(ex->entry), false, {}}};
    return std::optional<ClientConnectUpsert>{};
  };

  if (rep.naming.hostname_first) {
    auto const base = std::string(vtext::trim(hostname));
    if (!base.empty() && !vtext::equals_ignore_ascii_case(base, "unknown")) {
      for (std::uint32_t n = 1; n <= NAME_ATTEMPTS; ++n) {
        auto const name = n == 1 ? base : base + " (" + std::to_string(n) + ")";
        VZ_TRY_ASSIGN(done, attempt(name));
        if (done) return std::move(*done);
      }
    }
  }

  auto const prefix = vtext::trim(rep.naming.prefix).empty() ? std::string(DEFAULT_PREFIX) : rep.naming.prefix;
  std::set<std::uint32_t> taken;
  {
    auto st = c.prepare("SELECT display_name FROM clients");
    if (!st) return {in_error, err(st.error())};
    for (;;) {
      auto has = st->step();
      if (!has) return {in_error, err(has.error())};
      if (!*has) break;
      if (auto n = numbered(st->text(0), prefix)) taken.insert(*n);
    }
  }
  auto candidate = next_free(taken, 0);
  for (std::uint32_t tries = 0; tries < NAME_ATTEMPTS; ++tries) {
    if (!candidate) return {in_error, CLIENT_NAME_SPACE_EXHAUSTED};
    VZ_TRY_ASSIGN(done, attempt(prefix + std::to_string(*candidate)));
    if (done) return std::move(*done);
    taken.insert(*candidate);
    candidate = next_free(taken, *candidate);
  }
  return {in_error, "clientDisplayNameConflict: could not allocate a free name with prefix '" + prefix + "' for " +
                        std::string(mac) + " after " + std::to_string(NAME_ATTEMPTS) + " attempts"};
}

}  // namespace veradazud_db::clients::queries
