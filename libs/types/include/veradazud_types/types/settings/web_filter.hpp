#pragma once
// The `web_filter` section: where internet protection runs, what is blocked
// or stays reachable, which stations are covered, speed limits and groups of
// stations with settings of their own; with the rules that turn what
// operators type into canonical entries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::web_filter {

// Which stations the filter covers.
enum class WebFilterScope : std::uint8_t { All, AllExcept, OnlySelected };

constexpr auto enum_names(WebFilterScope const*) {
  using E = WebFilterScope;
  return std::array{std::pair{E::All, std::string_view{"all"}},
                    std::pair{E::AllExcept, std::string_view{"all_except"}},
                    std::pair{E::OnlySelected, std::string_view{"only_selected"}}};
}

// Where internet protection is enforced; only `Clients` makes station
// policies active.
enum class InternetProtectionMode : std::uint8_t { Clients, Gateway, Off };

constexpr auto enum_names(InternetProtectionMode const*) {
  using E = InternetProtectionMode;
  return std::array{std::pair{E::Clients, std::string_view{"clients"}},
                    std::pair{E::Gateway, std::string_view{"gateway"}},
                    std::pair{E::Off, std::string_view{"off"}}};
}

// A group of stations with categories and speed limits of their own.
struct WebFilterProfile {
  std::string id;
  std::string name;
  std::vector<std::string> macs;
  std::vector<std::string> categories;         // replaces the section's categories for these stations
  std::optional<std::uint32_t> download_kbps;  // none: the section's limit applies
  std::optional<std::uint32_t> upload_kbps;

  bool operator==(WebFilterProfile const&) const = default;
};

constexpr std::string_view record_name(WebFilterProfile const*) { return "WebFilterProfile"; }

constexpr auto fields(WebFilterProfile const*) {
  using namespace veradazud_types::record;
  using T = WebFilterProfile;
  return std::tuple{field("id", &T::id, DEFAULT_IF_MISSING),
                    field("name", &T::name, DEFAULT_IF_MISSING),
                    field("macs", &T::macs, DEFAULT_IF_MISSING),
                    field("categories", &T::categories, DEFAULT_IF_MISSING),
                    field("download_kbps", &T::download_kbps, DEFAULT_IF_MISSING),
                    field("upload_kbps", &T::upload_kbps, DEFAULT_IF_MISSING)};
}

struct WebFilterSettings {
  std::optional<InternetProtectionMode> mode;  // none: no mode chosen, stations filter nothing
  bool pending_gateway = false;                // kept only while `mode` is clients
  std::vector<std::string> categories;
  std::vector<std::string> allow_domains;
  std::vector<std::string> block_domains;
  std::vector<std::string> block_keywords;
  std::vector<WebFilterProfile> profiles;
  bool block_browser_bypass = true;
  bool fail_closed = false;
  std::uint32_t download_kbps = 0;  // 0: no limit
  std::uint32_t upload_kbps = 0;
  WebFilterScope scope = WebFilterScope::All;
  std::vector<std::string> scope_macs;
  std::uint8_t block_digit_count = 0;

  // The canonical copy that is stored: lists through the rules below (order
  // kept, rejected entries and repeats dropped), profiles with a blank id
  // dropped and the others trimmed, MAC lists trimmed and ASCII-lower-cased,
  // `pending_gateway` cleared unless the mode is clients.
  WebFilterSettings normalized() const;

  bool operator==(WebFilterSettings const&) const = default;
};

constexpr std::string_view record_name(WebFilterSettings const*) { return "WebFilterSettings"; }

constexpr auto fields(WebFilterSettings const*) {
  using namespace veradazud_types::record;
  using T = WebFilterSettings;
  return std::tuple{field("mode", &T::mode, DEFAULT_IF_MISSING),
                    field("pending_gateway", &T::pending_gateway, DEFAULT_IF_MISSING),
                    field("categories", &T::categories, DEFAULT_IF_MISSING),
                    field("allow_domains", &T::allow_domains, DEFAULT_IF_MISSING),
                    field("block_domains", &T::block_domains, DEFAULT_IF_MISSING),
                    field("block_keywords", &T::block_keywords, DEFAULT_IF_MISSING),
                    field("profiles", &T::profiles, DEFAULT_IF_MISSING),
                    field("block_browser_bypass", &T::block_browser_bypass, DEFAULT_IF_MISSING),
                    field("fail_closed", &T::fail_closed, DEFAULT_IF_MISSING),
                    field("download_kbps", &T::download_kbps, DEFAULT_IF_MISSING),
                    field("upload_kbps", &T::upload_kbps, DEFAULT_IF_MISSING),
                    field("scope", &T::scope, DEFAULT_IF_MISSING),
                    field("scope_macs", &T::scope_macs, DEFAULT_IF_MISSING),
                    field("block_digit_count", &T::block_digit_count, DEFAULT_IF_MISSING)};
}

// The category keys the filter knows.
inline constexpr std::array<std::string_view, 11> KNOWN_CATEGORIES = {
    "adult", "gambling", "social", "dating", "malware", "piracy", "ads", "hacking", "vpn_proxy", "doh", "fakenews"};

// The canonical domain of what an operator typed (scheme, user part, port,
// path, query, fragment, leading "*." and surrounding dots removed, ASCII
// lower case), or none when it is no acceptable domain name.
std::optional<std::string> normalize_domain(std::string_view text);

// Trimmed and ASCII-lower-cased; none when shorter than 3 characters or
// holding white space.
std::optional<std::string> normalize_keyword(std::string_view text);

// The known category keys among the entries (trimmed, ASCII lower case),
// each once, in input order.
std::vector<std::string> known_categories(std::vector<std::string> const& entries);

// The texts without repeats (byte comparison), first occurrence kept in place.
std::vector<std::string> unique(std::vector<std::string> const& texts);

}  // namespace veradazud_types::types::web_filter

namespace veradazud_types::types::settings {

using web_filter::WebFilterSettings;

}  // namespace veradazud_types::types::settings
