#pragma once
// The bounded WebSocket steps the TV clients share: any operation with a
// deadline (the connection is closed when it passes), the wait for the next
// JSON message a predicate decides on, and a bounded text send.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/system/result.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_console_net/error.hpp"
#include "veradazud_console_net/deadline.hpp"

namespace veradazud_console_net::tv::ws_wait {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using error::ConsoleNetError;
using JsonResult = boost::system::result<Json, ConsoleNetError>;
using Decision = std::optional<JsonResult>;

inline JsonResult failed(ConsoleNetError e) { return JsonResult(boost::system::in_place_error, std::move(e)); }
inline JsonResult answered_with(Json j) { return JsonResult(boost::system::in_place_value, std::move(j)); }
inline ConsoleNetError no_reply() { return {error::Kind::NoReply, {}}; }
inline ConsoleNetError refused(std::string text) { return {error::Kind::Refused, std::move(text)}; }

// Runs `op` (returning its error code) with a deadline; when it passes the
// lowest layer of `stream` is closed, which ends the operation. The second
// value says whether the deadline ended it.
template <class Stream, class Op>
asio::awaitable<std::pair<boost::system::error_code, bool>> bounded(Stream& stream, Clock::time_point deadline,
                                                                    Op op) {
  auto ex = co_await asio::this_coro::executor;
  auto& lowest = beast::get_lowest_layer(stream);
  Deadline limit(ex, deadline, [&lowest] {
    boost::system::error_code ignored;
    lowest.close(ignored);
  });
  boost::system::error_code ec = co_await op();
  bool const fired = limit.disarm();
  co_return std::pair{ec, fired};
}

// The next text messages until `decide` decides or `limit` has passed
// (`NoReply`); the connection's end is `Refused` "connection closed", a
// WebSocket error `Refused` with its text. Other frames and text that is
// not JSON are skipped.
template <class Ws>
asio::awaitable<JsonResult> read_until(Ws& ws, Clock::duration limit, std::function<Decision(Json const&)> const& decide) {
  auto const deadline = Clock::now() + limit;
  beast::flat_buffer buffer;
  while (true) {
    if (Clock::now() >= deadline) co_return failed(no_reply());
    buffer.clear();
    auto op = [&]() -> asio::awaitable<boost::system::error_code> {
      boost::system::error_code e;
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, e));
      co_return e;
    };
    auto [ec, fired] = co_await bounded(ws, deadline, op);
    if (fired) co_return failed(no_reply());
    if (ec == beast::websocket::error::closed || ec == asio::error::eof) co_return failed(refused("connection closed"));
    if (ec) co_return failed(refused(ec.message()));
    if (!ws.got_text()) continue;
    auto const message = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_discarded()) continue;
    if (auto d = decide(message)) co_return std::move(*d);
  }
}

// One compact text message, bounded by `limit` (`NoReply` when the peer
// stops reading, `Refused` with the WebSocket error otherwise).
template <class Ws>
asio::awaitable<boost::system::result<void, ConsoleNetError>> send_text(Ws& ws, std::string const& text,
                                                                       Clock::duration limit) {
  using R = boost::system::result<void, ConsoleNetError>;
  ws.text(true);
  auto op = [&]() -> asio::awaitable<boost::system::error_code> {
    boost::system::error_code e;
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, e));
    co_return e;
  };
  auto [ec, fired] = co_await bounded(ws, Clock::now() + limit, op);
  if (fired) co_return R(boost::system::in_place_error, no_reply());
  if (ec) co_return R(boost::system::in_place_error, refused(ec.message()));
  co_return R{};
}

}  // namespace veradazud_console_net::tv::ws_wait
