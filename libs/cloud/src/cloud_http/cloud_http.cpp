// The blocking HTTP call of every cloud request, and the API base address
// rule of the "cloud.url" setting.

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/cloud_https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::cloud_http {

namespace asio = boost::asio;
using veradazud_types::text::ascii_lower;
using veradazud_types::text::trim;

namespace {

// Whether an http authority (no user part) names this machine: exactly
// "localhost", an IPv4 address of 127.0.0.0/8, or "[::1]", with an
// optional port.
bool is_loopback_authority(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    auto const close = host.find(']');
    if (close == std::string_view::npos) return false;
    auto const rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    return host.substr(0, close + 1) == "[::1]";
  }
  host = host.substr(0, host.find(':'));
  if (ascii_lower(host) == "localhost") return true;
  boost::system::error_code ec;
  auto const a = asio::ip::make_address_v4(std::string(host), ec);
  return !ec && a.is_loopback();
}

// Keeps the reply's body; a reply past the cap ends the transfer. A bounded
// sink keeps one byte past the cap first, so that its owner can tell a
// reply that is too long from a cut connection.
struct ReplySink {
  std::string* body;
  std::size_t cap;
  bool bounded = false;
  bool overflowed = false;
};
size_t keep_body(char* data, size_t size, size_t n, void* user) {
  auto& sink = *static_cast<ReplySink*>(user);
  auto const bytes = size * n;
  if (sink.body->size() + bytes > sink.cap) {
    sink.overflowed = true;
    if (sink.bounded) sink.body->append(data, std::min(bytes, sink.cap + 1 - sink.body->size()));
    return 0;
  }
  sink.body->append(data, bytes);
  return bytes;
}

// Watches the header blocks of an outside GET: at the end of a final
// answer's block (a 2xx status) a stated length above the cap ends the
// transfer before any of the body is read; so does an error status when the
// caller wants no error body.
struct HeaderWatch {
  CURL* handle;
  std::size_t cap;
  bool stop_at_error = false;
  bool length_too_large = false;
  bool stopped_at_error = false;
};
size_t watch_headers(char* data, size_t size, size_t n, void* user) {
  auto& w = *static_cast<HeaderWatch*>(user);
  auto const bytes = size * n;
  std::string_view const line(data, bytes);
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  curl_easy_getinfo(w.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && w.stop_at_error) {
    w.stopped_at_error = true;
    return 0;
  }
  if (status < 200 || status > 299) return bytes;
  curl_off_t length = -1;
  curl_easy_getinfo(w.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<std::uint64_t>(length) > w.cap) {
    w.length_too_large = true;
    return 0;
  }
  return bytes;
}

void curl_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string api_base_of(std::optional<std::string> const& cloud_url) {
  std::string url = cloud_url ? std::string(trim(*cloud_url)) : std::string();
  if (url.empty()) return DEFAULT_API_BASE;
  if (url.starts_with("wss://"))
    url = "https://" + url.substr(6);
  else if (url.starts_with("ws://"))
    url = "http://" + url.substr(5);
  auto const sep = url.find("://");
  if (sep == std::string::npos) return DEFAULT_API_BASE;
  auto const scheme = url.substr(0, sep);
  auto authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  if (scheme == "http") return enforce_https("http://" + authority);
  return "https://" + authority;
}

std::string enforce_https(std::string url) {
  constexpr std::string_view PLAIN = "http://";
  if (!url.starts_with(PLAIN)) return url;
  std::string_view const rest = std::string_view(url).substr(PLAIN.size());
  auto const authority = rest.substr(0, rest.find_first_of("/?#"));
  if (is_loopback_authority(authority)) return url;
  return "https://" + std::string(rest);
}

std::string api_base(veradazud_db::Connection& c) {
  auto v = veradazud_db::app_settings::get(c, CLOUD_URL_KEY);
  return api_base_of(v ? *v : std::nullopt);
}

namespace {

// One blocking request, its body either bytes or a multipart form. Header
// values lose their control characters, since some carry what a station
// sent. Plain HTTP(S) only. A cloud call carries the bearer and follows no
// redirect; an outside GET (`outside` given) carries no bearer, follows
// redirects, watches the stated length and reads its body bounded, and gets
// the final answer's content type and address.
HttpAnswer perform(std::string const& method, std::string const& url, std::optional<std::string_view> bearer,
                   std::optional<std::string> const& content_type,
                   std::vector<std::pair<std::string, std::string>> const& headers,
                   std::optional<std::string_view> body, std::vector<FormPart> const* form,
                   std::chrono::seconds timeout, std::size_t max_reply, OutsideAnswer* outside = nullptr,
                   bool stop_at_error = false) {
  curl_init_once();
  HttpAnswer out;
  CURL* h = curl_easy_init();
  if (h == nullptr) {
    out.error = "failed to build HTTP client";
    out.client_failed = true;
    return out;
  }
  curl_mime* mime = nullptr;
  if (form != nullptr) {
    mime = curl_mime_init(h);
    for (auto const& p : *form) {
      auto* part = curl_mime_addpart(mime);
      curl_mime_name(part, p.name.c_str());
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.filename) curl_mime_filename(part, p.filename->c_str());
      if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK) {
        out.error = "multipart content type could not be set";
        out.form_failed = true;
        curl_mime_free(mime);
        curl_easy_cleanup(h);
        return out;
      }
    }
  }
  auto header_line = [](std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    for (char c : value)
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) line += c;
    return line;
  };
  curl_slist* list = nullptr;
  if (bearer) list = curl_slist_append(list, header_line("Authorization", "Bearer " + std::string(*bearer)).c_str());
  if (content_type) list = curl_slist_append(list, header_line("Content-Type", *content_type).c_str());
  for (auto const& [name, value] : headers) list = curl_slist_append(list, header_line(name, value).c_str());
  // Large bodies go at once, without waiting for an interim "100 Continue".
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  ReplySink sink{&out.body, max_reply, outside != nullptr};
  HeaderWatch watch{h, max_reply, stop_at_error};
  if (outside != nullptr) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_OUTSIDE_REDIRECTS);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, watch_headers);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &watch);
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (mime != nullptr) {
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
  } else if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  }
  auto const rc = curl_easy_perform(h);
  if (outside != nullptr) {
    // The final answer's status also when its body failed or was cut short
    // on purpose; a stop at the limit is no transport error.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) out.status = status;
    outside->length_too_large = watch.length_too_large;
    outside->body_too_large = sink.overflowed;
    outside->stopped_at_error_status = watch.stopped_at_error;
    if (rc != CURLE_OK && !watch.length_too_large && !sink.overflowed && !watch.stopped_at_error)
      out.error = curl_easy_strerror(rc);
    char const* type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) outside->content_type = type;
    char const* final_url = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url != nullptr)
      outside->final_url = final_url;
  } else if (rc != CURLE_OK) {
    out.error = curl_easy_strerror(rc);
  } else {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    out.status = status;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  curl_mime_free(mime);
  return out;
}

}  // namespace

HttpAnswer http_call(std::string const& method, std::string const& url, std::string const& bearer,
                     std::optional<std::string> const& json_body, std::chrono::seconds timeout) {
  if (!json_body) return perform(method, url, bearer, std::nullopt, {}, std::nullopt, nullptr, timeout, MAX_REPLY_BYTES);
  return perform(method, url, bearer, std::string("application/json"), {}, std::string_view(*json_body), nullptr,
                 timeout, MAX_REPLY_BYTES);
}

HttpAnswer http_call_bytes(std::string const& method, std::string const& url, std::string const& bearer,
                           std::string const& content_type,
                           std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body,
                           std::chrono::seconds timeout) {
  return perform(method, url, bearer, content_type, headers, std::string_view(body), nullptr, timeout, MAX_REPLY_BYTES);
}

HttpAnswer http_call_form(std::string const& method, std::string const& url, std::string const& bearer,
                          std::vector<FormPart> const& form, std::chrono::seconds timeout, std::size_t max_reply) {
  return perform(method, url, bearer, std::nullopt, {}, std::nullopt, &form, timeout, max_reply);
}

OutsideAnswer http_get_outside(OutsideGet const& request) {
  OutsideAnswer out;
  auto answer = perform("GET", request.url, std::nullopt, std::nullopt, request.headers, std::nullopt, nullptr,
                        request.timeout, request.max_body, &out, request.stop_before_error_body);
  out.status = answer.status;
  out.body = std::move(answer.body);
  out.error = std::move(answer.error);
  out.client_failed = answer.client_failed;
  if (out.final_url.empty()) out.final_url = request.url;
  return out;
}

}  // namespace veradazud_server::models::cloud_http
