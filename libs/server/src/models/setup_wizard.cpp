/*
 * Turns the answers of a setup walkthrough into changes to the settings document, and reads that
 * document back into drafts, hints, page help and a summary. Settings come in by reference and are
 * edited in memory; nothing here loads or saves them. A step's answers enter through
 * apply_payload, which picks the matching apply function by type and collects warnings,
 * switched-off modules and a changed flag in one ApplyReport. In the other direction, seed_draft
 * fills the forms from the current settings, and compute_hints produces the list that page_help
 * and build_summary filter. The venue kind is passed in by the caller and decides which steps and
 * modules apply.
 */
#include "veradazud_server/models/setup_wizard.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace veradazud_server::models::setup_wizard {

namespace {

using sw::SetupHintAction;
using sw::SetupHintId;
using sw::SetupHintLevel;
using sw::SetupModule;
using sw::SetupPage;
using sw::SetupStepId;
using sw::VenueKind;

// The pricing group the walkthrough edits: the one named exactly so.
constexpr std::string_view STANDARD_GROUP = "standard";

// These limits are inclusive upper bounds for std::clamp. Answers out of range are pulled to the
// nearest bound, not refused: a VAT of 120 is stored as 100 and one of -5 as 0.
constexpr std::int64_t MAX_DAY_START_HOUR = 23;
constexpr std::int64_t MAX_WEEK_START = 6;
constexpr std::int64_t MAX_VAT_PERCENT = 100;
// In basis points, where 10000 is 100 percent and 250 is 2.5 percent.
constexpr std::int64_t MAX_COMMISSION_BPS = 10000;

// Warning codes put into ApplyReport::warnings. A warning does not stop a step: the answers are
// written to the settings all the same.
constexpr char W_CAFE_NAME_EMPTY[] = "cafeNameEmpty";
constexpr char W_HOURLY_RATE_ZERO[] = "hourlyRateZero";
constexpr char W_CURRENCY_CODE_UNKNOWN[] = "currencyCodeUnknown";
constexpr char W_CONSOLE_RATE_ZERO[] = "consoleRateZero";
constexpr char W_NO_SESSION_MODE[] = "noSessionModeSelected";
constexpr char W_NO_PAYMENT_METHOD[] = "noPaymentMethodActive";
constexpr char W_NO_SEAT_PAGE[] = "noSeatPageVisible";

std::string trim(std::string_view s) {
  // The character goes through unsigned char because std::isspace is undefined for negative
  // values, which the bytes of non-ASCII letters can be where char is signed.
  auto const ws = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && ws(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && ws(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

bool blank(std::string_view s) { return trim(s).empty(); }

// The size check comes first because std::equal is given no end for b and would read past it if b
// were shorter.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Works byte by byte, which suits currency codes ("usd" becomes "USD") but is no general way to
// change the case of UTF-8 text.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::int64_t not_negative(std::int64_t v) { return std::max<std::int64_t>(v, 0); }

// The name must match exactly, case included, and the first match wins. The pointer goes into the
// groups vector, so it must not be kept across a change to that vector. Callers must handle
// nullptr, which means there is no such group.
settings::PricingGroup* standard_group(settings::Settings& s) {
  for (auto& g : s.pricing.groups)
    if (g.name == STANDARD_GROUP) return &g;
  return nullptr;
}
settings::PricingGroup const* standard_group(settings::Settings const& s) {
  for (auto const& g : s.pricing.groups)
    if (g.name == STANDARD_GROUP) return &g;
  return nullptr;
}

// The hourly price the cafe charges: the standard group's when it has one
// above 0, else the pricing section's.
std::int64_t effective_hourly_price(settings::Settings const& s) {
  // A group price of 0 counts as not set here: with 0 in the group and 4000 in the pricing section
  // the result is 4000, with 3000 in the group it is 3000.
  if (auto const* g = standard_group(s); g && g->base_hourly_price > 0) return g->base_hourly_price;
  return s.pricing.base_price_per_hour;
}

// ---- the switches behind each module ---------------------------------------

// The switch that says whether a module is on: the window's page, or for the
// services without a page of their own, the service's switch.
template <class S>
auto page_switch(S& s, SetupModule m) -> decltype(&s.view.menu.computers) {
  // One template serves both constnesses: mutable settings give a bool* that set_module can write
  // through, const settings a bool const* for reading only.
  auto& v = s.view.menu;
  switch (m) {
    case SetupModule::Computers: return &v.computers;
    case SetupModule::Consoles: return &v.consoles;
    case SetupModule::Members: return &v.members;
    case SetupModule::Cafeteria: return &v.cafeteria;
    case SetupModule::Orders: return &v.orders;
    case SetupModule::Bills: return &v.bills;
    case SetupModule::Stock: return &v.stock;
    case SetupModule::Campaigns: return &v.campaigns;
    case SetupModule::Tickets: return &v.tickets;
    case SetupModule::Reservations: return &v.reservations;
    case SetupModule::Expenses: return &v.expenses;
    case SetupModule::Reports: return &v.reports;
    case SetupModule::Statistics: return &v.statistics;
    case SetupModule::Games: return &v.games;
    case SetupModule::Cloud: return &v.cloud;
    case SetupModule::Ai: return &v.ai;
    case SetupModule::Logs: return &v.logs;
    case SetupModule::WifiSales: return &v.wifi_sales;
    case SetupModule::Gateway: return &v.internet;
    // From here on the switches lie outside the menu: these modules have no page, so the service's
    // own flag is the one read and written.
    case SetupModule::MemberCards: return &s.member_cards.enabled;
    case SetupModule::SiteStats: return &s.site_stats.enabled;
    case SetupModule::HealthCheck: return &s.health_check.enabled;
    case SetupModule::ConsolePower: return &s.console_power.enabled;
  }
  // Reached only by a value without a case above. module_enabled and apply_venue dereference the
  // result unchecked, so a new module needs its case here.
  return nullptr;
}

// The second switch of the three modules that are a service as well as a page.
bool* service_switch(settings::Settings& s, SetupModule m) {
  switch (m) {
    case SetupModule::Cafeteria: return &s.cafeteria.enabled;
    case SetupModule::Reservations: return &s.system.reservations_enabled;
    case SetupModule::Ai: return &s.pricing.ai_chat_enabled;
    // No second switch; set_module skips the null pointer.
    default: return nullptr;
  }
}

// Sets a module's switches together; true when one of them changed. A
// reservations module switched off also stops approving on its own.
bool set_module(settings::Settings& s, SetupModule m, bool on) {
  bool changed = false;
  // Each switch is compared on its own, so a page that is already on while its service is off
  // still gets the service switched on, and that counts as a change.
  for (bool* sw : {page_switch(s, m), service_switch(s, m)}) {
    if (sw && *sw != on) {
      *sw = on;
      changed = true;
    }
  }
  // Runs even when both switches were already off, so auto-approval cannot stay on after the
  // module is set to off.
  if (m == SetupModule::Reservations && !on && s.system.reservation_auto_approve) {
    s.system.reservation_auto_approve = false;
    changed = true;
  }
  return changed;
}

// Switches a module off when it is on, reporting it; true when it was on.
bool switch_off(settings::Settings& s, SetupModule m, ApplyReport& r) {
  // The test makes repeated calls harmless: a module that is already off is not listed a second
  // time in disabled_modules.
  if (!module_enabled(s, m)) return false;
  set_module(s, m, false);
  r.disabled_modules.push_back(m);
  r.changed = true;
  return true;
}

// Builds the module list at compile time by casting 0, 1, 2 and so on to SetupModule. This needs
// the enum values to run from 0 without gaps and MODULE_TEXT to have one entry for each.
constexpr auto ALL_MODULES = [] {
  std::array<SetupModule, sw::MODULE_TEXT.size()> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<SetupModule>(i);
  return a;
}();

// ---- the steps ------------------------------------------------------------------

void apply_cafe_profile(settings::Settings& s, CafeProfileAnswers const& a, ApplyReport& r) {
  auto& sys = s.system;
  sys.cafe_name = trim(a.cafe_name);
  // The blank name is stored all the same; the report only carries the warning.
  if (sys.cafe_name.empty()) r.warnings.emplace_back(W_CAFE_NAME_EMPTY);
  sys.cafe_country = trim(a.country);
  sys.cafe_city = trim(a.city);
  sys.cafe_address = trim(a.address);
  sys.cafe_phone = trim(a.phone);
  // Country name and language are replaced only by a non-blank answer. The fields above are
  // overwritten even with an empty one, so clearing a phone number works while clearing the
  // language keeps the old one.
  if (auto n = trim(a.country_name); !n.empty()) sys.country = std::move(n);
  if (auto l = trim(a.language); !l.empty()) sys.language = std::move(l);
  // The clamp must come before the narrowing cast: 300 becomes 23, whereas a bare cast to eight
  // bits would wrap it to 44.
  sys.day_start_hour = static_cast<std::uint8_t>(std::clamp<std::int64_t>(a.day_start_hour, 0, MAX_DAY_START_HOUR));
  sys.week_start = static_cast<std::uint8_t>(std::clamp<std::int64_t>(a.week_start, 0, MAX_WEEK_START));
  r.changed = true;
}

// Fits the pages and services to the kind of venue. The kind goes back to the caller in the
// report; it is not written to the settings here.
void apply_venue(settings::Settings& s, VenueAnswers const& a, ApplyReport& r) {
  auto const kind = a.venue_kind;
  r.venue_kind = kind;
  // Sets only the page switch and reports only a real change, so applying the same venue twice
  // leaves the second report without disabled modules. The pointer needs no null check because the
  // two modules passed in both have a case in page_switch.
  auto const page = [&](SetupModule m, bool on) {
    bool* p = page_switch(s, m);
    if (*p == on) return;
    *p = on;
    r.changed = true;
    if (!on) r.disabled_modules.push_back(m);
  };
  // Both conditions exclude one kind only, so a venue that is neither Pc nor Console gets both
  // pages.
  page(SetupModule::Computers, kind != VenueKind::Console);
  page(SetupModule::Consoles, kind != VenueKind::Pc);
  if (kind == VenueKind::Pc) switch_off(s, SetupModule::ConsolePower, r);
  std::vector<SetupModule> unfit;
  if (kind == VenueKind::Console) unfit = {SetupModule::Computers, SetupModule::SiteStats, SetupModule::HealthCheck};
  if (kind == VenueKind::Pc) unfit = {SetupModule::Consoles, SetupModule::ConsolePower};
  // Modules that were switched off above are found off by switch_off and skipped, so each appears
  // in the report once. For a Console venue this loop is what turns off SiteStats and HealthCheck.
  for (auto m : unfit) switch_off(s, m, r);
}

// Writes the prices to the pricing section and, where there is one, to the standard group as well.
// A group price above 0 wins in effective_hourly_price, so a new section price alone would have no
// effect on a cafe whose group still holds the old one.
void apply_pc_pricing(settings::Settings& s, PcPricingAnswers const& a, ApplyReport& r) {
  auto& p = s.pricing;
  p.currency_symbol = trim(a.currency_symbol);
  p.currency_code = upper(trim(a.currency_code));
  s.system.currency_left = a.currency_left;
  p.calculate_by_minutes = a.calculate_by_minutes;
  // Negative amounts are stored as 0. The warning further down tests the raw answer, so a rate of
  // -50 is saved as 0 and reported just as a rate of 0 is.
  p.base_price_per_hour = not_negative(a.hourly_rate);
  p.startup_fee = not_negative(a.startup_fee);
  p.rounding = not_negative(a.rounding);
  p.vat = std::clamp<std::int64_t>(a.vat_percent, 0, MAX_VAT_PERCENT);
  // Copies the values already cleaned above, so section and group cannot differ after this step.
  if (auto* g = standard_group(s)) {
    g->base_hourly_price = p.base_price_per_hour;
    g->startup_fee = p.startup_fee;
    g->rounding = p.rounding;
  }
  // The money scale is not changed here: that is an operation of its own
  // that rescales every stored amount.
  if (a.hourly_rate <= 0) r.warnings.emplace_back(W_HOURLY_RATE_ZERO);
  // Tests the trimmed value, so a code of only spaces is reported too. Whether a non-empty code
  // really exists is not checked.
  if (p.currency_code.empty()) r.warnings.emplace_back(W_CURRENCY_CODE_UNKNOWN);
  r.changed = true;
}

// Same pattern as the PC prices: the section first, then the standard group, which seed_draft
// prefers when it reads the values back.
void apply_console_pricing(settings::Settings& s, ConsolePricingAnswers const& a, ApplyReport& r) {
  auto& p = s.pricing;
  p.base_console_price_per_hour = not_negative(a.hourly_rate);
  p.console_startup_fee = not_negative(a.startup_fee);
  if (auto* g = standard_group(s)) {
    g->base_console_price_per_hour = p.base_console_price_per_hour;
    g->console_startup_fee = p.console_startup_fee;
    // The group has a single rounding for PCs and consoles. An answer below 1 therefore leaves the
    // value the PC step stored, while one of 1 or more replaces it for both.
    if (a.rounding >= 1) g->rounding = a.rounding;
  }
  if (a.hourly_rate <= 0) r.warnings.emplace_back(W_CONSOLE_RATE_ZERO);
  r.changed = true;
}

void apply_session_mode(settings::Settings& s, SessionModeAnswers const& a, ApplyReport& r) {
  auto& ss = s.sessions;
  ss.enable_pc_postpaid = a.enable_pc_postpaid;
  ss.enable_console_postpaid = a.enable_console_postpaid;
  ss.enable_member_postpaid = a.enable_member_postpaid;
  ss.prepaid_pricing_mode = a.prepaid_pricing_mode;
  s.pricing.use_prepaid_default = a.use_prepaid_default;
  // Empty login depends on member postpaid, so it is cleared along with it. Turning member
  // postpaid on does not turn it back on.
  if (!a.enable_member_postpaid) ss.enable_member_postpaid_empty_login = false;
  // Raised only when PC postpaid and the prepaid default are both off; either one is enough to
  // avoid it.
  if (!a.enable_pc_postpaid && !a.use_prepaid_default) r.warnings.emplace_back(W_NO_SESSION_MODE);
  r.changed = true;
}

// True when at least one active method has this type. The comparison ignores case, so a stored
// "Cash" answers to "cash".
bool method_active(settings::Settings const& s, std::string_view type) {
  return std::any_of(s.payment_methods.methods.begin(), s.payment_methods.methods.end(),
                     [&](auto const& m) { return m.active && iequals(m.method_type, type); });
}

// Switches the three method types first and looks at the default afterwards, because a method
// created or turned off by these calls decides whether the default is still valid.
void apply_payments(settings::Settings& s, PaymentAnswers const& a, ApplyReport& r) {
  set_payment_method(s, "cash", "Cash", a.cash_enabled, 0);
  set_payment_method(s, "card", "Card", a.card_enabled,
                     std::clamp<std::int64_t>(a.card_commission_bps, 0, MAX_COMMISSION_BPS));
  set_payment_method(s, "iban", "Bank transfer", a.transfer_enabled, 0);
  // The warning looks at the answers, not at the stored list, so it appears even when a method of
  // some other type is still active.
  if (!a.cash_enabled && !a.card_enabled && !a.transfer_enabled) r.warnings.emplace_back(W_NO_PAYMENT_METHOD);
  auto& pm = s.payment_methods;
  auto const names_active = std::any_of(pm.methods.begin(), pm.methods.end(), [&](auto const& m) {
    return m.active && m.id == pm.default_payment_method;
  });
  // The default moves only when it no longer names an active method. If cash was the default and
  // is now off, the first active method in list order takes over. With nothing active the old id
  // stays.
  if (!names_active) {
    auto const first = std::find_if(pm.methods.begin(), pm.methods.end(), [](auto const& m) { return m.active; });
    if (first != pm.methods.end()) pm.default_payment_method = first->id;
  }
  r.changed = true;
}

// The choices are applied in order, so a module listed twice ends up as the last entry says.
// Modules missing from the list keep their state.
void apply_modules(settings::Settings& s, ModulesAnswers const& a, VenueKind venue, ApplyReport& r) {
  for (auto const& c : a.choices) {
    bool const never_here =
        (c.module == SetupModule::ConsolePower && venue == VenueKind::Pc) ||
        ((c.module == SetupModule::SiteStats || c.module == SetupModule::HealthCheck) && venue == VenueKind::Console);
    if (never_here) {
      // A module that does not fit the venue stays off whatever was chosen.
      switch_off(s, c.module, r);
      continue;
    }
    if (c.enabled) {
      // A module switched on shows up only in the changed flag; the report lists just the ones
      // switched off.
      if (set_module(s, c.module, true)) r.changed = true;
    } else {
      switch_off(s, c.module, r);
    }
  }
  // Checked after the loop against the resulting settings, so it also covers pages the choices did
  // not mention.
  if (!s.view.menu.computers && !s.view.menu.consoles) r.warnings.emplace_back(W_NO_SEAT_PAGE);
}

void apply_security(settings::Settings& s, SecurityAnswers const& a, ApplyReport& r) {
  // An unchanged answer leaves r.changed false, unlike in the form steps above, which set it on
  // each call.
  if (s.access_log.enabled != a.access_log_enabled) {
    s.access_log.enabled = a.access_log_enabled;
    r.changed = true;
  }
}

// ---- hints ------------------------------------------------------------------------

struct HintRow {
  SetupHintId id;
  SetupPage page;
  SetupHintLevel level;
  SetupHintAction action;
  // Step or settings page the action opens; empty for actions that need no destination. The views
  // refer to string literals, and make_hint copies them into the hint.
  std::optional<std::string_view> target;
  std::string_view icon;
};

SetupHint make_hint(HintRow const& row, bool resolved, HintMarks const& marks, std::int64_t now) {
  SetupHint h;
  h.id = row.id;
  h.page = row.page;
  h.level = row.level;
  // The text key of the id is also the key under which marks are looked up, so renaming it would
  // detach the marks already stored for that hint.
  h.i18n_key = std::string(sw::text(row.id));
  h.icon = std::string(row.icon);
  h.action = row.action;
  if (row.target) h.action_target = std::string(*row.target);
  h.resolved = resolved;
  if (auto it = marks.find(h.i18n_key); it != marks.end()) {
    auto const& m = it->second;
    // A mark without snooze hides the hint for good. A snoozed one hides it only while its end
    // lies after now: with an end of 100 it is hidden at 99 and back at 100. A snooze without an
    // end hides nothing.
    h.dismissed = !m.snoozed || (m.snooze_until && *m.snooze_until > now);
  }
  return h;
}

bool is_open(SetupHint const& h) { return !h.resolved && !h.dismissed; }

std::vector<SetupHint> open_by_level(std::vector<SetupHint> const& hints) {
  std::vector<SetupHint> out;
  std::copy_if(hints.begin(), hints.end(), std::back_inserter(out), is_open);
  // Smaller level values come first, so the order of the enum is the order shown. The stable sort
  // keeps hints of equal level in the order of the table in compute_hints.
  std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.level < b.level; });
  return out;
}

SetupStepId step_of_page(SetupPage p) {
  switch (p) {
    case SetupPage::Computers: return SetupStepId::ClientPairing;
    case SetupPage::Consoles: return SetupStepId::ConsolePricing;
    case SetupPage::Cloud: return SetupStepId::Backup;
    case SetupPage::Logs:
    case SetupPage::Network: return SetupStepId::Security;
    case SetupPage::Settings: return SetupStepId::PcPricing;
    // Modules is in the plan of each venue, so pages without a step of their own still get one to
    // point to.
    default: return SetupStepId::Modules;
  }
}

}  // namespace

// ---- plan and navigation ----------------------------------------------------------

std::vector<SetupStepId> build_plan(VenueKind venue) {
  // Follows the order of the step enum, which must run from 0 without gaps and match STEP_TEXT in
  // length. Only a Pc venue loses a step, ConsolePricing; a Console venue keeps PcPricing.
  std::vector<SetupStepId> plan;
  for (std::size_t i = 0; i < sw::STEP_TEXT.size(); ++i) {
    auto const step = static_cast<SetupStepId>(i);
    if (step == SetupStepId::ConsolePricing && venue == VenueKind::Pc) continue;
    plan.push_back(step);
  }
  return plan;
}

std::optional<SetupStepId> next_step(std::vector<SetupStepId> const& plan, SetupStepId step) {
  auto const it = std::find(plan.begin(), plan.end(), step);
  // A step outside the plan and the last step both give nullopt, so the caller cannot tell them
  // apart. The first test must come before std::next, which may not be applied to end().
  if (it == plan.end() || std::next(it) == plan.end()) return std::nullopt;
  return *std::next(it);
}

std::optional<SetupStepId> previous_step(std::vector<SetupStepId> const& plan, SetupStepId step) {
  auto const it = std::find(plan.begin(), plan.end(), step);
  // A step that is not in the plan gives nullopt, just like the first one.
  if (it == plan.end() || it == plan.begin()) return std::nullopt;
  return *std::prev(it);
}

// True for a blank key and for the shipped word in any letter case, with surrounding whitespace
// ignored. Length and variety of other keys are not judged.
bool is_weak_connection_key(std::string_view key) {
  auto const k = trim(key);
  if (k.empty()) return true;
  // The word stations of the field were shipped with, which the server still
  // puts into its own envelopes: anyone who has seen one station knows it.
  static std::string const shipped = settings::NetworkSettings{}.server_protocol_password;
  return k.size() == shipped.size() && iequals(k, shipped);
}

// Looks at the page_switch value only. For Cafeteria, Reservations and Ai the service switch is
// not consulted.
bool module_enabled(settings::Settings const& s, SetupModule m) { return *page_switch(s, m); }

// ---- draft ------------------------------------------------------------------------

SetupWizardDraft seed_draft(settings::Settings const& s, VenueKind venue) {
  SetupWizardDraft d;
  auto const& sys = s.system;
  // Filled by position, so the order must follow the fields of CafeProfileAnswers: cafe_country
  // goes to the country answer and sys.country to the country name, the reverse of what
  // apply_cafe_profile does.
  d.cafe_profile = {sys.cafe_name,    sys.cafe_country, sys.country,  sys.cafe_city,
                    sys.cafe_address, sys.cafe_phone,   sys.language, std::min<std::int64_t>(sys.day_start_hour, MAX_DAY_START_HOUR),
                    sys.week_start};
  d.venue.venue_kind = venue;
  auto const& p = s.pricing;
  auto const* g = standard_group(s);
  d.pc_pricing.currency_symbol = p.currency_symbol;
  d.pc_pricing.currency_code = p.currency_code;
  d.pc_pricing.currency_left = sys.currency_left;
  d.pc_pricing.fraction_digits = p.fraction_digits;
  d.pc_pricing.hourly_rate = effective_hourly_price(s);
  // The group's fee is optional, and a set value wins even when it is 0: a group fee of 0 with a
  // section fee of 500 seeds 0. The hourly price differs, since there a 0 in the group falls back
  // to the section.
  d.pc_pricing.startup_fee = g && g->startup_fee ? *g->startup_fee : p.startup_fee;
  d.pc_pricing.rounding = g && g->rounding ? *g->rounding : p.rounding;
  d.pc_pricing.vat_percent = p.vat;
  d.pc_pricing.calculate_by_minutes = p.calculate_by_minutes;
  d.console_pricing.hourly_rate =
      g && g->base_console_price_per_hour ? *g->base_console_price_per_hour : p.base_console_price_per_hour;
  d.console_pricing.startup_fee = g && g->console_startup_fee ? *g->console_startup_fee : p.console_startup_fee;
  // Takes the PC value because the group has only one rounding for both.
  d.console_pricing.rounding = d.pc_pricing.rounding;
  // Also filled by position; reordering the fields of SessionModeAnswers would swap these switches
  // without a compile error wherever the types agree.
  d.session_mode = {s.sessions.enable_pc_postpaid, s.sessions.enable_console_postpaid, p.use_prepaid_default,
                    s.sessions.prepaid_pricing_mode, s.sessions.enable_member_postpaid};
  d.payments.cash_enabled = method_active(s, "cash");
  d.payments.card_enabled = method_active(s, "card");
  d.payments.transfer_enabled = method_active(s, "iban");
  for (auto const& m : s.payment_methods.methods) {
    // Stops at the first card method, the same one set_payment_method updates, so an unchanged
    // form writes the commission back where it came from.
    if (iequals(m.method_type, "card")) {
      d.payments.card_commission_bps = m.commission_bps;
      break;
    }
  }
  // Lists each module with its present state, so the form starts from what is in force and not
  // from defaults.
  for (auto m : ALL_MODULES) d.modules.push_back({m, module_enabled(s, m)});
  d.security.connection_key_strong = !is_weak_connection_key(s.network.connection_key);
  d.security.access_log_enabled = s.access_log.enabled;
  return d;
}

// ---- applying a step ----------------------------------------------------------------

ApplyReport apply_payload(settings::Settings& s, SetupStepPayload const& payload, VenueKind current_venue) {
  // Starts as an empty report. Answers that no branch handles leave both it and the settings
  // untouched.
  ApplyReport r;
  // The branches are chosen at compile time by the exact answer type. Only the modules step needs
  // current_venue; the venue step works from the kind in its own answers.
  std::visit(
      [&](auto const& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, CafeProfileAnswers>) apply_cafe_profile(s, a, r);
        else if constexpr (std::is_same_v<A, VenueAnswers>) apply_venue(s, a, r);
        else if constexpr (std::is_same_v<A, PcPricingAnswers>) apply_pc_pricing(s, a, r);
        else if constexpr (std::is_same_v<A, ConsolePricingAnswers>) apply_console_pricing(s, a, r);
        else if constexpr (std::is_same_v<A, SessionModeAnswers>) apply_session_mode(s, a, r);
        else if constexpr (std::is_same_v<A, PaymentAnswers>) apply_payments(s, a, r);
        else if constexpr (std::is_same_v<A, ModulesAnswers>) apply_modules(s, a, current_venue, r);
        else if constexpr (std::is_same_v<A, SecurityAnswers>) apply_security(s, a, r);
        // The welcome, staff, backup, pairing and summary answers belong to
        // the walkthrough's own store; the document is not touched.
      },
      payload);
  return r;
}

// Updates the first method of the type, or adds one when there is none. Further methods of the
// same type keep their state.
void set_payment_method(settings::Settings& s, std::string_view method_type, std::string_view display_name,
                        bool enabled, std::int64_t commission_bps) {
  auto& methods = s.payment_methods.methods;
  for (auto& m : methods) {
    if (!iequals(m.method_type, method_type)) continue;
    // Switching off keeps the entry with its name and id, so switching on again later reuses it
    // instead of adding another.
    m.active = enabled;
    // Only cards take the commission from the call. For an existing cash or iban method the 0
    // passed in is ignored, and the commission stored there survives.
    if (iequals(method_type, "card")) m.commission_bps = commission_bps;
    return;
  }
  // A method that is not there and not wanted needs no entry, so a declined type does not leave an
  // inactive row behind.
  if (!enabled) return;
  settings::PaymentMethod m;
  // The id is built from the type, for example "wizard-card". It is created only when no method of
  // that type exists, and apply_payments can then name it as the default.
  m.id = "wizard-" + std::string(method_type);
  m.name = std::string(display_name);
  m.method_type = std::string(method_type);
  m.active = true;
  m.commission_bps = commission_bps;
  m.commission_fixed = 0;
  m.discount_bps = 0;
  methods.push_back(std::move(m));
}

// ---- hints, help, steps, summary ------------------------------------------------

std::vector<SetupHint> compute_hints(settings::Settings const& s, WizardFacts const& f, VenueKind venue,
                                     HintMarks const& marks, std::int64_t now) {
  using A = SetupHintAction;
  using L = SetupHintLevel;
  using P = SetupPage;
  using H = SetupHintId;
  auto const* g = standard_group(s);
  auto const& p = s.pricing;
  // Agrees with effective_hourly_price: the hint is settled when either the group or the section
  // has a price above 0.
  bool const hourly = (g && g->base_hourly_price > 0) || p.base_price_per_hour > 0;
  // A fee set in the group decides alone, even at 0, so a section fee of 500 does not settle the
  // hint then.
  bool const startup = (g && g->startup_fee ? *g->startup_fee : p.startup_fee) > 0;
  bool const any_method =
      std::any_of(s.payment_methods.methods.begin(), s.payment_methods.methods.end(), [](auto const& m) {
        return m.active;
      });
  // Turning on cloud backup needs a linked account. Until there is one, the hint leads to the
  // account page; afterwards it offers the switch itself, with no target.
  auto const cloud_action = f.cloud_linked ? A::TurnOn : A::OpenSettingsPage;
  auto const cloud_target = f.cloud_linked ? std::optional<std::string_view>{} : std::optional<std::string_view>{"account"};

  // Each entry pairs a hint with the condition under which it counts as resolved. The size must
  // equal the number of entries: a larger one would add blank rows with default ids, a smaller one
  // does not compile. The order matters too, because open_by_level keeps it within a level.
  std::array<std::pair<HintRow, bool>, 19> const rows{{
      {{H::ConnectFirstClient, P::Computers, L::HighlyRecommended, A::OpenConnectionWizard, {}, "mdi:lan-connect"},
       f.client_count > 0},
      {{H::SetHourlyRate, P::Settings, L::HighlyRecommended, A::OpenWizardStep, "pc_pricing", "mdi:clock-outline"},
       hourly},
      {{H::SetStartupFee, P::Settings, L::Recommended, A::OpenWizardStep, "pc_pricing", "mdi:cash-clock"}, startup},
      {{H::SetCurrency, P::Settings, L::HighlyRecommended, A::OpenWizardStep, "pc_pricing", "mdi:currency-usd"},
       !blank(p.currency_symbol)},
      {{H::SetCurrencyCode, P::Settings, L::Recommended, A::OpenSettingsPage, "pricing", "mdi:currency-usd"},
       !blank(p.currency_code)},
      {{H::AddPricingGroup, P::Settings, L::Optional, A::OpenSettingsPage, "pricing", "mdi:tag-multiple-outline"},
       p.groups.size() > 1},
      {{H::SetCafeName, P::Settings, L::Recommended, A::OpenWizardStep, "cafe_profile", "mdi:storefront-outline"},
       !blank(s.system.cafe_name)},
      {{H::ActivatePaymentMethod, P::Settings, L::HighlyRecommended, A::OpenSettingsPage, "paymentMethods",
        "mdi:cash-register"},
       any_method},
      {{H::AddCashierAccount, P::Settings, L::Optional, A::OpenSettingsPage, "staff", "mdi:account-plus-outline"},
       f.cashier_count > 1},
      {{H::SetConsolePricing, P::Consoles, L::Recommended, A::OpenWizardStep, "console_pricing", "mdi:clock-outline"},
       p.base_console_price_per_hour > 0 || venue == VenueKind::Pc},
      {{H::HideConsolesPage, P::Consoles, L::Recommended, A::OpenWizardStep, "venue_type", "mdi:eye-off-outline"},
       venue != VenueKind::Pc || !s.view.menu.consoles || f.consoles_registered},
      {{H::EnableLocalBackup, P::Settings, L::HighlyRecommended, A::TurnOn, {}, "mdi:database-clock-outline"},
       f.local_backup_enabled},
      {{H::EnableCloudBackup, P::Cloud, L::HighlyRecommended, cloud_action, cloud_target, "mdi:cloud-upload-outline"},
       f.cloud_backup_enabled},
      {{H::EnableDbMaintenance, P::Settings, L::Recommended, A::TurnOn, {}, "mdi:database-cog-outline"},
       f.db_maintenance_enabled},
      {{H::LinkCloudAccount, P::Cloud, L::Recommended, A::OpenSettingsPage, "account", "mdi:cloud-check-outline"},
       f.cloud_linked},
      {{H::AddFirstProduct, P::Stock, L::Recommended, A::None, {}, "mdi:package-variant-closed"}, f.product_count > 0},
      {{H::CreateFirstCampaign, P::Campaigns, L::Optional, A::None, {}, "mdi:sale"}, f.campaign_count > 0},
      {{H::HideUnusedModules, P::Settings, L::Optional, A::OpenWizardStep, "modules", "mdi:view-grid-outline"},
       f.unused_modules_hidden},
      {{H::EnableAccessLog, P::Logs, L::Recommended, A::TurnOn, {}, "mdi:file-document-outline"},
       s.access_log.enabled},
  }};
  std::vector<SetupHint> out;
  out.reserve(rows.size());
  // Resolved and dismissed hints are returned as well, with their flags set; leaving them out is
  // up to open_by_level.
  for (auto const& [row, resolved] : rows) out.push_back(make_hint(row, resolved, marks, now));
  return out;
}

PageHelp page_help(SetupPage page, std::vector<SetupHint> const& hints, VenueKind venue) {
  PageHelp help;
  help.page = page;
  // Keeps the page's resolved and dismissed hints in help.hints, while open_hints below holds just
  // those still to be done.
  std::copy_if(hints.begin(), hints.end(), std::back_inserter(help.hints), [&](auto const& h) { return h.page == page; });
  help.open_hints = open_by_level(help.hints);
  auto const step = step_of_page(page);
  auto const plan = build_plan(venue);
  // Offers a step only if this venue has it: on a Pc venue the Consoles page maps to
  // ConsolePricing, which the plan leaves out, so help.step is not set.
  if (std::find(plan.begin(), plan.end(), step) != plan.end()) help.step = step;
  return help;
}

StepList build_state(VenueKind venue, SetupStepId current, StoredSteps const& stored) {
  StepList list;
  auto const plan = build_plan(venue);
  std::uint32_t number = 0;
  for (auto const step : plan) {
    StepEntry e;
    e.id = step;
    // A step with no stored entry keeps the default status of StepEntry. Stored entries for steps
    // outside the plan are ignored.
    if (auto it = stored.find(step); it != stored.end()) e.status = it->second.status;
    // Welcome and Summary get no number and do not use one up. Numbers are given after the plan is
    // filtered, so a Pc venue without ConsolePricing shows no gap.
    if (step != SetupStepId::Welcome && step != SetupStepId::Summary) e.number = ++number;
    list.steps.push_back(e);
  }
  // The current step can drop out when the venue changes, for example ConsolePricing after a
  // switch to Pc; the walkthrough then restarts at the first step. The plan is not empty, since
  // build_plan skips at most one step.
  list.current_step = std::find(plan.begin(), plan.end(), current) != plan.end() ? current : plan.front();
  return list;
}

SetupSummary build_summary(veradazud_db::setup_wizard::queries::SetupWizardStateRow const& state,
                           settings::Settings const& s, std::vector<SetupHint> const& hints) {
  SetupSummary out;
  out.state = state;
  // Each module lands in exactly one of the two lists, in enum order.
  for (auto m : ALL_MODULES) (module_enabled(s, m) ? out.enabled_modules : out.disabled_modules).push_back(m);
  out.open_hints = open_by_level(hints);
  // Uses the same rule as the draft, so the summary shows the price the form was seeded with, the
  // group's before the section's.
  out.hourly_price = effective_hourly_price(s);
  out.currency_symbol = s.pricing.currency_symbol;
  out.currency_left = s.system.currency_left;
  out.calculate_by_minutes = s.pricing.calculate_by_minutes;
  return out;
}

}  // namespace veradazud_server::models::setup_wizard
