// The Facturapi tax profile, the SAT code validators and the service records.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/types/integrations/facturapi.hpp"

namespace in = veradazud_types::types::integrations;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

std::string const DEFAULT_TEXT =
    R"({"session":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16},)"
    R"("order":{"product_key":"01010101","unit_key":"H87","iva_rate_percent":16},)"
    R"("printer_copy":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16},)"
    R"("usb_copy":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16}})";

TEST(Facturapi, SatValidators) {
  struct Case {
    std::string in;
    std::string out;  // the normalised key, or the error code
  };
  for (auto const& c : std::vector<Case>{{" 01010101 ", "01010101"},
                                         {"\xE2\x80\x83" "50202306\t", "50202306"},
                                         {"0101010", "facturapiInvalidProductKey"},
                                         {"010101010", "facturapiInvalidProductKey"},
                                         {"0101010A", "facturapiInvalidProductKey"},
                                         {"\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x91"
                                          "\xEF\xBC\x90\xEF\xBC\x91",
                                          "facturapiInvalidProductKey"}}) {
    auto const r = in::validate_sat_product_key(c.in);
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
  for (auto const& c : std::vector<Case>{{" h87", "H87"}, {"e48", "E48"}, {"a1", "A1"}, {"KGM", "KGM"},
                                         {"E", "facturapiInvalidUnitKey"}, {"E48X", "facturapiInvalidUnitKey"},
                                         {"E-4", "facturapiInvalidUnitKey"}, {"E 4", "facturapiInvalidUnitKey"},
                                         {"", "facturapiInvalidUnitKey"}, {"   ", "facturapiInvalidUnitKey"},
                                         {"\xC3\xA9" "4", "facturapiInvalidUnitKey"}}) {
    auto const r = in::validate_sat_unit_key(c.in);
    EXPECT_EQ(r ? *r : r.error(), c.out) << c.in;
  }
  for (std::int64_t const ok : {8, 16}) EXPECT_EQ(*in::validate_iva_percent(ok), ok);
  for (std::int64_t const bad : {0, 15, -16, 160, 10})
    EXPECT_EQ(in::validate_iva_percent(bad).error(), "facturapiInvalidIvaRate") << bad;
}

TEST(Facturapi, ProfileDefaultsValidationAndStoredText) {
  auto const defaults = in::FacturapiProfile::defaults();
  EXPECT_EQ(written(defaults), DEFAULT_TEXT);
  EXPECT_EQ(*defaults.validated(), defaults);

  auto messy = defaults;
  messy.order.unit_key = " h87 ";
  messy.session.product_key = " 01010101";
  auto const once = messy.validated();
  ASSERT_TRUE(once);
  EXPECT_EQ(*once, defaults);
  EXPECT_EQ(*once->validated(), *once);

  auto two_faults = defaults;
  two_faults.session.product_key = "x";
  two_faults.order.unit_key = "E-4";
  EXPECT_EQ(two_faults.validated().error(), "facturapiInvalidProductKey");
  auto rate = defaults;
  rate.usb_copy.iva_rate_percent = 15;
  EXPECT_EQ(rate.validated().error(), "facturapiInvalidIvaRate");

  auto custom = defaults;
  custom.order.iva_rate_percent = 8;
  auto const stored = in::profile_for_storing(custom);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->second.find(' '), std::string::npos);
  EXPECT_EQ(in::profile_from_stored_text(stored->second), custom);

  std::string const without_usb = DEFAULT_TEXT.substr(0, DEFAULT_TEXT.find(R"(,"usb_copy")")) + "}";
  std::string rate_ten = DEFAULT_TEXT;
  rate_ten.replace(rate_ten.find("16"), 2, "10");
  std::string doubled = DEFAULT_TEXT;
  doubled.insert(1, R"("session":{"product_key":"50202306","unit_key":"E48","iva_rate_percent":8},)");
  struct Case {
    char const* name;
    std::optional<std::string> text;
  };
  for (auto const& c : std::vector<Case>{{"no stored row", std::nullopt},
                                         {"not JSON", std::string("{")},
                                         {"usb_copy missing", without_usb},
                                         {"a rate of 10", rate_ten},
                                         {"a key named twice", doubled},
                                         {"a fractional rate", std::string(DEFAULT_TEXT).replace(DEFAULT_TEXT.find("16"), 2, "16.0")}})
    EXPECT_EQ(in::profile_from_stored_text(c.text), defaults) << c.name;

  EXPECT_TRUE(read<in::FacturapiContextProfile>(R"(["01010101","E48",16])"));
  EXPECT_EQ(read_error<in::FacturapiContextProfile>(R"(["01010101","E48"])"),
            "invalid length 2, expected struct FacturapiContextProfile with 3 elements");
  EXPECT_EQ(read_error<in::FacturapiContextProfile>(R"(["01010101","E48",16,1])"),
            "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(read_error<in::FacturapiContextProfile>(R"({"product_key":"01010101","unit_key":"E48","iva_rate_percent":16.0})"),
            "invalid type: floating point `16.0`, expected i64");
  EXPECT_EQ(written(in::ProductSatCodes{5, std::nullopt, "H87"}),
            R"({"product_id":5,"sat_product_key":null,"sat_unit_key":"H87"})");
}

TEST(Facturapi, ServiceRecords) {
  auto const customer = read<in::FacturapiCustomerInput>(R"({"legal_name":"A","tax_id":"B","tax_system":"601","zip":"01000"})");
  ASSERT_TRUE(customer);
  EXPECT_FALSE(customer->email);
  EXPECT_FALSE(customer->cfdi_use);
  auto const nulls = read<in::FacturapiCustomerInput>(
      R"({"legal_name":"A","tax_id":"B","tax_system":"601","zip":"01000","email":null,"cfdi_use":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, *customer);
  EXPECT_TRUE(read<in::FacturapiCustomerInput>(R"(["A","B","601","01000",null,null])"));
  EXPECT_EQ(read_error<in::FacturapiCustomerInput>(R"({"legal_name":"A","tax_id":"B","tax_system":"601"})"),
            "missing field `zip`");
  EXPECT_EQ(read_error<in::FacturapiCustomerInput>(R"(["A","B","601","01000"])"),
            "invalid length 4, expected struct FacturapiCustomerInput with 6 elements");

  auto const key = read<in::FacturapiConfigurationInput>(R"({"api_key":"sk_test_abc","other":1})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->api_key, "sk_test_abc");
  EXPECT_EQ(read_error<in::FacturapiConfigurationInput>(R"({"api_key":12345678901234567})"),
            "invalid type: integer, expected a string");

  EXPECT_EQ(*read<in::FacturapiDocumentKind>(R"("InvoiceXml")"), in::FacturapiDocumentKind::InvoiceXml);
  EXPECT_EQ(*read<in::FacturapiDocumentKind>(R"({"ReceiptPdf":null})"), in::FacturapiDocumentKind::ReceiptPdf);
  EXPECT_EQ(read_error<in::FacturapiDocumentKind>(R"("receiptpdf")"),
            "unknown variant `receiptpdf`, expected one of `ReceiptPdf`, `InvoicePdf`, `InvoiceXml`");

  auto const status = veradazud_types::json_text::from_text<in::FacturapiGlobalInvoiceStatus>(
      R"({"date":"2026-12-01","state":"nothing_to_invoice","attempted_at":1700000000})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(written(*status),
            R"({"date":"2026-12-01","state":"nothing_to_invoice","invoice_id":null,"error":null,"attempted_at":1700000000})");
  EXPECT_FALSE(veradazud_types::json_text::from_text<in::FacturapiGlobalInvoiceStatus>(
      R"({"date":"2026-12-01","state":"failed"})"));
  EXPECT_FALSE(veradazud_types::json_text::from_text<in::FacturapiGlobalInvoiceStatus>(
      R"({"date":"2026-12-01","date":"2026-12-02","state":"failed","attempted_at":1})"));

  struct Hint {
    std::string key;
    std::string hint;
  };
  for (auto const& c : std::vector<Hint>{{"sk_test_abcd1234", "***1234"},
                                         {"123456789", "***6789"},
                                         {"12345678", "********"},
                                         {"12345", "*****"},
                                         {"1234", "****"},
                                         {"", "****"},
                                         {"sk_live_x\xC3\xA9\xC3\xA9\xC3\xA9", "***x\xC3\xA9\xC3\xA9\xC3\xA9"}})
    EXPECT_EQ(in::facturapi_key_hint(c.key), c.hint) << c.key;
  EXPECT_EQ(written(in::FacturapiConfigurationStatus{}), R"({"configured":false,"key_hint":null,"environment":null})");
  EXPECT_EQ(written(in::FacturapiConnectionTest{true, "test", "", "", "America/Mexico_City", false}),
            R"({"ok":true,"environment":"test","organization_name":"","legal_name":"","timezone":"America/Mexico_City",)"
            R"("is_production_ready":false})");
  EXPECT_EQ(written(in::FacturapiInvoiceResult{"inv_1", std::nullopt, false, "smtp down"}),
            R"({"invoice_id":"inv_1","uuid":null,"emailed":false,"email_error":"smtp down"})");
  EXPECT_EQ(written(in::FacturapiReceiptLink{"rcpt_1", "https://x/y", std::nullopt, "open", std::nullopt}),
            R"({"receipt_id":"rcpt_1","self_invoice_url":"https://x/y","key":null,"status":"open","invoice_id":null})");
}

}  // namespace
