#include "veradazud_console_net/tv/webos.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <functional>

#include "text.hpp"
#include "tv/ws_wait.hpp"

namespace veradazud_console_net::tv::webos {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using error::ConsoleNetError;
using Json = nlohmann::json;

struct WebOsClient::Impl {
  beast::websocket::stream<tcp::socket> ws;
  std::uint64_t next_id = 1;
  std::string client_key;
  explicit Impl(asio::any_io_executor ex) : ws(ex) {}
};

namespace {

using ws_wait::answered_with;
using ws_wait::Decision;
using ws_wait::failed;
using ws_wait::no_reply;
using ws_wait::refused;

asio::awaitable<Result<Json>> read_until(WebOsClient::Impl& c, std::chrono::steady_clock::duration limit,
                                         std::function<Decision(Json const&)> const& decide) {
  co_return co_await ws_wait::read_until(c.ws, limit, decide);
}

asio::awaitable<Result<void>> send_message(WebOsClient::Impl& c, Json const& message) {
  // A TV that stops reading would hold the send for ever: it gets the
  // reply limit like every wait.
  auto const text = message.dump();
  co_return co_await ws_wait::send_text(c.ws, text, REPLY_LIMIT);
}

asio::awaitable<Result<Json>> request_on(WebOsClient::Impl& c, std::string const& uri, Json payload) {
  auto const id = c.next_id++;
  Json message = {{"id", id}, {"payload", std::move(payload)}, {"type", "request"}, {"uri", uri}};
  auto sent = co_await send_message(c, message);
  if (!sent) co_return failed(sent.error());
  std::function<Decision(Json const&)> matches = [id](Json const& m) -> Decision {
    // Only a non-negative JSON integer matches: an id written as text, a
    // negative or a fractional number is someone else's reply.
    auto const it = m.find("id");
    if (it == m.end() || !it->is_number_integer()) return std::nullopt;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
    if (it->get<std::uint64_t>() != id) return std::nullopt;
    auto const type = m.find("type");
    if (type != m.end() && type->is_string() && *type == "error") {
      auto const e = m.find("error");
      return failed(refused(e != m.end() && e->is_string() ? e->get<std::string>() : "request failed"));
    }
    auto const p = m.find("payload");
    return answered_with(p != m.end() ? *p : Json::object());
  };
  co_return co_await read_until(c, REPLY_LIMIT, matches);
}

}  // namespace

Result<ManifestValues> manifest_values_from_json(std::string_view text) {
  auto const j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return error::malformed("protocol values: not a JSON object");
  ManifestValues m;
  for (auto [name, out] : {std::pair{"webos_manifest_serial", &m.serial}, std::pair{"webos_manifest_signature", &m.signature}}) {
    auto const it = j.find(name);
    if (it == j.end() || !it->is_string() || it->get_ref<std::string const&>().empty())
      return error::malformed(std::string("protocol values: missing or ill-formed \"") + name + "\"");
    *out = it->get<std::string>();
  }
  return m;
}

Json register_payload(std::optional<std::string> const& client_key, ManifestValues const& manifest) {
  Json signed_block = {
      {"appId", "com.lge.test"},
      {"created", "20140509"},
      {"localizedAppNames", {{"", "VeradAzud"}}},
      {"localizedVendorNames", {{"", "LG Electronics"}}},
      {"permissions", {"TEST_SECURE", "CONTROL_INPUT_TEXT", "CONTROL_MOUSE_AND_KEYBOARD", "READ_INSTALLED_APPS",
                       "READ_LGE_SDX", "READ_NOTIFICATIONS", "SEARCH", "WRITE_SETTINGS", "WRITE_NOTIFICATION_ALERT",
                       "CONTROL_POWER", "READ_CURRENT_CHANNEL", "READ_RUNNING_APPS", "READ_UPDATE_INFO",
                       "UPDATE_FROM_REMOTE_APP", "READ_LGE_TV_INPUT_EVENTS", "READ_TV_CURRENT_TIME"}},
      {"serial", manifest.serial},
      {"vendorId", "com.lge"},
  };
  Json manifest_json = {
      {"appVersion", "1.1"},
      {"manifestVersion", 1},
      {"permissions", {"LAUNCH", "LAUNCH_WEBAPP", "APP_TO_APP", "CLOSE", "CONTROL_AUDIO", "CONTROL_DISPLAY",
                       "CONTROL_INPUT_TV", "CONTROL_POWER", "READ_APP_STATUS", "READ_CURRENT_CHANNEL",
                       "READ_INPUT_DEVICE_LIST", "READ_NETWORK_STATE", "READ_RUNNING_APPS", "READ_POWER_STATE",
                       "READ_SETTINGS", "CONTROL_TV_SCREEN", "CONTROL_TV_STANBY", "CONTROL_TV_POWER", "CONTROL_WOL"}},
      {"signatures", Json::array({Json{{"signature", manifest.signature}, {"signatureVersion", 1}}})},
      {"signed", std::move(signed_block)},
  };
  Json payload = {{"forcePairing", false}, {"manifest", std::move(manifest_json)}, {"pairingType", "PROMPT"}};
  if (client_key) payload["client-key"] = *client_key;
  return payload;
}

bool power_state_from(std::string_view t) {
  auto const s = text::trim(t);
  return s == "Suspend" || s == "Power Off" || s == "Active Standby";
}

WebOsClient::WebOsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebOsClient::WebOsClient(WebOsClient&&) noexcept = default;
WebOsClient& WebOsClient::operator=(WebOsClient&&) noexcept = default;
WebOsClient::~WebOsClient() = default;
std::string const& WebOsClient::client_key() const { return impl_->client_key; }
std::uint64_t WebOsClient::next_id() const { return impl_->next_id; }

asio::awaitable<Result<WebOsClient>> WebOsClient::connect(std::string host, std::optional<std::string> client_key,
                                                          ManifestValues manifest, std::uint16_t port) {
  using R = Result<WebOsClient>;
  boost::system::error_code ec;
  auto const address = asio::ip::make_address(host, ec);
  if (ec) co_return R(boost::system::in_place_error, ConsoleNetError{error::Kind::InvalidAddress, host});
  auto ex = co_await asio::this_coro::executor;
  auto impl = std::make_unique<Impl>(ex);
  auto& socket = impl->ws.next_layer();
  auto op3 = [&]() -> asio::awaitable<boost::system::error_code> {
                                          boost::system::error_code e;
                                          co_await socket.async_connect(tcp::endpoint(address, port),
                                                                        asio::redirect_error(asio::use_awaitable, e));
                                          co_return e;
                                        };
  auto [cec, cfired] = co_await ws_wait::bounded(impl->ws, std::chrono::steady_clock::now() + CONNECT_LIMIT, op3);
  if (cfired) co_return R(boost::system::in_place_error, no_reply());
  if (cec) co_return R(boost::system::in_place_error, error::io(cec.message()));
  std::string const url_host = host + ":" + std::to_string(port);
  auto op4 = [&]() -> asio::awaitable<boost::system::error_code> {
                                          boost::system::error_code e;
                                          co_await impl->ws.async_handshake(url_host, "/",
                                                                            asio::redirect_error(asio::use_awaitable, e));
                                          co_return e;
                                        };
  auto [hec, hfired] = co_await ws_wait::bounded(impl->ws, std::chrono::steady_clock::now() + CONNECT_LIMIT, op4);
  if (hfired) co_return R(boost::system::in_place_error, no_reply());
  if (hec) co_return R(boost::system::in_place_error, refused(hec.message()));
  impl->next_id = 1;
  Json const greeting = {{"id", "hello"}, {"payload", Json::object()}, {"type", "hello"}};
  auto sent = co_await send_message(*impl, greeting);
  if (!sent) co_return R(boost::system::in_place_error, sent.error());
  // The system information only opens the conversation; its answer does
  // not matter.
  std::string const info_uri = "ssap://system/getSystemInfo";
  Json empty = Json::object();
  (void)co_await request_on(*impl, info_uri, empty);
  Json const registration = {{"id", "register_0"}, {"payload", register_payload(client_key, manifest)}, {"type", "register"}};
  sent = co_await send_message(*impl, registration);
  if (!sent) co_return R(boost::system::in_place_error, sent.error());
  std::function<Decision(Json const&)> answered = [](Json const& m) -> Decision {
    auto const type = m.find("type");
    if (type == m.end() || !type->is_string()) return std::nullopt;
    if (*type == "error") return failed(ConsoleNetError{error::Kind::PairingRejected, {}});
    if (*type == "registered") return answered_with(m);
    return std::nullopt;
  };
  auto registered = co_await read_until(*impl, REGISTER_LIMIT, answered);
  if (!registered) co_return R(boost::system::in_place_error, registered.error());
  auto const payload = registered->find("payload");
  std::optional<std::string> key;
  if (payload != registered->end() && payload->is_object()) {
    auto const k = payload->find("client-key");
    if (k != payload->end() && k->is_string()) key = k->get<std::string>();
  }
  if (!key) key = client_key;
  if (!key) co_return R(boost::system::in_place_error, error::malformed("no client key"));
  impl->client_key = std::move(*key);
  co_return WebOsClient(std::move(impl));
}

asio::awaitable<Result<Json>> WebOsClient::request(std::string uri, Json payload) {
  co_return co_await request_on(*impl_, uri, std::move(payload));
}

asio::awaitable<Result<void>> WebOsClient::send_raw(Json message) { co_return co_await send_message(*impl_, message); }

asio::awaitable<Result<std::vector<WebOsInput>>> WebOsClient::inputs() {
  std::string const uri = "ssap://tv/getExternalInputList";
  Json empty = Json::object();
  auto payload = co_await request_on(*impl_, uri, empty);
  using R = Result<std::vector<WebOsInput>>;
  if (!payload) co_return R(boost::system::in_place_error, payload.error());
  std::vector<WebOsInput> out;
  auto const devices = payload->find("devices");
  if (devices == payload->end() || !devices->is_array()) co_return out;
  auto text_of = [](Json const& d, char const* name) {
    auto const it = d.find(name);
    return it != d.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (auto const& d : *devices) {
    if (!d.is_object()) continue;
    auto const id = d.find("id");
    if (id == d.end() || !id->is_string()) continue;
    out.push_back({id->get<std::string>(), text_of(d, "label"), text_of(d, "appId")});
  }
  co_return out;
}

}  // namespace veradazud_console_net::tv::webos
