// UI commands of the banned-machine list: list, ban a hardware-id hash, ban a
// station by its MAC address, lift a ban. A ban keeps a customer caught
// cheating off the cafe's stations whichever account he uses; it takes effect
// at the station's next login attempt.

// g++ 12 inlines Asio's coroutine frame allocator into some of these
// coroutines and then reports its recycling delete as mismatched with its new
// (a false positive: both go through the same thread-local recycler).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <openssl/evp.h>

#include "commands/answers.hpp"
#include "commands/cashier_access.hpp"
#include "commands/stations/tables.hpp"
#include "commands/stations/hwid_bans.hpp"
#include "dispatch/row.hpp"
#include "veradazud_db/cheat_detection/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands {

std::string station_hwid_hash(std::string_view mac) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(mac.data(), mac.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += DIGITS[digest[i] >> 4];
    out += DIGITS[digest[i] & 0xF];
  }
  return out;
}

namespace {

namespace asio = boost::asio;
namespace cd = veradazud_db::cheat_detection;
using namespace dispatch;
using veradazud_types::in_error;
using dispatch::to_json;

// The log-tab bit that guards the banned-machine list.
constexpr std::uint64_t LOG_TAB_HWID_BANS = 0x400;


asio::awaitable<Result<Json>> list_hwid_bans(Ctx&, std::shared_ptr<AppState> state) {
  auto ctx = co_await require_log_tab(*state, LOG_TAB_HWID_BANS);
  if (!ctx) co_return fail(ctx.error());
  auto rows = [&] {
    auto conn = state->db->get_conn();
    return cd::queries::list_hwid_bans(*conn);
  }();
  if (!rows) co_return fail(rows.error());
  co_return ok(to_json(*rows));
}

Result<void> store_ban(AppState const& state, cd::HwidBlacklistInput const& ban) {
  auto conn = state.db->get_conn();
  return cd::queries::insert_hwid_ban(*conn, ban);
}

asio::awaitable<Result<Json>> add_hwid_ban(Ctx&, std::shared_ptr<AppState> state, std::string hwid_hash,
                                           std::string reason, std::optional<std::string> original_member_id,
                                           std::optional<std::string> sample_mac,
                                           std::optional<std::string> sample_hostname,
                                           std::optional<std::string> note) {
  auto ctx = co_await require_log_tab(*state, LOG_TAB_HWID_BANS);
  if (!ctx) co_return fail(ctx.error());
  cd::HwidBlacklistInput const ban{std::move(hwid_hash), std::move(reason),          ctx->cashier.id,
                                   std::move(original_member_id), std::move(sample_mac), std::move(sample_hostname),
                                   std::move(note)};
  if (auto r = store_ban(*state, ban); !r) co_return fail(r.error());
  co_return ok(Json());
}

asio::awaitable<Result<Json>> add_hwid_ban_by_mac(Ctx&, std::shared_ptr<AppState> state, std::string mac,
                                                  std::string reason, std::optional<std::string> original_member_id,
                                                  std::optional<std::string> sample_hostname,
                                                  std::optional<std::string> note) {
  auto ctx = co_await require_log_tab(*state, LOG_TAB_HWID_BANS);
  if (!ctx) co_return fail(ctx.error());
  auto hash = station_hwid_hash(mac);
  cd::HwidBlacklistInput const ban{hash,
                                   std::move(reason),
                                   ctx->cashier.id,
                                   std::move(original_member_id),
                                   std::move(mac),
                                   std::move(sample_hostname),
                                   std::move(note)};
  if (auto r = store_ban(*state, ban); !r) co_return fail(r.error());
  co_return ok(Json(hash));
}

asio::awaitable<Result<Json>> remove_hwid_ban(Ctx&, std::shared_ptr<AppState> state, std::string hwid_hash) {
  auto ctx = co_await require_log_tab(*state, LOG_TAB_HWID_BANS);
  if (!ctx) co_return fail(ctx.error());
  auto removed = [&] {
    auto conn = state->db->get_conn();
    return cd::queries::remove_hwid_ban(*conn, hwid_hash);
  }();
  if (!removed) co_return fail(removed.error());
  co_return ok(Json(*removed));
}

}  // namespace

std::span<CommandRow const> hwid_ban_commands() {
  static CommandRow const ROWS[] = {
      async_row<list_hwid_bans>("list_hwid_bans", STATE),
      async_row<add_hwid_ban>("add_hwid_ban", STATE, arg<std::string>("hwidHash"), arg<std::string>("reason"),
                              opt<std::string>("originalMemberId"), opt<std::string>("sampleMac"),
                              opt<std::string>("sampleHostname"), opt<std::string>("note")),
      async_row<add_hwid_ban_by_mac>("add_hwid_ban_by_mac", STATE, arg<std::string>("mac"),
                                     arg<std::string>("reason"), opt<std::string>("originalMemberId"),
                                     opt<std::string>("sampleHostname"), opt<std::string>("note")),
      async_row<remove_hwid_ban>("remove_hwid_ban", STATE, arg<std::string>("hwidHash")),
  };
  return ROWS;
}

}  // namespace VeradAzud::commands
