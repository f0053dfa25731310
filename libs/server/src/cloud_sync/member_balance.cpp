/*
 * Asks the cloud for the balance of a member's central wallet and passes it on only when this cafe
 * can use it unconverted. member_cloud_balance sends the escaped link token by way of a small
 * thread pool, then gives the JSON answer and the cafe's currency settings to
 * usable_wallet_balance, which does the checking without any request of its own. An empty result
 * stands alike for a blank token, a failed call, a malformed answer and a currency mismatch,
 * whereas zero is a real balance.
 */
#include "veradazud_server/cloud_sync/member_balance.hpp"

#include <limits>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/cloud_request.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::cloud_sync {

namespace vzlog = veradazud_types::log;
using veradazud_types::text::trim;

namespace {

constexpr char LOG[] = "veradazud_server::cloud_sync";

// Changes only the bytes a to z, independent of the process locale, so " try" and "TRY" compare
// equal once trimmed.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// RFC 3986 query value: unreserved characters kept, every other byte escaped.
std::string query_escape(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: byte 0xC3 gives the indexes 12 and 3 and so "%C3", while a negative
  // char would index outside HEX.
  for (unsigned char c : s) {
    bool const keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0F];
    }
  }
  return out;
}

// Process-wide and never destroyed: it outlives the runtimes at exit. A few
// threads, so that one slow cloud answer holds up only its own login.
boost::asio::thread_pool& wallet_calls() {
  static boost::asio::thread_pool& pool = *new boost::asio::thread_pool(4);
  return pool;
}

}  // namespace

std::optional<std::int64_t> usable_wallet_balance(nlohmann::json const& answer, std::string_view cafe_currency,
                                                  std::int64_t cafe_fraction_digits) {
  if (!answer.is_object()) return std::nullopt;
  auto const found = answer.find("found");
  // The type is tested before get<bool>(), which throws on any other JSON type.
  if (found == answer.end() || !found->is_boolean() || !found->get<bool>()) return std::nullopt;
  auto const currency = answer.find("currency");
  if (currency == answer.end() || !currency->is_string()) return std::nullopt;
  auto const wallet_currency = ascii_upper(trim(currency->get_ref<std::string const&>()));
  if (wallet_currency.empty()) return std::nullopt;
  auto const digits = answer.find("fractionDigits");
  if (digits == answer.end() || !digits->is_number_integer()) return std::nullopt;
  std::int64_t wallet_digits = 0;
  // The parser stores non-negative integers as unsigned, so both forms must be handled. A value of
  // 2^63 or more would turn negative in the cast and is refused first.
  if (digits->is_number_unsigned()) {
    auto const u = digits->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    wallet_digits = static_cast<std::int64_t>(u);
  } else {
    wallet_digits = digits->get<std::int64_t>();
    if (wallet_digits < 0) return std::nullopt;
  }
  auto const cafe = ascii_upper(trim(cafe_currency));
  // Minor units mean nothing without their scale: 1250 is 12.50 with two digits but 1.250 with
  // three. Both currency and digits must therefore match, and nothing is converted.
  if (wallet_currency != cafe || wallet_digits != cafe_fraction_digits) {
    vzlog::warn(LOG, "central member wallet is not usable at this cafe: wallet currency/scale " + wallet_currency +
                         "/" + std::to_string(wallet_digits) + ", cafe currency/scale " + cafe + "/" +
                         std::to_string(cafe_fraction_digits));
    return std::nullopt;
  }
  auto const balance = answer.find("balanceMinor");
  if (balance == answer.end() || !balance->is_number_integer()) return std::nullopt;
  if (balance->is_number_unsigned()) {
    auto const u = balance->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // Reached for values stored as signed; unlike the digit count, a negative balance is passed
  // through.
  return balance->get<std::int64_t>();
}

boost::asio::awaitable<std::optional<std::int64_t>> member_cloud_balance(veradazud_db::DbConn& db,
                                                                         std::string link_token) {
  auto const token = std::string(trim(link_token));
  if (token.empty()) co_return std::nullopt;
  // The base address always resolves (the vendor's when none is set); the
  // stored access token is what decides whether anything is sent.
  auto call = models::cloud_request::request(db, wallet_calls().get_executor(), "member_cloud_balance", "GET",
                                             std::string(MEMBER_BALANCE_PATH) + "?link_token=" + query_escape(token),
                                             std::nullopt, MEMBER_BALANCE_TIMEOUT);
  auto answer = co_await std::move(call);
  if (!answer) co_return std::nullopt;
  std::string currency;
  std::int64_t fraction_digits = 0;
  {
    // Read after the answer has arrived, so the wallet is compared with the currency in force now
    // and not with the one from before the wait.
    auto const snap = veradazud_types::types::settings::global_settings()->snapshot();
    currency = snap.pricing.currency_code;
    fraction_digits = static_cast<std::int64_t>(snap.pricing.fraction_digits);
  }
  co_return usable_wallet_balance(*answer, currency, fraction_digits);
}

}  // namespace veradazud_server::cloud_sync
