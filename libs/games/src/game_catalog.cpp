// The cloud games catalogue's requests and the reading of its answers.

#include "veradazud_games/game_catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "veradazud_server/models/cloud_http.hpp"
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_games::game_catalog {

namespace http = veradazud_server::models::cloud_http;
using veradazud_types::in_error;

namespace {

// The answers' envelopes: only the inner value reaches the caller.
struct SearchResponse {
  std::vector<CloudGameSummary> games;
};
constexpr std::string_view record_name(SearchResponse const*) { return "SearchResponse"; }
constexpr auto fields(SearchResponse const*) {
  return std::tuple{veradazud_types::record::field("games", &SearchResponse::games)};
}
struct GenresResponse {
  std::vector<CloudGameGenre> genres;
};
constexpr std::string_view record_name(GenresResponse const*) { return "GenresResponse"; }
constexpr auto fields(GenresResponse const*) {
  return std::tuple{veradazud_types::record::field("genres", &GenresResponse::genres)};
}
struct ArtCountsResponse {
  ArtCounts counts;
};
constexpr std::string_view record_name(ArtCountsResponse const*) { return "ArtCountsResponse"; }
constexpr auto fields(ArtCountsResponse const*) {
  return std::tuple{veradazud_types::record::field("counts", &ArtCountsResponse::counts)};
}

void print_line(std::string const& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The catalogue's one client: what every request of it shares.
http::OutsideGet const& client() {
  static http::OutsideGet const shared = [] {
    http::OutsideGet g;
    g.timeout = HTTP_TIMEOUT;
    g.stop_before_error_body = true;
    return g;
  }();
  return shared;
}

std::string base_without_slashes() {
  auto base = games_api_base_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

using Query = std::vector<std::pair<std::string_view, std::string>>;

// One GET of `path` under the base, its body read as T. `op` names the
// request in the standard-error lines.
template <class T>
Result<T> fetch(char const* op, std::string const& path, Query const& query) {
  std::string const url = base_without_slashes() + path;
  std::string full = url;
  char sep = '?';
  for (auto const& [k, v] : query) {
    full += sep;
    full += form_encode(k);
    full += '=';
    full += form_encode(v);
    sep = '&';
  }
  std::string const word = op;
  auto request = client();
  request.url = full;
  auto answer = http::http_get_outside(request);
  if (answer.client_failed) {
    print_line("failed to build games catalog HTTP client");
    return {in_error, GAMES_API_UNREACHABLE};
  }
  if (!answer.status) {
    print_line("games_catalog: " + word + " request failed url=" + url + " err=" + answer.error);
    return {in_error, GAMES_API_UNREACHABLE};
  }
  if (*answer.status < 200 || *answer.status > 299) {
    print_line("games_catalog: " + word + " non-2xx status=" + status_text(*answer.status) + " url=" + url);
    return {in_error, GAMES_API_ERROR};
  }
  if (!answer.error.empty() || answer.body_too_large || answer.length_too_large) {
    auto const why = !answer.error.empty() ? answer.error : std::string("answer too large");
    print_line("games_catalog: " + word + " body read failed url=" + url + " err=" + why);
    return {in_error, GAMES_API_INVALID_RESPONSE};
  }
  auto parsed = veradazud_types::json_text::from_text<T>(answer.body);
  if (!parsed) {
    print_line("games_catalog: " + word + " parse failed url=" + url + " err=" + parsed.error());
    return {in_error, GAMES_API_INVALID_RESPONSE};
  }
  return std::move(*parsed);
}

Result<std::vector<CloudGameSummary>> game_list(char const* op, char const* path, Query query) {
  auto r = fetch<SearchResponse>(op, path, query);
  if (!r) return {in_error, r.error()};
  return std::move(r->games);
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  out += '%';
  out += HEX[c >> 4];
  out += HEX[c & 0xF];
}

}  // namespace

std::string games_api_base_url() {
  if (char const* v = std::getenv(GAMES_API_URL_ENV); v != nullptr) return v;
  return DEFAULT_GAMES_API_BASE;
}

std::string form_encode(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (c == ' ')
      out += '+';
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
             c == '.' || c == '_')
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

std::string path_segment(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (is_unreserved(c))
      out += static_cast<char>(c);
    else
      percent(out, c);
  }
  return out;
}

std::string status_text(long status) {
  struct Reason {
    long code;
    char const* text;
  };
  static constexpr Reason REASONS[] = {
      {300, "Multiple Choices"},  {301, "Moved Permanently"},  {302, "Found"},
      {303, "See Other"},         {304, "Not Modified"},       {307, "Temporary Redirect"},
      {308, "Permanent Redirect"}, {400, "Bad Request"},       {401, "Unauthorized"},
      {402, "Payment Required"},  {403, "Forbidden"},          {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"},    {408, "Request Timeout"},
      {409, "Conflict"},          {410, "Gone"},               {413, "Payload Too Large"},
      {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  for (auto const& r : REASONS)
    if (r.code == status) return std::to_string(status) + " " + r.text;
  return std::to_string(status) + " <unknown status code>";
}

Result<std::uint64_t> parse_art_id(std::string_view id) {
  auto digits = veradazud_types::text::trim(id);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return {in_error, "cannot parse integer from empty string"};
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {in_error, "invalid digit found in string"};
    auto const d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return {in_error, "number too large to fit in target type"};
    v = v * 10 + d;
  }
  return v;
}

Result<std::vector<CloudGameSummary>> search_games(std::string_view query, std::optional<std::string_view> genre,
                                                   std::string_view lang) {
  Query q{{"q", std::string(veradazud_types::text::trim(query))},
          {"lang", std::string(lang)},
          {"limit", std::to_string(SEARCH_LIMIT)}};
  if (genre) q.emplace_back("genre", std::string(*genre));
  return game_list("search", "/v1/games/search", std::move(q));
}

Result<std::vector<CloudGameGenre>> game_genres(std::string_view lang) {
  auto r = fetch<GenresResponse>("genres", "/v1/games/genres", {{"lang", std::string(lang)}});
  if (!r) return {in_error, r.error()};
  return std::move(r->genres);
}

Result<std::vector<CloudGameSummary>> popular_games(std::string_view lang, std::uint32_t offset) {
  return game_list("popular", "/v1/games/popular",
                   {{"lang", std::string(lang)}, {"limit", std::to_string(PAGE_LIMIT)}, {"offset", std::to_string(offset)}});
}

Result<std::vector<CloudGameSummary>> browse_games(std::string_view genre, std::string_view lang, std::uint32_t offset) {
  return game_list("browse", "/v1/games/browse",
                   {{"genre", std::string(genre)},
                    {"lang", std::string(lang)},
                    {"limit", std::to_string(PAGE_LIMIT)},
                    {"offset", std::to_string(offset)}});
}

Result<std::vector<CloudGameSummary>> game_suggestions(std::string_view kind, std::string_view cc,
                                                       std::string_view lang, std::uint32_t offset) {
  return game_list("suggestions", "/v1/games/suggestions",
                   {{"kind", std::string(kind)},
                    {"cc", std::string(cc)},
                    {"lang", std::string(lang)},
                    {"limit", std::to_string(PAGE_LIMIT)},
                    {"offset", std::to_string(offset)}});
}

Result<CloudGameArt> game_art(std::string_view cloud_game_id) {
  auto id = parse_art_id(cloud_game_id);
  if (!id) {
    print_line("games_catalog: art invalid id=" + std::string(cloud_game_id) + " err=" + id.error());
    return {in_error, GAMES_API_INVALID_RESPONSE};
  }
  return fetch<CloudGameArt>("art", "/v1/games/" + std::to_string(*id) + "/art", {});
}

Result<ArtCounts> game_art_counts(std::vector<std::string> const& ids) {
  std::string joined;
  std::size_t taken = 0;
  for (auto const& raw : ids) {
    if (taken == MAX_ART_COUNT_IDS) break;
    auto const id = veradazud_types::text::trim(raw);
    if (id.empty()) continue;
    bool digits = true;
    for (char c : id) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    if (taken > 0) joined += ',';
    joined += id;
    ++taken;
  }
  if (taken == 0) return ArtCounts{};
  auto r = fetch<ArtCountsResponse>("art-counts", "/v1/games/art-counts", {{"ids", joined}});
  if (!r) return {in_error, r.error()};
  return std::move(r->counts);
}

Result<CloudGameDetail> get_game_detail(std::string_view cloud_game_id, std::string_view lang, bool refresh) {
  return fetch<CloudGameDetail>("detail", "/v1/games/" + path_segment(cloud_game_id),
                                {{"lang", std::string(lang)}, {"refresh", refresh ? "1" : "0"}});
}

}  // namespace veradazud_games::game_catalog
