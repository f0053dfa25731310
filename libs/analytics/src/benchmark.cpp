/*
 * Fetches the cloud's benchmark data and hands back its JSON. A call needs an access token first,
 * then builds the address from the filters that pass their checks, sends one GET and turns the
 * answer into either the parsed body or an error text. Filters that fail a check are left out of
 * the query without an error, so the request still goes out.
 */
#include "veradazud_server/models/telemetry/benchmark.hpp"

#include <chrono>

#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_server/models/telemetry/cloud_base.hpp"

namespace veradazud_server::models::telemetry {

namespace {

// Empty text passes, so callers fix the length before relying on this.
bool digits(std::string_view t) {
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_plain_date_shape(std::string_view t) {
  return t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4)) && digits(t.substr(5, 2)) &&
         digits(t.substr(8, 2));
}

constexpr std::chrono::seconds REQUEST_TIMEOUT{20};

}  // namespace

bool is_year_month(std::string_view t) {
  if (t.size() != 7 || t[4] != '-' || !digits(t.substr(0, 4)) || !digits(t.substr(5, 2))) return false;
  // Both characters are known digits here, so "2024-07" gives 0 * 10 + 7 = 7.
  int const month = (t[5] - '0') * 10 + (t[6] - '0');
  return month >= 1 && month <= 12;
}

std::string benchmark_url(std::string const& base, std::optional<std::uint32_t> window_days,
                          std::optional<std::string> const& comment_date, std::optional<std::string> const& month) {
  std::string query;
  // The first parameter is joined with "?", later ones with "&".
  auto add = [&query](std::string const& p) { query += (query.empty() ? "?" : "&") + p; };
  if (window_days && (*window_days == 7 || *window_days == 30 || *window_days == 90))
    add("days=" + std::to_string(*window_days));
  if (comment_date && is_plain_date_shape(*comment_date)) add("comment_date=" + *comment_date);
  if (month && is_year_month(*month)) add("month=" + *month);
  return base + SUGGESTIONS_PATH + query;
}

veradazud_types::Result<nlohmann::ordered_json> fetch_benchmark(veradazud_db::DbConn& db,
                                                        std::optional<std::uint32_t> window_days,
                                                        std::optional<std::string> const& comment_date,
                                                        std::optional<std::string> const& month) {
  using veradazud_types::in_error;
  auto const token = cloud_credential::cloud_access_token(db);
  if (!token || token->empty()) return {in_error, CLOUD_TOKEN_MISSING};
  auto const url = benchmark_url(api_base(db), window_days, comment_date, month);
  auto const answer = cloud_http::http_call("GET", url, *token, std::nullopt, REQUEST_TIMEOUT);
  if (!answer.status) return {in_error, answer.error};
  // Parsing without exceptions yields a discarded value for bad JSON, which matters since an error
  // answer may carry no JSON at all.
  auto body = nlohmann::ordered_json::parse(answer.body, nullptr, false);
  if (*answer.status >= 200 && *answer.status <= 299) {
    if (body.is_discarded()) return {in_error, "the cloud's answer is not JSON"};
    return veradazud_types::Result<nlohmann::ordered_json>(boost::system::in_place_value, std::move(body));
  }
  if (body.is_object()) {
    auto const d = body.find("detail");
    // The server's own text takes precedence over the bare status code.
    if (d != body.end() && d->is_string()) return {in_error, d->get<std::string>()};
  }
  return {in_error, "httpError:" + std::to_string(*answer.status)};
}

}  // namespace veradazud_server::models::telemetry
