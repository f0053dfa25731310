#include "fake_station/fake_station.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/sync/signal.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/uuid.hpp"

namespace fake_station {

namespace asio = boost::asio;
namespace net = veradazud_server::network;
namespace srv = veradazud_server::models::server;
using veradazud_types::in_error;

asio::awaitable<Result<std::shared_ptr<FakeStation>>> FakeStation::connect(asio::any_io_executor ex,
                                                                           asio::ip::tcp::endpoint server,
                                                                           StationOptions options) {
  using R = Result<std::shared_ptr<FakeStation>>;
  asio::ip::tcp::socket sock(asio::make_strand(ex));
  auto [ec] = co_await sock.async_connect(server, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return R{in_error, ec.message()};
  auto st = std::shared_ptr<FakeStation>(new FakeStation());
  st->options_ = std::move(options);
  st->events_ = net::EventQueue::create(256);
  st->closes_ = net::CloseQueue::create(4);
  // The station's role: writes direction 1, takes the server's nonce from
  // its first authenticated frame.
  auto auth = std::make_shared<net::FrameAuth>(st->options_.key, true, true, net::DIRECTION_TO_SERVER,
                                               net::DIRECTION_TO_STATION);
  boost::system::error_code pe;
  auto peer = sock.remote_endpoint(pe);
  st->conn_ = net::TcpConnection::create_inner(std::move(sock), peer, st->events_, st->closes_, std::move(auth));
  asio::co_spawn(ex, [st]() { return st->serve(); }, asio::detached);
  co_return R{std::move(st)};
}

FakeStation::~FakeStation() {
  if (conn_) conn_->close();
}

asio::awaitable<void> FakeStation::serve() {
  // Holds only a weak hold on the station so that dropping it ends the loop.
  auto events = events_;
  std::weak_ptr<FakeStation> weak = weak_from_this();
  for (;;) {
    auto [r, ev] = co_await events->receive();
    if (r != net::EventQueue::Recv::Item) break;
    auto self = weak.lock();
    if (!self) break;
    if (ev->envelope.kind != net::WireKind::Request) continue;
    bool refused = false;
    std::uint32_t refuse_code = 0;
    std::string refuse_text;
    if (auto d = srv::decode_client_data(ev->envelope.payload)) {
      auto const label = srv::command_label(d->cmd);
      std::lock_guard lk(self->received_m_);
      for (auto const& r : self->refused_labels_) refused = refused || r == label;
      refuse_code = self->refuse_code_;
      refuse_text = self->refuse_text_;
      if (!refused && self->refuse_next_times_ > 0 && self->refuse_next_label_ == label) {
        --self->refuse_next_times_;
        refused = true;
        refuse_code = self->refuse_next_code_;
        refuse_text = self->refuse_next_text_;
      }
      if (self->options_.keep_received) {
        self->received_.push_back(std::move(d->cmd));
        self->received_at_.push_back(std::chrono::steady_clock::now());
      }
    }
    if (!self->options_.answer_requests) continue;
    auto const in_flight = self->options_.in_flight;
    auto const delay = self->options_.reply_delay;
    auto const conn = self->conn_;
    if (in_flight) {
      int const now = ++in_flight->now;
      int peak = in_flight->peak.load();
      while (now > peak && !in_flight->peak.compare_exchange_weak(peak, now)) {
      }
    }
    if (delay.count() > 0) {
      // The station is not held while it waits: a test that drops it (or
      // ends) mid-reply ends this loop and its connection instead of keeping
      // both alive in a suspended frame.
      self.reset();
      asio::steady_timer t(co_await asio::this_coro::executor, delay);
      co_await t.async_wait(asio::use_awaitable);
      self = weak.lock();
      if (!self) {
        if (in_flight) --in_flight->now;
        break;
      }
    }
    if (in_flight) --in_flight->now;
    ServerResponse ok;
    ok.id = ev->envelope.id;
    ok.data = Bytes{};
    if (self->refuse_.load()) {
      ok = ServerResponse::fail(ev->envelope.id, 500, "refused");
    } else if (refused) {
      ok = ServerResponse::fail(ev->envelope.id, refuse_code, refuse_text);
    }
    auto reply = srv::encode_response(ok);
    auto out = net::response_envelope(ev->envelope.id, std::move(reply));
    self.reset();
    auto written = co_await conn->write(std::move(out));
    if (written) {
      if (auto s = weak.lock()) ++s->answered_;
    }
  }
}

void FakeStation::refuse(std::vector<std::string> labels, std::uint32_t code, std::string text) {
  std::lock_guard lk(received_m_);
  refused_labels_ = std::move(labels);
  refuse_code_ = code;
  refuse_text_ = std::move(text);
}

void FakeStation::refuse_next(std::string label, int times, std::uint32_t code, std::string text) {
  std::lock_guard lk(received_m_);
  refuse_next_label_ = std::move(label);
  refuse_next_times_ = times;
  refuse_next_code_ = code;
  refuse_next_text_ = std::move(text);
}

std::vector<std::chrono::steady_clock::time_point> FakeStation::received_at() const {
  std::lock_guard lk(received_m_);
  return received_at_;
}

std::vector<Command> FakeStation::received() const {
  std::lock_guard lk(received_m_);
  return received_;
}

ClientServerData FakeStation::message(Command cmd) const {
  ClientServerData m;
  m.id = veradazud_types::new_uuid_v4();
  using namespace std::chrono;
  m.t = static_cast<std::uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
  m.client_info = veradazud_types::types::client_server::ClientServerInfo{
      options_.version, options_.protocol, options_.key, options_.hostname, "", options_.mac};
  m.cmd = std::move(cmd);
  return m;
}

asio::awaitable<Result<ServerResponse>> FakeStation::request(Command cmd, std::chrono::milliseconds timeout) {
  using R = Result<ServerResponse>;
  auto m = message(std::move(cmd));
  net::WireEnvelope env{m.id, m.t, net::WireKind::Request, srv::encode_client_data(m)};
  auto r = co_await conn_->send_with_timeout(std::move(env), timeout);
  if (!r) co_return R{in_error, r.error()};
  auto d = srv::decode_response(r->payload);
  if (!d) co_return R{in_error, "reply does not decode: " + d.error()};
  co_return R{std::move(*d)};
}

asio::awaitable<Result<ServerResponse>> FakeStation::ping(std::chrono::milliseconds timeout) {
  veradazud_types::types::client_server::PingInfo info;
  auto a = ping_with(std::move(info), timeout);
  co_return co_await std::move(a);
}

asio::awaitable<Result<ServerResponse>> FakeStation::ping_with(veradazud_types::types::client_server::PingInfo info,
                                                               std::chrono::milliseconds timeout) {
  namespace cs = veradazud_types::types::client_server;
  cs::command::Ping p;
  *p.value = std::move(info);
  Command cmd{std::move(p)};
  auto a = request(std::move(cmd), timeout);
  co_return co_await std::move(a);
}

asio::awaitable<Result<void>> FakeStation::notify(Command cmd) {
  auto m = message(std::move(cmd));
  net::WireEnvelope env{m.id, m.t, net::WireKind::Notification, srv::encode_client_data(m)};
  co_return co_await conn_->write(std::move(env));
}

std::vector<std::uint8_t> file_request_frame(std::string asset_id, std::string asset_type, std::string key) {
  veradazud_types::types::client_server::FileDownloadRequest req{std::move(asset_id), std::move(asset_type),
                                                                  std::move(key)};
  auto payload = *veradazud_types::network::wire::encode_wire(req);
  std::vector<std::uint8_t> out(4);
  auto const n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

asio::awaitable<Result<FileFetch>> file_link_exchange(asio::any_io_executor ex, asio::ip::tcp::endpoint file_port,
                                                      std::vector<std::uint8_t> request_frame,
                                                      std::chrono::milliseconds limit) {
  using R = Result<FileFetch>;
  auto held = std::make_shared<asio::ip::tcp::socket>(ex);
  auto& sock = *held;
  auto [ec] = co_await sock.async_connect(file_port, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return R{in_error, ec.message()};
  if (!request_frame.empty()) {
    auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(request_frame), asio::as_tuple(asio::use_awaitable));
    (void)wn;
    if (wec) co_return R{in_error, wec.message()};
  }
  FileFetch out;
  asio::steady_timer guard(ex, limit);
  guard.async_wait([held](boost::system::error_code e) {
    if (!e) {
      boost::system::error_code ignored;
      held->close(ignored);
    }
  });
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    auto [rec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    out.raw.insert(out.raw.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    if (rec) break;
  }
  guard.cancel();
  if (out.raw.size() >= 4) {
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{out.raw[i]} << (8 * i);
    if (out.raw.size() >= 4 + std::size_t{len}) {
      auto h = veradazud_types::network::wire::decode_wire<veradazud_types::types::client_server::FileDownloadHeader>(
          std::span<std::uint8_t const>(out.raw.data() + 4, len), 8192);
      if (h) {
        out.header = h->value;
        out.body.assign(out.raw.begin() + 4 + len, out.raw.end());
      }
    }
  }
  co_return R{std::move(out)};
}

asio::awaitable<Result<FileFetch>> fetch_file(asio::any_io_executor ex, asio::ip::tcp::endpoint file_port,
                                              std::string asset_id, std::string asset_type, std::string key) {
  auto frame = file_request_frame(std::move(asset_id), std::move(asset_type), std::move(key));
  auto r = co_await file_link_exchange(ex, file_port, std::move(frame));
  co_return r;
}

}  // namespace fake_station
