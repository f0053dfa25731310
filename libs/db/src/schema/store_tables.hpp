#pragma once
// The tables of the small stores of the database core that the main script
// creates: the app_settings key-value table, the backup job journal and the
// three setup wizard tables.

#include <string_view>

namespace veradazud_db::schema::tables {

extern std::string_view const MAIN_STORES;

}  // namespace veradazud_db::schema::tables
