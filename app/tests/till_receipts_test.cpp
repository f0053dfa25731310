// The owed service receipts of the till's cash movements through the
// dispatcher: with the Checkbox register active a cash-in in cash and a
// counted opening float are each recorded once as owed, under the receipt id
// derived from the movement; a card cash-in, an uncounted or empty float and
// any movement without Checkbox owe nothing.

#include <gtest/gtest.h>

#include "commands/till/till_support.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/expenses/service_receipts.hpp"
#include "veradazud_server/models/fiscal/provider.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace fiscal = veradazud_server::models::fiscal;

namespace {

// The Checkbox register as the active fiscal device while the object lives;
// the provider answer is cached for the process, so it is dropped both ways.
class CheckboxOn {
 public:
  explicit CheckboxOn(MoneyApp& m) : m_(m) {
    auto c = m_.state->db->get_conn();
    EXPECT_TRUE(c->exec("INSERT INTO integration_devices (id, brand, active, sort_order) "
                        "VALUES ('kb', 'checkbox', 1, 0)"));
    fiscal::invalidate_provider_cache();
  }
  ~CheckboxOn() {
    auto c = m_.state->db->get_conn();
    EXPECT_TRUE(c->exec("DELETE FROM integration_devices"));
    fiscal::invalidate_provider_cache();
  }

 private:
  MoneyApp& m_;
};

}  // namespace

TEST(TillReceipts, CashMovementsOweOneServiceReceiptOnlyWithCheckbox) {
  MoneyApp m;
  auto const till = m.add_role("Till", [](gen::CashierRole& r) { r.payment_mask = 0x1 | 0x2; });
  auto const ana = m.add_cashier("ana", rt::Role{till});
  auto const bo = m.add_cashier("bo", rt::Role{till});
  m.sign_in(ana);

  // Without a fiscal provider nothing is owed.
  auto const plain = m.call("record_cash_in", {{"description", "Float"}, {"amount", 700}, {"paymentMethod", "cash"}});
  ASSERT_TRUE(plain.is_number()) << plain;
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 0);

  CheckboxOn checkbox(m);
  bool ok = false;
  auto const shift = m.call("open_cash_register", {{"openingBalance", 10000}}, &ok);
  ASSERT_TRUE(ok) << shift;
  auto const shift_id = std::to_string(shift["id"].get<std::int64_t>());
  auto const cash = m.call("record_cash_in", {{"description", "Float"}, {"amount", 5000}, {"paymentMethod", " Cash "}});
  ASSERT_TRUE(cash.is_number()) << cash;
  auto const cash_id = std::to_string(cash.get<std::int64_t>());
  auto const card = m.call("record_cash_in", {{"description", "Deposit"}, {"amount", 900}, {"paymentMethod", "card"}});
  ASSERT_TRUE(card.is_number()) << card;
  m.sign_in(bo);
  m.call("open_cash_register", {{"openingBalance", 3000}, {"counted", false}}, &ok);
  ASSERT_TRUE(ok);

  namespace sr = veradazud_db::expenses::service_receipts;
  struct Owed {
    char const* source;
    std::string id;
    std::int64_t amount;
  };
  for (auto const& o : {Owed{"register_open", shift_id, 10000}, Owed{"cash_in", cash_id, 5000}}) {
    auto const sql = "SELECT COUNT(*) FROM checkbox_service_receipts WHERE source = '" + std::string(o.source) +
                     "' AND source_id = '" + o.id + "' AND state = 'pending' AND amount_minor = " +
                     std::to_string(o.amount) + " AND receipt_id = '" + sr::service_receipt_id(o.source, o.id) + "'";
    EXPECT_EQ(m.count(sql.c_str()), 1)
        << o.source;
  }
  EXPECT_EQ(m.count("SELECT COUNT(*) FROM checkbox_service_receipts"), 2) << "card and an uncounted float owe none";
}
