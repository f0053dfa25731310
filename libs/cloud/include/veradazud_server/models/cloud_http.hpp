#pragma once
// Where the vendor cloud's HTTP API is and how one request reaches it: the
// base address from the "cloud.url" setting, and the blocking HTTP call that
// every cloud request of the server makes (libcurl, no redirects, plain HTTP
// or HTTPS only, a bounded reply). The bearer is handed in by the caller, who
// reads it from the token holder (cloud_credential.hpp); nothing here logs it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veradazud_db {
class Connection;
}

namespace veradazud_server::models::cloud_http {

// Where the cloud live link's address is kept.
inline constexpr char CLOUD_URL_KEY[] = "cloud.url";
inline constexpr char DEFAULT_API_BASE[] = "https://api.veradazud.com";

// The base address from the "cloud.url" setting text (none: the vendor's).
// Plain http is kept only for a loopback host written exactly as
// "localhost", an address of 127.0.0.0/8 or "[::1]", without a user part;
// every other address goes over https.
std::string api_base_of(std::optional<std::string> const& cloud_url);
std::string api_base(veradazud_db::Connection& c);

// One HTTP call (blocking: run it on the blocking pool): the status and the
// reply's body (up to MAX_REPLY_BYTES; a longer reply is a transport error),
// or the transport error's text.
inline constexpr std::size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;
struct HttpAnswer {
  std::optional<long> status;
  std::string body;
  std::string error;
  // The HTTP client could not be made: nothing was sent.
  bool client_failed = false;
  // A form part's content type could not be set: nothing was sent.
  bool form_failed = false;
};
HttpAnswer http_call(std::string const& method, std::string const& url, std::string const& bearer,
                     std::optional<std::string> const& json_body, std::chrono::seconds timeout);
// The same with a body of any bytes, its content type and further headers
// (name, value). Control characters are dropped from header values, so a
// value taken from a peer can never start a header of its own.
HttpAnswer http_call_bytes(std::string const& method, std::string const& url, std::string const& bearer,
                           std::string const& content_type,
                           std::vector<std::pair<std::string, std::string>> const& headers, std::string const& body,
                           std::chrono::seconds timeout);

// One field of a multipart/form-data body: a text, or a file when it has a
// file name (and then usually a content type).
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};
// The same call with a multipart form as its body, the parts in the given
// order; a reply longer than `max_reply` is a transport error.
HttpAnswer http_call_form(std::string const& method, std::string const& url, std::string const& bearer,
                          std::vector<FormPart> const& form, std::chrono::seconds timeout,
                          std::size_t max_reply = MAX_REPLY_BYTES);

// One GET of a page or file from a site outside the cloud (a web page, a
// picture, an icon that staff named), through the same performer: no bearer,
// the headers given (control characters dropped), redirects followed (at most
// MAX_OUTSIDE_REDIRECTS, http and https only), the whole exchange within the
// time limit, and the body read to at most `max_body` bytes: a final answer
// that states a longer length ends the exchange before its body is read
// (length_too_large), a longer body without a stated length ends it one byte
// past the limit (body_too_large). Neither is a transport error.
inline constexpr long MAX_OUTSIDE_REDIRECTS = 10;
struct OutsideGet {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::seconds timeout{20};
  std::size_t max_body = MAX_REPLY_BYTES;
  // A final answer of 400 or above ends the exchange at the end of its head,
  // its body unread (stopped_at_error_status; no transport error).
  bool stop_before_error_body = false;
};
struct OutsideAnswer {
  // The final answer's status; also set when its body then failed.
  std::optional<long> status;
  std::string body;
  // The transport error's text, empty when none.
  std::string error;
  bool client_failed = false;
  bool length_too_large = false;
  bool body_too_large = false;
  bool stopped_at_error_status = false;
  // The final answer's Content-Type value as sent, and its address after
  // redirects.
  std::optional<std::string> content_type;
  std::string final_url;
};
OutsideAnswer http_get_outside(OutsideGet const& request);

}  // namespace veradazud_server::models::cloud_http
