#pragma once
// The idle screen's media items as the window edits them: added at the end
// of the play order, changed field by field, reordered, deleted (answering
// the asset the caller may remove). Transitions and fits are stored as
// lower-case texts; an unknown stored text reads as fade or cover. Every
// call runs under the caller's database lock; errors are the database's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_db/connection.hpp"
#include "veradazud_types/types/client_menu/idle_screen.hpp"

namespace veradazud_db::idle_screen::queries {

using veradazud_types::types::client_menu::IdleObjectFit;
using veradazud_types::types::client_menu::IdleScreenItem;
using veradazud_types::types::client_menu::IdleTransition;

// The stored text of a value ("crossfade", "contain"...).
std::string transition_text(IdleTransition t);
std::string object_fit_text(IdleObjectFit f);
// Exact, case-sensitive; anything else is Fade or Cover.
IdleTransition parse_transition(std::string_view text);
IdleObjectFit parse_object_fit(std::string_view text);

[[nodiscard]] Result<IdleScreenItem> add_item(Connection& c, std::string_view asset_id, std::string_view mime,
                                              std::string_view checksum, std::uint16_t duration_secs,
                                              IdleTransition transition, std::uint16_t transition_duration_ms,
                                              IdleObjectFit object_fit);
// Changes the given fields only; an unknown id changes nothing.
[[nodiscard]] Result<void> update_item(Connection& c, std::string_view id, std::optional<std::uint16_t> duration_secs,
                                       std::optional<IdleTransition> transition,
                                       std::optional<std::uint16_t> transition_duration_ms,
                                       std::optional<IdleObjectFit> object_fit);
// The deleted item's asset id; an unknown id is the no-row error.
[[nodiscard]] Result<std::string> delete_item(Connection& c, std::string_view id);
// Position 0, 1, 2... in list order; unknown ids change nothing.
[[nodiscard]] Result<void> reorder_items(Connection& c, std::vector<std::string> const& ids);
// A row of the columns id, asset_id, mime, checksum, duration_secs,
// transition, transition_duration_ms, object_fit, sort_order.
[[nodiscard]] Result<IdleScreenItem> row_to_item(Stmt const& s);

}  // namespace veradazud_db::idle_screen::queries
