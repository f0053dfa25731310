/*
 * Pins down how the printers section, its named printers with their configs, the assignments and
 * the virtual print settings are read from JSON and written back. Texts go through decode and are
 * compared with structs or exact error strings; structs go through written or round_trips. Unlike
 * pricing, a missing key here gives the same value as a default-constructed struct, so one
 * baseline serves both directions. Enumerations have a reading rule of their own, with two
 * accepted spellings.
 */
#include "veradazud_types/types/settings/printers.hpp"

#include <gtest/gtest.h>

#include "settings_section_test_support.hpp"

namespace vs = veradazud_types::types::settings;
using settings_test::decode;
using settings_test::written;

namespace {

// Besides empty strings, this holds defaults that are not zero: port 9100, raw_thermal, mm58 and
// cut_paper true. Changing one of them in the struct means changing it here too.
constexpr char const* DEFAULT_CONFIG_TEXT =
    R"({"kind":"disabled","tcp_address":"","tcp_port":9100,"system_printer_name":"","system_format":"raw_thermal",)"
    R"("paper_width":"mm58","header_text":"","description":"","footer_text":"","cut_paper":true})";

}  // namespace

TEST(SettingsPrinters, DefaultSectionIsWrittenWithEveryKeyInOrder) {
  // Unassigned roles are written as null, so the three assignment keys are present even when no
  // printer is set.
  EXPECT_EQ(written(vs::PrintersSettings{}),
            R"({"printers":[],"assignments":{"cafeteria_bill":null,"cafeteria_kitchen":null,"ticket_receipt":null},)"
            R"("auto_print_receipt_on_payment":true,"virtual_print":{"enabled":false,"approval":"auto",)"
            R"("system_printer_name":"","color_capable":false},"open_drawer_on_cash":false})");
  EXPECT_EQ(written(vs::PrinterConfig{}), DEFAULT_CONFIG_TEXT);
  // The 16 characters are exactly the length of the expected prefix. The value form sorts its
  // keys, which puts assignments first, whereas the text form starts with printers.
  EXPECT_EQ(settings_test::written_as_value(vs::PrintersSettings{}).substr(0, 16), R"({"assignments":{)");
}

TEST(SettingsPrinters, EmptyFormsReadAsTheDefaults) {
  // An object without keys and an array without elements must both equal the default struct, for
  // the section and for each of the four types nested in it.
  for (char const* text : {"{}", "[]"}) {
    auto const s = decode<vs::PrintersSettings>(text);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(*s, vs::PrintersSettings{}) << text;
    auto const c = decode<vs::PrinterConfig>(text);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(*c, vs::PrinterConfig{}) << text;
    auto const n = decode<vs::NamedPrinter>(text);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, vs::NamedPrinter{}) << text;
    auto const a = decode<vs::PrinterAssignments>(text);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, vs::PrinterAssignments{}) << text;
    auto const v = decode<vs::VirtualPrintSettings>(text);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, vs::VirtualPrintSettings{}) << text;
  }
}

TEST(SettingsPrinters, RoundTripsAFullSection) {
  vs::PrintersSettings s;
  // Ports 0 and 65535 are the two ends of the u16 range. An empty id and a repeated p1 are both
  // kept, so reading does not check ids for uniqueness; code that looks up a printer by id cannot
  // count on a single match.
  s.printers = {
      {"p1", "Bar", {vs::PrinterKind::Tcp, "192.168.1.50", 0, "", vs::SystemPrintFormat::PlainText,
                     vs::PaperWidth::Mm80, "Head\nline", "front desk", "Thanks!", false}},
      {"", "Office", {vs::PrinterKind::System, "", 65535, "HP_Laser", vs::SystemPrintFormat::Image,
                      vs::PaperWidth::Mm58, "", "", "", true}},
      {"p1", "Duplicate id", vs::PrinterConfig{}},
  };
  // In field order: cafeteria_bill is p1, cafeteria_kitchen is an empty string and ticket_receipt
  // has no value.
  s.assignments = {"p1", "", std::nullopt};
  s.auto_print_receipt_on_payment = false;
  // The spaces around the queue name must survive, as strings are stored without trimming.
  s.virtual_print = {true, vs::VirtualPrintApproval::Cashier, "  queue  ", true};
  s.open_drawer_on_cash = true;
  EXPECT_TRUE(settings_test::round_trips(s)) << written(s);
  EXPECT_NE(written(s).find(R"("cafeteria_kitchen":"",)"), std::string::npos);  // empty id is a value
}

TEST(SettingsPrinters, MissingKeysTakeTheirDefaults) {
  // This flag defaults to true, so false can only have come from the text.
  auto const only_false = decode<vs::PrintersSettings>(R"({"auto_print_receipt_on_payment":false})");
  ASSERT_TRUE(only_false);
  EXPECT_FALSE(only_false->auto_print_receipt_on_payment);

  // A partly filled config keeps the default for each key it lacks, including those that are not
  // zero, such as port 9100 and cut_paper true.
  auto const tcp = decode<vs::PrinterConfig>(R"({"kind":"tcp","tcp_address":"10.0.0.9"})");
  ASSERT_TRUE(tcp) << tcp.error();
  EXPECT_EQ(tcp->tcp_port, 9100);
  EXPECT_TRUE(tcp->cut_paper);
  EXPECT_EQ(tcp->system_format, vs::SystemPrintFormat::RawThermal);
  EXPECT_EQ(tcp->paper_width, vs::PaperWidth::Mm58);

  // Printer keys written beside id and name instead of under config are unknown.
  auto const flat = decode<vs::NamedPrinter>(R"({"id":"p","name":"N","kind":"tcp","tcp_port":1})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->config, vs::PrinterConfig{});

  // Array and object forms can be nested freely: the section is an array here, while its printer
  // and assignments are objects. The two fields after the third position, virtual_print and
  // open_drawer_on_cash, fall back to their defaults.
  auto const three = decode<vs::PrintersSettings>(R"([[{"id":"a"}],{"ticket_receipt":"a"},false])");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(three->printers.size(), 1u);
  EXPECT_EQ(three->assignments.ticket_receipt, "a");
  EXPECT_FALSE(three->auto_print_receipt_on_payment);
  EXPECT_EQ(three->virtual_print, vs::VirtualPrintSettings{});

  // config is the third field of a named printer, so a two-element array leaves it at its default.
  auto const named = decode<vs::NamedPrinter>(R"(["p1","Bar"])");
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, (vs::NamedPrinter{"p1", "Bar", vs::PrinterConfig{}}));

  // The elements are kind, tcp_address and tcp_port. Port 1 shows that the value was taken from
  // the array and not from the default 9100.
  auto const config = decode<vs::PrinterConfig>(R"(["tcp","h",1])");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->tcp_port, 1);
  EXPECT_TRUE(config->cut_paper);

  auto const vp = decode<vs::VirtualPrintSettings>(R"([true])");
  ASSERT_TRUE(vp);
  EXPECT_EQ(*vp, (vs::VirtualPrintSettings{true, vs::VirtualPrintApproval::Auto, "", false}));
}

TEST(SettingsPrinters, EnumerationsReadNameOrOneMemberObject) {
  // An enumeration value may be a plain name or an object whose single key is the name and whose
  // content is null. Both spellings appear in this one text.
  auto const c = decode<vs::PrinterConfig>(
      R"({"kind":{"system":null},"system_format":"image","paper_width":{"mm80":null},"description":"\u0074cp"})");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->kind, vs::PrinterKind::System);
  EXPECT_EQ(c->system_format, vs::SystemPrintFormat::Image);
  EXPECT_EQ(c->paper_width, vs::PaperWidth::Mm80);
  // The object spelling is not kept: writing gives the plain name, so such a file changes its text
  // when saved again.
  EXPECT_NE(written(*c).find(R"("kind":"system")"), std::string::npos);

  auto const escaped = decode<vs::PrinterConfig>(R"({"kind":"\u0074cp"})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->kind, vs::PrinterKind::Tcp);

  auto const approval = decode<vs::VirtualPrintSettings>(R"({"approval":{"cashier":null}})");
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->approval, vs::VirtualPrintApproval::Cashier);
}

TEST(SettingsPrinters, InvalidValuesFailWithTheReadersText) {
  struct Case {
    char const* input;
    char const* error;
  };
  // Names are matched exactly, with no change of case and no trimming, so TCP and " tcp" are
  // unknown variants. The object spelling needs exactly one key, so an empty object and one with
  // two keys fail with the same message, and its content must be null. Port 9100.0 is refused
  // because of its decimal point, and 65536 is one above the u16 maximum. The last array has valid
  // values for all ten fields and fails only on the eleventh.
  Case const config_cases[] = {
      {"null", "invalid type: null, expected struct PrinterConfig"},
      {R"("tcp")", "invalid type: string \"tcp\", expected struct PrinterConfig"},
      {R"({"tcp_port":65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"tcp_port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"tcp_port":9100.0})", "invalid type: floating point `9100.0`, expected u16"},
      {R"({"tcp_port":"9100"})", "invalid type: string \"9100\", expected u16"},
      {R"({"header_text":null})", "invalid type: null, expected a string"},
      {R"({"cut_paper":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"cut_paper":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"TCP"})", "unknown variant `TCP`, expected one of `disabled`, `tcp`, `system`"},
      {R"({"kind":" tcp"})", "unknown variant ` tcp`, expected one of `disabled`, `tcp`, `system`"},
      {R"({"kind":0})", "invalid type: integer `0`, expected string or map"},
      {R"({"kind":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"kind":null})", "invalid type: null, expected string or map"},
      {R"({"kind":["tcp"]})", "invalid type: sequence, expected string or map"},
      {R"({"kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":{"tcp":null,"system":null}})", "invalid value: map, expected map with a single key"},
      {R"({"kind":{"tcp":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"system_format":"plain"})",
       "unknown variant `plain`, expected one of `plain_text`, `raw_thermal`, `image`"},
      {R"({"paper_width":"80mm"})", "unknown variant `80mm`, expected `mm58` or `mm80`"},
      {R"(["disabled","",9100,"","raw_thermal","mm58","","","",true,1])",
       "invalid length 11, expected fewer elements in array"},
  };
  for (auto const& c : config_cases) {
    auto const r = decode<vs::PrinterConfig>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }

  // One bad entry fails the whole section: a 5 between two good printers leaves no partial list.
  // The error describes only the value, not its path or index. Null is valid for a single
  // assignment but not for the assignments object, a printer's id or its config. The surplus cases
  // go one past each type's field count: three for a named printer and the assignments, four for
  // virtual print, five for the section.
  Case const section_cases[] = {
      {"null", "invalid type: null, expected struct PrintersSettings"},
      {R"({"auto_print_receipt_on_payment":null})", "invalid type: null, expected a boolean"},
      {R"({"open_drawer_on_cash":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"printers":[{"id":"a"},5,{"id":"b"}]})", "invalid type: integer `5`, expected struct NamedPrinter"},
      {R"({"printers":[{"name":7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"printers":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"printers":[{"config":null}]})", "invalid type: null, expected struct PrinterConfig"},
      {R"({"printers":[["a","b",{},1]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"assignments":{"ticket_receipt":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"assignments":null})", "invalid type: null, expected struct PrinterAssignments"},
      {R"({"assignments":[null,null,null,null]})", "invalid length 4, expected fewer elements in array"},
      {R"({"virtual_print":"on"})", "invalid type: string \"on\", expected struct VirtualPrintSettings"},
      {R"({"virtual_print":{"approval":"Cashier"}})", "unknown variant `Cashier`, expected `auto` or `cashier`"},
      {R"({"virtual_print":{"approval":{"cashier":null,"auto":null}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"virtual_print":{"system_printer_name":null}})", "invalid type: null, expected a string"},
      {R"({"virtual_print":[true,"auto","",false,true]})", "invalid length 5, expected fewer elements in array"},
      {R"([[],{},true,{},false,true])", "invalid length 6, expected fewer elements in array"},
  };
  // The input is repeated in each failure message because the cases share these checks, and
  // several of them expect the same error text.
  for (auto const& c : section_cases) {
    auto const r = decode<vs::PrintersSettings>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}
