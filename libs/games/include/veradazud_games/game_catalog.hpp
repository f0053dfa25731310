#pragma once
// The vendor's cloud games catalogue, read-only: searches and lists of games,
// genres, the art offered for a game, art counts and one game's detail.
//
// Every request is one GET under the catalogue's base address (read anew each
// time, every trailing "/" dropped) through the catalogue's one HTTP client:
// a total limit of 20 seconds per request, no headers of its own. A failure is
// one standard-error line ("games_catalog: <operation> ...") and one of three
// error values: "games_api_unreachable" (not sent, or no answer), "games_api_error"
// (an answer outside 2xx, whose body is not read) and "games_api_invalid_response"
// (a body that cannot be read or is not the expected record: a missing key, a
// value of the wrong type or a repeated key fails the whole answer; unknown keys
// never do). Nothing is retried or cached.
//
// Blocking: callers run these on a blocking pool.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_games::game_catalog {

using veradazud_types::Result;

inline constexpr char GAMES_API_URL_ENV[] = "VERADAZUD_GAMES_API_URL";
inline constexpr char DEFAULT_GAMES_API_BASE[] = "https://games.veradazud.com";
inline constexpr std::chrono::seconds HTTP_TIMEOUT{20};

inline constexpr char GAMES_API_UNREACHABLE[] = "games_api_unreachable";
inline constexpr char GAMES_API_ERROR[] = "games_api_error";
inline constexpr char GAMES_API_INVALID_RESPONSE[] = "games_api_invalid_response";

inline constexpr std::uint32_t SEARCH_LIMIT = 30;
inline constexpr std::uint32_t PAGE_LIMIT = 50;
inline constexpr std::size_t MAX_ART_COUNT_IDS = 50;

// The environment's VERADAZUD_GAMES_API_URL as given, else the vendor's.
std::string games_api_base_url();

// ---- records ----

struct CloudGameSummary {
  std::string id;
  std::string name;
  std::optional<std::int32_t> release_year;
  std::vector<std::string> genres;
  std::optional<double> rating;
  std::optional<std::string> cover_url;
  bool promoted = false;
  bool operator==(CloudGameSummary const&) const = default;
};
constexpr std::string_view record_name(CloudGameSummary const*) { return "CloudGameSummary"; }
constexpr auto fields(CloudGameSummary const*) {
  using namespace veradazud_types::record;
  using R = CloudGameSummary;
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("release_year", &R::release_year),
                    field("genres", &R::genres, DEFAULT_IF_MISSING),
                    field("rating", &R::rating),
                    field("cover_url", &R::cover_url),
                    field("promoted", &R::promoted, DEFAULT_IF_MISSING)};
}

struct CloudGameGenre {
  std::string key;
  std::string label;
  bool operator==(CloudGameGenre const&) const = default;
};
constexpr std::string_view record_name(CloudGameGenre const*) { return "CloudGameGenre"; }
constexpr auto fields(CloudGameGenre const*) {
  using veradazud_types::record::field;
  return std::tuple{field("key", &CloudGameGenre::key), field("label", &CloudGameGenre::label)};
}

struct CloudArtOption {
  std::string url;
  std::optional<std::string> thumb;
  bool operator==(CloudArtOption const&) const = default;
};
constexpr std::string_view record_name(CloudArtOption const*) { return "CloudArtOption"; }
constexpr auto fields(CloudArtOption const*) {
  using veradazud_types::record::field;
  return std::tuple{field("url", &CloudArtOption::url), field("thumb", &CloudArtOption::thumb)};
}

struct CloudGameArt {
  std::vector<CloudArtOption> posters;
  std::vector<CloudArtOption> heroes;
  bool operator==(CloudGameArt const&) const = default;
};
constexpr std::string_view record_name(CloudGameArt const*) { return "CloudGameArt"; }
constexpr auto fields(CloudGameArt const*) {
  using namespace veradazud_types::record;
  return std::tuple{field("posters", &CloudGameArt::posters, DEFAULT_IF_MISSING),
                    field("heroes", &CloudGameArt::heroes, DEFAULT_IF_MISSING)};
}

struct CloudArtCounts {
  std::uint32_t posters = 0;
  std::uint32_t heroes = 0;
  bool operator==(CloudArtCounts const&) const = default;
};
constexpr std::string_view record_name(CloudArtCounts const*) { return "CloudArtCounts"; }
constexpr auto fields(CloudArtCounts const*) {
  using veradazud_types::record::field;
  return std::tuple{field("posters", &CloudArtCounts::posters), field("heroes", &CloudArtCounts::heroes)};
}

struct CloudGameDetail {
  std::string id;
  std::string name;
  std::optional<std::int32_t> release_year;
  std::vector<std::string> genres;
  std::optional<double> rating;
  std::optional<std::string> cover_url;
  std::optional<std::string> poster_url;
  std::optional<std::string> description;
  std::optional<std::int64_t> steam_appid;
  std::optional<std::uint8_t> min_age;
  bool operator==(CloudGameDetail const&) const = default;
};
constexpr std::string_view record_name(CloudGameDetail const*) { return "CloudGameDetail"; }
constexpr auto fields(CloudGameDetail const*) {
  using namespace veradazud_types::record;
  using R = CloudGameDetail;
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("release_year", &R::release_year),
                    field("genres", &R::genres, DEFAULT_IF_MISSING),
                    field("rating", &R::rating),
                    field("cover_url", &R::cover_url),
                    field("poster_url", &R::poster_url),
                    field("description", &R::description),
                    field("steam_appid", &R::steam_appid),
                    field("min_age", &R::min_age)};
}

using ArtCounts = std::map<std::string, CloudArtCounts>;

// ---- requests ----

// "/v1/games/search": `q` the query without surrounding white space, `lang`,
// `limit` 30, then `genre` when given (even empty).
[[nodiscard]] Result<std::vector<CloudGameSummary>> search_games(std::string_view query,
                                                                 std::optional<std::string_view> genre,
                                                                 std::string_view lang);
[[nodiscard]] Result<std::vector<CloudGameGenre>> game_genres(std::string_view lang);
// The three paged lists: `limit` 50 and the offset (0 when none).
[[nodiscard]] Result<std::vector<CloudGameSummary>> popular_games(std::string_view lang, std::uint32_t offset);
[[nodiscard]] Result<std::vector<CloudGameSummary>> browse_games(std::string_view genre, std::string_view lang,
                                                                 std::uint32_t offset);
[[nodiscard]] Result<std::vector<CloudGameSummary>> game_suggestions(std::string_view kind, std::string_view cc,
                                                                     std::string_view lang, std::uint32_t offset);
// The id, trimmed, must read as an unsigned 64-bit decimal (a leading "+"
// allowed); it goes into the path in plain decimal. Any other id sends
// nothing: "games_catalog: art invalid id=..." and "games_api_invalid_response".
[[nodiscard]] Result<CloudGameArt> game_art(std::string_view cloud_game_id);
// The first 50 ids that are ASCII digits alone once trimmed, joined with ",";
// none of them: an empty answer without a request.
[[nodiscard]] Result<ArtCounts> game_art_counts(std::vector<std::string> const& ids);
// "/v1/games/<id as one path segment>" with `lang` and `refresh` ("1" or "0").
[[nodiscard]] Result<CloudGameDetail> get_game_detail(std::string_view cloud_game_id, std::string_view lang,
                                                      bool refresh);

// ---- pieces, for tests ----

// `application/x-www-form-urlencoded` text of one value.
std::string form_encode(std::string_view value);
// One path segment, every byte but the unreserved ones percent-encoded.
std::string path_segment(std::string_view value);
// "404 Not Found": the status and its reason phrase.
std::string status_text(long status);
// The art id rule above: the number, or why not.
[[nodiscard]] Result<std::uint64_t> parse_art_id(std::string_view id);

}  // namespace veradazud_games::game_catalog
