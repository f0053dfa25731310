// The live log's store over the database tables.
#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/logs/queries.hpp"
#include "veradazud_server/models/live_log.hpp"

namespace veradazud_server::models::live_log {

namespace {

namespace logs = veradazud_db::logs::queries;
namespace clients = veradazud_db::clients::queries;

// Stored levels are plain integers: 1 reads as Warning and 2 as Error, while 0, a negative or an
// unlisted number falls back to Info, so an unexpected value never makes a log read fail.
LogLevel level_of(std::int64_t v) {
  switch (v) {
    case 1:
      return LogLevel::Warning;
    case 2:
      return LogLevel::Error;
    default:
      return LogLevel::Info;
  }
}

}  // namespace

// The functions capture nothing: each works on the connection its caller passes in, so the
// returned Store holds no connection of its own.
Store database_store() {
  Store s;
  s.add_log = [](veradazud_db::Connection& c, LogRow const& r) { return logs::add_log(c, r); };
  s.resolve_mac_by_identifier = [](veradazud_db::Connection& c, std::string const& id) {
    return clients::resolve_mac_by_identifier(c, id);
  };
  s.station_display_name = [](veradazud_db::Connection& c, std::string const& mac) -> std::optional<std::string> {
    auto r = clients::get_client_by_mac(c, mac);
    // A failed query and an unknown MAC both come back as nullopt; the database error is not
    // passed on from here.
    if (!r || !*r) return std::nullopt;
    return (*r)->display_name;
  };
  s.member_display_name = [](veradazud_db::Connection& c, std::string const& id) {
    return logs::member_display_name(c, id);
  };
  s.newest_logs = [](veradazud_db::Connection& c, std::size_t limit) -> Result<std::vector<StoredLog>> {
    auto rows = logs::get_logs(c, limit);
    if (!rows) return {veradazud_types::in_error, rows.error()};
    std::vector<StoredLog> out;
    out.reserve(rows->size());
    // The loop variable is a mutable reference so that the strings can be moved out of the rows,
    // which are dropped afterwards. Entries keep the order in which get_logs returned them.
    for (auto& l : *rows) {
      StoredLog e;
      e.id = l.id;
      e.timestamp = l.timestamp;
      e.level = level_of(l.level);
      e.category = std::move(l.category);
      e.action = std::move(l.action);
      e.pc = std::move(l.pc);
      e.ip = std::move(l.ip);
      e.member_id = std::move(l.member_id);
      e.message = std::move(l.message);
      e.cashier_id = std::move(l.cashier_id);
      e.member_display_name = std::move(l.member_display_name);
      out.push_back(std::move(e));
    }
    return out;
  };
  return s;
}

}  // namespace veradazud_server::models::live_log
