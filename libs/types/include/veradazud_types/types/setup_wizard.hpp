#pragma once
// The tokens of the first-run walkthrough: its run state, its steps, the state
// of one step and the kind of venue. Stored as their text forms; reading a
// stored text never fails (unknown texts read as the documented fallback).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace veradazud_types::types::setup_wizard {

enum class SetupWizardStatus : std::uint8_t { NotStarted, InProgress, Completed, Dismissed };
enum class SetupStepId : std::uint8_t {
  Welcome, CafeProfile, VenueType, PcPricing, ConsolePricing, SessionMode, Payments,
  Modules, Staff, Security, Backup, ClientPairing, Summary
};
enum class SetupStepStatus : std::uint8_t { Pending, Active, Completed, Skipped };
enum class VenueKind : std::uint8_t { Pc, Console, Both };

inline constexpr std::array<std::string_view, 4> STATUS_TEXT = {"not_started", "in_progress", "completed", "dismissed"};
inline constexpr std::array<std::string_view, 13> STEP_TEXT = {
    "welcome", "cafe_profile", "venue_type", "pc_pricing", "console_pricing", "session_mode", "payments",
    "modules", "staff",        "security",   "backup",     "client_pairing",  "summary"};
inline constexpr std::array<std::string_view, 4> STEP_STATUS_TEXT = {"pending", "active", "completed", "skipped"};
inline constexpr std::array<std::string_view, 3> VENUE_TEXT = {"pc", "console", "both"};

constexpr std::string_view text(SetupWizardStatus v) { return STATUS_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupStepId v) { return STEP_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(SetupStepStatus v) { return STEP_STATUS_TEXT[static_cast<std::size_t>(v)]; }
constexpr std::string_view text(VenueKind v) { return VENUE_TEXT[static_cast<std::size_t>(v)]; }

namespace detail {
template <class E, std::size_t N>
constexpr std::optional<E> find(std::array<std::string_view, N> const& names, std::string_view s) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}
}  // namespace detail

// Any text other than the three later states is not_started.
constexpr SetupWizardStatus parse_status(std::string_view s) {
  return detail::find<SetupWizardStatus>(STATUS_TEXT, s).value_or(SetupWizardStatus::NotStarted);
}
// Exactly a step's text form, else none.
constexpr std::optional<SetupStepId> parse_step(std::string_view s) { return detail::find<SetupStepId>(STEP_TEXT, s); }
// Any text other than the three later states is pending.
constexpr SetupStepStatus parse_step_status(std::string_view s) {
  return detail::find<SetupStepStatus>(STEP_STATUS_TEXT, s).value_or(SetupStepStatus::Pending);
}
// Exactly "pc" or "console", else both (the default).
constexpr VenueKind parse_venue(std::string_view s) {
  return detail::find<VenueKind>(VENUE_TEXT, s).value_or(VenueKind::Both);
}

}  // namespace veradazud_types::types::setup_wizard
