// The active fiscal provider follows from the stored devices, and what a
// basket needs before it is booked follows from the provider.

#include <gtest/gtest.h>

#include "money_test_support.hpp"
#include "veradazud_db/integrations/devices.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace fiscal = veradazud_server::models::fiscal;
using veradazud_types::types::general::Transaction;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::PaymentMethods;

// Stores fiscal devices in a database and checks which provider they select and whether payment
// rows then need a settlement. The selected provider is cached outside the fixture, so the cache
// is dropped before and after every test; otherwise a choice made from one database would reach
// the next test. Rows are judged by payment method, route and amount, with the methods either
// passed in or taken from the global settings.
class FiscalProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { fiscal::invalidate_provider_cache(); }
  void TearDown() override { fiscal::invalidate_provider_cache(); }

  // Writes the table directly, so a provider already cached is not affected. Call
  // invalidate_provider_cache() after changing devices in the middle of a test.
  void add_device(std::string const& id, std::string const& brand, bool active, int sort_order) {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("INSERT INTO integration_devices (id, brand, active, sort_order) VALUES (?1, ?2, ?3, ?4)", id,
                        brand, active, sort_order));
  }
  void set_active(std::string const& id, bool active) {
    auto c = db_->get_conn();
    ASSERT_TRUE(c->exec("UPDATE integration_devices SET active = ?1 WHERE id = ?2", active, id));
  }

  money_test::MoneyDb file_;
  std::shared_ptr<veradazud_db::DbConn> db_ = file_.open();
};

PaymentMethods methods() {
  PaymentMethods m;
  PaymentMethod cash;
  cash.id = "cash";
  cash.method_type = "cash";
  cash.active = true;
  PaymentMethod card;
  card.id = "card";
  // Capitals on purpose: the method type must still count as a card.
  card.method_type = "CARD";
  card.active = true;
  // The route is what sends a row to the provider. The gift method has none, so its rows stay away
  // from it.
  card.pos_route = "card";
  PaymentMethod gift;
  gift.id = "gift";
  gift.method_type = "voucher";
  gift.active = true;
  m.methods = {cash, card, gift};
  return m;
}

// The amount that counts is gross plus tip, which lets a test reach zero with a negative tip.
Transaction row(std::string method, std::int64_t gross, std::int64_t tip = 0) {
  Transaction t;
  t.payment_method = std::move(method);
  t.gross_amount = gross;
  t.tip_amount = tip;
  return t;
}

TEST_F(FiscalProviderTest, WithoutADeviceNothingNeedsASettlement) {
  auto const rows = std::vector{row("card", 500)};
  auto p = fiscal::active_provider(*db_);
  ASSERT_TRUE(p);
  // Having no provider is a successful result holding an empty optional, not an error. The
  // settlement key below does fail in this state.
  EXPECT_FALSE(*p);
  auto req = fiscal::settlement_required(*db_, rows);
  ASSERT_TRUE(req);
  EXPECT_FALSE(*req);
  EXPECT_FALSE(fiscal::routes_to_provider(*db_, methods(), rows[0]));
  EXPECT_FALSE(fiscal::basket_involves_card(*db_, rows, methods()));
  auto key = fiscal::settlement_provider_key(*db_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "fiscalProviderNotActive");
}

TEST_F(FiscalProviderTest, FirstActiveKnownBrandWinsAndInvalidationRereads) {
  add_device("a", "Checkbox", true, 2);
  add_device("b", "odeal", true, 1);
  add_device("c", "erpnet-fp", true, 0);  // another spelling is not a provider
  // Device c has the lowest sort order but an unknown brand, so it is passed over. Of the rest, b
  // with order 1 beats a with order 2, although a was inserted first.
  auto p = fiscal::active_provider(*db_);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(**p, fiscal::FiscalProvider::Odeal);

  set_active("b", false);
  p = fiscal::active_provider(*db_);  // cached until invalidated
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(**p, fiscal::FiscalProvider::Odeal);
  fiscal::invalidate_provider_cache();
  p = fiscal::active_provider(*db_);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(**p, fiscal::FiscalProvider::Checkbox);
}

TEST_F(FiscalProviderTest, AProviderWithoutADriverRefusesTheBasket) {
  // The brand is matched without regard to case; the error and the settlement key both give it
  // back as "odeal".
  add_device("a", "ODEAL", true, 0);
  auto const& live = veradazud_types::types::settings::global_settings();
  // The global settings are shared by the whole process, so the old state is kept to be put back.
  auto const before = live->snapshot();
  auto with_methods = before;
  // settlement_required() takes no methods argument and reads them from the global settings,
  // unlike the routing calls below.
  with_methods.payment_methods = methods();
  live->replace(with_methods);
  auto const rows = std::vector{row("card", 500), row("gift", 300)};
  auto req = fiscal::settlement_required(*db_, rows);
  // Rows the provider would not take need nothing: no rows, another route,
  // nothing to pay.
  auto const untaken = std::vector{row("gift", 300), row("card", 0)};
  auto none = fiscal::settlement_required(*db_, untaken);
  auto empty = fiscal::settlement_required(*db_, std::span<Transaction const>{});
  // Restored before the first ASSERT, which would leave the test early and let the changed methods
  // leak into later tests.
  live->replace(before);
  ASSERT_FALSE(req);
  EXPECT_EQ(req.error(), "fiscalProviderUnsupported:odeal");
  ASSERT_TRUE(none && empty);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*empty);
  EXPECT_TRUE(fiscal::basket_involves_card(*db_, rows, methods()));
  EXPECT_TRUE(fiscal::routes_to_provider(*db_, methods(), rows[0]));
  EXPECT_FALSE(fiscal::routes_to_provider(*db_, methods(), rows[1]));
  // A row of amount zero never routes nor makes a card basket.
  auto const zero = std::vector{row("card", 100, -100)};
  // 100 gross with a tip of -100 leaves 0 to pay.
  EXPECT_FALSE(fiscal::routes_to_provider(*db_, methods(), zero[0]));
  EXPECT_FALSE(fiscal::basket_involves_card(*db_, zero, methods()));
  auto key = fiscal::settlement_provider_key(*db_);
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "odeal");
}

TEST_F(FiscalProviderTest, TheChoiceReadsTheSavedDeviceList) {
  namespace in = veradazud_types::types::integrations;
  in::FiscalDeviceConfig local;
  local.id = "till";
  // An active device of a brand that is not a provider. It stands first in the saved list, yet the
  // choice has to go on to checkbox.
  local.brand = "epson";
  local.active = true;
  in::FiscalDeviceConfig checkbox;
  checkbox.id = "a-checkbox";
  checkbox.brand = "checkbox";
  checkbox.active = true;
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::integrations::queries::replace_fiscal_devices(*c, std::vector{local, checkbox}));
  }
  auto p = fiscal::active_provider(*db_);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ(**p, fiscal::FiscalProvider::Checkbox);
  // A row the device list cannot read fails the choice rather than skipping it.
  set_active("till", false);
  {
    auto c = db_->get_conn();
    // 70000 is above 65535, the highest port number, so the row cannot be read. The device is
    // inactive by now, which shows that inactive rows are read as well.
    ASSERT_TRUE(c->execute("UPDATE integration_devices SET port = 70000 WHERE id = 'till'"));
  }
  // Without this the cached Checkbox would be returned and the broken row not noticed.
  fiscal::invalidate_provider_cache();
  EXPECT_FALSE(fiscal::active_provider(*db_));
}

TEST_F(FiscalProviderTest, FreshReferenceAppendsEightHexDigits) {
  auto const r = fiscal::fresh_settlement_reference("mc-session-7");
  ASSERT_EQ(r.size(), std::string("mc-session-7").size() + 8);
  EXPECT_TRUE(r.starts_with("mc-session-7"));
  // The prefix is 12 characters long, so the loop covers the eight appended ones. The cast is
  // needed because isxdigit is undefined for negative char values.
  for (char ch : r.substr(12)) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(ch))) << r;
}

}  // namespace
