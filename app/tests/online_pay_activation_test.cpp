// The QR card method switched on once the cloud lists an approved card
// payment provider: the settings file, the live settings and the window's
// two events; checks that run one after the other; refusals that change
// nothing.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cloud_double.hpp"
#include "money_app_support.hpp"
#include "services/online_pay.hpp"
#include "settings/load.hpp"
#include "settings/persist.hpp"
#include "services/settings_context.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/app_paths.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace asio = boost::asio;
namespace op = VeradAzud::online_pay;
namespace ui = veradazud_server::models::ui_handle;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::Settings;

namespace {

// Keeps the names of emitted events in the order they arrive and drops their payloads. The checks
// run on the app's executor while the test reads from its own thread, so both methods take the
// mutex and names() hands out a copy.
class Events : public ui::UiEventSink {
 public:
  void emit(std::string_view name, nlohmann::json const&) override {
    std::lock_guard lk(mu_);
    names_.emplace_back(name);
  }
  std::vector<std::string> names() {
    std::lock_guard lk(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

// The first provider is complete, unlocked and supported but of kind "pos", so approval has to
// come from the second, whose kind is "payment".
std::string const APPROVED =
    R"({"providers":[{"provider_key":"odeal","kind":"pos","locked":false,"country_supported":true,)"
    R"("onboarding_status":"complete"},{"provider_key":"PayTR","display_name":"PayTR","integration_type":"x",)"
    R"("kind":"payment","config_schema":{},"locked":false,"country_supported":true,"onboarding_status":"complete"}]})";

// The constructor takes a snapshot of the live settings and the destructor puts it back, so a
// method added by one scenario does not carry over into the next.
struct QrApp : MoneyApp {
  std::shared_ptr<Events> events = std::make_shared<Events>();
  vz_cloud_double::CloudDouble cloud{{200}};
  Settings saved_live;
  QrApp() {
    veradazud_server::models::app_paths::init(home.install_root(), {});
    // Set before the first ctx() call below, because ctx() builds its context from the state as it
    // stands at that moment.
    state->ui = ui::UiHandle::sink(events);
    auto c = state->db->get_conn();
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, "cloud.url", cloud.url()));
    EXPECT_TRUE(veradazud_db::app_settings::set(*c, "cloud.access_token", "T0K"));
    saved_live = ctx().live->snapshot();
  }
  ~QrApp() { ctx().live->replace(saved_live); }
  VeradAzud::settings::ServiceContext ctx() { return VeradAzud::settings_context(*state); }
  // The document with the method as the console start-up adds it.
  void with_method(bool active, bool recorded = false) {
    // Starts from the saved document, not the current live one, so a repeated call would not add
    // the method twice.
    Settings s = saved_live;
    PaymentMethod m;
    m.id = "online_qr";
    m.name = "QR card";
    m.method_type = "Online";
    m.active = active;
    s.payment_methods.methods.push_back(m);
    s.payment_methods.online_auto_activated = recorded;
    // The live settings and the file get the same document, so a later difference between
    // live_state() and file_state() comes from the check under test.
    ctx().live->replace(s);
    std::filesystem::create_directories(ctx().settings_file.parent_path());
    ASSERT_TRUE(VeradAzud::settings::persist_settings_atomically(ctx().settings_file, s));
  }
  // Reads the settings file afresh and returns whether the method is on, then whether its
  // automatic activation is recorded. A document without the method counts as off.
  std::pair<bool, bool> file_state() {
    auto loaded = asio::co_spawn(rt.a.executor(), VeradAzud::settings::load_settings(ctx()), asio::use_future).get();
    EXPECT_TRUE(loaded);
    for (auto const& m : loaded->payment_methods.methods)
      if (m.id == "online_qr") return {m.active, loaded->payment_methods.online_auto_activated};
    return {false, loaded->payment_methods.online_auto_activated};
  }
  // The same pair from memory. Asserting both catches a change that was saved but not applied, or
  // applied but not saved.
  std::pair<bool, bool> live_state() {
    auto s = ctx().live->snapshot();
    for (auto const& m : s.payment_methods.methods)
      if (m.id == "online_qr") return {m.active, s.payment_methods.online_auto_activated};
    return {false, s.payment_methods.online_auto_activated};
  }
  void notify() { asio::co_spawn(rt.a.executor(), op::auto_activate_and_notify(ctx()), asio::use_future).get(); }
};

TEST(QrCardActivation, AnApprovedProviderSwitchesTheMethodOnOnce) {
  QrApp m;
  m.with_method(false);
  m.cloud.serve("/pos/providers", APPROVED);
  // Two events in quick succession: the checks run one after the other,
  // and only the first switches the method on and tells the window.
  auto a = asio::co_spawn(m.rt.a.executor(), op::auto_activate_and_notify(m.ctx()), asio::use_future);
  // Spawned before the first result is awaited, so it can arrive while the first check is still
  // under way.
  auto b = asio::co_spawn(m.rt.a.executor(), op::auto_activate_and_notify(m.ctx()), asio::use_future);
  a.get();
  b.get();
  EXPECT_EQ(m.file_state(), (std::pair{true, true}));
  EXPECT_EQ(m.live_state(), (std::pair{true, true}));
  // Comparing the whole list fixes the order of the two events and shows that the second check
  // emitted nothing.
  EXPECT_EQ(m.events->names(), (std::vector<std::string>{"settings_updated", "online-pay://method-activated"}));
  EXPECT_EQ(m.cloud.gets_of("/pos/providers"), 1u);  // the second found it recorded and asked nothing
  auto const seen = m.cloud.seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_NE(seen[0].find("Authorization: Bearer T0K"), std::string::npos);
}

TEST(QrCardActivation, NothingChangesWithoutApproval) {
  struct Case {
    char const* body;  // the providers answer
    bool active;       // the method before
  };
  // Each case fails on a different point: a locked provider, onboarding still pending, a key that
  // is not accepted although the other fields fit, and an empty list.
  Case const cases[] = {
      {R"({"providers":[{"provider_key":"stripe","kind":"payment","locked":true,"country_supported":true,)"
       R"("onboarding_status":"complete"}]})",
       false},
      {R"({"providers":[{"provider_key":"stripe","kind":"payment","locked":false,"country_supported":true,)"
       R"("onboarding_status":"pending"}]})",
       false},
      {R"({"providers":[{"provider_key":"other","kind":"payment","locked":false,"country_supported":true,)"
       R"("onboarding_status":"complete"}]})",
       false},
      {R"({"providers":[]})", false},
  };
  for (auto const& c : cases) {
    QrApp m;
    m.with_method(c.active);
    m.cloud.serve("/pos/providers", c.body);
    m.notify();
    // The record must stay false as well as the method: once it is set, later checks no longer ask
    // the cloud, so an approval given afterwards would go unnoticed.
    EXPECT_EQ(m.file_state(), (std::pair{false, false})) << c.body;
    EXPECT_EQ(m.live_state(), (std::pair{false, false})) << c.body;
    EXPECT_TRUE(m.events->names().empty()) << c.body;
  }
}

TEST(QrCardActivation, AnActiveMethodIsRecordedWithoutAskingAndAFailedAskIsLogged) {
  {
    QrApp m;
    m.with_method(true);
    auto const r = asio::co_spawn(m.rt.a.executor(), op::auto_activate_if_approved(m.ctx()), asio::use_future).get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);  // already on: nothing switched now
    // The method was on but not recorded before; the check only adds the record. If the method is
    // turned off later, the record keeps it from being switched on again.
    EXPECT_EQ(m.file_state(), (std::pair{true, true}));
    EXPECT_EQ(m.cloud.gets_of("/pos/providers"), 0u);
  }
  {
    QrApp m;
    m.with_method(false);
    // The list is empty here too, but the error beside it has to come back as a failure with its
    // code, not as a plain "nothing approved".
    m.cloud.serve("/pos/providers", R"({"providers":[],"error":{"code":"cafeNotOnboarded"}})");
    auto const r = asio::co_spawn(m.rt.a.executor(), op::auto_activate_if_approved(m.ctx()), asio::use_future).get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "cafeNotOnboarded");
    EXPECT_EQ(m.file_state(), (std::pair{false, false}));
  }
  {
    QrApp m;
    m.with_method(false, true);  // recorded earlier: no request at all
    auto const r = asio::co_spawn(m.rt.a.executor(), op::auto_activate_if_approved(m.ctx()), asio::use_future).get();
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    // Stricter than counting the provider requests: the cloud must not have been contacted on any
    // path.
    EXPECT_TRUE(m.cloud.seen().empty());
  }
}

}  // namespace
