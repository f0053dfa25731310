// The walkthrough's engine over the settings document: plans and moves,
// weak keys, each step applied with its clamps and warnings, the payment
// methods, the modules with the venue's exceptions, the nineteen hints with
// the owner's marks, a page's help, the step list and the summary.

#include <gtest/gtest.h>

#include <algorithm>

#include "veradazud_server/models/setup_wizard.hpp"

namespace {

namespace wz = veradazud_server::models::setup_wizard;
namespace sw = veradazud_types::types::setup_wizard;
namespace st = veradazud_types::types::settings;
using sw::SetupModule;
using sw::SetupStepId;
using sw::VenueKind;

// The steps become words in their given order, so a failed comparison prints names instead of enum
// numbers.
std::vector<std::string> names(std::vector<SetupStepId> const& v) {
  std::vector<std::string> out;
  for (auto s : v) out.emplace_back(sw::text(s));
  return out;
}

std::vector<std::string> names(std::vector<SetupModule> const& v) {
  std::vector<std::string> out;
  for (auto m : v) out.emplace_back(sw::text(m));
  return out;
}

// The shipped groups are dropped and one named standard takes their place, so groups[0] in the
// tests below is known to be this one. Its own prices stay as a new PricingGroup has them.
st::Settings with_standard_group() {
  st::Settings s;
  s.pricing.groups.clear();
  st::PricingGroup g;
  g.id = "g1";
  g.name = "standard";
  s.pricing.groups.push_back(g);
  return s;
}

TEST(SetupWizardPlan, StepsAndMovesFollowTheVenue) {
  auto const pc = wz::build_plan(VenueKind::Pc);
  auto const both = wz::build_plan(VenueKind::Both);
  EXPECT_EQ(pc.size(), 12u);
  EXPECT_EQ(both.size(), 13u);
  // A console venue walks the same 13 steps as a mixed one. Only the PC plan is shorter, by the
  // console pricing step, which gives 12.
  EXPECT_EQ(wz::build_plan(VenueKind::Console), both);
  EXPECT_EQ(std::count(pc.begin(), pc.end(), SetupStepId::ConsolePricing), 0);
  EXPECT_EQ(names(both).front(), "welcome");
  EXPECT_EQ(names(both).back(), "summary");

  struct Case {
    VenueKind venue;
    SetupStepId from;
    std::optional<SetupStepId> next, prev;
  };
  // The PC plan has no console pricing, so the step after PcPricing is SessionMode there, while a
  // mixed venue goes through ConsolePricing first. The ends of the plan have no neighbour on their
  // outer side.
  for (auto const& c : std::vector<Case>{
           {VenueKind::Pc, SetupStepId::PcPricing, SetupStepId::SessionMode, SetupStepId::VenueType},
           {VenueKind::Both, SetupStepId::PcPricing, SetupStepId::ConsolePricing, SetupStepId::VenueType},
           {VenueKind::Both, SetupStepId::Welcome, SetupStepId::CafeProfile, std::nullopt},
           {VenueKind::Both, SetupStepId::Summary, std::nullopt, SetupStepId::ClientPairing},
           // Not in the plan: no move either way.
           {VenueKind::Pc, SetupStepId::ConsolePricing, std::nullopt, std::nullopt},
       }) {
    auto const plan = wz::build_plan(c.venue);
    EXPECT_EQ(wz::next_step(plan, c.from), c.next) << sw::text(c.from);
    EXPECT_EQ(wz::previous_step(plan, c.from), c.prev) << sw::text(c.from);
  }
}

TEST(SetupWizardKey, WeakKeysAreBlankOrTheShippedWord) {
  // Read from the default settings instead of being written out here, so the test still holds when
  // the shipped word changes.
  std::string const shipped = st::NetworkSettings{}.server_protocol_password;
  std::string upper = shipped;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::string key;
    bool weak;
  };
  // Blanks around the key and the case of its letters make no difference, but the whole key has to
  // match: a key that merely contains the shipped word, or shares its beginning, is not weak.
  for (auto const& c : std::vector<Case>{{"", true},
                                         {"   \t ", true},
                                         {shipped, true},
                                         {"  " + upper + " ", true},
                                         {shipped + "x", false},
                                         {"x" + shipped + "x", false},
                                         {shipped.substr(0, 8) + "z", false},
                                         {"a-strong-key-of-ours", false}}) {
    EXPECT_EQ(wz::is_weak_connection_key(c.key), c.weak) << "'" << c.key << "'";
  }
}

TEST(SetupWizardApply, ProfilePricingAndSessionStepsStoreClampedAnswersAndWarn) {
  auto s = with_standard_group();
  s.system.country = "Kept";
  s.system.language = "en";

  // The answers are given by position. Texts lose the blanks around them, and numbers are pulled
  // into range: the 99 is stored as day start hour 23 and the 9 as week start 6.
  wz::CafeProfileAnswers profile{"  ", " DE ", "", " Berlin ", "", " 123 ", "", 99, 9};
  auto r = wz::apply_payload(s, profile, VenueKind::Both);
  // A warning does not hold the step back: the blank cafe name is reported and still stored as an
  // empty text, with the other answers beside it.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"cafeNameEmpty"});
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(s.system.cafe_name, "");
  EXPECT_EQ(s.system.cafe_country, "DE");
  EXPECT_EQ(s.system.cafe_city, "Berlin");
  EXPECT_EQ(s.system.cafe_phone, "123");
  EXPECT_EQ(s.system.country, "Kept");  // an empty name keeps the stored one
  EXPECT_EQ(s.system.language, "en");
  EXPECT_EQ(s.system.day_start_hour, 23);
  EXPECT_EQ(s.system.week_start, 6);

  // The rate of 0 and the blank currency code each bring a warning. The fee of -5 is stored as 0,
  // the VAT of 250 as 100, and the rounding of 15 is in range and stays.
  wz::PcPricingAnswers pc{" € ", "  ", true, 3, 0, -5, 15, 250, true};
  r = wz::apply_payload(s, pc, VenueKind::Both);
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"hourlyRateZero", "currencyCodeUnknown"}));
  EXPECT_EQ(s.pricing.currency_symbol, "€");
  EXPECT_TRUE(s.system.currency_left);
  EXPECT_TRUE(s.pricing.calculate_by_minutes);
  EXPECT_EQ(s.pricing.startup_fee, 0);
  EXPECT_EQ(s.pricing.rounding, 15);
  EXPECT_EQ(s.pricing.vat, 100);
  // The fee and the rounding are written to the standard group as well as to the section. A
  // group's own value beats the section's, so changing only the section could have no effect.
  EXPECT_EQ(s.pricing.groups[0].startup_fee, 0);
  EXPECT_EQ(s.pricing.groups[0].rounding, 15);
  EXPECT_EQ(s.pricing.fraction_digits, st::Settings{}.pricing.fraction_digits);  // the scale is not changed here

  pc = {"$", " usd ", false, 2, 1200, 100, 0, 18, false};
  r = wz::apply_payload(s, pc, VenueKind::Both);
  EXPECT_TRUE(r.warnings.empty());
  // The code is trimmed and put in capitals before it is stored, so " usd " counts as a known
  // currency and brings no warning.
  EXPECT_EQ(s.pricing.currency_code, "USD");
  EXPECT_EQ(s.pricing.base_price_per_hour, 1200);
  EXPECT_EQ(s.pricing.groups[0].base_hourly_price, 1200);
  EXPECT_EQ(s.pricing.groups[0].startup_fee, 100);

  // The rate of -1 is raised to 0 and then reported like a zero rate. The fee of 50 lands in the
  // group's console field, apart from the PC fee of 100 set just before.
  r = wz::apply_payload(s, wz::ConsolePricingAnswers{-1, 50, 0}, VenueKind::Both);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"consoleRateZero"});
  EXPECT_EQ(s.pricing.base_console_price_per_hour, 0);
  EXPECT_EQ(s.pricing.groups[0].console_startup_fee, 50);
  EXPECT_EQ(s.pricing.groups[0].rounding, 0);  // a rounding below 1 leaves the group's

  // Switched on beforehand, so that the false read at the end is the work of the step and not a
  // default.
  s.sessions.enable_member_postpaid_empty_login = true;
  r = wz::apply_payload(
      s, wz::SessionModeAnswers{false, true, false, st::PrepaidPricingMode::LiveSchedule, false}, VenueKind::Both);
  // The warning appears although console postpaid is on, so that switch alone does not count as a
  // chosen session mode.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"noSessionModeSelected"});
  EXPECT_FALSE(s.sessions.enable_pc_postpaid);
  EXPECT_TRUE(s.sessions.enable_console_postpaid);
  EXPECT_EQ(s.sessions.prepaid_pricing_mode, st::PrepaidPricingMode::LiveSchedule);
  EXPECT_FALSE(s.sessions.enable_member_postpaid_empty_login);
}

TEST(SetupWizardApply, StepsThatKeepTheirAnswersElsewhereLeaveTheDocumentAlone) {
  st::Settings s;
  // The whole document is compared with this copy after each step, so a change in any compared
  // field shows up, not only in the ones a step is known for.
  auto const before = s;
  for (wz::SetupStepPayload p : std::vector<wz::SetupStepPayload>{
           wz::WelcomeStep{}, wz::StaffAnswers{3, false}, wz::BackupAnswers{true, "daily", 3, 7, true, true},
           wz::ClientPairingAnswers{2, false}, wz::SummaryStep{}}) {
    auto const r = wz::apply_payload(s, p, VenueKind::Both);
    EXPECT_FALSE(r.changed) << sw::text(wz::step_of(p));
    EXPECT_EQ(s, before);
  }
  // Security changes only the access log, and only when it differs.
  auto r = wz::apply_payload(s, wz::SecurityAnswers{true, true, s.access_log.enabled, true}, VenueKind::Both);
  // The access log answer equals the stored value, so nothing counts as changed, whatever the
  // other three answers say.
  EXPECT_FALSE(r.changed);
  // Now the access log answer is the opposite of the stored one, and that alone makes the step
  // report a change.
  r = wz::apply_payload(s, wz::SecurityAnswers{false, false, !before.access_log.enabled, false}, VenueKind::Both);
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(s.access_log.enabled, !before.access_log.enabled);
}

TEST(SetupWizardApply, PaymentMethodsAreUpdatedByTypeOrAddedWhenTurnedOn) {
  st::Settings s;
  // With no stored methods and a default that names none of them, the first call shows that
  // methods left off are not created.
  s.payment_methods.methods.clear();
  s.payment_methods.default_payment_method = "gone";

  auto r = wz::apply_payload(s, wz::PaymentAnswers{false, false, false, 0}, VenueKind::Both);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"noPaymentMethodActive"});
  EXPECT_TRUE(s.payment_methods.methods.empty());
  EXPECT_EQ(s.payment_methods.default_payment_method, "gone");  // nothing active to choose

  // Only the card is turned on, so one method is added. The commission is held to 10000 basis
  // points, which is 100 percent, and the new method becomes the default because "gone" names
  // nothing active.
  r = wz::apply_payload(s, wz::PaymentAnswers{false, true, false, 25000}, VenueKind::Both);
  EXPECT_TRUE(r.warnings.empty());
  ASSERT_EQ(s.payment_methods.methods.size(), 1u);
  auto const& card = s.payment_methods.methods[0];
  EXPECT_EQ(card.id, "wizard-card");
  EXPECT_EQ(card.name, "Card");
  EXPECT_EQ(card.method_type, "card");
  EXPECT_TRUE(card.active);
  EXPECT_EQ(card.commission_bps, 10000);
  EXPECT_EQ(s.payment_methods.default_payment_method, "wizard-card");

  // A stored method of another letter case is updated, not doubled.
  st::Settings d;
  // The default document already has its own card, cash and IBAN methods, so turning on the card
  // and the IBAN must leave the number of methods as it was.
  auto const count = d.payment_methods.methods.size();
  // Cash is turned off, the other two on, and the commission of -3 is raised to 0.
  r = wz::apply_payload(d, wz::PaymentAnswers{false, true, true, -3}, VenueKind::Both);
  EXPECT_EQ(d.payment_methods.methods.size(), count);
  for (auto const& m : d.payment_methods.methods) {
    if (m.method_type == "Card") {
      EXPECT_TRUE(m.active);
      EXPECT_EQ(m.commission_bps, 0);
    }
    if (m.method_type == "Cash") EXPECT_FALSE(m.active);
    if (m.method_type == "IBAN") EXPECT_TRUE(m.active);
  }
  // The default named cash, now off: the first active method takes over.
  EXPECT_EQ(d.payment_methods.default_payment_method, "credit_card");
}

TEST(SetupWizardApply, VenueAndModulesSwitchWhatFitsAndReportWhatWentOff) {
  st::Settings s;
  // Both are on beforehand, so it can be seen which one the console venue switches off: the health
  // check goes and the console power stays.
  s.console_power.enabled = true;
  s.health_check.enabled = true;

  auto r = wz::apply_payload(s, wz::VenueAnswers{VenueKind::Console}, VenueKind::Both);
  // The venue is handed back in the result, and the caller passes the current one in with each
  // call. That is why the next call names Console as its last argument.
  EXPECT_EQ(r.venue_kind, VenueKind::Console);
  EXPECT_EQ(names(r.disabled_modules), (std::vector<std::string>{"computers", "site_stats", "health_check"}));
  EXPECT_FALSE(s.view.menu.computers);
  EXPECT_TRUE(s.view.menu.consoles);
  EXPECT_TRUE(s.console_power.enabled);

  r = wz::apply_payload(s, wz::VenueAnswers{VenueKind::Pc}, VenueKind::Console);
  // The console modules were left on by the step before, so both go off now, and the computers
  // page comes back in the same step.
  EXPECT_EQ(names(r.disabled_modules), (std::vector<std::string>{"consoles", "console_power"}));
  EXPECT_TRUE(s.view.menu.computers);
  EXPECT_FALSE(s.console_power.enabled);

  // Modules: two switches together, the dependent option, the venue's
  // exceptions and the warning when no seat page is left.
  st::Settings m;
  // Auto approval makes sense only with reservations, so both start on here, and turning off the
  // reservations module has to clear both.
  m.system.reservations_enabled = true;
  m.system.reservation_auto_approve = true;
  m.cafeteria.enabled = false;
  // Console power is asked for, but the venue is a PC one: the venue wins, and the module is
  // reported among those that went off, although the answer was yes.
  wz::ModulesAnswers a{{{SetupModule::Cafeteria, true},
                        {SetupModule::Reservations, false},
                        {SetupModule::ConsolePower, true},
                        {SetupModule::Ai, false},
                        {SetupModule::Computers, false},
                        {SetupModule::Consoles, false}}};
  m.console_power.enabled = true;
  r = wz::apply_payload(m, a, VenueKind::Pc);
  EXPECT_TRUE(r.changed);
  EXPECT_TRUE(m.cafeteria.enabled);
  // One module answer moves two switches, the feature and its menu entry. Were they to part, the
  // menu could show a page whose feature is off.
  EXPECT_TRUE(m.view.menu.cafeteria);
  EXPECT_FALSE(m.view.menu.reservations);
  EXPECT_FALSE(m.system.reservations_enabled);
  EXPECT_FALSE(m.system.reservation_auto_approve);
  EXPECT_FALSE(m.console_power.enabled);
  EXPECT_FALSE(m.view.menu.ai);
  EXPECT_FALSE(m.pricing.ai_chat_enabled);
  EXPECT_EQ(names(r.disabled_modules),
            (std::vector<std::string>{"reservations", "console_power", "ai", "computers", "consoles"}));
  // Computers and consoles are both off now, and the answers are still stored: the owner is
  // warned, not refused.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"noSeatPageVisible"});

  // Site statistics cannot be turned on for a console venue.
  st::Settings c;
  // Asking for the module is no error here: it stays off and is named in the list of disabled
  // modules, without the call failing.
  r = wz::apply_payload(c, wz::ModulesAnswers{{{SetupModule::SiteStats, true}}}, VenueKind::Console);
  EXPECT_FALSE(c.site_stats.enabled);
  EXPECT_EQ(names(r.disabled_modules), std::vector<std::string>{"site_stats"});
}

TEST(SetupWizardHints, NineteenHintsInOrderWithTheirConditionsAndMarks) {
  st::Settings s;
  // What the hints look at in the settings is emptied first, because the default document could
  // already resolve some of them.
  s.pricing.groups.clear();
  s.pricing.base_price_per_hour = 0;
  s.pricing.startup_fee = 0;
  s.pricing.currency_symbol = "";
  s.pricing.currency_code = "";
  s.pricing.base_console_price_per_hour = 0;
  s.system.cafe_name = "";
  s.access_log.enabled = false;
  for (auto& m : s.payment_methods.methods) m.active = false;
  // Facts that the settings do not hold are passed in beside them. This one keeps its default
  // values, as for a venue where nothing has been set up yet.
  wz::WizardFacts none;
  std::int64_t const now = 1'000'000;
  // The flag tells a snooze from a dismissal, and the time is the end of the snooze. With now at
  // 1000000, an end of 1000060 still hides the hint and one of 999940 no longer does.
  wz::HintMarks marks{{"set_currency", {false, std::nullopt}},
                      {"set_cafe_name", {true, now + 60}},
                      {"add_first_product", {true, now - 60}},
                      {"create_first_campaign", {true, std::nullopt}}};
  auto const hints = wz::compute_hints(s, none, VenueKind::Pc, marks, now);
  ASSERT_EQ(hints.size(), 19u);
  std::vector<std::string> order;
  for (auto const& h : hints) order.push_back(h.i18n_key);
  EXPECT_EQ(order, (std::vector<std::string>{"connect_first_client", "set_hourly_rate", "set_startup_fee",
                                             "set_currency", "set_currency_code", "add_pricing_group",
                                             "set_cafe_name", "activate_payment_method", "add_cashier_account",
                                             "set_console_pricing", "hide_consoles_page", "enable_local_backup",
                                             "enable_cloud_backup", "enable_db_maintenance", "link_cloud_account",
                                             "add_first_product", "create_first_campaign", "hide_unused_modules",
                                             "enable_access_log"}));
  // Use it only with a key from the list above, since the result of the search is dereferenced
  // without a check for the end. It returns a copy of the hint.
  auto const at = [&](std::string_view key) {
    return *std::find_if(hints.begin(), hints.end(), [&](auto const& h) { return h.i18n_key == key; });
  };
  // A PC venue has nothing to price for consoles; its consoles page is on
  // and no console is registered, so hiding it is still open.
  EXPECT_TRUE(at("set_console_pricing").resolved);
  // Unresolved here means still worth offering. For the PC venue the console price is settled
  // without any price being set, while the page in the menu is not.
  EXPECT_FALSE(at("hide_consoles_page").resolved);
  EXPECT_FALSE(at("set_hourly_rate").resolved);
  EXPECT_EQ(at("connect_first_client").action, sw::SetupHintAction::OpenConnectionWizard);
  EXPECT_EQ(at("connect_first_client").icon, "mdi:lan-connect");
  EXPECT_EQ(at("set_hourly_rate").action_target, "pc_pricing");
  // Without a cloud account the cloud backup hint opens the account page.
  EXPECT_EQ(at("enable_cloud_backup").action, sw::SetupHintAction::OpenSettingsPage);
  EXPECT_EQ(at("enable_cloud_backup").action_target, "account");
  // Marks: dismissed, snoozed into the future, snoozed into the past, snoozed without an end.
  EXPECT_TRUE(at("set_currency").dismissed);
  EXPECT_TRUE(at("set_cafe_name").dismissed);
  EXPECT_FALSE(at("add_first_product").dismissed);
  EXPECT_FALSE(at("create_first_campaign").dismissed);
  EXPECT_FALSE(at("set_startup_fee").dismissed);

  // Everything in place: every hint resolved.
  auto done = with_standard_group();
  // The smallest price above zero is enough to settle the hourly rate hint.
  done.pricing.groups[0].base_hourly_price = 1;
  done.pricing.groups[0].startup_fee = 5;
  done.pricing.groups.push_back(st::PricingGroup{});
  done.pricing.currency_symbol = "$";
  done.pricing.currency_code = "USD";
  done.pricing.base_console_price_per_hour = 10;
  done.system.cafe_name = "Net";
  done.access_log.enabled = true;
  // The values go by position, four numbers and then six flags, so a new field in the middle of
  // the struct would shift their meaning here.
  wz::WizardFacts all{3, 2, 1, 1, true, true, true, true, true, true};
  // No marks are passed, so each hint has to be resolved by the settings and facts alone. The
  // mixed venue makes the console hints count as well.
  auto const resolved = wz::compute_hints(done, all, VenueKind::Both, {}, now);
  for (auto const& h : resolved) EXPECT_TRUE(h.resolved) << h.i18n_key;
  auto const cloud = *std::find_if(resolved.begin(), resolved.end(),
                                   [](auto const& h) { return h.id == sw::SetupHintId::EnableCloudBackup; });
  // With the cloud account in place the hint can be carried out directly and needs no target.
  // Without one, as above, the same hint led to the account page.
  EXPECT_EQ(cloud.action, sw::SetupHintAction::TurnOn);
  EXPECT_FALSE(cloud.action_target.has_value());

  // The standard group's fee 0 is a value of its own: it beats the section's.
  auto fee = with_standard_group();
  fee.pricing.startup_fee = 100;
  fee.pricing.groups[0].startup_fee = 0;
  auto const fee_hints = wz::compute_hints(fee, none, VenueKind::Both, {}, now);
  // Index 2 is set_startup_fee in the order checked above. The group's fee of 0 hides the
  // section's 100, so the hint stays open. Once the group's fee is reset, the 100 counts and the
  // hint is resolved.
  EXPECT_FALSE(fee_hints[2].resolved);
  fee.pricing.groups[0].startup_fee.reset();
  EXPECT_TRUE(wz::compute_hints(fee, none, VenueKind::Both, {}, now)[2].resolved);
}

TEST(SetupWizardHelp, PageHelpStepListAndSummary) {
  st::Settings s;
  s.system.cafe_name = "";
  s.pricing.currency_symbol = "";
  s.pricing.groups.clear();
  s.pricing.base_price_per_hour = 0;
  // The hints are computed once and handed to page_help, which picks out those of its page. With
  // no marks, none of them is dismissed or snoozed.
  auto const hints = wz::compute_hints(s, {}, VenueKind::Pc, {}, 0);

  auto const settings_help = wz::page_help(sw::SetupPage::Settings, hints, VenueKind::Pc);
  EXPECT_EQ(settings_help.step, SetupStepId::PcPricing);
  ASSERT_FALSE(settings_help.open_hints.empty());
  // Highly recommended first, the page's own order kept within a level.
  std::vector<std::string> open;
  for (auto const& h : settings_help.open_hints) open.push_back(h.i18n_key);
  EXPECT_EQ(open.front(), "set_hourly_rate");
  EXPECT_LT(std::find(open.begin(), open.end(), "set_currency"), std::find(open.begin(), open.end(), "set_cafe_name"));
  // A lower level value stands for a stronger recommendation, so rising levels put the most urgent
  // hints first. Equal levels may follow each other.
  EXPECT_TRUE(std::is_sorted(settings_help.open_hints.begin(), settings_help.open_hints.end(),
                             [](auto const& a, auto const& b) { return a.level < b.level; }));
  for (auto const& h : settings_help.hints) EXPECT_EQ(h.page, sw::SetupPage::Settings);

  struct Case {
    sw::SetupPage page;
    VenueKind venue;
    std::optional<SetupStepId> step;
  };
  // The consoles page leads to console pricing only if the venue's plan has that step, so a PC
  // venue gets none. The members page has no step of its own and leads to the modules.
  for (auto const& c : std::vector<Case>{{sw::SetupPage::Consoles, VenueKind::Pc, std::nullopt},
                                         {sw::SetupPage::Consoles, VenueKind::Both, SetupStepId::ConsolePricing},
                                         {sw::SetupPage::Computers, VenueKind::Pc, SetupStepId::ClientPairing},
                                         {sw::SetupPage::Cloud, VenueKind::Pc, SetupStepId::Backup},
                                         {sw::SetupPage::Network, VenueKind::Pc, SetupStepId::Security},
                                         {sw::SetupPage::Members, VenueKind::Pc, SetupStepId::Modules}}) {
    EXPECT_EQ(wz::page_help(c.page, hints, c.venue).step, c.step) << sw::text(c.page);
  }

  wz::StoredSteps stored;
  // Only steps with a stored status are entered here. One without an entry, like steps[3] below,
  // is shown as pending.
  stored[SetupStepId::CafeProfile].status = sw::SetupStepStatus::Completed;
  stored[SetupStepId::VenueType].status = sw::SetupStepStatus::Active;
  // A current step can be left over from another venue kind. Console pricing is missing from the
  // PC plan, so the list falls back to the first step instead of pointing at nothing.
  auto const list = wz::build_state(VenueKind::Pc, SetupStepId::ConsolePricing, stored);
  EXPECT_EQ(list.current_step, SetupStepId::Welcome);  // not in the plan
  ASSERT_EQ(list.steps.size(), 12u);
  // Welcome and summary carry no number. Of the 12 steps the ones at index 1 to 10 are numbered 1
  // to 10, so here a step's number equals its index.
  EXPECT_FALSE(list.steps.front().number.has_value());
  EXPECT_FALSE(list.steps.back().number.has_value());
  EXPECT_EQ(list.steps[1].number, 1u);
  EXPECT_EQ(list.steps[1].status, sw::SetupStepStatus::Completed);
  EXPECT_EQ(list.steps[2].status, sw::SetupStepStatus::Active);
  EXPECT_EQ(list.steps[3].status, sw::SetupStepStatus::Pending);
  EXPECT_EQ(list.steps[10].number, 10u);
  // A step that is in the plan is kept as the current one.
  EXPECT_EQ(wz::build_state(VenueKind::Pc, SetupStepId::Backup, stored).current_step, SetupStepId::Backup);

  auto g = with_standard_group();
  g.pricing.base_price_per_hour = 900;
  // A price of 0 in the group does not count, unlike a fee of 0, which is a value of its own. The
  // summary therefore shows the section's 900.
  g.pricing.groups[0].base_hourly_price = 0;  // below 1: the section's price stands
  g.view.menu.games = false;
  auto const summary = wz::build_summary({}, g, wz::compute_hints(g, {}, VenueKind::Both, {}, 0));
  EXPECT_EQ(summary.hourly_price, 900);
  // The two lists together are as long as the table of modules, so a module that fell out of both
  // would be noticed.
  EXPECT_EQ(summary.enabled_modules.size() + summary.disabled_modules.size(), sw::MODULE_TEXT.size());
  EXPECT_NE(std::find(summary.disabled_modules.begin(), summary.disabled_modules.end(), SetupModule::Games),
            summary.disabled_modules.end());
  for (auto const& h : summary.open_hints) EXPECT_FALSE(h.resolved || h.dismissed);
}

TEST(SetupWizardDraftTest, AnswersSeededFromTheSettings) {
  auto s = with_standard_group();
  s.system.cafe_name = "Net";
  // Stored values go through the same limits as given answers: the 200 arrives in the draft as 23,
  // just as the 99 did in the profile step.
  s.system.day_start_hour = 200;
  s.pricing.base_price_per_hour = 700;
  // The draft shows what really applies, so the group's own values win: its price of 1500 over the
  // section's 700, and its fee of 0 over the section's 90.
  s.pricing.groups[0].base_hourly_price = 1500;
  s.pricing.groups[0].startup_fee = 0;
  s.pricing.startup_fee = 90;
  s.network.connection_key = "a-long-and-private-key";
  auto const d = wz::seed_draft(s, VenueKind::Console);
  EXPECT_EQ(d.cafe_profile.cafe_name, "Net");
  EXPECT_EQ(d.cafe_profile.day_start_hour, 23);
  // The venue kind does not come from the settings but from the caller, who passes it beside them.
  EXPECT_EQ(d.venue.venue_kind, VenueKind::Console);
  EXPECT_EQ(d.pc_pricing.hourly_rate, 1500);
  EXPECT_EQ(d.pc_pricing.startup_fee, 0);
  EXPECT_TRUE(d.security.connection_key_strong);
  // Each module gets an entry in the draft, whether it is on or off.
  EXPECT_EQ(d.modules.size(), sw::MODULE_TEXT.size());
  EXPECT_TRUE(d.payments.cash_enabled);  // the default document's cash method is on
  EXPECT_TRUE(d.payments.card_enabled);
  // In basis points, so 250 means 2.5 percent.
  EXPECT_EQ(d.payments.card_commission_bps, 250);
  // The key of an untouched default document does not count as strong, so a new installation
  // starts with this point open.
  EXPECT_FALSE(wz::seed_draft(st::Settings{}, VenueKind::Both).security.connection_key_strong);
}

}  // namespace
