// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/server/sessions/order_locks.hpp"

#include <map>
#include <mutex>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/members/membership_ledger.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_db/orders/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/sessions/session_lifecycle.hpp"
#include "veradazud_server/state.hpp"

namespace veradazud_server::models::server {

namespace asio = boost::asio;
namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

namespace detail {
struct OrderLockEntry {
  sync::AsyncMutex<std::monostate> mutex;
  std::size_t users = 0;  // holders and waiters
};
}  // namespace detail

namespace {

// ORDER_SETTLE_LOCKS. Leaked on purpose: guards may outlive static
// destruction at exit.
struct SettleLocks {
  std::mutex m;
  std::map<std::int64_t, std::shared_ptr<detail::OrderLockEntry>> entries;
};
SettleLocks& settle_locks() {
  static SettleLocks& locks = *new SettleLocks();
  return locks;
}

void forget_user(std::int64_t order_id) {
  auto& locks = settle_locks();
  std::lock_guard lk(locks.m);
  auto it = locks.entries.find(order_id);
  if (it != locks.entries.end() && --it->second->users == 0) locks.entries.erase(it);
}

}  // namespace

OrderLockGuard::OrderLockGuard(std::int64_t order_id, std::shared_ptr<detail::OrderLockEntry> entry,
                               sync::AsyncMutex<std::monostate>::Guard guard)
    : order_id_(order_id), entry_(std::move(entry)), guard_(std::move(guard)) {}

OrderLockGuard::OrderLockGuard(OrderLockGuard&& o) noexcept
    : order_id_(o.order_id_), entry_(std::move(o.entry_)), guard_(std::move(o.guard_)) {
  o.guard_.reset();
}

OrderLockGuard::~OrderLockGuard() {
  if (!entry_) return;
  guard_.reset();
  forget_user(order_id_);
}

asio::awaitable<OrderLockGuard> acquire_order_settle_lock(std::int64_t order_id) {
  std::shared_ptr<detail::OrderLockEntry> entry;
  {
    auto& locks = settle_locks();
    std::lock_guard lk(locks.m);
    auto& slot = locks.entries[order_id];
    if (!slot) slot = std::make_shared<detail::OrderLockEntry>();
    ++slot->users;
    entry = slot;
  }
  auto wait = entry->mutex.lock();
  auto guard = co_await std::move(wait);
  co_return OrderLockGuard(order_id, std::move(entry), std::move(guard));
}

std::size_t order_settle_lock_entries() {
  auto& locks = settle_locks();
  std::lock_guard lk(locks.m);
  return locks.entries.size();
}

sync::AsyncMutex<std::monostate>& order_balance_gate() {
  static auto& gate = *new sync::AsyncMutex<std::monostate>();
  return gate;
}

asio::awaitable<Result<void>> check_order_balance(ServerHandle server, std::optional<std::string> member_id,
                                                  std::string mac, std::int64_t amount, bool debt_may_cover) {
  if (amount < 1) co_return Result<void>{};
  if (member_id && member_id->empty()) member_id.reset();
  std::shared_ptr<veradazud_db::DbConn> db;
  std::optional<ClientHandle> station;
  {
    auto g = co_await server->lock();
    if (g->app_state) db = g->app_state->db;
    if (!mac.empty()) station = g->get_client(mac);
  }
  auto settings_task = pricing_settings_now(server);
  auto const settings = co_await std::move(settings_task);
  bool const wallet_pays = settings && settings->sessions.enable_member_order_wallet_pay;
  bool const time_pays = settings && settings->sessions.enable_prepaid_order_time_pay;

  // What the station's session still owes for its open orders (0 when it
  // cannot be read).
  auto open_sum = [&]() -> std::int64_t {
    if (!db) return 0;
    auto conn = db->get_conn();
    auto sum = veradazud_db::orders::queries::sum_open_orders_total_for_session(
        *conn, mac, member_id ? std::optional<std::string_view>(*member_id) : std::nullopt);
    return sum ? *sum : 0;
  };

  if (member_id) {
    if (!wallet_pays && !debt_may_cover) co_return Result<void>{};
    std::int64_t wallet = 0;
    bool allows_debt = false;
    std::int64_t owed = 0;
    if (db) {
      owed = open_sum();
      auto conn = db->get_conn();
      auto summary = veradazud_db::members::membership_service::get_membership_summary(*conn, *member_id);
      if (summary) wallet = summary->wallet_paid_minor + summary->wallet_bonus_minor + summary->wallet_manual_minor;
      if (debt_may_cover) {
        auto debt = veradazud_db::members::queries::member_allows_debt(*conn, *member_id);
        allows_debt = debt && *debt;
      }
    }
    if (wallet - owed >= amount) co_return Result<void>{};
    if (debt_may_cover && allows_debt) co_return Result<void>{};
    co_return Result<void>{in_error, std::string(INSUFFICIENT_WALLET_BALANCE)};
  }

  if (!time_pays || !station) co_return Result<void>{};
  bool prepaid = false;
  std::int64_t remaining = 0;
  std::int64_t hour_price = 0;
  {
    auto rec = co_await (*station)->lock();
    if (rec->session && rec->session->payment_type == cs::PaymentType::PrePaid) {
      prepaid = true;
      remaining = rec->get_remaining_seconds();
      hour_price = std::max<std::int64_t>(rec->hour_price, 0);
    }
  }
  if (!prepaid || remaining <= 0) co_return Result<void>{};
  auto const value = static_cast<std::int64_t>(static_cast<__int128>(remaining) * hour_price / 3600);
  if (value - open_sum() >= amount) co_return Result<void>{};
  co_return Result<void>{in_error, std::string(INSUFFICIENT_PREPAID_BALANCE)};
}

}  // namespace veradazud_server::models::server
