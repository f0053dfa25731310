#pragma once
// The cafe's public QR link code: a random 16-character text that stands for
// the cafe in the QR codes at the stations. It is made on first use, replaced
// every 30 days (the replaced one kept as the previous code), and the cloud
// is told the pair whenever it changed. Without a stored cloud access token
// nothing is sent.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace veradazud_db {
class DbConn;
class Connection;
}  // namespace veradazud_db

namespace veradazud_server::models::qr_link_sync {

inline constexpr char CODE_KEY[] = "qr.public_code";
inline constexpr char PREV_KEY[] = "qr.public_code_prev";
inline constexpr char ROTATED_KEY[] = "qr.public_code_rotated_ts";
inline constexpr char HASH_KEY[] = "qr.sync_hash";
inline constexpr std::size_t CODE_LEN = 16;
inline constexpr std::int64_t ROTATION_AGE_SECS = 2'592'000;
inline constexpr char PUSH_PATH[] = "/v1/cloud/qr";
inline constexpr auto PUSH_TIMEOUT = std::chrono::seconds(20);

std::string generate_code();
// The current code, made (with its time stamp) when there is none.
std::string ensure_code(veradazud_db::Connection& c);
std::string pair_hash(std::string_view current, std::string_view previous);
// The QrBody: {"code"} and "prev_code" only when there is one.
std::string body_json(std::string const& current, std::string const& previous);

// One cycle at `now_unix`: rotate when due, then push the pair when its hash
// differs from the last one the cloud accepted.
boost::asio::awaitable<void> run_cycle_at(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                          std::int64_t now_unix);
boost::asio::awaitable<void> run_cycle(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking);

}  // namespace veradazud_server::models::qr_link_sync
