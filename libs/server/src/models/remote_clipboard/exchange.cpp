// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_clipboard/exchange.hpp"

#include <map>
#include <mutex>
#include <unordered_map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/remote_management/sessions.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::remote_clipboard {

namespace asio = boost::asio;
namespace rmm = remote_management;
using server::ServerHandle;
using veradazud_types::in_error;
using Clock = std::chrono::steady_clock;

namespace {

// A waiter registry: key → (station MAC, channel). A replaced or dropped
// entry's channel is closed, so its waiter ends as if the answer was lost.
template <class Channel>
struct Waiters {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<Channel>>> map;

  std::shared_ptr<Channel> expect(asio::any_io_executor ex, std::string const& key, std::string const& mac,
                                  std::size_t capacity) {
    auto ch = std::make_shared<Channel>(ex, capacity);
    std::shared_ptr<Channel> replaced;
    {
      std::lock_guard lk(mu);
      auto& slot = map[key];
      replaced = std::move(slot.second);
      slot = {mac, ch};
    }
    if (replaced) replaced->close();
    return ch;
  }
  // The entry's channel when it names `mac`; taken out unless `keep`.
  std::shared_ptr<Channel> find(std::string const& key, std::string const& mac, bool keep) {
    std::lock_guard lk(mu);
    auto it = map.find(key);
    if (it == map.end() || it->second.first != mac) return nullptr;
    auto ch = it->second.second;
    if (!keep) map.erase(it);
    return ch;
  }
  void drop(std::string const& key) {
    std::shared_ptr<Channel> ch;
    {
      std::lock_guard lk(mu);
      auto it = map.find(key);
      if (it == map.end()) return;
      ch = std::move(it->second.second);
      map.erase(it);
    }
    ch->close();
  }
};

// Leaked on purpose: they hold Asio channels that outlive the runtimes.
Waiters<AckChannel>& acks() {
  static auto& w = *new Waiters<AckChannel>;
  return w;
}
Waiters<StatChannel>& stats() {
  static auto& w = *new Waiters<StatChannel>;
  return w;
}
Waiters<PushChannel>& pushes() {
  static auto& w = *new Waiters<PushChannel>;
  return w;
}

struct Offers {
  std::mutex mu;
  std::map<std::string, StoredOffer> map;
};
Offers& offers() {
  static auto& o = *new Offers;
  return o;
}

struct Sink {
  std::mutex mu;
  ArrivalSink sink;
};
Sink& arrival() {
  static auto& s = *new Sink;
  return s;
}

}  // namespace

asio::awaitable<bool> rich_supported(ServerHandle server, std::string mac) {
  std::optional<server::ClientHandle> rec;
  {
    auto g = co_await server->lock();
    rec = g->get_client(mac);
  }
  if (!rec) co_return false;
  auto r = co_await (*rec)->lock();
  co_return r->connection && server::client_supports_rich_clipboard(r->version);
}

asio::awaitable<Result<void>> require_rich(ServerHandle server, std::string mac) {
  auto ask = rich_supported(std::move(server), std::move(mac));
  if (!co_await std::move(ask)) co_return Result<void>{in_error, ERR_TOO_OLD_FOR_RICH};
  co_return Result<void>{};
}

asio::awaitable<Result<void>> require_full_control(ServerHandle server, std::string mac, std::uint64_t session_id) {
  auto find = rmm::find_rm_session(std::move(server), session_id);
  auto session = co_await std::move(find);
  if (!session || session->mac != mac) co_return Result<void>{in_error, ERR_NO_SESSION};
  if (session->mode != rmm::RemoteMode::FullControl) co_return Result<void>{in_error, ERR_NOT_FULL_CONTROL};
  co_return Result<void>{};
}

bool outbound_item_ok(cs::RemoteClipboardItem const& item) {
  using I = cs::RemoteClipboardItem;
  if (auto const* t = std::get_if<I::Text>(&item.value)) return t->value.size() <= SEND_TEXT_MAX;
  if (auto const* h = std::get_if<I::Html>(&item.value)) return h->html.size() <= SEND_HTML_MAX && h->text.size() <= SEND_HTML_MAX;
  auto const& img = std::get<I::Image>(item.value);
  return img.value.size() <= SEND_IMAGE_MAX;
}

bool inbound_item_ok(cs::RemoteClipboardItem const& item) {
  using I = cs::RemoteClipboardItem;
  if (auto const* t = std::get_if<I::Text>(&item.value)) return !t->value.empty() && t->value.size() <= IN_TEXT_MAX;
  if (auto const* h = std::get_if<I::Html>(&item.value))
    return !h->html.empty() && h->html.size() <= IN_HTML_MAX && h->text.size() <= IN_HTML_MAX;
  auto const& img = std::get<I::Image>(item.value);
  return !img.value.empty() && img.value.size() <= IN_IMAGE_MAX;
}

asio::awaitable<Result<void>> set_item(ServerHandle server, std::string mac, std::uint64_t session_id,
                                       cs::RemoteClipboardItem item) {
  {
    auto check = require_full_control(server, mac, session_id);
    auto ok = co_await std::move(check);
    if (!ok) co_return ok;
  }
  {
    auto check = require_rich(server, mac);
    auto ok = co_await std::move(check);
    if (!ok) co_return ok;
  }
  if (!outbound_item_ok(item)) co_return Result<void>{in_error, ERR_TOO_LARGE};
  auto id = veradazud_types::new_uuid_v4();
  cs::RemoteClipboardSetData data{id, session_id, std::move(item)};
  server::Command cmd{cs::command::RemoteClipboardSetData{std::move(data)}};
  auto req = request_ack(std::move(server), std::move(mac), std::move(cmd), std::move(id), SET_ITEM_ACK_WAIT);
  auto acked = co_await std::move(req);
  if (!acked) co_return Result<void>{in_error, acked.error()};
  co_return Result<void>{};
}

std::optional<std::string> response_error(cs::ServerResponse const& response) {
  if (auto const* e = std::get_if<cs::ResponseStatus::Error>(&response.status.value)) return e->v1;
  return std::nullopt;
}

asio::awaitable<Result<cs::RemoteClipboardAck>> request_ack(ServerHandle server, std::string mac, server::Command cmd,
                                                            std::string request_id, std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  using R = Result<cs::RemoteClipboardAck>;
  auto const ex = co_await asio::this_coro::executor;
  // Registered before the send, so that an early acknowledgement is kept.
  auto ch = expect_ack(ex, request_id, mac);
  auto send = server::send_command(std::move(server), mac, std::move(cmd));
  auto sent = co_await std::move(send);
  if (!sent) {
    drop_ack(request_id);
    co_return R{in_error, sent.error()};
  }
  if (auto err = response_error(*sent)) {
    drop_ack(request_id);
    co_return R{in_error, *err};
  }
  asio::steady_timer timer(ex, wait);
  auto recv = ch->async_receive(asio::as_tuple(asio::use_awaitable));
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(recv) || std::move(expiry);
  auto got = co_await std::move(race);
  if (got.index() == 1) {
    drop_ack(request_id);
    co_return R{in_error, ERR_ACK_TIMEOUT};
  }
  auto [ec, ack] = std::get<0>(std::move(got));
  if (ec) {
    drop_ack(request_id);
    co_return R{in_error, ERR_ACK_LOST};
  }
  if (!ack.error.empty()) co_return R{in_error, ack.error};
  co_return R{std::move(ack)};
}

std::shared_ptr<AckChannel> expect_ack(asio::any_io_executor ex, std::string const& id, std::string const& mac) {
  return acks().expect(std::move(ex), id, mac, 1);
}

bool resolve_ack(std::string const& mac, cs::RemoteClipboardAck const& ack) {
  auto ch = acks().find(ack.id, mac, false);
  return ch && ch->try_send(boost::system::error_code{}, ack);
}

void drop_ack(std::string const& id) { acks().drop(id); }

std::shared_ptr<StatChannel> expect_stat(asio::any_io_executor ex, std::string const& id, std::string const& mac) {
  return stats().expect(std::move(ex), id, mac, 1);
}

std::shared_ptr<StatChannel> take_stat_waiter(std::string const& id, std::string const& mac) {
  return stats().find(id, mac, false);
}

void drop_stat(std::string const& id) { stats().drop(id); }

std::shared_ptr<PushChannel> expect_push(asio::any_io_executor ex, std::string const& transfer_id, std::string const& mac) {
  // Statuses never wait for the pusher: a generous buffer, and a status that
  // finds it full is dropped like one for a closed receiver.
  return pushes().expect(std::move(ex), transfer_id, mac, 1024);
}

bool on_transfer_status(std::string const& mac, cs::FileTransferStatusData const& status) {
  auto ch = pushes().find(status.transfer_id, mac, true);
  if (!ch) return false;
  (void)ch->try_send(boost::system::error_code{}, status);
  return true;
}

void drop_push(std::string const& transfer_id) { pushes().drop(transfer_id); }

void store_offer(std::string const& mac, cs::RemoteClipboardFilesOffer const& offer) {
  auto& o = offers();
  auto const now = Clock::now();
  std::lock_guard lk(o.mu);
  std::erase_if(o.map, [&](auto const& kv) { return now - kv.second.created >= OFFER_LIFETIME; });
  auto oldest = [&](bool same_station) {
    auto best = o.map.end();
    for (auto it = o.map.begin(); it != o.map.end(); ++it) {
      if (same_station && it->second.mac != mac) continue;
      if (best == o.map.end() || it->second.created < best->second.created) best = it;
    }
    return best;
  };
  for (;;) {
    auto const mine = std::count_if(o.map.begin(), o.map.end(), [&](auto const& kv) { return kv.second.mac == mac; });
    if (static_cast<std::size_t>(mine) < OFFERS_PER_STATION) break;
    auto it = oldest(true);
    if (it == o.map.end()) break;
    o.map.erase(it);
  }
  while (o.map.size() > OFFERS_IN_ALL - 1) o.map.erase(oldest(false));
  o.map[offer.offer_id] = StoredOffer{mac, offer.paths, offer.session_id, now, offer.count, offer.is_image};
}

std::optional<StoredOffer> find_offer(std::string const& offer_id, std::string const& mac, std::uint64_t session_id) {
  auto& o = offers();
  std::lock_guard lk(o.mu);
  auto it = o.map.find(offer_id);
  if (it == o.map.end()) return std::nullopt;
  auto const& s = it->second;
  if (s.mac != mac || s.session_id != session_id || Clock::now() - s.created >= OFFER_LIFETIME) return std::nullopt;
  return s;
}

void set_arrival_sink(ArrivalSink sink) {
  auto& a = arrival();
  std::lock_guard lk(a.mu);
  if (!a.sink) a.sink = std::move(sink);
}

bool deliver(ArrivedItem item) {
  ArrivalSink sink;
  {
    auto& a = arrival();
    std::lock_guard lk(a.mu);
    sink = a.sink;
  }
  if (!sink || !*sink) return false;
  (*sink)(std::move(item));
  return true;
}

bool stopped(std::shared_ptr<std::atomic<bool>> const& cancel, std::shared_ptr<std::atomic<bool>> const& failed) {
  return (cancel && cancel->load()) || (failed && failed->load());
}

}  // namespace veradazud_server::models::remote_clipboard
