#pragma once
// The engine of the first-run walkthrough: the plan of steps for a kind of
// venue, moving between steps, the answers of each step seeded from the
// settings, one step's answers applied to a copy of the settings document,
// the hints that keep reminding the owner of what is missing, a page's help,
// the step list and the summary. Pure functions: storing the progress, the
// answers and the hint marks, and saving the changed settings, are the
// business of the commands that call them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_db/setup_wizard/queries.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/types/setup_wizard.hpp"

namespace veradazud_server::models::setup_wizard {

namespace sw = veradazud_types::types::setup_wizard;
namespace settings = veradazud_types::types::settings;

// ---- answers of the steps -------------------------------------------------------

struct CafeProfileAnswers {
  std::string cafe_name;
  std::string country;
  std::string country_name;
  std::string city;
  std::string address;
  std::string phone;
  std::string language;
  std::int64_t day_start_hour = 0;
  std::int64_t week_start = 0;
  bool operator==(CafeProfileAnswers const&) const = default;
};

struct VenueAnswers {
  sw::VenueKind venue_kind = sw::VenueKind::Both;
  bool operator==(VenueAnswers const&) const = default;
};

struct PcPricingAnswers {
  std::string currency_symbol;
  std::string currency_code;
  bool currency_left = false;
  std::int64_t fraction_digits = 0;
  std::int64_t hourly_rate = 0;
  std::int64_t startup_fee = 0;
  std::int64_t rounding = 0;
  std::int64_t vat_percent = 0;
  bool calculate_by_minutes = false;
  bool operator==(PcPricingAnswers const&) const = default;
};

struct ConsolePricingAnswers {
  std::int64_t hourly_rate = 0;
  std::int64_t startup_fee = 0;
  std::int64_t rounding = 0;
  bool operator==(ConsolePricingAnswers const&) const = default;
};

struct SessionModeAnswers {
  bool enable_pc_postpaid = false;
  bool enable_console_postpaid = false;
  bool use_prepaid_default = false;
  settings::PrepaidPricingMode prepaid_pricing_mode = settings::PrepaidPricingMode::LockAtPurchase;
  bool enable_member_postpaid = false;
  bool operator==(SessionModeAnswers const&) const = default;
};

struct PaymentAnswers {
  bool cash_enabled = false;
  bool card_enabled = false;
  bool transfer_enabled = false;
  std::int64_t card_commission_bps = 0;
  bool operator==(PaymentAnswers const&) const = default;
};

struct ModuleChoice {
  sw::SetupModule module = sw::SetupModule::Computers;
  bool enabled = false;
  bool operator==(ModuleChoice const&) const = default;
};

struct ModulesAnswers {
  std::vector<ModuleChoice> choices;
  bool operator==(ModulesAnswers const&) const = default;
};

struct StaffAnswers {
  std::uint32_t cashier_count = 0;
  bool skipped = false;
  bool operator==(StaffAnswers const&) const = default;
};

struct SecurityAnswers {
  bool connection_key_strong = false;
  bool client_admin_password_set = false;
  bool access_log_enabled = false;
  bool disk_protection_enabled = false;
  bool operator==(SecurityAnswers const&) const = default;
};

struct BackupAnswers {
  bool local_backup_enabled = false;
  std::string frequency;
  std::uint8_t hour = 0;
  std::uint32_t retention = 0;
  bool db_maintenance_enabled = false;
  bool cloud_backup_enabled = false;
  bool operator==(BackupAnswers const&) const = default;
};

struct ClientPairingAnswers {
  std::uint32_t paired_clients = 0;
  bool skipped = false;
  bool operator==(ClientPairingAnswers const&) const = default;
};

struct WelcomeStep {
  bool operator==(WelcomeStep const&) const = default;
};
struct SummaryStep {
  bool operator==(SummaryStep const&) const = default;
};

// One step's answers; the alternative's index is the step's.
using SetupStepPayload =
    std::variant<WelcomeStep, CafeProfileAnswers, VenueAnswers, PcPricingAnswers, ConsolePricingAnswers,
                 SessionModeAnswers, PaymentAnswers, ModulesAnswers, StaffAnswers, SecurityAnswers, BackupAnswers,
                 ClientPairingAnswers, SummaryStep>;
static_assert(std::variant_size_v<SetupStepPayload> == sw::STEP_TEXT.size());

constexpr sw::SetupStepId step_of(SetupStepPayload const& p) { return static_cast<sw::SetupStepId>(p.index()); }

// ---- results --------------------------------------------------------------------

// What applying one step did: the modules it switched off (in that order),
// its warning codes, whether the document changed, and the venue kind chosen
// (only by the venue step).
struct ApplyReport {
  std::vector<sw::SetupModule> disabled_modules;
  std::vector<std::string> warnings;
  bool changed = false;
  std::optional<sw::VenueKind> venue_kind;
  bool operator==(ApplyReport const&) const = default;
};

// The counts and switches gathered before the hints are computed.
struct WizardFacts {
  std::uint64_t client_count = 0;
  std::uint64_t cashier_count = 0;
  std::uint64_t product_count = 0;
  std::uint64_t campaign_count = 0;
  bool consoles_registered = false;
  bool cloud_linked = false;
  bool local_backup_enabled = false;
  bool cloud_backup_enabled = false;
  bool db_maintenance_enabled = false;
  bool unused_modules_hidden = false;
};

using HintMark = veradazud_db::setup_wizard::queries::HintMark;
// The owner's marks, keyed by the hint's text form.
using HintMarks = std::map<std::string, HintMark>;

struct SetupHint {
  sw::SetupHintId id = sw::SetupHintId::ConnectFirstClient;
  sw::SetupPage page = sw::SetupPage::Computers;
  sw::SetupHintLevel level = sw::SetupHintLevel::Optional;
  std::string i18n_key;
  std::string icon;
  sw::SetupHintAction action = sw::SetupHintAction::None;
  std::optional<std::string> action_target;
  bool resolved = false;
  bool dismissed = false;
  bool operator==(SetupHint const&) const = default;
};

struct PageHelp {
  sw::SetupPage page = sw::SetupPage::Computers;
  std::vector<SetupHint> hints;       // the page's hints in their order
  std::vector<SetupHint> open_hints;  // neither resolved nor dismissed, most pressing first
  std::optional<sw::SetupStepId> step;  // the step that configures the page, when it is in the plan
};

struct StepEntry {
  sw::SetupStepId id = sw::SetupStepId::Welcome;
  sw::SetupStepStatus status = sw::SetupStepStatus::Pending;
  std::optional<std::uint32_t> number;  // none for the welcome and the summary
  bool operator==(StepEntry const&) const = default;
};

struct StepList {
  std::vector<StepEntry> steps;
  sw::SetupStepId current_step = sw::SetupStepId::Welcome;
};

using StoredSteps = std::map<sw::SetupStepId, veradazud_db::setup_wizard::queries::SetupWizardStepRow>;

struct SetupSummary {
  veradazud_db::setup_wizard::queries::SetupWizardStateRow state;
  std::vector<sw::SetupModule> enabled_modules;
  std::vector<sw::SetupModule> disabled_modules;
  std::vector<SetupHint> open_hints;
  std::int64_t hourly_price = 0;
  std::string currency_symbol;
  bool currency_left = false;
  bool calculate_by_minutes = false;
};

// The answers of every step as the current settings give them.
struct SetupWizardDraft {
  CafeProfileAnswers cafe_profile;
  VenueAnswers venue;
  PcPricingAnswers pc_pricing;
  ConsolePricingAnswers console_pricing;
  SessionModeAnswers session_mode;
  PaymentAnswers payments;
  std::vector<ModuleChoice> modules;  // all modules, in their order
  SecurityAnswers security;
};

// ---- the engine -------------------------------------------------------------------

// The steps in their order; "console_pricing" is left out for a PC-only venue.
[[nodiscard]] std::vector<sw::SetupStepId> build_plan(sw::VenueKind venue);
[[nodiscard]] std::optional<sw::SetupStepId> next_step(std::vector<sw::SetupStepId> const& plan, sw::SetupStepId step);
[[nodiscard]] std::optional<sw::SetupStepId> previous_step(std::vector<sw::SetupStepId> const& plan,
                                                           sw::SetupStepId step);

// Blank, or the word stations of the field shipped with (any letter case).
[[nodiscard]] bool is_weak_connection_key(std::string_view key);

// Whether a module is on in the settings (for the three with two switches:
// whether the window's page is on).
[[nodiscard]] bool module_enabled(settings::Settings const& s, sw::SetupModule m);

[[nodiscard]] SetupWizardDraft seed_draft(settings::Settings const& s, sw::VenueKind venue);

// Applies one step's answers to `s`. Answers are never refused: numbers out
// of range are clamped and what is missing is reported as warnings.
ApplyReport apply_payload(settings::Settings& s, SetupStepPayload const& payload, sw::VenueKind current_venue);

void set_payment_method(settings::Settings& s, std::string_view method_type, std::string_view display_name,
                        bool enabled, std::int64_t commission_bps);

[[nodiscard]] std::vector<SetupHint> compute_hints(settings::Settings const& s, WizardFacts const& facts,
                                                   sw::VenueKind venue, HintMarks const& marks, std::int64_t now);

[[nodiscard]] PageHelp page_help(sw::SetupPage page, std::vector<SetupHint> const& hints, sw::VenueKind venue);

[[nodiscard]] StepList build_state(sw::VenueKind venue, sw::SetupStepId current, StoredSteps const& stored);

[[nodiscard]] SetupSummary build_summary(veradazud_db::setup_wizard::queries::SetupWizardStateRow const& state,
                                         settings::Settings const& s, std::vector<SetupHint> const& hints);

}  // namespace veradazud_server::models::setup_wizard
