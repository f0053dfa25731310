// The Facturapi profile through its app setting: what is saved is what
// loads, and a stored text that is not a whole valid profile loads as the
// whole default.

#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/facturapi/profile.hpp"

namespace {

namespace fa = veradazud_server::models::facturapi;

TEST(FacturapiProfile, SavedProfileLoadsAndBrokenTextsLoadTheDefault) {
  money_test::MoneyDb file;
  auto db = file.open();
  EXPECT_EQ(fa::load_profile(*db), fa::FacturapiProfile::defaults());

  auto mine = fa::FacturapiProfile::defaults();
  mine.order.unit_key = " kgm ";
  mine.order.iva_rate_percent = 8;
  auto const saved = fa::save_profile(*db, mine);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->order.unit_key, "KGM");
  {
    auto c = db->get_conn();
    auto const text = veradazud_db::app_settings::get(*c, "facturapi.profile");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text,
              R"({"session":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16},)"
              R"("order":{"product_key":"01010101","unit_key":"KGM","iva_rate_percent":8},)"
              R"("printer_copy":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16},)"
              R"("usb_copy":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":16}})");
  }
  EXPECT_EQ(fa::load_profile(*db), *saved);

  // A refused profile leaves the stored one as it was.
  auto bad = mine;
  bad.session.iva_rate_percent = 15;
  EXPECT_EQ(fa::save_profile(*db, bad).error(), "facturapiInvalidIvaRate");
  EXPECT_EQ(fa::load_profile(*db), *saved);

  // A stored text without usb_copy is not mended: the default replaces it whole.
  {
    auto c = db->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set(
        *c, "facturapi.profile",
        R"({"session":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":8},)"
        R"("order":{"product_key":"01010101","unit_key":"H87","iva_rate_percent":8},)"
        R"("printer_copy":{"product_key":"01010101","unit_key":"E48","iva_rate_percent":8}})"));
  }
  EXPECT_EQ(fa::load_profile(*db), fa::FacturapiProfile::defaults());
}

}  // namespace
