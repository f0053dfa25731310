/*
 * Links members to a cloud token and finds members by token or by the machine they are using. A
 * token is written once and then only read: set_member_cloud_link_token refuses to replace one.
 * The lookups built on lookup return nullopt on a database error too, while the other functions
 * report it.
 */
#include "veradazud_db/members/cloud_link.hpp"

#include "row_reader.hpp"

namespace veradazud_db::members::queries {

using veradazud_db::detail::err;

namespace {

// The first text column of the first row; none for no row, NULL or an error.
std::optional<std::string> lookup(Connection& c, std::string_view sql, std::string_view key) {
  auto v = c.query_text(sql, key);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

Result<std::optional<std::string>> member_cloud_link_token(Connection& c, std::string_view member_id) {
  auto v = c.query_text("SELECT cloud_link_token FROM members WHERE id = ?1", member_id);
  if (!v) return {in_error, err(v.error())};
  return *v;
}

// Members without a token are left out, so a missing key means not linked.
Result<std::unordered_map<std::string, std::string>> member_cloud_link_tokens(Connection& c) {
  auto s = c.prepare("SELECT id, cloud_link_token FROM members WHERE cloud_link_token IS NOT NULL AND "
                     "cloud_link_token <> ''");
  if (!s) return {in_error, err(s.error())};
  std::unordered_map<std::string, std::string> out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, err(row.error())};
    if (!*row) break;
    out.emplace(s->text(0), s->text(1));
  }
  return out;
}

// The test for an empty token sits in the UPDATE itself, so two writers cannot both succeed. An
// unknown member id also changes no row and gives ALREADY_LINKED.
Result<void> set_member_cloud_link_token(Connection& c, std::string_view member_id, std::string_view token) {
  if (auto r = c.exec("UPDATE members SET cloud_link_token = ?1, updated_at = strftime('%s','now') WHERE id = ?2 AND "
                      "(cloud_link_token IS NULL OR cloud_link_token = '')",
                      token, member_id);
      !r) {
    return {in_error, err(r.error())};
  }
  if (c.changes() != 1) return {in_error, std::string(ALREADY_LINKED)};
  return {};
}

// Inactive members are not found, even if their token matches.
std::optional<std::string> member_id_by_cloud_link_token(Connection& c, std::string_view token) {
  return lookup(c, "SELECT id FROM members WHERE cloud_link_token = ?1 AND active = 1 LIMIT 1", token);
}

// Should several open sessions exist for one machine, the latest started wins;
// member_active_session_mac applies the same rule in the other direction.
std::optional<std::string> member_active_id_by_mac(Connection& c, std::string_view mac) {
  return lookup(c,
                "SELECT member_id FROM member_session_links WHERE mac = ?1 AND status = 'active' AND ended_at IS NULL "
                "ORDER BY started_at DESC LIMIT 1",
                mac);
}

std::optional<std::string> member_active_session_mac(Connection& c, std::string_view member_id) {
  return lookup(c,
                "SELECT mac FROM member_session_links WHERE member_id = ?1 AND status = 'active' AND ended_at IS NULL "
                "ORDER BY started_at DESC LIMIT 1",
                member_id);
}

}  // namespace veradazud_db::members::queries
