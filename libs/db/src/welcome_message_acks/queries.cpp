#include "veradazud_db/welcome_message_acks/queries.hpp"

namespace veradazud_db::welcome_message_acks::queries {

namespace {

Result<bool, DbError> exists(Connection& c, std::string_view sql, std::string_view key) {
  auto v = c.query_int64(sql, key);
  if (!v) return v.error();
  return v->value_or(0) != 0;
}

}  // namespace

Result<void, DbError> insert_ack(Connection& c, NewWelcomeMessageAck const& a) {
  return c.exec_cached(
      "INSERT INTO welcome_message_acks (member_id, session_id, client_mac, client_name, content_hash, accepted, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      a.member_id, a.session_id, a.client_mac, a.client_name, a.content_hash, a.accepted, a.created_at);
}

Result<bool, DbError> has_any_accept(Connection& c, std::string_view member_id) {
  return exists(c, "SELECT EXISTS(SELECT 1 FROM welcome_message_acks WHERE member_id = ?1 AND accepted = 1)",
                member_id);
}

Result<std::optional<std::pair<std::string, std::int64_t>>, DbError> last_accepted_for_member(
    Connection& c, std::string_view member_id) {
  using Out = std::optional<std::pair<std::string, std::int64_t>>;
  auto st = c.prepare_cached(
      "SELECT content_hash, created_at FROM welcome_message_acks WHERE member_id = ?1 AND accepted = 1 "
      "ORDER BY created_at DESC, id DESC LIMIT 1");
  if (!st) return st.error();
  st->bind(1, member_id);
  auto has = st->step();
  if (!has) return has.error();
  if (!*has) return Out{};
  return Out{std::pair{st->text(0), st->int64(1)}};
}

Result<bool, DbError> session_already_accepted(Connection& c, std::string_view session_id) {
  return exists(c, "SELECT EXISTS(SELECT 1 FROM welcome_message_acks WHERE session_id = ?1 AND accepted = 1)",
                session_id);
}

}  // namespace veradazud_db::welcome_message_acks::queries
