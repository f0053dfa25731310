#include "veradazud_console_net/tv/samsung.hpp"

#include <curl/curl.h>

#include <mutex>
#include <set>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "text.hpp"
#include "tv/ws_wait.hpp"
#include "veradazud_console_net/remoteplay/session.hpp"
#include "veradazud_console_net/tv/tls.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_console_net::tv::samsung {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using error::ConsoleNetError;
using Json = nlohmann::json;

namespace {

constexpr auto CONNECT_LIMIT = std::chrono::seconds(8);
constexpr auto PROMPT_LIMIT = std::chrono::seconds(60);
// A key press that cannot leave must not hold the caller: the same bound as
// the connection.
constexpr auto SEND_LIMIT = std::chrono::seconds(8);

std::string base64_text(std::string_view text) {
  return remoteplay::session::base64({reinterpret_cast<std::uint8_t const*>(text.data()), text.size()});
}

// The probe's HTTP layer, set up once per process.
bool http_client_ready() {
  static bool const ready = [] {
    auto const rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) {
      veradazud_types::log::error("veradazud_console_net::tv::samsung", "console-net: failed to build the Samsung probe client",
                                  {{"error", curl_easy_strerror(rc)}});
      return false;
    }
    return true;
  }();
  return ready;
}

struct Body {
  CURL* handle = nullptr;
  std::string text;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* body = static_cast<Body*>(out);
  long status = 0;
  curl_easy_getinfo(body->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return size * n;  // the status decides; the body is not kept
  curl_off_t declared = -1;
  curl_easy_getinfo(body->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  if (declared > static_cast<curl_off_t>(MAX_INFO_BODY) || body->text.size() + size * n > MAX_INFO_BODY) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, size * n);
  return size * n;
}

Result<SamsungTv> probe_blocking(std::string const& url) {
  if (!http_client_ready()) return ConsoleNetError{error::Kind::Refused, "http client unavailable"};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return ConsoleNetError{error::Kind::Refused, "http client unavailable"};
  Body body;
  body.handle = h.get();
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &body);
  auto const rc = curl_easy_perform(h.get());
  long status = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return ConsoleNetError{error::Kind::NoReply, {}};
  if (status < 200 || status > 299) return ConsoleNetError{error::Kind::Refused, "http " + std::to_string(status)};
  if (body.too_large) return error::malformed("info document too large");
  if (rc != CURLE_OK) return ConsoleNetError{error::Kind::Refused, curl_easy_strerror(rc)};
  auto const bytes = std::span<std::uint8_t const>(reinterpret_cast<std::uint8_t const*>(body.text.data()), body.text.size());
  if (text::lossy_utf8(bytes) != body.text) return error::malformed("invalid utf-8 sequence");
  return parse_info(body.text);
}

// Members of the document this reader knows; each may appear once.
bool known_member(int depth, std::string const& key) {
  static std::set<std::string> const device = {"modelName", "model", "name", "wifiMac", "PowerState", "TokenAuthSupport"};
  return depth == 1 ? key == "device" : depth == 2 && device.count(key) != 0;
}

std::optional<std::string> text_member(Json const& device, char const* name, std::string& bad) {
  auto const it = device.find(name);
  if (it == device.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    bad = std::string("invalid type for \"") + name + "\", expected a string or null in struct InfoDevice";
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

Result<SamsungTv> parse_info(std::string_view document) {
  // Duplicated members of the known shape make the document malformed.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.resize(static_cast<std::size_t>(depth) + 1);
    if (event == Json::parse_event_t::object_start && static_cast<std::size_t>(depth) < seen.size()) seen[depth].clear();
    if (event == Json::parse_event_t::key && parsed.is_string()) {
      auto const key = parsed.get<std::string>();
      auto const level = static_cast<std::size_t>(depth);
      if (seen.size() <= level) seen.resize(level + 1);
      if (known_member(depth, key) && !seen[level].insert(key).second && duplicate.empty()) duplicate = key;
    }
    return true;
  };
  auto const j = Json::parse(document, watch, false);
  if (j.is_discarded()) return error::malformed("info document: not valid JSON");
  if (!duplicate.empty()) return error::malformed("info document: duplicate field `" + duplicate + "`");
  if (!j.is_object()) return error::malformed("info document: invalid type, expected struct InfoDocument");
  auto const device = j.find("device");
  if (device != j.end() && !device->is_null() && !device->is_object())
    return error::malformed("info document: invalid type for \"device\", expected struct InfoDevice");
  if (device == j.end() || device->is_null()) return error::malformed("no device section");
  std::string bad;
  SamsungTv tv;
  tv.model_name = text_member(*device, "modelName", bad).value_or("");
  tv.model = text_member(*device, "model", bad).value_or("");
  tv.name = text_member(*device, "name", bad).value_or("");
  tv.wifi_mac = text_member(*device, "wifiMac", bad);
  auto const power = text_member(*device, "PowerState", bad);
  auto const token = text_member(*device, "TokenAuthSupport", bad);
  if (!bad.empty()) return error::malformed("info document: " + bad);
  tv.power_state_known = power.has_value();
  tv.standby = power && text::ascii_lower(*power) == "standby";
  tv.token_auth_support = token && text::ascii_lower(*token) == "true";
  return tv;
}

Result<std::string> url_host(std::string_view host) {
  boost::system::error_code ec;
  auto const a = asio::ip::make_address(std::string(host), ec);
  if (ec) return ConsoleNetError{error::Kind::InvalidAddress, std::string(host)};
  return a.is_v4() ? a.to_string() : "[" + a.to_string() + "]";
}

SamsungGeneration generation_for(std::string_view model_name) {
  // The fifth character, counted in characters rather than bytes.
  std::size_t count = 0;
  for (std::size_t i = 0; i < model_name.size(); ++i) {
    auto const c = static_cast<unsigned char>(model_name[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (++count == 5) {
      if (c == 'H' || c == 'J') return SamsungGeneration::Unsupported;
      if (c >= 'A' && c <= 'G') return SamsungGeneration::Legacy;
      return SamsungGeneration::Tizen;
    }
  }
  return SamsungGeneration::Tizen;
}

std::string control_url(std::string_view host, std::optional<std::string> const& token, bool tls, std::uint16_t port) {
  std::uint16_t const p = port != 0 ? port : (tls ? 8002 : 8001);
  std::string url = std::string(tls ? "wss" : "ws") + "://" + std::string(host) + ":" + std::to_string(p) +
                    "/api/v2/channels/samsung.remote.control?name=" + base64_text("VeradAzud");
  if (token) url += "&token=" + *token;
  return url;
}

std::optional<std::string> token_from_connect(Json const& message) {
  auto const data = message.find("data");
  if (data == message.end() || !data->is_object()) return std::nullopt;
  auto const token = data->find("token");
  if (token != data->end() && token->is_string()) return token->get<std::string>();
  auto const clients = data->find("clients");
  if (clients == data->end() || !clients->is_array()) return std::nullopt;
  for (auto const& c : *clients) {
    if (!c.is_object()) continue;
    auto const attributes = c.find("attributes");
    if (attributes == c.end() || !attributes->is_object()) continue;
    auto const t = attributes->find("token");
    if (t != attributes->end() && t->is_string()) return t->get<std::string>();
  }
  return std::nullopt;
}

Json key_frame(std::string_view key) {
  return {{"method", "ms.remote.control"},
          {"params", {{"Cmd", "Click"}, {"DataOfCmd", std::string(key)}, {"Option", "false"}, {"TypeOfRemote", "SendRemoteKey"}}}};
}

std::vector<std::uint8_t> legacy_field(std::string_view text) {
  auto const b = base64_text(text);
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(b.size()), static_cast<std::uint8_t>(b.size() >> 8)};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

namespace {

std::vector<std::uint8_t> legacy_frame(std::vector<std::uint8_t> const& payload) {
  std::string_view const app = "iphone..iapp.samsung";
  std::vector<std::uint8_t> out{0x00, static_cast<std::uint8_t>(app.size()), 0x00};
  out.insert(out.end(), app.begin(), app.end());
  out.push_back(static_cast<std::uint8_t>(payload.size()));
  out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace

std::vector<std::uint8_t> legacy_handshake(std::string_view identifier) {
  std::vector<std::uint8_t> payload{0x64, 0x00};
  for (auto const text : {identifier, identifier, std::string_view("VeradAzud")}) {
    auto const f = legacy_field(text);
    payload.insert(payload.end(), f.begin(), f.end());
  }
  return legacy_frame(payload);
}

std::vector<std::uint8_t> legacy_key(std::string_view key) {
  std::vector<std::uint8_t> payload{0x00, 0x00, 0x00};
  auto const f = legacy_field(key);
  payload.insert(payload.end(), f.begin(), f.end());
  return legacy_frame(payload);
}

asio::awaitable<Result<SamsungTv>> probe(std::string host, asio::any_io_executor blocking, std::uint16_t port) {
  auto const shown = url_host(host);
  if (!shown) co_return Result<SamsungTv>(boost::system::in_place_error, shown.error());
  std::string const url = "http://" + *shown + ":" + std::to_string(port) + "/api/v2/";
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(blocking, asio::use_awaitable);
  auto r = probe_blocking(url);
  co_await asio::post(home, asio::use_awaitable);
  co_return r;
}

struct SamsungClient::Impl {
  using Plain = beast::websocket::stream<tcp::socket>;
  using Secure = beast::websocket::stream<TlsStream>;
  TlsConfig config;  // outlives the TLS stream that uses it
  std::variant<std::unique_ptr<Plain>, std::unique_ptr<Secure>> ws;
  std::optional<std::string> token;
};

SamsungClient::SamsungClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SamsungClient::SamsungClient(SamsungClient&&) noexcept = default;
SamsungClient& SamsungClient::operator=(SamsungClient&&) noexcept = default;
SamsungClient::~SamsungClient() = default;
std::optional<std::string> const& SamsungClient::token() const { return impl_->token; }

namespace {

template <class Ws>
asio::awaitable<Result<std::optional<std::string>>> open_channel(Ws& ws, std::string host, std::uint16_t port,
                                                                 std::optional<std::string> token, std::string target) {
  using R = Result<std::optional<std::string>>;
  auto const deadline = ws_wait::Clock::now() + CONNECT_LIMIT;
  std::string const host_field = host + ":" + std::to_string(port);
  auto handshake = [&]() -> asio::awaitable<boost::system::error_code> {
    boost::system::error_code e;
    co_await ws.async_handshake(host_field, target, asio::redirect_error(asio::use_awaitable, e));
    co_return e;
  };
  auto [ec, fired] = co_await ws_wait::bounded(ws, deadline, handshake);
  if (fired) co_return R(boost::system::in_place_error, ws_wait::no_reply());
  if (ec) co_return R(boost::system::in_place_error, ws_wait::refused(ec.message()));
  std::function<ws_wait::Decision(Json const&)> connected = [](Json const& m) -> ws_wait::Decision {
    auto const event = m.find("event");
    if (event == m.end() || !event->is_string()) return std::nullopt;
    if (*event == "ms.channel.connect") return ws_wait::answered_with(m);
    if (*event == "ms.channel.timeOut") return ws_wait::failed(ws_wait::no_reply());
    if (*event == "ms.channel.unauthorized") return ws_wait::failed(ConsoleNetError{error::Kind::PairingRejected, {}});
    return std::nullopt;
  };
  auto const limit = token ? ws_wait::Clock::duration(CONNECT_LIMIT) : ws_wait::Clock::duration(PROMPT_LIMIT);
  auto event = co_await ws_wait::read_until(ws, limit, connected);
  if (!event) co_return R(boost::system::in_place_error, event.error());
  auto issued = token_from_connect(*event);
  co_return issued ? issued : token;
}

}  // namespace

asio::awaitable<Result<SamsungClient>> SamsungClient::connect(std::string host, std::optional<std::string> token,
                                                              bool tls, std::uint16_t port) {
  using R = Result<SamsungClient>;
  boost::system::error_code ec;
  auto const address = asio::ip::make_address(host, ec);
  if (ec) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::InvalidAddress, host});
  std::uint16_t const p = port != 0 ? port : (tls ? 8002 : 8001);
  auto const url = control_url(host, token, tls, p);
  std::string const target = url.substr(url.find('/', url.find("://") + 3));
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<Impl>();
  tcp::endpoint const to(address, p);
  Result<std::optional<std::string>> opened = std::optional<std::string>{};
  if (tls) {
    impl->config = local_television_config();
    auto ws = std::make_unique<Impl::Secure>(ex, *impl->config);
    auto link = co_await tls_connect_into(ws->next_layer(), to, CONNECT_LIMIT);
    if (!link) {
      auto e = link.error().kind == error::Kind::NoReply ? link.error() : ws_wait::refused(link.error().detail);
      co_return R(boost::system::in_place_error, e);
    }
    opened = co_await open_channel(*ws, host, p, token, target);
    impl->ws = std::move(ws);
  } else {
    auto ws = std::make_unique<Impl::Plain>(ex);
    auto& socket = ws->next_layer();
    auto connect_op = [&]() -> asio::awaitable<boost::system::error_code> {
      boost::system::error_code e;
      co_await socket.async_connect(to, asio::redirect_error(asio::use_awaitable, e));
      co_return e;
    };
    auto [cec, fired] = co_await ws_wait::bounded(*ws, ws_wait::Clock::now() + CONNECT_LIMIT, connect_op);
    if (fired) co_return R(boost::system::in_place_error, ws_wait::no_reply());
    if (cec) co_return R(boost::system::in_place_error, ws_wait::refused(cec.message()));
    opened = co_await open_channel(*ws, host, p, token, target);
    impl->ws = std::move(ws);
  }
  if (!opened) co_return R(boost::system::in_place_error, opened.error());
  impl->token = std::move(*opened);
  co_return SamsungClient(std::move(impl));
}

asio::awaitable<Result<void>> SamsungClient::send_key(std::string key) {
  auto const text = key_frame(key).dump();
  if (auto* plain = std::get_if<std::unique_ptr<Impl::Plain>>(&impl_->ws))
    co_return co_await ws_wait::send_text(**plain, text, SEND_LIMIT);
  co_return co_await ws_wait::send_text(*std::get<std::unique_ptr<Impl::Secure>>(impl_->ws), text, SEND_LIMIT);
}

}  // namespace veradazud_console_net::tv::samsung
