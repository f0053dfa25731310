#include "veradazud_server/models/access_log_query.hpp"

#include "veradazud_access_log_core/query.hpp"
#include "veradazud_server/models/access_log.hpp"

namespace veradazud_server::models::access_log {

namespace {

namespace ui = veradazud_types::types::access_log;
namespace core = veradazud_access_log_core::query;

// The window's event codes are the access log's kinds, in the same order.
ui::AccessLogEvent to_ui(EventKind k) { return static_cast<ui::AccessLogEvent>(static_cast<std::uint8_t>(k)); }
EventKind from_ui(ui::AccessLogEvent e) { return static_cast<EventKind>(static_cast<std::uint8_t>(e)); }

ui::AccessLogRecord from_core_record(veradazud_access_log_core::line::Record&& r) {
  ui::AccessLogRecord out;
  out.line = r.line;
  out.timestamp = r.timestamp;
  out.event = to_ui(r.kind);
  out.local_ip = std::move(r.local_ip);
  out.mac = std::move(r.mac);
  out.hostname = std::move(r.hostname);
  out.member_id = std::move(r.member_id);
  out.member_name = std::move(r.member_name);
  out.session_id = std::move(r.session_id);
  out.remote_ip = std::move(r.remote_ip);
  out.remote_port = r.remote_port;
  out.local_port = r.local_port;
  out.protocol = std::move(r.protocol);
  out.domain = std::move(r.domain);
  out.process = std::move(r.process);
  out.public_ip = std::move(r.public_ip);
  out.raw = std::move(r.raw);
  return out;
}

}  // namespace

ui::AccessLogPage query(ui::AccessLogQuery const& q) {
  core::Query c;
  c.date_from = q.date_from;
  c.date_to = q.date_to;
  c.query = q.query;
  c.protocol = q.protocol;
  c.offset = q.offset;
  c.limit = q.limit;
  c.kind = static_cast<core::Kind>(static_cast<std::uint8_t>(q.kind));
  if (q.event) c.event = from_ui(*q.event);
  auto page = core::query(log_dir(), c);
  ui::AccessLogPage out;
  out.items.reserve(page.items.size());
  for (auto& r : page.items) out.items.push_back(from_core_record(std::move(r)));
  out.total = page.total;
  out.missing_days = page.missing_days;
  out.scanned_days = page.scanned_days;
  out.truncated = page.truncated;
  return out;
}

}  // namespace veradazud_server::models::access_log
