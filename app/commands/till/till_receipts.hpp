#pragma once
// The owed fiscal service receipts of the till's cash movements that are not
// sales (a counted opening float, a cash-in). Where the Checkbox cash
// register is the active fiscal provider each such movement is recorded as
// owed, once, with a receipt id derived from the movement, so that the
// fiscal core's filing and retries name the same receipt. Filing it with the
// register waits for the Checkbox driver; nothing is recorded with any other
// provider or with none.

#include <cstdint>
#include <string>
#include <string_view>

namespace veradazud_db {
class Connection;
class DbConn;
}  // namespace veradazud_db

namespace VeradAzud::commands {

inline constexpr char SERVICE_RECEIPT_REGISTER_OPEN[] = "register_open";
inline constexpr char SERVICE_RECEIPT_CASH_IN[] = "cash_in";
inline constexpr std::int64_t SERVICE_RECEIPT_MAX_MINOR = 10'000'000'000;

// Whether the active fiscal provider is Checkbox; a failed read counts as
// not. Reads the device list: never call it holding the connection.
bool checkbox_active(veradazud_db::DbConn& db);

// Records the owed receipt on the caller's connection. An amount of 0 records
// nothing; beyond 10^10 minor units it logs "cash movement too large for a
// service receipt; not recorded"; a failing record logs "owed service receipt
// could not be recorded". It never fails its caller.
void record_service_receipt(veradazud_db::Connection& c, std::string_view source, std::string const& source_id,
                            std::int64_t amount_minor);

}  // namespace VeradAzud::commands
