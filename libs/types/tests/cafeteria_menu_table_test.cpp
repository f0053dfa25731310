// The cafeteria menu, tables and bill orders.
#include <gtest/gtest.h>

#include "commerce_test_support.hpp"
#include "veradazud_types/types/cafeteria/menu.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"

namespace ca = veradazud_types::types::cafeteria;
using commerce_test::read;
using commerce_test::read_error;
using commerce_test::written;

namespace {

// The 18 values a positional product must give, without its 3 trailing ones.
std::string const PRODUCT18 =
    R"("p1","c1","Tea","","",250,"TRY",null,18,null,null,null,null,null,true,12.5,true,3)";
std::string const PRODUCT_KEYS =
    R"("id":"p1","category_id":"c1","name":"Tea","base_price_minor":250,"vat_rate":18,"track_stock":false,)"
    R"("active":true,"sort_order":1)";

TEST(CafeteriaMenu, ProductsVariantsAndMenuRead) {
  auto const p18 = read<ca::CafeteriaProduct>("[" + PRODUCT18 + "]");
  ASSERT_TRUE(p18) << p18.error();
  EXPECT_FALSE(p18->slot_mask_hex);
  EXPECT_FALSE(p18->preparation_time_minutes);
  EXPECT_TRUE(p18->variants.empty());
  EXPECT_EQ(p18->in_stock, 12.5);
  EXPECT_EQ(read_error<ca::CafeteriaProduct>("[" + PRODUCT18.substr(0, PRODUCT18.rfind(',')) + "]"),
            "invalid length 17, expected struct CafeteriaProduct with 21 elements");

  auto const bare = read<ca::CafeteriaProduct>("{" + PRODUCT_KEYS + "}");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->description, "");
  EXPECT_EQ(bare->currency, "");
  EXPECT_EQ(bare->in_stock, 0);
  EXPECT_TRUE(bare->variants.empty());

  struct Bad {
    std::string json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {"{" + PRODUCT_KEYS + R"(,"description":null})", "invalid type: null, expected a string"},
           {"{" + PRODUCT_KEYS + R"(,"variants":null})", "invalid type: null, expected a sequence"},
           {"{" + PRODUCT_KEYS + R"(,"preparation_time_minutes":2147483648})",
            "invalid value: integer `2147483648`, expected i32"},
           {"{" + PRODUCT_KEYS + R"(,"track_stock":1})", "invalid type: integer `1`, expected a boolean"},
           {"{" + PRODUCT_KEYS + R"(,"vat_rate":"18"})", "invalid type: string \"18\", expected f32"},
           {R"({"id":"p1","category_id":"c1","name":"Tea","base_price_minor":250,"vat_rate":18,"track_stock":false,"active":true})",
            "missing field `sort_order`"}})
    EXPECT_EQ(read_error<ca::CafeteriaProduct>(c.json), c.error) << c.json;
  EXPECT_FALSE(read<ca::CafeteriaProduct>("{" + PRODUCT_KEYS + R"(,"preparation_time_minutes":null})")
                   ->preparation_time_minutes);

  EXPECT_EQ(read_error<ca::CafeteriaVariant>(
                R"({"id":"v","product_id":"p1","name":"Large","price_delta_minor":50,"required":false,"active":true,"sort_order":0})"),
            "missing field `variant_group`");
  EXPECT_EQ(read_error<ca::CafeteriaCategoryWithProducts>(R"({"id":"c1","name":"Drinks","icon":null,"sort_order":0,"products":[]})"),
            "invalid type: null, expected a string");

  auto const menu = read<ca::CafeteriaMenu>(
      R"({"cafe_slug":"s","cafe_display_name":"S","currency":"TRY","updated_at":5,"categories":[)"
      R"({"id":"c1","name":"Drinks","icon":"","sort_order":2,"products":[)" "{" + PRODUCT_KEYS + "}]}]}");
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(ca::flat_category(menu->categories.at(0)), (ca::CafeteriaCategory{"c1", "Drinks", "", 2, true}));
  EXPECT_EQ(read_error<ca::CafeteriaMenu>(
                R"({"cafe_slug":"s","cafe_display_name":"S","currency":"TRY","updated_at":"2024-05-01","categories":[]})"),
            "invalid type: string \"2024-05-01\", expected i64");
  EXPECT_EQ(read_error<ca::CafeteriaMenu>(
                R"({"cafe_slug":"s","cafe_display_name":"S","currency":"TRY","updated_at":5,"categories":[)"
                R"({"id":"c1","name":"D","icon":"","sort_order":2,"products":[)" "{" + PRODUCT_KEYS +
                R"(,"vat_rate":"x"}]}]})"),
            "invalid type: string \"x\", expected f32");
}

TEST(CafeteriaTables, DefaultsFlexibleExpiryAndExactTexts) {
  auto const six = read<ca::CafeteriaTable>(
      R"({"id":"t1","code":"A1","display_name":"Window","qr_token":"q","active":true,"sort_order":4})");
  ASSERT_TRUE(six) << six.error();
  EXPECT_EQ(written(*six),
            R"({"id":"t1","code":"A1","display_name":"Window","qr_token":"q","active":true,"sort_order":4,)"
            R"("security_code_expires_at":null,"seat_count":2,"size":2,"pos_x":0,"pos_y":0,"shape":"square",)"
            R"("floor_id":null,"state":"idle"})");
  EXPECT_TRUE(read<ca::CafeteriaTable>(R"(["t1","A1","W","q",true,4])"));

  struct Expiry {
    char const* value;
    std::optional<std::int64_t> expected;
  };
  for (auto const& c : std::vector<Expiry>{{R"("2024-05-01T12:00:00Z")", 1714564800},
                                           {R"("2024-05-01T15:00:00+03:00")", 1714564800},
                                           {"1714564800.9", 1714564800},
                                           {R"("soon")", std::nullopt},
                                           {"true", std::nullopt},
                                           {"null", std::nullopt}}) {
    auto const t = read<ca::CafeteriaTable>(
        std::string(R"({"id":"t1","code":"A1","display_name":"W","qr_token":"q","active":true,"sort_order":4,)"
                    R"("security_code_expires_at":)") + c.value + "}");
    ASSERT_TRUE(t) << c.value << ": " << t.error();
    EXPECT_EQ(t->security_code_expires_at, c.expected) << c.value;
    auto const positional = read<ca::CafeteriaTable>(std::string(R"(["t1","A1","W","q",true,4,)") + c.value + "]");
    ASSERT_TRUE(positional) << c.value;
    EXPECT_EQ(positional->security_code_expires_at, c.expected) << c.value;
  }

  std::string const base = R"("id":"t1","code":"A1","display_name":"W","qr_token":"q","active":true,"sort_order":4)";
  struct Bad {
    std::string json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {R"({"id":"t1","code":"A1","display_name":"W","active":true,"sort_order":4})", "missing field `qr_token`"},
           {R"({"id":"t1","code":"A1","display_name":"W","qr_token":"q","active":1,"sort_order":4})",
            "invalid type: integer `1`, expected a boolean"},
           {"{" + base + R"(,"shape":"rectangle"})",
            "unknown variant `rectangle`, expected one of `square`, `rectangle_h`, `rectangle_v`, `round`"},
           {"{" + base + R"(,"shape":"Square"})",
            "unknown variant `Square`, expected one of `square`, `rectangle_h`, `rectangle_v`, `round`"},
           {"{" + base + R"(,"state":"busy"})", "unknown variant `busy`, expected one of `idle`, `in_use`, `out_of_order`"},
           {"{" + base + R"(,"seat_count":2.5})", "invalid type: floating point `2.5`, expected i32"},
           {"{" + base + R"(,"pos_x":2147483648})", "invalid value: integer `2147483648`, expected i32"},
           {R"(["t1","A1","W","q",true])", "invalid length 5, expected struct CafeteriaTable with 14 elements"}})
    EXPECT_EQ(read_error<ca::CafeteriaTable>(c.json), c.error) << c.json;
  EXPECT_EQ(ca::table_shape_from_db("rectangle"), ca::CafeteriaTableShape::RectangleH);
  EXPECT_EQ(ca::table_shape_from_db("Square"), ca::CafeteriaTableShape::Square);
  EXPECT_EQ(ca::table_shape_from_db("round"), ca::CafeteriaTableShape::Round);
  EXPECT_EQ(ca::table_state_from_db("busy"), ca::CafeteriaTableState::Idle);
  EXPECT_EQ(ca::table_state_from_db("in_use"), ca::CafeteriaTableState::InUse);
}

TEST(CafeteriaBills, BillOrdersReadAndWrite) {
  auto const order = read<ca::BillOrder>(R"({"items":[["Tea",2,400]],"total_minor":400,"currency":"TRY"})");
  ASSERT_TRUE(order) << order.error();
  EXPECT_EQ(order->subtotal_minor, 0);
  EXPECT_EQ(order->vat_total_minor, 0);
  EXPECT_EQ(order->items.at(0).qty, 2.0);
  EXPECT_EQ(written(*order),
            R"({"items":[{"product_name":"Tea","qty":2.0,"line_total_minor":400,"variants":[],"note":null}],)"
            R"("total_minor":400,"subtotal_minor":0,"vat_total_minor":0,"currency":"TRY","source":null,)"
            R"("service_label":null,"service_units":null,"order_id":null,"created_at":null,"delivered_at":null})");
  EXPECT_TRUE(read<ca::BillOrder>(R"([[],400,400,0,"TRY"])"));

  struct Bad {
    std::string json;
    std::string error;
  };
  for (auto const& c : std::vector<Bad>{
           {R"([[],400,400,0])", "invalid length 4, expected struct BillOrder with 11 elements"},
           {R"({"items":[],"total_minor":400})", "missing field `currency`"},
           {R"({"items":[],"total_minor":1500.0,"currency":"TRY"})", "invalid type: floating point `1500.0`, expected i64"},
           {R"({"items":[],"total_minor":1,"currency":"TRY","created_at":"2024-05-01T12:00:00Z"})",
            "invalid type: string \"2024-05-01T12:00:00Z\", expected i64"},
           {R"({"items":[{"product_name":"Tea","qty":"2","line_total_minor":1}],"total_minor":1,"currency":"TRY"})",
            "invalid type: string \"2\", expected f64"},
           {R"({"items":[{"product_name":"Tea","qty":2,"line_total_minor":1,"variants":null}],"total_minor":1,"currency":"TRY"})",
            "invalid type: null, expected a sequence"},
           {R"({"items":null,"total_minor":1,"currency":"TRY"})", "invalid type: null, expected a sequence"}})
    EXPECT_EQ(read_error<ca::BillOrder>(c.json), c.error) << c.json;
}

}  // namespace
