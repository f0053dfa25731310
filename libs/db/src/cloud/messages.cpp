// The cloud message inbox.

#include "veradazud_db/cloud/messages.hpp"

#include "store_rows.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/types/cloud/messages.hpp"

namespace veradazud_db::cloud::queries {

namespace {

namespace cl = veradazud_types::types::cloud_link;

std::string_view type_text(cl::CloudMessageType t) {
  auto const n = veradazud_types::record::enum_to_name(t);
  return n ? *n : std::string_view("Info");
}

cl::CloudMessageType type_of(std::string_view text) {
  if (text == "Payment") return cl::CloudMessageType::Payment;
  if (text == "Announcement") return cl::CloudMessageType::Announcement;
  if (text == "Command") return cl::CloudMessageType::Command;
  return cl::CloudMessageType::Info;
}

}  // namespace

Result<void> insert_cloud_message(Connection& c, CloudMessage const& m) {
  auto payload = veradazud_types::json_text::write_compact(m.payload.value);
  if (!payload) return {in_error, payload.error()};
  VZ_DB_TRY(c.exec(
      "INSERT OR IGNORE INTO cloud_messages (id, message_type, title, body, payload, received_at, requires_action, "
      "status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending')",
      m.id, type_text(m.message_type), m.title, m.body, *payload, m.received_at,
      static_cast<std::int64_t>(m.requires_action ? 1 : 0)));
  return {};
}

Result<std::vector<CloudMessage>> list_messages(Connection& c) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT id, message_type, title, body, payload, received_at, acknowledged_at, "
                                "requires_action FROM cloud_messages ORDER BY received_at DESC"));
  std::vector<CloudMessage> out;
  for (;;) {
    VZ_DB_TRY_ASSIGN(has, s.step());
    if (!has) break;
    CloudMessage m;
    VZ_TRY_ASSIGN(id, rows::text(s, 0));
    VZ_TRY_ASSIGN(type, rows::text(s, 1));
    VZ_TRY_ASSIGN(title, rows::text(s, 2));
    VZ_TRY_ASSIGN(body, rows::text(s, 3));
    VZ_TRY_ASSIGN(payload, rows::text(s, 4));
    VZ_TRY_ASSIGN(received, rows::int64(s, 5));
    VZ_TRY_ASSIGN(acked, rows::opt_int64(s, 6));
    VZ_TRY_ASSIGN(action, rows::int64(s, 7));
    m.id = std::move(id);
    m.message_type = type_of(type);
    m.title = std::move(title);
    m.body = std::move(body);
    auto parsed = nlohmann::json::parse(payload, nullptr, false);
    m.payload.value = parsed.is_discarded() ? nlohmann::json::object() : std::move(parsed);
    m.received_at = received;
    m.acknowledged_at = acked;
    m.requires_action = action != 0;
    out.push_back(std::move(m));
  }
  return out;
}

Result<std::optional<RawCloudMessageRow>> get_message_by_id(Connection& c, std::string_view id) {
  VZ_DB_TRY_ASSIGN(s, c.prepare("SELECT id, message_type, payload, requires_action, status FROM cloud_messages "
                                "WHERE id = ?1 LIMIT 1"));
  s.bind(1, id);
  VZ_DB_TRY_ASSIGN(has, s.step());
  if (!has) return std::optional<RawCloudMessageRow>{};
  RawCloudMessageRow r;
  VZ_TRY_ASSIGN(rid, rows::text(s, 0));
  VZ_TRY_ASSIGN(type, rows::text(s, 1));
  VZ_TRY_ASSIGN(payload, rows::text(s, 2));
  VZ_TRY_ASSIGN(action, rows::int64(s, 3));
  VZ_TRY_ASSIGN(status, rows::text(s, 4));
  r.id = std::move(rid);
  r.message_type = std::move(type);
  r.payload = std::move(payload);
  r.requires_action = action != 0;
  r.status = std::move(status);
  return std::optional<RawCloudMessageRow>{std::move(r)};
}

Result<bool> acknowledge_message(Connection& c, std::string_view id, MessageStatus status) {
  std::string_view text = "acked";
  std::optional<std::int64_t> at;
  switch (status) {
    case MessageStatus::Acknowledged: at = now_epoch(); break;
    case MessageStatus::Pending: text = "pending"; break;
    case MessageStatus::Failed: text = "failed"; break;
  }
  VZ_DB_TRY(c.exec("UPDATE cloud_messages SET status = ?2, acknowledged_at = ?3 WHERE id = ?1", id, text, at));
  return c.changes() > 0;
}

Result<bool> delete_cloud_message(Connection& c, std::string_view id) {
  VZ_DB_TRY(c.exec("DELETE FROM cloud_messages WHERE id = ?1", id));
  return c.changes() > 0;
}

Result<std::int64_t> count_unacked_messages(Connection& c) {
  VZ_DB_TRY_ASSIGN(n, c.query_int64("SELECT COUNT(*) FROM cloud_messages WHERE status = 'pending'"));
  return n.value_or(0);
}

}  // namespace veradazud_db::cloud::queries
