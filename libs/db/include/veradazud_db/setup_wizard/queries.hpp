#pragma once
// The first-run walkthrough's progress: one state row (id 1), one row per
// step reached with the operator's answer as opaque JSON text, and one row
// per page hint the operator snoozed or dismissed. Whether a hint is resolved
// is never stored. The caller holds the database lock for each call; errors
// are the database's text. Unknown stored tokens read as their fallbacks.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/setup_wizard.hpp"

namespace veradazud_db::setup_wizard::queries {

namespace sw = veradazud_types::types::setup_wizard;

inline constexpr std::uint32_t CATALOGUE_VERSION = 1;

struct SetupWizardStateRow {
  sw::SetupWizardStatus status = sw::SetupWizardStatus::NotStarted;
  std::uint32_t wizard_version = CATALOGUE_VERSION;
  sw::SetupStepId current_step = sw::SetupStepId::Welcome;
  sw::VenueKind venue_kind = sw::VenueKind::Both;
  bool suppressed = false;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  std::int64_t updated_at = 0;
  bool operator==(SetupWizardStateRow const&) const = default;
};

struct SetupWizardStepRow {
  sw::SetupStepId step_id = sw::SetupStepId::Welcome;
  sw::SetupStepStatus status = sw::SetupStepStatus::Pending;
  std::string payload_json = "{}";
  std::int64_t updated_at = 0;
};

struct HintMark {
  bool snoozed = false;
  std::optional<std::int64_t> snooze_until;
  bool operator==(HintMark const&) const = default;
};

[[nodiscard]] Result<void> ensure_state(Connection& c);
[[nodiscard]] Result<SetupWizardStateRow> load_state(Connection& c);
// Writes every field but `updated_at`, which becomes the current time.
[[nodiscard]] Result<void> save_state(Connection& c, SetupWizardStateRow const& row);
[[nodiscard]] Result<void> begin_run(Connection& c, sw::SetupStepId step, std::int64_t now);
[[nodiscard]] Result<void> set_current_step(Connection& c, sw::SetupStepId step, std::int64_t now);
[[nodiscard]] Result<void> mark_completed(Connection& c, std::int64_t now);
[[nodiscard]] Result<void> mark_dismissed(Connection& c, bool suppress, std::int64_t now);
[[nodiscard]] Result<void> set_suppressed(Connection& c, bool value);
[[nodiscard]] Result<void> set_venue_kind(Connection& c, sw::VenueKind kind);
// Forgets the steps and the run (not the venue kind, not the hints).
[[nodiscard]] Result<void> reset(Connection& c);

[[nodiscard]] Result<std::vector<SetupWizardStepRow>> load_steps(Connection& c);
[[nodiscard]] Result<std::map<sw::SetupStepId, SetupWizardStepRow>> load_steps_map(Connection& c);
[[nodiscard]] Result<std::optional<SetupWizardStepRow>> load_step(Connection& c, sw::SetupStepId step);
[[nodiscard]] Result<void> upsert_step(Connection& c, sw::SetupStepId step, sw::SetupStepStatus status,
                                       std::string const& payload_json);
// Keeps an existing answer; a new row starts with "{}".
[[nodiscard]] Result<void> set_step_status(Connection& c, sw::SetupStepId step, sw::SetupStepStatus status);

[[nodiscard]] Result<std::map<std::string, HintMark>> load_hint_marks(Connection& c);
[[nodiscard]] Result<void> snooze_hint(Connection& c, std::string const& hint, std::string const& page,
                                       std::int64_t until);
[[nodiscard]] Result<void> dismiss_hint(Connection& c, std::string const& hint, std::string const& page);
[[nodiscard]] Result<void> restore_all_hints(Connection& c);

}  // namespace veradazud_db::setup_wizard::queries
