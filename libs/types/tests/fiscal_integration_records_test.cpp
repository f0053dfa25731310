// The fiscal devices, the provider catalogue, the Odeal and Checkbox inputs,
// the Checkbox results and the ErpNet.FP records.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/debug_text.hpp"
#include "veradazud_types/types/integrations/checkbox.hpp"
#include "veradazud_types/types/integrations/checkbox_z_report.hpp"
#include "veradazud_types/types/integrations/erpnet_fp.hpp"
#include "veradazud_types/types/integrations/fiscal_devices.hpp"
#include "veradazud_types/types/integrations/pos_provider.hpp"

namespace in = veradazud_types::types::integrations;
using commerce_test::Json;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

// A device object with its 17 required keys only.
std::string const REQUIRED_KEYS =
    R"("id":"d1","name":"Till","brand":"odeal","active":true,"tax_no":"T","serial":"S","main_desk_ip":"10.0.0.1",)"
    R"("device_ip":"10.0.0.2","main_desk_mac":"aa:bb","timeout_sec":30,"device_model":"M","integration_name":"I",)"
    R"("payment_timeout_sec":120,"vat_session":1,"vat_order":2,"vat_printer":3,"vat_usb":4)";

std::string device_with(std::string const& extra) { return "{" + REQUIRED_KEYS + extra + "}"; }

TEST(FiscalDevices, ReaderTakesDefaultsAndRefusesBadValues) {
  auto const d = read<in::FiscalDeviceConfig>(device_with(""));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->environment, "stage");
  EXPECT_FALSE(d->port);
  EXPECT_EQ(written(*d),
            R"({"id":"d1","name":"Till","brand":"odeal","active":true,"tax_no":"T","serial":"S",)"
            R"("main_desk_ip":"10.0.0.1","device_ip":"10.0.0.2","main_desk_mac":"aa:bb","port":null,"timeout_sec":30,)"
            R"("device_model":"M","integration_name":"I","payment_timeout_sec":120,"external_device_key":"","pax_id":"",)"
            R"("environment":"stage","customer_city":"","customer_town":"","vat_session":1,"vat_order":2,"vat_printer":3,)"
            R"("vat_usb":4,"line_name_member":"","line_name_session":""})");
  EXPECT_EQ(Json::parse(written(*d)).size(), 25u);
  auto const with_port = read<in::FiscalDeviceConfig>(device_with(R"(,"port":null)"));
  ASSERT_TRUE(with_port);
  EXPECT_FALSE(with_port->port);
  auto const port = read<in::FiscalDeviceConfig>(device_with(R"(,"port":8001)"));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->port, 8001);

  std::string const positional23 =
      R"(["d1","Till","odeal",true,"T","S","ip","ip","mac",null,30,"M","I",120,"k","p","prod","c","t",1,1,1,1])";
  auto const p23 = read<in::FiscalDeviceConfig>(positional23);
  ASSERT_TRUE(p23) << p23.error();
  EXPECT_EQ(p23->line_name_member, "");
  EXPECT_EQ(p23->environment, "prod");

  struct Bad {
    std::string json;
    std::string error;
  };
  std::string no_vat_usb = REQUIRED_KEYS.substr(0, REQUIRED_KEYS.find(R"(,"vat_usb")"));
  std::string no_id_nor_vat_usb = no_vat_usb.substr(no_vat_usb.find(',') + 1);
  for (auto const& c : std::vector<Bad>{
           {device_with(R"(,"port":70000)"), "invalid value: integer `70000`, expected u16"},
           {device_with(R"(,"port":-1)"), "invalid value: integer `-1`, expected u16"},
           {device_with(R"(,"environment":null)"), "invalid type: null, expected a string"},
           {device_with(R"(,"pax_id":null)"), "invalid type: null, expected a string"},
           {"{" + no_vat_usb + "}", "missing field `vat_usb`"},
           {"{" + no_id_nor_vat_usb + "}", "missing field `id`"},
           {R"(["d1","Till","odeal",true,"T","S","ip","ip","mac",null,30,"M","I",120,"k","p","prod","c","t",1,1,1])",
            "invalid length 22, expected struct FiscalDeviceConfig with 25 elements"},
           {"\"d1\"", "invalid type: string \"d1\", expected struct FiscalDeviceConfig"}})
    EXPECT_EQ(read_error<in::FiscalDeviceConfig>(c.json), c.error) << c.json;
  auto active_as_one = device_with("");
  active_as_one.replace(active_as_one.find(R"("active":true)"), 13, R"("active":1)");
  EXPECT_EQ(read_error<in::FiscalDeviceConfig>(active_as_one), "invalid type: integer `1`, expected a boolean");
  auto fractional = device_with("");
  fractional.replace(fractional.find(R"("timeout_sec":30)"), 16, R"("timeout_sec":30.5)");
  EXPECT_EQ(read_error<in::FiscalDeviceConfig>(fractional), "invalid type: floating point `30.5`, expected i64");
}

in::FiscalDeviceConfig device(std::string brand, bool active) {
  in::FiscalDeviceConfig d;
  d.id = brand + (active ? "-on" : "-off");
  d.brand = std::move(brand);
  d.active = active;
  d.external_device_key = "dev-key";
  d.customer_city = "Istanbul";
  d.customer_town = "Kadikoy";
  return d;
}

TEST(FiscalDevices, SaveRulesAndProviderChoiceCompareBrandsAlike) {
  auto odeal = [](auto&& change) {
    auto d = device("odeal", true);
    change(d);
    return std::vector<in::FiscalDeviceConfig>{d};
  };
  struct Case {
    char const* name;
    std::vector<in::FiscalDeviceConfig> devices;
    std::string error;  // empty: accepted
  };
  std::vector<Case> const cases{
      {"checkbox and odeal active", {device("checkbox", true), device("odeal", true)}, "fiscalMultipleActiveProviders"},
      {"two odeal active", {device("odeal", true), device("odeal", true)}, "odealOnlyOneActiveDevice"},
      {"an upper-case odeal beside a checkbox", {device("checkbox", true), device("ODEAL", true)},
       "fiscalMultipleActiveProviders"},
      {"odeal in two spellings", {device("Odeal", true), device("odeal", true)}, "odealOnlyOneActiveDevice"},
      {"odeal active, checkbox inactive", {device("odeal", true), device("checkbox", false)}, ""},
      {"an unknown brand does not count", {device("odeal", true), device("epson", true)}, ""},
      {"no device key", odeal([](auto& d) { d.external_device_key = "  "; }), "odealExternalDeviceKeyRequired"},
      {"environment production", odeal([](auto& d) { d.environment = "production"; }), "odealEnvironmentInvalid"},
      {"environment in capitals", odeal([](auto& d) { d.environment = "PROD"; }), "odealEnvironmentInvalid"},
      {"no town", odeal([](auto& d) { d.customer_town = ""; }), "odealCustomerLocationRequired"},
      {"timeout 5", odeal([](auto& d) { d.payment_timeout_sec = 5; }), "odealPaymentTimeoutInvalid"},
      {"timeout 601", odeal([](auto& d) { d.payment_timeout_sec = 601; }), "odealPaymentTimeoutInvalid"},
      {"timeout 10", odeal([](auto& d) { d.payment_timeout_sec = 10; }), ""},
      {"timeout 600 in prod", odeal([](auto& d) {
         d.payment_timeout_sec = 600;
         d.environment = "prod";
       }),
       ""},
      {"an upper-case odeal is held to the odeal rules",
       odeal([](auto& d) {
         d.brand = "ODEAL";
         d.environment = "production";
       }),
       "odealEnvironmentInvalid"},
      {"an inactive odeal is not checked", {[] {
         auto d = device("odeal", false);
         d.external_device_key.clear();
         return d;
       }()},
       ""},
  };
  for (auto const& c : cases) {
    auto const r = in::validate_fiscal_devices(c.devices);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
  }

  std::vector<in::FiscalDeviceConfig> const list{device("epson", true), device("checkbox", false),
                                                 device("ODEAL", true), device("checkbox", true)};
  auto const* chosen = in::active_provider_device(list);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->id, "ODEAL-on");
  EXPECT_EQ(in::active_provider_device(std::vector<in::FiscalDeviceConfig>{device("epson", true)}), nullptr);
  EXPECT_FALSE(in::is_provider_brand(" odeal"));
}

TEST(FiscalDevices, ProviderCatalogueFromTextAndWrittenBack) {
  auto const p = veradazud_types::json_text::from_text<in::PosProvider>(
      R"({"provider_key":"odeal","display_name":"Odeal","integration_type":"pos","kind":"card","config_schema":{"b":[1,2],"a":null}})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->country_supported);
  EXPECT_FALSE(p->onboarding_status);
  EXPECT_EQ(written(*p),
            R"({"provider_key":"odeal","display_name":"Odeal","integration_type":"pos","kind":"card",)"
            R"("config_schema":{"a":null,"b":[1,2]},"country_supported":true,"onboarding_status":null})");
  auto const null_schema = veradazud_types::json_text::from_text<in::PosProvider>(
      R"(["k","K","t","c",null])");
  ASSERT_TRUE(null_schema) << null_schema.error();
  EXPECT_TRUE(null_schema->config_schema.value.is_null());
  auto const missing = veradazud_types::json_text::from_text<in::PosProvider>(
      R"({"provider_key":"k","display_name":"K","integration_type":"t","kind":"c"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `config_schema` at line 1 column 73");
  auto const twice = veradazud_types::json_text::from_text<in::PosProvider>(
      R"({"provider_key":"k","provider_key":"k"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().rfind("duplicate field `provider_key`", 0), 0u) << twice.error();
}

TEST(FiscalDevices, CredentialInputsNeverEchoTheirValues) {
  auto const ok = read<in::CheckboxConfigurationInput>(
      R"({"license_key":"L-1","cashier_login":"ana","cashier_password":"pw","cashier_pin":""})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_error<in::CheckboxConfigurationInput>(
                R"({"license_key":"L-1","cashier_login":"ana","cashier_password":"pw"})"),
            "missing field `cashier_pin`");
  EXPECT_EQ(read_error<in::CheckboxConfigurationInput>(R"(["L-1","ana","pw"])"),
            "invalid length 3, expected struct CheckboxConfigurationInput with 4 elements");
  EXPECT_EQ(read_error<in::OdealConfigurationInput>(R"(["m","s"])"),
            "invalid length 2, expected struct OdealConfigurationInput with 3 elements");
  // A PIN or key sent with the wrong type is named by its kind only.
  EXPECT_EQ(read_error<in::CheckboxConfigurationInput>(
                R"({"license_key":"L-1","cashier_login":"","cashier_password":"","cashier_pin":482913})"),
            "invalid type: integer, expected a string");
  EXPECT_EQ(read_error<in::OdealConfigurationInput>(R"({"merchant_key":4711.5,"secret_key":"s","environment":"prod"})"),
            "invalid type: floating point, expected a string");
  EXPECT_EQ(read_error<in::ErpNetFpOperatorInput>(R"({"operator_code":"1","operator":"x","password":31337})"),
            "invalid type: integer, expected a string");
  auto const debug = veradazud_types::debug_text::to_debug(*ok);
  EXPECT_EQ(debug.find("L-1"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("pw"), std::string::npos) << debug;

  struct Checkbox {
    in::CheckboxConfigurationInput in;
    std::string error;
  };
  for (auto const& c : std::vector<Checkbox>{{{" L ", " ana ", "pw", ""}, ""},
                                             {{"L", "", "", " 1234 "}, ""},
                                             {{"  ", "ana", "pw", ""}, "checkboxLicenseRequired"},
                                             {{"L", "ana", "", "1234"}, "checkboxCashierAmbiguous"},
                                             {{"L", "ana", "", ""}, "checkboxCashierRequired"}}) {
    auto const r = in::normalized_checkbox_input(c.in);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.in.cashier_login << c.in.cashier_pin;
  }
  auto const trimmed = in::normalized_checkbox_input({" L ", " ana ", "pw", ""});
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->license_key, "L");
  EXPECT_EQ(trimmed->cashier_login, "ana");

  auto const prod = in::normalized_odeal_input({" m ", "s", "PROD"});
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->merchant_key, "m");
  EXPECT_EQ(prod->environment, "stage");
  EXPECT_EQ(in::normalized_odeal_input({"m", "s", "prod"})->environment, "prod");
  EXPECT_EQ(in::normalized_odeal_input({"  ", "s", "prod"}).error(), "odealCredentialsRequired");

  EXPECT_EQ(written(in::OdealConfigurationStatus{}),
            R"({"configured":false,"environment":"stage","merchant_hint":null,"secret_hint":null,"cash_receipt_supported":true})");
  EXPECT_EQ(written(in::CheckboxConfigurationStatus{}),
            R"({"configured":false,"license_hint":null,"cashier_hint":null,"uses_pin":false})");
  EXPECT_EQ(written(in::OdealConnectionTest{true, "stage", true, false, 3}),
            R"({"ok":true,"environment":"stage","api_verified":true,"terminal_verified":false,"unit_count":3})");
}

TEST(Checkbox, ResultsAndTaxList) {
  EXPECT_EQ(written(in::CheckboxZReport::held_by_open_tills({"ana", "bob"})),
            R"({"status":"held_by_open_tills","error":"ana\nbob"})");
  EXPECT_EQ(written(in::CheckboxZReport::held_by_open_tills({"ana"})), R"({"status":"held_by_open_tills","error":"ana"})");
  EXPECT_EQ(written(in::CheckboxZReport::held_by_open_tills({})), R"({"status":"held_by_open_tills","error":""})");
  EXPECT_EQ(written(in::CheckboxZReport{std::nullopt, in::CheckboxZReportStatus::Printed}),
            R"({"status":"printed","error":null})");

  struct Case {
    char const* reply;
    std::vector<in::CheckboxTaxRate> expected;
  };
  for (auto const& c : std::vector<Case>{
           {R"([{"code":7,"label":"VAT","symbol":"A","rate":20}])", {{7, "VAT", "A", 20}}},
           {R"([{"code":7,"label":"VAT","symbol":"A","rate":20.5}])", {{7, "VAT", "A", 0}}},
           {R"([{"code":7,"label":"VAT","symbol":"A","rate":"20"}])", {{7, "VAT", "A", 0}}},
           {R"([5,{"code":18446744073709551615,"label":1}])", {{0, "", "", 0}, {0, "", "", 0}}},
           {R"({"code":7})", {}}})
    EXPECT_EQ(in::checkbox_tax_rates(Json::parse(c.reply)), c.expected) << c.reply;

  in::CheckboxConnectionTest test{true, "Ana K", "4000", true, in::checkbox_tax_rates(Json::parse("{}"))};
  EXPECT_EQ(written(test),
            R"({"ok":true,"cashier_name":"Ana K","cash_register_fiscal_number":"4000","tax_service_online":true,"taxes":[]})");
  EXPECT_EQ(written(in::CheckboxSelfCheckStep{"sale", in::CheckboxSelfCheckState::Skipped, ""}),
            R"({"key":"sale","state":"Skipped","detail":""})");
  EXPECT_EQ(written(in::CheckboxTerminalList{{{"t1", "", true}}, std::nullopt, std::nullopt, 0, "127.0.0.1:9020"}),
            R"({"terminals":[{"id":"t1","label":"","online":true}],"selected_id":null,"selected_label":null,)"
            R"("unresolved_charges":0,"paylink_address":"127.0.0.1:9020"})");
  in::UnreconciledSettlement open{4, "ref", "aa:bb", 1500, std::nullopt, "recordFailed", 99, {}, {}, {}};
  EXPECT_EQ(written(open),
            R"({"id":4,"reference":"ref","mac":"aa:bb","amount_minor":1500,"receipt_no":null,"error_code":"recordFailed",)"
            R"("created_at":99,"cleared_at":null,"cleared_by":null,"cleared_note":null})");
}

TEST(ErpNetFp, OperatorAndPrinters) {
  struct Code {
    char const* in;
    std::string out;  // empty: refused
  };
  for (auto const& c : std::vector<Code>{{" 7 ", "0007"}, {"ab1", "0AB1"}, {"ABCD", "ABCD"},
                                         {"12345", ""}, {"1-2", ""}, {"", ""}, {"  ", ""}}) {
    auto const r = in::normalized_erpnet_fp_operator_code(c.in);
    EXPECT_EQ(r ? *r : std::string(), c.out) << c.in;
    if (!r) {
      EXPECT_EQ(r.error(), "erpnetFpOperatorCodeInvalid");
    }
  }
  auto const extra = read<in::ErpNetFpOperatorInput>(R"({"operator_code":"7","operator":"Ana","shift":1})");
  ASSERT_TRUE(extra);
  EXPECT_FALSE(extra->password);
  EXPECT_FALSE(read<in::ErpNetFpOperatorInput>(R"({"operator_code":"7","operator":"Ana","password":null})")->password);
  EXPECT_EQ(read_error<in::ErpNetFpOperatorInput>(R"(["7","Ana"])"),
            "invalid length 2, expected struct ErpNetFpOperatorInput with 3 elements");
  EXPECT_EQ(read_error<in::ErpNetFpOperatorInput>(R"({"operator":"Ana"})"), "missing field `operator_code`");
  EXPECT_EQ(written(in::ErpNetFpOperatorStatus{}), R"({"operator_code":"0001","operator":"","has_password":false})");

  auto const printers = in::erpnet_fp_printers(Json::parse(
      R"({"b":{},"A":{},"a":{},"10":{},"1":{"model":"  FP-700  ","firmwareVersion":5},"_x":{},"-y":{},"a b":{},"":{}})"));
  ASSERT_TRUE(printers);
  std::vector<std::string> ids;
  for (auto const& p : *printers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"-y", "1", "10", "A", "_x", "a", "b"}));
  EXPECT_EQ(written((*printers)[1]),
            R"({"id":"1","manufacturer":"","model":"FP-700","serial_number":"","firmware_version":""})");
  EXPECT_EQ(in::erpnet_fp_printers(Json::parse("[]")).error(), "erpnetFpBadResponse");

  struct Status {
    char const* answer;
    in::ErpNetFpPrinterStatus expected;
  };
  for (auto const& c : std::vector<Status>{
           {R"({"ok":true,"messages":[{"text":"Paper low"},{"code":1},{"text":"Cover open"}]})",
            {true, "Paper low; Cover open"}},
           {R"({"ok":"TRUE"})", {true, ""}},
           {R"({"ok":1,"messages":{"text":"x"}})", {false, ""}},
           {"{}", {false, ""}}})
    EXPECT_EQ(in::erpnet_fp_printer_status(Json::parse(c.answer)), c.expected) << c.answer;
}

}  // namespace
