#include "veradazud_db/app_usage/queries.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "store_rows.hpp"
#include "usage/utf8_words.hpp"
#include "veradazud_db/usage/display_names.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_db::app_usage::queries {

using veradazud_types::in_error;
namespace cs = veradazud_types::types::client_server;
namespace tx = veradazud_types::text;

bool is_own_process(std::string_view exec, std::string_view name) {
  // The same rule as the schema's upgrade of stored rows (SQL LOWER: ASCII).
  std::string path = tx::ascii_lower(exec);
  std::replace(path.begin(), path.end(), '\\', '/');
  static constexpr std::array<std::string_view, 4> suffixes{"/veradazud-client.exe", "/veradazud-watchdog.exe",
                                                            "/explorer.exe", "/finder"};
  static constexpr std::array<std::string_view, 4> names{"veradazud client", "veradazud watchdog",
                                                         "windows explorer", "finder"};
  if (std::any_of(suffixes.begin(), suffixes.end(), [&](auto s) { return usage::util::ends_with(path, s); }))
    return true;
  auto const lowered = tx::ascii_lower(name);
  return std::find(names.begin(), names.end(), lowered) != names.end();
}

namespace {

void bump(std::size_t& n) {
  if (n < std::numeric_limits<std::size_t>::max()) ++n;
}

struct AppRef {
  std::string id;
  bool dropped = false;
  bool created = false;
};

Result<AppRef> get_or_create_app(Connection& c, std::string_view name, std::string_view exec,
                                 std::string_view title) {
  {
    VZ_DB_TRY_ASSIGN(st, c.prepare_cached(
                             "SELECT id, \"drop\" FROM apps WHERE app_name = ?1 AND app_exec = ?2 AND app_title = ?3 "
                             "LIMIT 1"));
    st.bind_all(name, exec, title);
    VZ_DB_TRY_ASSIGN(has, st.step());
    if (has) return AppRef{st.text(0), st.int64(1) != 0, false};
  }
  AppRef app{veradazud_types::new_uuid_v4(), false, true};
  auto display = usage::display_names::display_name_for_new_app(c, name, exec, title);
  if (!display) return {in_error, display.error()};
  VZ_DB_TRY(c.exec_cached(
      "INSERT INTO apps (id, app_name, app_exec, app_title, \"ignore\", \"drop\", category, display_name) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, NULL, ?6)",
      app.id, name, exec, title, is_own_process(exec, name) ? 1 : 0, *display));
  return app;
}

std::int64_t held(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<BatchCounts> persist_app_usage_batch(Connection& c, cs::AppUsageBatchPayload const& batch) {
  VZ_DB_TRY_ASSIGN(t, Transaction::begin(c));
  if (batch.kind == cs::AppUsageBatchKind::Final)
    VZ_DB_TRY(c.exec_cached("DELETE FROM app_usage WHERE session_id = ?1 AND mac_address = ?2", batch.session_id,
                            batch.mac_address));
  BatchCounts counts;
  for (auto const& e : batch.entries) {
    auto const name = tx::trim(e.app_name);
    auto const exec = tx::trim(e.app_exec);
    auto const title = tx::trim(e.app_title);
    auto app = get_or_create_app(c, name, exec, title);
    if (!app) return {in_error, app.error()};
    if (app->created) bump(counts.created);
    if (app->dropped) {
      bump(counts.dropped);
      continue;
    }
    VZ_DB_TRY(c.exec_cached(
        "INSERT INTO app_usage (t, session_id, member_id, mac_address, app_id, run_time, used_time, start_time, "
        "end_time, is_unknown) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
        batch.generated_at, batch.session_id, batch.member_id, batch.mac_address, app->id, held(e.run_time),
        held(e.used_time), e.start_time, e.end_time, e.is_unknown ? 1 : 0));
    bump(counts.inserted);
  }
  VZ_DB_TRY(t.commit());
  return counts;
}

}  // namespace veradazud_db::app_usage::queries
