#include "veradazud_db/setup_wizard/queries.hpp"

#include <string_view>

namespace veradazud_db::setup_wizard::queries {

using veradazud_types::in_error;

namespace {

Result<void> done(Result<void, DbError> const& r) {
  if (!r) return {in_error, r.error().message};
  return {};
}

constexpr char SELECT_STEP[] = "SELECT step_id, status, payload_json, updated_at FROM setup_wizard_steps";

std::optional<SetupWizardStepRow> step_row(Stmt& s) {
  auto const id = sw::parse_step(s.text(0));
  if (!id) return std::nullopt;
  SetupWizardStepRow r;
  r.step_id = *id;
  r.status = sw::parse_step_status(s.text(1));
  r.payload_json = s.text(2);
  r.updated_at = s.int64(3);
  return r;
}

// Load, change, save: a failed load writes nothing.
template <class F>
Result<void> change_state(Connection& c, F change) {
  auto row = load_state(c);
  if (!row) return {in_error, row.error()};
  change(*row);
  return save_state(c, *row);
}

}  // namespace

Result<void> ensure_state(Connection& c) {
  return done(c.exec("INSERT OR IGNORE INTO setup_wizard_state (id, wizard_version, venue_kind) VALUES (1, ?1, ?2)",
                     static_cast<std::int64_t>(CATALOGUE_VERSION), sw::text(sw::VenueKind::Both)));
}

Result<SetupWizardStateRow> load_state(Connection& c) {
  VZ_TRY(ensure_state(c));
  auto s = c.prepare(
      "SELECT status, wizard_version, current_step, venue_kind, suppressed, started_at, completed_at, updated_at "
      "FROM setup_wizard_state WHERE id = 1");
  if (!s) return {in_error, s.error().message};
  auto row = s->step();
  if (!row) return {in_error, row.error().message};
  SetupWizardStateRow out;
  if (!*row) return out;
  out.status = sw::parse_status(s->text(0));
  auto const version = s->int64(1);
  out.wizard_version = version < 0 ? 0u : static_cast<std::uint32_t>(version);
  out.current_step = sw::parse_step(s->text(2)).value_or(sw::SetupStepId::Welcome);
  out.venue_kind = sw::parse_venue(s->text(3));
  out.suppressed = s->int64(4) != 0;
  out.started_at = s->opt_int64(5);
  out.completed_at = s->opt_int64(6);
  out.updated_at = s->int64(7);
  return out;
}

Result<void> save_state(Connection& c, SetupWizardStateRow const& r) {
  return done(c.exec(
      "INSERT INTO setup_wizard_state (id, status, wizard_version, current_step, venue_kind, suppressed, started_at, "
      "completed_at, updated_at) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%s','now')) ON CONFLICT(id) DO "
      "UPDATE SET status = excluded.status, wizard_version = excluded.wizard_version, current_step = "
      "excluded.current_step, venue_kind = excluded.venue_kind, suppressed = excluded.suppressed, started_at = "
      "excluded.started_at, completed_at = excluded.completed_at, updated_at = excluded.updated_at",
      sw::text(r.status), static_cast<std::int64_t>(r.wizard_version), sw::text(r.current_step), sw::text(r.venue_kind),
      r.suppressed, r.started_at, r.completed_at));
}

Result<void> begin_run(Connection& c, sw::SetupStepId step, std::int64_t now) {
  return change_state(c, [&](SetupWizardStateRow& r) {
    r.current_step = step;
    r.status = sw::SetupWizardStatus::InProgress;
    r.completed_at.reset();
    if (!r.started_at) r.started_at = now;
  });
}

Result<void> set_current_step(Connection& c, sw::SetupStepId step, std::int64_t now) {
  return change_state(c, [&](SetupWizardStateRow& r) {
    r.current_step = step;
    if (r.status == sw::SetupWizardStatus::NotStarted || r.status == sw::SetupWizardStatus::InProgress) {
      r.status = sw::SetupWizardStatus::InProgress;
      r.completed_at.reset();
    }
    if (!r.started_at) r.started_at = now;
  });
}

Result<void> mark_completed(Connection& c, std::int64_t now) {
  return change_state(c, [&](SetupWizardStateRow& r) {
    r.status = sw::SetupWizardStatus::Completed;
    r.wizard_version = CATALOGUE_VERSION;
    r.completed_at = now;
    if (!r.started_at) r.started_at = now;
  });
}

Result<void> mark_dismissed(Connection& c, bool suppress, std::int64_t now) {
  return change_state(c, [&](SetupWizardStateRow& r) {
    if (r.status != sw::SetupWizardStatus::Completed) r.status = sw::SetupWizardStatus::Dismissed;
    if (suppress) r.suppressed = true;
    if (!r.started_at) r.started_at = now;
  });
}

Result<void> set_suppressed(Connection& c, bool value) {
  return change_state(c, [&](SetupWizardStateRow& r) { r.suppressed = value; });
}

Result<void> set_venue_kind(Connection& c, sw::VenueKind kind) {
  return change_state(c, [&](SetupWizardStateRow& r) { r.venue_kind = kind; });
}

Result<void> reset(Connection& c) {
  VZ_TRY(done(c.execute("DELETE FROM setup_wizard_steps")));
  return change_state(c, [](SetupWizardStateRow& r) {
    auto const venue = r.venue_kind;
    r = SetupWizardStateRow{};
    r.venue_kind = venue;
  });
}

Result<std::vector<SetupWizardStepRow>> load_steps(Connection& c) {
  auto s = c.prepare(SELECT_STEP);
  if (!s) return {in_error, s.error().message};
  std::vector<SetupWizardStepRow> out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, row.error().message};
    if (!*row) break;
    if (auto r = step_row(*s)) out.push_back(std::move(*r));
  }
  return out;
}

Result<std::map<sw::SetupStepId, SetupWizardStepRow>> load_steps_map(Connection& c) {
  auto rows = load_steps(c);
  if (!rows) return {in_error, rows.error()};
  std::map<sw::SetupStepId, SetupWizardStepRow> out;
  for (auto& r : *rows) out.insert_or_assign(r.step_id, std::move(r));
  return out;
}

Result<std::optional<SetupWizardStepRow>> load_step(Connection& c, sw::SetupStepId step) {
  auto s = c.prepare(std::string(SELECT_STEP) + " WHERE step_id = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, sw::text(step));
  auto row = s->step();
  if (!row) return {in_error, row.error().message};
  if (!*row) return std::optional<SetupWizardStepRow>{};
  return step_row(*s);
}

Result<void> upsert_step(Connection& c, sw::SetupStepId step, sw::SetupStepStatus status,
                         std::string const& payload_json) {
  return done(c.exec(
      "INSERT INTO setup_wizard_steps (step_id, status, payload_json, updated_at) VALUES (?1, ?2, ?3, "
      "strftime('%s','now')) ON CONFLICT(step_id) DO UPDATE SET status = excluded.status, payload_json = "
      "excluded.payload_json, updated_at = excluded.updated_at",
      sw::text(step), sw::text(status), payload_json));
}

Result<void> set_step_status(Connection& c, sw::SetupStepId step, sw::SetupStepStatus status) {
  return done(c.exec(
      "INSERT INTO setup_wizard_steps (step_id, status, updated_at) VALUES (?1, ?2, strftime('%s','now')) ON "
      "CONFLICT(step_id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at",
      sw::text(step), sw::text(status)));
}

Result<std::map<std::string, HintMark>> load_hint_marks(Connection& c) {
  auto s = c.prepare("SELECT hint_id, status, snooze_until FROM setup_wizard_hints");
  if (!s) return {in_error, s.error().message};
  std::map<std::string, HintMark> out;
  for (;;) {
    auto row = s->step();
    if (!row) return {in_error, row.error().message};
    if (!*row) break;
    out.insert_or_assign(s->text(0), HintMark{s->text(1) == "snoozed", s->opt_int64(2)});
  }
  return out;
}

Result<void> snooze_hint(Connection& c, std::string const& hint, std::string const& page, std::int64_t until) {
  return done(c.exec(
      "INSERT INTO setup_wizard_hints (hint_id, page, status, snooze_until, updated_at) VALUES (?1, ?2, 'snoozed', "
      "?3, strftime('%s','now')) ON CONFLICT(hint_id) DO UPDATE SET page = excluded.page, status = 'snoozed', "
      "snooze_until = excluded.snooze_until, updated_at = excluded.updated_at",
      hint, page, until));
}

Result<void> dismiss_hint(Connection& c, std::string const& hint, std::string const& page) {
  return done(c.exec(
      "INSERT INTO setup_wizard_hints (hint_id, page, status, snooze_until, updated_at) VALUES (?1, ?2, "
      "'dismissed', NULL, strftime('%s','now')) ON CONFLICT(hint_id) DO UPDATE SET page = excluded.page, status = "
      "'dismissed', snooze_until = NULL, updated_at = excluded.updated_at",
      hint, page));
}

Result<void> restore_all_hints(Connection& c) { return done(c.execute("DELETE FROM setup_wizard_hints")); }

}  // namespace veradazud_db::setup_wizard::queries
