#include "veradazud_db/communication/queries.hpp"

#include <algorithm>
#include <limits>

#include "store_rows.hpp"

namespace veradazud_db::communication::queries {

namespace {

using veradazud_types::in_error;

std::int64_t clamp_limit(std::int64_t limit, std::int64_t most) { return std::clamp<std::int64_t>(limit, 1, most); }

std::uint32_t clamp_count(std::int64_t n) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 0, std::numeric_limits<std::uint32_t>::max()));
}

#define VZ_MSG_COLS                                                                                               \
  "id, conversation_id, message_type, sender_kind, sender_mac, sender_session_id, body, created_at, delivered_at, " \
  "delivery_status, failure_code"

// Reads one column into `var`, returning the mapping error from the caller.
#define VZ_COL(var, expr)                                \
  auto var##_r_ = (expr);                                \
  if (!var##_r_) return {in_error, var##_r_.error()};    \
  auto var = std::move(*var##_r_)

Result<CommunicationMessageRow> message_row(Stmt const& s) {
  VZ_COL(id, rows::text(s, 0));
  VZ_COL(conv, rows::text(s, 1));
  VZ_COL(type, rows::text(s, 2));
  VZ_COL(sender, rows::text(s, 3));
  VZ_COL(mac, rows::opt_text(s, 4));
  VZ_COL(session, rows::opt_text(s, 5));
  VZ_COL(body, rows::text(s, 6));
  VZ_COL(created, rows::int64(s, 7));
  VZ_COL(delivered, rows::opt_int64(s, 8));
  VZ_COL(status, rows::text(s, 9));
  VZ_COL(failure, rows::opt_text(s, 10));
  return CommunicationMessageRow{std::move(id),     std::move(conv),   std::move(type), std::move(sender),
                                 std::move(mac),    std::move(session), std::move(body), created,
                                 delivered,         std::move(status), std::move(failure)};
}

}  // namespace

// Inserts skip only an existing key ("ON CONFLICT DO NOTHING"): a value the
// table refuses is an error, never a row silently left out.
Result<bool> ensure_conversation(Connection& c, std::string_view id, std::string_view type,
                                 std::string_view creator_kind, std::optional<std::string_view> creator_mac,
                                 std::optional<std::string_view> creator_session_id,
                                 std::span<CommunicationParticipant const> participants, std::int64_t now) {
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "ensure_conversation"));
  VZ_DB_TRY(c.exec("INSERT INTO communication_conversations (id, conversation_type, created_by_kind, "
                   "created_by_mac, created_by_session_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
                   "ON CONFLICT(id) DO NOTHING",
                   id, type, creator_kind, creator_mac, creator_session_id, now));
  bool const created = c.changes() == 1;
  for (auto const& p : participants) {
    VZ_DB_TRY(c.exec("INSERT INTO communication_participants (conversation_id, participant_kind, "
                     "client_mac, session_id, joined_at) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING",
                     id, p.participant_kind, p.client_mac, p.session_id, now));
  }
  VZ_DB_TRY(sp.release());
  return created;
}

Result<bool> insert_message_if_new(Connection& c, std::string_view id, std::string_view conversation_id,
                                   std::string_view message_type, std::string_view sender_kind,
                                   std::optional<std::string_view> sender_mac,
                                   std::optional<std::string_view> sender_session_id, std::string_view body,
                                   std::int64_t created_at) {
  VZ_DB_TRY_ASSIGN(sp, Savepoint::begin(c, "insert_message"));
  VZ_DB_TRY(c.exec("INSERT INTO communication_messages (id, conversation_id, message_type, sender_kind, "
                   "sender_mac, sender_session_id, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                   "ON CONFLICT(id) DO NOTHING",
                   id, conversation_id, message_type, sender_kind, sender_mac, sender_session_id, body, created_at));
  bool const inserted = c.changes() == 1;
  if (inserted) {
    VZ_DB_TRY(c.exec("UPDATE communication_conversations SET updated_at = ?2 WHERE id = ?1", conversation_id,
                     created_at));
  }
  VZ_DB_TRY(sp.release());
  return inserted;
}

Result<std::optional<CommunicationMessageRow>> get_message(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT " VZ_MSG_COLS " FROM communication_messages WHERE id = ?1"));
  st.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, st.step());
  if (!has) return std::optional<CommunicationMessageRow>{};
  auto m = message_row(st);
  if (!m) return {in_error, m.error()};
  return std::optional<CommunicationMessageRow>{std::move(*m)};
}

Result<std::vector<CommunicationMessageRow>> list_messages(Connection& c, std::string_view conversation_id,
                                                           std::optional<MessageCursor> const& cursor,
                                                           std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT " VZ_MSG_COLS " FROM communication_messages "
                                        "WHERE conversation_id = ?1 AND (created_at < ?2 OR (created_at = ?2 AND "
                                        "id < ?3)) ORDER BY created_at DESC, id DESC LIMIT ?4"));
  std::int64_t const time = cursor ? cursor->created_at : std::numeric_limits<std::int64_t>::max();
  std::string_view const id = cursor ? std::string_view(cursor->id) : std::string_view("~");
  st.bind_all(conversation_id, time, id, clamp_limit(limit, 200));
  std::vector<CommunicationMessageRow> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto m = message_row(st);
    if (!m) return {in_error, m.error()};
    out.push_back(std::move(*m));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Result<bool> update_delivery(Connection& c, std::string_view id, std::string_view status,
                             std::optional<std::string_view> failure_code, std::int64_t now) {
  VZ_DB_TRY(c.exec("UPDATE communication_messages SET delivery_status = ?2, failure_code = ?3, "
                   "delivered_at = CASE WHEN delivered_at IS NULL AND ?2 IN ('delivered', 'downloaded', 'played') "
                   "THEN ?4 ELSE delivered_at END WHERE id = ?1",
                   id, status, failure_code, now));
  return c.changes() == 1;
}

Result<bool> conversation_is_open(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM communication_conversations WHERE id = ?1 "
                                    "AND closed_at IS NULL)",
                                    id));
  return v.value_or(0) != 0;
}

Result<bool> conversation_has_participant(Connection& c, std::string_view id, std::string_view kind,
                                          std::string_view client_mac, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(v, c.query_int64("SELECT EXISTS (SELECT 1 FROM communication_participants WHERE "
                                    "conversation_id = ?1 AND participant_kind = ?2 AND client_mac = ?3 "
                                    "AND session_id = ?4)",
                                    id, kind, client_mac, session_id));
  return v.value_or(0) != 0;
}

Result<std::vector<std::pair<std::string, std::string>>> list_client_participants(Connection& c,
                                                                                 std::string_view id) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT client_mac, session_id FROM communication_participants "
                                        "WHERE conversation_id = ?1 AND participant_kind = 'client' "
                                        "ORDER BY joined_at, client_mac"));
  st.bind(1, id);
  std::vector<std::pair<std::string, std::string>> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto mac = rows::text(st, 0);
    if (!mac) return {in_error, mac.error()};
    auto session = rows::text(st, 1);
    if (!session) return {in_error, session.error()};
    out.emplace_back(std::move(*mac), std::move(*session));
  }
  return out;
}

Result<std::vector<ServerConversationRow>> list_server_conversations(Connection& c, std::int64_t limit) {
  // The lines are chosen first (conversation and participant rows only), so
  // that the unread counts and last messages are computed for the page alone
  // rather than for every conversation before the sort. The read mark names a
  // message; one that retention removed counts as no mark. Counts and the last
  // message go through the conversation index, the count after a mark as a
  // range of it.
  VZ_DB_TRY_ASSIGN(
      st, c.prepare_cached(
              "SELECT cv.id, cv.conversation_type, cv.updated_at, cv.closed_at IS NOT NULL, t.mac, t.session, "
              "CASE WHEN mk.id IS NULL THEN (SELECT COUNT(*) FROM communication_messages m "
              " WHERE m.conversation_id = cv.id AND m.sender_kind = 'client') "
              "ELSE (SELECT COUNT(*) FROM communication_messages m WHERE m.conversation_id = cv.id "
              " AND m.sender_kind = 'client' AND (m.created_at, m.id) > (mk.created_at, mk.id)) END, "
              "COALESCE(lm.body, ''), COALESCE(lm.sender_kind, ''), COALESCE(lm.message_type, ''), "
              "COALESCE(lm.created_at, cv.updated_at) "
              "FROM (SELECT pv.id AS cid, pv.updated_at AS updated, COALESCE(cp.client_mac, '') AS mac, "
              " COALESCE(cp.session_id, '') AS session, sp.last_read_message_id AS mark "
              " FROM communication_conversations pv "
              " JOIN communication_participants sp ON sp.conversation_id = pv.id AND sp.participant_kind = 'server' "
              " LEFT JOIN communication_participants cp ON cp.conversation_id = pv.id "
              "  AND cp.participant_kind = 'client' "
              " ORDER BY pv.updated_at DESC, pv.id DESC, cp.client_mac, cp.session_id LIMIT ?1) t "
              "JOIN communication_conversations cv ON cv.id = t.cid "
              "LEFT JOIN communication_messages mk ON mk.id = t.mark AND mk.conversation_id = cv.id "
              "LEFT JOIN communication_messages lm ON lm.id = (SELECT l.id FROM communication_messages l "
              " WHERE l.conversation_id = cv.id ORDER BY l.created_at DESC, l.id DESC LIMIT 1) "
              "ORDER BY t.updated DESC, cv.id DESC, t.mac, t.session"));
  st.bind(1, clamp_limit(limit, 200));
  std::vector<ServerConversationRow> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    VZ_COL(id, rows::text(st, 0));
    VZ_COL(type, rows::text(st, 1));
    VZ_COL(updated, rows::int64(st, 2));
    VZ_COL(closed, rows::int64(st, 3));
    VZ_COL(mac, rows::text(st, 4));
    VZ_COL(session, rows::text(st, 5));
    VZ_COL(unread, rows::int64(st, 6));
    VZ_COL(body, rows::text(st, 7));
    VZ_COL(sender, rows::text(st, 8));
    VZ_COL(mtype, rows::text(st, 9));
    VZ_COL(at, rows::int64(st, 10));
    ServerConversationRow r{std::move(id),   std::move(type),   updated,          closed != 0,
                            std::move(mac),  std::move(session), clamp_count(unread), std::move(body),
                            std::move(sender), std::move(mtype), at};
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<ParticipantConversation>> list_conversation_ids_for_participant(Connection& c,
                                                                                   std::string_view kind,
                                                                                   std::string_view client_mac,
                                                                                   std::string_view session_id,
                                                                                   std::int64_t limit) {
  VZ_DB_TRY_ASSIGN(st, c.prepare_cached("SELECT cv.id, cv.conversation_type, cv.updated_at, cv.closed_at IS NOT NULL "
                                        "FROM communication_participants p JOIN communication_conversations cv "
                                        "ON cv.id = p.conversation_id WHERE p.client_mac = ?2 AND p.session_id = ?3 "
                                        "AND p.participant_kind = ?1 ORDER BY cv.updated_at DESC, cv.id DESC "
                                        "LIMIT ?4"));
  st.bind_all(kind, client_mac, session_id, clamp_limit(limit, 100));
  std::vector<ParticipantConversation> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (!has) break;
    auto id = rows::text(st, 0);
    if (!id) return {in_error, id.error()};
    auto type = rows::text(st, 1);
    if (!type) return {in_error, type.error()};
    auto updated = rows::int64(st, 2);
    if (!updated) return {in_error, updated.error()};
    out.push_back({std::move(*id), std::move(*type), *updated, st.int64(3) != 0});
  }
  return out;
}

Result<bool> mark_read(Connection& c, std::string_view conversation_id, std::string_view kind,
                       std::string_view client_mac, std::string_view session_id, std::string_view message_id) {
  VZ_DB_TRY_ASSIGN(in_conv, c.query_int64("SELECT EXISTS (SELECT 1 FROM communication_messages WHERE id = ?1 "
                                          "AND conversation_id = ?2)",
                                          message_id, conversation_id));
  if (in_conv.value_or(0) == 0) return false;
  VZ_DB_TRY(c.exec("UPDATE communication_participants SET last_read_message_id = ?5 WHERE conversation_id = ?1 "
                   "AND participant_kind = ?2 AND client_mac = ?3 AND session_id = ?4",
                   conversation_id, kind, client_mac, session_id, message_id));
  return c.changes() == 1;
}

Result<std::uint32_t> unread_count_for_client(Connection& c, std::string_view conversation_id,
                                              std::string_view client_mac, std::string_view session_id) {
  VZ_DB_TRY_ASSIGN(
      v, c.query_int64("SELECT COUNT(*) FROM communication_participants p "
                       "LEFT JOIN communication_messages mk ON mk.id = p.last_read_message_id "
                       "JOIN communication_messages m ON m.conversation_id = p.conversation_id "
                       "WHERE p.conversation_id = ?1 AND p.participant_kind = 'client' AND p.client_mac = ?2 "
                       "AND p.session_id = ?3 "
                       "AND NOT (m.sender_kind = 'client' AND COALESCE(m.sender_mac, '') = ?2 "
                       " AND COALESCE(m.sender_session_id, '') = ?3) "
                       "AND (mk.id IS NULL OR m.created_at > mk.created_at "
                       " OR (m.created_at = mk.created_at AND m.id > mk.id))",
                       conversation_id, client_mac, session_id));
  return clamp_count(v.value_or(0));
}

Result<std::int64_t> close_stale_client_conversations(Connection& c, std::string_view client_mac,
                                                      std::string_view current_session_id, std::int64_t now) {
  VZ_DB_TRY(c.exec("UPDATE communication_conversations SET closed_at = ?3 WHERE closed_at IS NULL AND id IN "
                   "(SELECT conversation_id FROM communication_participants WHERE participant_kind = 'client' "
                   "AND client_mac = ?1 AND session_id <> ?2)",
                   client_mac, current_session_id, now));
  return c.changes();
}

Result<std::int64_t> cleanup_retention_batch(Connection& c, std::int64_t cutoff, std::int64_t limit) {
  VZ_DB_TRY(c.exec("DELETE FROM communication_messages WHERE rowid IN (SELECT rowid FROM communication_messages "
                   "WHERE created_at < ?1 ORDER BY created_at, id LIMIT ?2)",
                   cutoff, clamp_limit(limit, 500)));
  auto const deleted = c.changes();
  VZ_DB_TRY(c.exec("DELETE FROM communication_conversations WHERE closed_at IS NOT NULL AND NOT EXISTS "
                   "(SELECT 1 FROM communication_messages m WHERE m.conversation_id = communication_conversations.id)"));
  return deleted;
}

#undef VZ_COL
#undef VZ_MSG_COLS

}  // namespace veradazud_db::communication::queries
