/*
 * Sends authenticated calls to the cloud and turns their outcomes into results. Each sender packs
 * its request into a callable, which a shared coroutine runs on the blocking pool with the stored
 * token and the full address. The senders differ in how they read the outcome: one parses JSON,
 * one reports only success or an error, and one hands the raw answer to its caller. A JSON error
 * reader and a gzip packer stand beside them as plain functions.
 */
#include "veradazud_server/models/cloud_request.hpp"

#include <zlib.h>

#include <utility>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::cloud_request {

namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {
constexpr char LOG[] = "veradazud_server::models::cloud_request";

// One authenticated call: `call(url, bearer)` on the blocking pool, with the
// stored access token and the API base address followed by `path`. None
// without a token (nothing is sent).
struct Answered {
  // Kept beside the answer so that a failed call can be logged with its address.
  std::string url;
  cloud_http::HttpAnswer answer;
};
// `path` is held by reference across the suspension, so the caller must keep its string alive
// until the await ends; the senders hold it in their own coroutine frames.
template <class Call>
boost::asio::awaitable<std::optional<Answered>> authenticated(veradazud_db::DbConn& db,
                                                              boost::asio::any_io_executor blocking,
                                                              std::string const& path, Call call) {
  std::optional<std::string> token;
  std::string url;
  {
    // The connection lives only in this block, so a slow cloud reply does not tie it up.
    auto conn = db.get_conn();
    token = cloud_credential::cloud_access_token(*conn);
    url = cloud_http::api_base(*conn) + path;
  }
  if (!token) co_return std::nullopt;
  // The job owns its callable, address and token, since it runs apart from this coroutine. The
  // address is copied, not moved, because the result below needs it too.
  auto job = [call = std::move(call), url, bearer = std::move(*token)] { return call(url, bearer); };
  auto answer = co_await sync::run_blocking(blocking, std::move(job));
  co_return Answered{url, std::move(answer)};
}
}  // namespace

boost::asio::awaitable<Result<nlohmann::json>> request(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                                       std::string_view prefix, std::string method, std::string path,
                                                       std::optional<nlohmann::json> body,
                                                       std::chrono::seconds timeout) {
  using R = Result<nlohmann::json>;
  // Without a body this stays empty and no JSON content type is sent. A body holding JSON null is
  // still a body and goes out as the text "null".
  std::optional<std::string> text;
  if (body) text = body->dump();
  auto call = [method = std::move(method), text = std::move(text), timeout](std::string const& url,
                                                                            std::string const& bearer) {
    return cloud_http::http_call(method, url, bearer, text, timeout);
  };
  auto sent = authenticated(db, std::move(blocking), path, std::move(call));
  auto answered = co_await std::move(sent);
  if (!answered) co_return R{in_error, std::string(CLOUD_TOKEN_MISSING)};
  auto const& [url, answer] = *answered;
  std::string const p(prefix);
  // A status is set for these calls only when the transfer succeeded, so a reply cut off at the
  // size cap lands here too and is reported as unreachable.
  if (!answer.status) {
    if (answer.client_failed) {
      vzlog::warn(LOG, p + ": failed to build HTTP client", {{"error", answer.error}});
      co_return R{in_error, std::string(HTTP_CLIENT_BUILD_FAILED)};
    }
    // The query may carry a member's link token: the log shows the path only.
    vzlog::warn(LOG, p + ": request failed", {{"error", answer.error}, {"url", url.substr(0, url.find('?'))}});
    co_return R{in_error, std::string(CLOUD_UNREACHABLE)};
  }
  auto const status = *answer.status;
  // No content counts as success with JSON null, as does an empty body under any other 2xx status.
  if (status == 204) co_return R{boost::system::in_place_value, nullptr};
  if (status >= 200 && status <= 299) {
    if (answer.body.empty()) co_return R{boost::system::in_place_value, nullptr};
    // The last argument turns exceptions off: malformed text yields a discarded value, tested
    // next.
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (parsed.is_discarded()) {
      vzlog::warn(LOG, p + ": bad JSON response", {{"error", "the reply is not JSON"}});
      co_return R{in_error, std::string(BAD_RESPONSE)};
    }
    co_return R{boost::system::in_place_value, std::move(parsed)};
  }
  vzlog::warn(LOG, p + ": non-2xx", {{"status", status}, {"body", answer.body}});
  // The proxies hand on even an empty "detail" text as the error code.
  auto const parsed = nlohmann::json::parse(answer.body, nullptr, false);
  // A discarded parse is not an object, so an HTML error page falls through to the status text.
  // With status 404, the body {"detail":"gone"} gives the error "gone", while {"detail":5} gives
  // HTTP_STATUS_PREFIX followed by 404.
  if (parsed.is_object()) {
    auto const it = parsed.find("detail");
    if (it != parsed.end() && it->is_string()) co_return R{in_error, it->get<std::string>()};
  }
  co_return R{in_error, std::string(HTTP_STATUS_PREFIX) + std::to_string(status)};
}

boost::asio::awaitable<Result<void>> send_bytes(veradazud_db::DbConn& db, boost::asio::any_io_executor blocking,
                                                std::string_view prefix, BytesRequest request) {
  using R = Result<void>;
  // Copied before the next statement moves the whole request into the callable.
  std::string const path = request.path;
  auto call = [r = std::move(request)](std::string const& url, std::string const& bearer) {
    return cloud_http::http_call_bytes(r.method, url, bearer, r.content_type, r.headers, r.body, r.timeout);
  };
  auto sent = authenticated(db, std::move(blocking), path, std::move(call));
  auto answered = co_await std::move(sent);
  if (!answered) co_return R{in_error, std::string(CLOUD_TOKEN_MISSING)};
  auto const& answer = answered->answer;
  std::string const p(prefix);
  if (!answer.status) {
    if (answer.client_failed) {
      vzlog::warn(LOG, p + ": failed to build HTTP client", {{"error", answer.error}});
      co_return R{in_error, std::string(HTTP_CLIENT_BUILD_FAILED)};
    }
    // Hands on the transport's own error text, where the JSON sender answers with a fixed code.
    co_return R{in_error, answer.error};
  }
  // The reply body is not looked at, for success or for failure.
  if (*answer.status >= 200 && *answer.status <= 299) co_return R{};
  co_return R{in_error, std::string(HTTP_ERROR_PREFIX) + std::to_string(*answer.status)};
}

// Only a missing token is an error here. A 4xx or 5xx reply, and even a call that got no status,
// comes back as a value, so the caller must check the answer's status and error itself.
boost::asio::awaitable<Result<cloud_http::HttpAnswer>> send_form(veradazud_db::DbConn& db,
                                                                     boost::asio::any_io_executor blocking,
                                                                     FormRequest request) {
  using R = Result<cloud_http::HttpAnswer>;
  std::string const path = request.path;
  auto call = [r = std::move(request)](std::string const& url, std::string const& bearer) {
    return cloud_http::http_call_form(r.method, url, bearer, r.parts, r.timeout);
  };
  auto sent = authenticated(db, std::move(blocking), path, std::move(call));
  auto answered = co_await std::move(sent);
  if (!answered) co_return R{in_error, std::string(CLOUD_TOKEN_MISSING)};
  co_return R{boost::system::in_place_value, std::move(answered->answer)};
}

std::string error_detail(std::string const& body, std::string fallback) {
  auto const parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_object()) {
    auto const it = parsed.find("detail");
    // The type test must come first, since get_ref throws on a value that is not a string. Unlike
    // in the JSON sender, an empty "detail" gives way to the fallback.
    if (it != parsed.end() && it->is_string() && !it->get_ref<std::string const&>().empty())
      return it->get<std::string>();
  }
  return fallback;
}

// Packs the input in a single deflate call, with no loop, which works because the output buffer is
// sized for the worst case beforehand. Empty input still yields a complete gzip stream.
Result<std::string> gzip(std::string_view in) {
  z_stream z{};
  // Window bits of 15 ask for the largest window, 32 KiB; adding 16 makes zlib write a gzip header
  // and trailer in place of its own format.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {in_error, "gzip init failed"};
  // The bound depends on the stream's settings, so it is asked for after the initialisation.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  auto const rc = deflate(&z, Z_FINISH);
  auto const written = z.total_out;
  deflateEnd(&z);
  // With Z_FINISH only Z_STREAM_END means that all output was written; Z_OK would mean that the
  // buffer ran out.
  if (rc != Z_STREAM_END) return {in_error, std::string("gzip failed: ") + (z.msg ? z.msg : "stream not finished")};
  // Cuts the unused zero bytes, which would otherwise trail the gzip data.
  out.resize(written);
  return Result<std::string>{boost::system::in_place_value, std::move(out)};
}

}  // namespace veradazud_server::models::cloud_request
