#include "veradazud_server/models/qr_link_sync.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <ctime>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/pairing_cloud.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::qr_link_sync {

namespace asio = boost::asio;
namespace app_settings = veradazud_db::app_settings;
namespace vzlog = veradazud_types::log;
using veradazud_types::text::trim;

namespace {

constexpr char LOG[] = "veradazud_server::models::qr_link_sync";
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string read_trimmed(veradazud_db::Connection& c, char const* key) {
  auto v = app_settings::get(c, key);
  if (!v || !*v) return {};
  return std::string(trim(**v));
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

void store(veradazud_db::Connection& c, char const* key, std::string const& value) {
  (void)app_settings::set(c, key, value);  // a failed store is retried by the next cycle
}

}  // namespace

std::string generate_code() {
  // 62 * 4 = 248: bytes of 248 and above would favour the first letters.
  std::string out;
  while (out.size() < CODE_LEN) {
    unsigned char b = 0;
    if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no random source");
    if (b < 248) out += ALPHABET[b % 62];
  }
  return out;
}

std::string ensure_code(veradazud_db::Connection& c) {
  auto current = read_trimmed(c, CODE_KEY);
  if (!current.empty()) return current;
  current = generate_code();
  store(c, CODE_KEY, current);
  store(c, ROTATED_KEY, std::to_string(std::max<std::int64_t>(0, std::time(nullptr))));
  return current;
}

std::string pair_hash(std::string_view current, std::string_view previous) {
  std::string text(current);
  text += '|';
  text += previous;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
  return pairing_cloud::to_hex(std::span<std::uint8_t const>(digest, sizeof digest));
}

std::string body_json(std::string const& current, std::string const& previous) {
  nlohmann::ordered_json j;
  j["code"] = current;
  if (!previous.empty()) j["prev_code"] = previous;
  return j.dump();
}

asio::awaitable<void> run_cycle_at(veradazud_db::DbConn& db, asio::any_io_executor blocking, std::int64_t now) {
  std::string current, previous, hash;
  std::optional<std::string> token;
  std::string base;
  {
    auto conn = db.get_conn();
    current = read_trimmed(*conn, CODE_KEY);
    previous = read_trimmed(*conn, PREV_KEY);
    auto const rotated = parse_signed(read_trimmed(*conn, ROTATED_KEY));
    if (current.empty()) {
      current = generate_code();
      store(*conn, CODE_KEY, current);
      store(*conn, ROTATED_KEY, std::to_string(now));
    } else if (!rotated || now - *rotated >= ROTATION_AGE_SECS) {
      previous = current;
      current = generate_code();
      store(*conn, PREV_KEY, previous);
      store(*conn, CODE_KEY, current);
      store(*conn, ROTATED_KEY, std::to_string(now));
    }
    hash = pair_hash(current, previous);
    if (hash == read_trimmed(*conn, HASH_KEY)) co_return;
    token = cloud_credential::cloud_access_token(*conn);
    base = pairing_cloud::api_base(*conn);
  }
  if (!token) co_return;
  auto call = [url = base + PUSH_PATH, bearer = *token, body = body_json(current, previous)] {
    return pairing_cloud::http_call("POST", url, bearer, body, PUSH_TIMEOUT);
  };
  auto const answer = co_await sync::run_blocking(blocking, std::move(call));
  if (!answer.status) {
    vzlog::warn(LOG, "qr_link_sync: push request failed; will retry", {{"error", answer.error}});
    co_return;
  }
  if (*answer.status < 200 || *answer.status > 299) {
    vzlog::warn(LOG, "qr_link_sync: push returned non-2xx; will retry", {{"status", *answer.status}});
    co_return;
  }
  vzlog::info(LOG, "qr_link_sync: pushed QR code to cloud");
  auto conn = db.get_conn();
  if (auto w = app_settings::set(*conn, HASH_KEY, hash); !w)
    vzlog::warn(LOG, "qr_link_sync: failed to persist sync hash", {{"error", w.error().message}});
}

asio::awaitable<void> run_cycle(veradazud_db::DbConn& db, asio::any_io_executor blocking) {
  auto cycle = run_cycle_at(db, blocking, std::max<std::int64_t>(0, std::time(nullptr)));
  co_await std::move(cycle);
}

}  // namespace veradazud_server::models::qr_link_sync
