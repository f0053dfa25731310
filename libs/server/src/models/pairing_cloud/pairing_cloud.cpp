#include "veradazud_server/models/pairing_cloud.hpp"

#include <openssl/rand.h>

#include <nlohmann/json.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::pairing_cloud {

namespace asio = boost::asio;
namespace wire = veradazud_types::network::pairing;
namespace vzlog = veradazud_types::log;

namespace {

constexpr char LOG[] = "veradazud_server::models::pairing_cloud";

struct Sealed {
  wire::Nonce salt{};
  wire::Bytes bundle;
};

}  // namespace

static_assert(std::string_view(CLOUD_TOKEN_KEY) == cloud_credential::CLOUD_ACCESS_TOKEN_KEY);

std::string to_hex(std::span<std::uint8_t const> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += DIGITS[b >> 4];
    out += DIGITS[b & 0x0F];
  }
  return out;
}

asio::awaitable<PublishOutcome> publish(veradazud_db::DbConn& db, asio::any_io_executor blocking, std::string code,
                                        wire::PairingPayload payload, std::uint32_t ttl_seconds) {
  std::optional<std::string> token;
  std::string base;
  {
    auto conn = db.get_conn();
    token = cloud_credential::cloud_access_token(*conn);
    base = api_base(*conn);
  }
  if (!token) {
    vzlog::info(LOG, "pairing_cloud: no cloud access token is stored, publishing skipped");
    co_return PublishOutcome::NotPublished;
  }
  auto seal_job = [payload, code]() -> std::optional<Sealed> {
    Sealed s;
    wire::Nonce gcm{};
    if (RAND_bytes(s.salt.data(), static_cast<int>(s.salt.size())) != 1 ||
        RAND_bytes(gcm.data(), static_cast<int>(gcm.size())) != 1)
      return std::nullopt;
    auto bundle = wire::encode_cloud_bundle(payload, wire::code_bytes(code), s.salt, gcm);
    if (!bundle) return std::nullopt;
    s.bundle = std::move(*bundle);
    return s;
  };
  auto sealed = co_await sync::run_blocking(blocking, std::move(seal_job));
  if (!sealed) {
    vzlog::warn(LOG, "pairing_cloud: sealing the bundle failed, publishing skipped");
    co_return PublishOutcome::NotPublished;
  }
  nlohmann::ordered_json body;
  body["lookup_id"] = wire::cloud_lookup_id(wire::code_bytes(code));
  body["salt"] = to_hex(sealed->salt);
  body["bundle"] = to_hex(sealed->bundle);
  body["ttl_seconds"] = ttl_seconds;
  auto call_job = [url = base + PUBLISH_PATH, bearer = *token, text = body.dump()] {
    return http_call("POST", url, bearer, text, REQUEST_TIMEOUT);
  };
  auto const answer = co_await sync::run_blocking(blocking, std::move(call_job));
  if (!answer.status) {
    vzlog::warn(LOG, "pairing_cloud: publish failed; the LAN path is unaffected", {{"error", answer.error}});
    co_return PublishOutcome::NotPublished;
  }
  auto const status = *answer.status;
  if (status >= 200 && status <= 299) {
    vzlog::info(LOG, "pairing_cloud: code published, clients without a broadcast path can pair");
    co_return PublishOutcome::Published;
  }
  if (status == 409) {
    vzlog::info(LOG, "pairing_cloud: lookup_id collision, a fresh local code is needed");
    co_return PublishOutcome::Collision;
  }
  vzlog::warn(LOG, "pairing_cloud: publish refused; the LAN path is unaffected", {{"status", status}});
  co_return PublishOutcome::NotPublished;
}

asio::awaitable<void> withdraw(veradazud_db::DbConn& db, asio::any_io_executor blocking, std::string code) {
  std::optional<std::string> token;
  std::string base;
  {
    auto conn = db.get_conn();
    token = cloud_credential::cloud_access_token(*conn);
    base = api_base(*conn);
  }
  if (!token) co_return;
  auto call_job = [url = base + WITHDRAW_PATH + wire::cloud_lookup_id(wire::code_bytes(code)), bearer = *token] {
    return http_call("DELETE", url, bearer, std::nullopt, REQUEST_TIMEOUT);
  };
  auto const answer = co_await sync::run_blocking(blocking, std::move(call_job));
  if (!answer.status)
    vzlog::warn(LOG, "pairing_cloud: withdraw failed; the row lapses on its own TTL", {{"error", answer.error}});
  else if (*answer.status < 200 || *answer.status > 299)
    vzlog::warn(LOG, "pairing_cloud: withdraw refused; the row lapses on its own TTL", {{"status", *answer.status}});
  else
    vzlog::info(LOG, "pairing_cloud: published code withdrawn");
}

}  // namespace veradazud_server::models::pairing_cloud
