// The main schema script (step 121): every table that the main script owns,
// each followed by its indexes and triggers, all with IF NOT EXISTS, run as
// one strict batch. Its last statement gives the single-row subscription
// settings table its row.

#include <string>

#include "schema/steps.hpp"
#include "schema/store_tables.hpp"
#include "schema/tables.hpp"

namespace veradazud_db::schema::detail {

std::string_view main_script() {
  static std::string const script = [] {
    std::string s = "PRAGMA foreign_keys = ON;\n";
    for (std::string_view const piece : {
             tables::MAIN_STORES,
             tables::MAIN_MEMBERS,
             tables::MAIN_STAFF_LEDGER,
             tables::MAIN_STATIONS_SESSIONS,
             tables::MAIN_PRODUCTS_ORDERS,
             tables::MAIN_CLIENT_MENU_MONITORING,
             tables::MAIN_LICENCES_LAYERS,
             tables::MAIN_INTEGRATIONS,
             tables::MAIN_CAFETERIA_SUBSCRIPTIONS,  // ends with subscription_config
         }) {
      s.append(piece).append("\n");
    }
    s.append("INSERT OR IGNORE INTO subscription_config (id) VALUES (1);\n");
    return s;
  }();
  return script;
}

}  // namespace veradazud_db::schema::detail
