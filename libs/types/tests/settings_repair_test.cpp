// The lenient parse of the settings file: repairs path by path, the report,
// the bound on attempts and the whole-document fallback.
#include "veradazud_types/json_repair.hpp"
#include "veradazud_types/types/settings.hpp"

#include <gtest/gtest.h>

namespace vs = veradazud_types::types::settings;
namespace vr = veradazud_types::types::settings_repair;
namespace jc = veradazud_types::json_codec;
namespace jr = veradazud_types::json_repair;
using nlohmann::json;
using Fields = std::vector<std::string>;

namespace fixture {
// A reduced document in the shape of the settings worked example: a pricing
// section with a number, and a shortcuts section with a list of bindings
// whose members are both required.
struct Pricing {
  std::uint8_t fraction_digits = 0;
  bool operator==(Pricing const&) const = default;
};
constexpr auto fields(Pricing const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("fraction_digits", &Pricing::fraction_digits, DEFAULT_IF_MISSING)};
}
struct Binding {
  std::string action;
  std::string combo;
  bool operator==(Binding const&) const = default;
};
constexpr auto fields(Binding const*) {
  using veradazud_types::record::field;
  return std::tuple{field("action", &Binding::action), field("combo", &Binding::combo)};
}
struct Shortcuts {
  std::vector<Binding> bindings;
  bool operator==(Shortcuts const&) const = default;
};
constexpr auto fields(Shortcuts const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("bindings", &Shortcuts::bindings, DEFAULT_IF_MISSING)};
}
struct Doc {
  Pricing pricing{2};
  Shortcuts shortcuts{{{"open", "F1"}}};
  bool operator==(Doc const&) const = default;
};
constexpr std::string_view record_name(Doc const*) { return "Doc"; }
constexpr auto fields(Doc const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("pricing", &Doc::pricing, DEFAULT_IF_MISSING),
                    field("shortcuts", &Doc::shortcuts, DEFAULT_IF_MISSING)};
}
inline Doc json_missing_defaults(Doc const*) { return Doc{Pricing{}, Shortcuts{}}; }

auto parse(std::string_view text) {
  return jr::parse_lenient<Doc>(text, jc::to_json(Doc{}), [] { return Doc{}; });
}
}  // namespace fixture

TEST(LenientRepair, WorkedExampleRepairsInKeyOrderAndRemovesListElements) {
  auto const r = fixture::parse(R"({
    "shortcuts": {"bindings": [{"action": "open", "combo": "F2"}, {"action": "close"}]},
    "surplus": 1,
    "pricing": {"fraction_digits": "two"}
  })");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->fields, (Fields{"pricing.fraction_digits", "shortcuts.bindings[1]"}));
  EXPECT_EQ(r->value.pricing.fraction_digits, 2);  // from the default document
  EXPECT_EQ(r->value.shortcuts.bindings, (std::vector<fixture::Binding>{{"open", "F2"}}));
}

TEST(LenientRepair, WorkedExampleOnTheSettingsDocument) {
  auto const r = vr::parse_settings_lenient(R"({
    "shortcuts": {"bindings": [{"action": "open", "combo": "F2"}, {"action": "close"}]},
    "surplus": 1,
    "pricing": {"fraction_digits": "two", "rounding": 5}
  })");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->repair.fields, (Fields{"pricing.fraction_digits", "shortcuts.bindings[1]"}));
  EXPECT_EQ(r->settings.pricing.fraction_digits, 2);  // the default document's value
  EXPECT_EQ(r->settings.pricing.rounding, 5);         // kept as read
  ASSERT_EQ(r->settings.shortcuts.bindings.size(), 1u);
  EXPECT_EQ(r->settings.shortcuts.bindings[0].combo, "F2");
  // Sections the file lacks take their type's own default, not the default document's.
  EXPECT_EQ(r->settings.payment_methods, vs::PaymentMethods{});
  EXPECT_EQ(r->settings.system, vs::SystemSettings{});
}

TEST(LenientRepair, MemberMissingBehindAListPositionRemovesTheElement) {
  // Lists of the default document are never indexed, so the missing member
  // cannot be filled in: the element goes.
  auto const r = fixture::parse(R"({"shortcuts":{"bindings":[{"combo":"x"},{"action":"b","combo":"y"}]}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fields, (Fields{"shortcuts.bindings[0]"}));
  EXPECT_EQ(r->value.shortcuts.bindings, (std::vector<fixture::Binding>{{"b", "y"}}));
}

TEST(LenientRepair, NotJsonIsTheReadersError) {
  for (auto const& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"{\"zz\":[1,]}", "trailing comma at line 1 column 10"},
           {"{\"system\":", "EOF while parsing a value at line 1 column 10"},
       }) {
    auto const r = vr::parse_settings_lenient(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(LenientRepair, WholeDocumentFailuresGiveTheDefaultDocument) {
  for (char const* text : {"null", "true", "5", "\"settings\""}) {
    auto const r = vr::parse_settings_lenient(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->repair.fields, Fields{"*"}) << text;
    EXPECT_EQ(r->settings, vs::Settings{});
  }
  // A root array longer than the sections fails as a whole.
  json arr = json::array();
  json const value = vs::write_settings_value(vs::Settings{});
  for (auto const key : vs::section_keys()) arr.push_back(value[std::string(key)]);
  arr.push_back(json::object());
  auto const r = vr::parse_settings_lenient(arr.dump());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->repair.fields, Fields{"*"});
  EXPECT_EQ(r->settings, vs::Settings{});
}

TEST(LenientRepair, EmptyDocumentDecodesAtOnceWithTypeDefaults) {
  for (char const* text : {"{}", "[]", R"({"System":5,"zz":{"deep":[null]}})"}) {
    auto const r = vr::parse_settings_lenient(text);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->repair.fields.empty()) << text;
    EXPECT_EQ(r->settings.system, vs::SystemSettings{});  // not the default document's
    EXPECT_NE(r->settings, vs::Settings{});
  }
}

TEST(LenientRepair, RepairsOfTheRealDocument) {
  struct Case {
    std::string text;
    Fields fields;
  };
  Case const cases[] = {
      // A section of the wrong kind: replaced whole by the default document's section.
      {R"({"system":null})", {"system"}},
      {R"({"view":"x","system":5})", {"system", "view"}},  // smaller key first
      {R"({"communication":{"voice_max_seconds":70000,"chat_enabled":"yes"}})",
       {"communication.chat_enabled", "communication.voice_max_seconds"}},
      // Missing required members are filled in one by one.
      {R"({"view":{"status_bar":false}})", {"view.stats_bar", "view.expanded_sidebar"}},
      // An element of a list is removed, a member of a map too.
      {R"({"view":{"status_bar":true,"stats_bar":true,"expanded_sidebar":false,)"
       R"("card_header_fields":[5,["a",true]],"classic_layout":{"t":{"x":1}}}})",
       {"view.card_header_fields[0]", "view.classic_layout.t"}},
      // An enumeration value is replaced; a bad variant content removed, then the value replaced.
      {R"({"system":{"autorun":true,"country":"","font":"","theme":{"Dark":1},"monitoring_view":"Icon",)"
       R"("currency_left":true,"language":"","scale_factor":1,"week_start":1}})",
       {"system.theme.Dark", "system.theme"}},
      // The same path text twice, for two different failures; a failure met
      // again at a path it was handled at climbs one level.
      {R"({"view":{"status_bar":true,"stats_bar":true,"expanded_sidebar":false,)"
       R"("card_header_fields":[{"key":1,"on":true},{"key":2,"on":true}]}})",
       {"view.card_header_fields[0].key", "view.card_header_fields[0]", "view.card_header_fields[0].key",
        "view.card_header_fields"}},
      // A root array: the element is removed and the later ones move up, each
      // then read as the section of its new position.
      {R"([{}, 5])", {"[1]"}},
      {R"([{}, 5, {"status_bar":true,"stats_bar":true,"expanded_sidebar":true}])", {"[1]", "[1]"}},
      // A failing name with a full stop reads like a longer path.
      {R"({"view":{"status_bar":true,"stats_bar":true,"expanded_sidebar":false,"classic_layout":{"a.b":5}}})",
       {"view.classic_layout.a.b"}},
  };
  for (auto const& c : cases) {
    auto const r = vr::parse_settings_lenient(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->repair.fields, c.fields) << c.text;
  }
}

TEST(LenientRepair, RepairedValuesComeFromTheDefaultDocument) {
  auto const sys = vr::parse_settings_lenient(
      R"({"system":null,"payment_methods":true,"communication":{"voice_max_seconds":-1}})");
  ASSERT_TRUE(sys);
  EXPECT_EQ(sys->repair.fields, (Fields{"communication.voice_max_seconds", "payment_methods", "system"}));
  EXPECT_EQ(sys->settings.system, vs::Settings{}.system);  // font "Inter", not the empty own default
  EXPECT_EQ(sys->settings.payment_methods, vs::Settings{}.payment_methods);  // the four listed methods
  EXPECT_EQ(sys->settings.payment_methods.methods.size(), 4u);
  EXPECT_EQ(sys->settings.communication.voice_max_seconds, 30);

  // The view object moved into the place of `system`, failed there and was
  // removed in turn: `view` takes its type's default.
  auto const shifted = vr::parse_settings_lenient(R"([{}, 5, {"status_bar":false,"stats_bar":true,"expanded_sidebar":true}])");
  ASSERT_TRUE(shifted);
  EXPECT_EQ(shifted->settings.view, vs::ViewSettings{});
  EXPECT_EQ(shifted->settings.system, vs::SystemSettings{});

  auto const view = vr::parse_settings_lenient(R"({"view":{"status_bar":false,"client_card_gap":300}})");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->repair.fields, (Fields{"view.client_card_gap", "view.stats_bar", "view.expanded_sidebar"}));
  EXPECT_FALSE(view->settings.view.status_bar);  // the values that were fine are kept
  EXPECT_EQ(view->settings.view.client_card_gap, 0);
  EXPECT_EQ(view->settings.view.client_card_scale, 100);  // a reading default: the key was absent
}

TEST(LenientRepair, AttemptsAreBoundedAt256) {
  // n bad members of the tile map, each removed by one attempt.
  auto const doc_with = [](int n) {
    std::string members;
    for (int i = 0; i < n; ++i) {
      std::string const num = std::to_string(i);
      members += std::string(i ? "," : "") + "\"k" + std::string(3 - num.size(), '0') + num + "\":5";
    }
    return R"({"view":{"status_bar":true,"stats_bar":true,"expanded_sidebar":false,"classic_layout":{)" + members +
           "}}}";
  };
  auto const at_255 = vr::parse_settings_lenient(doc_with(255));
  ASSERT_TRUE(at_255);
  ASSERT_EQ(at_255->repair.fields.size(), 255u);
  EXPECT_EQ(at_255->repair.fields.front(), "view.classic_layout.k000");
  EXPECT_EQ(at_255->repair.fields.back(), "view.classic_layout.k254");
  EXPECT_TRUE(at_255->settings.view.classic_layout.empty());

  for (int n : {256, 300}) {
    auto const r = vr::parse_settings_lenient(doc_with(n));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->repair.fields.size(), 257u) << n;
    EXPECT_EQ(r->repair.fields[255], "view.classic_layout.k255");
    EXPECT_EQ(r->repair.fields.back(), "*");
    EXPECT_EQ(r->settings, vs::Settings{});
  }
}

TEST(LenientRepair, DisplayOfPaths) {
  using S = vr::Seg;
  EXPECT_EQ(vr::display({}), "");
  EXPECT_EQ(vr::display({S::of_key("pricing"), S::of_key("fraction_digits")}), "pricing.fraction_digits");
  EXPECT_EQ(vr::display({S::of_key("shortcuts"), S::of_key("bindings"), S::of_index(2)}), "shortcuts.bindings[2]");
  EXPECT_EQ(vr::display({S::of_index(1)}), "[1]");
  EXPECT_EQ(vr::display({S::of_index(1), S::of_key("a")}), "[1].a");
  EXPECT_EQ(vr::display({S::of_key("a.b"), S::of_key("[c]")}), "a.b.[c]");
}
