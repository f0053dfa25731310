/*
 * Pairs the rows of the site statistics with compile-time descriptions of their names and keys,
 * built from the field descriptors of record.hpp. Each description is an overload that takes an
 * unnamed pointer to its type and never reads it, so a typed null pointer is enough to select it,
 * and argument-dependent lookup finds it in the type's own namespace. The counts arrive ready
 * made: nothing here adds them up or checks one against another.
 */
#pragma once
// The site statistics as the window reads them: the top sites of a kind,
// the stations, and the per-day totals of the visited-site counters.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::site_stats {

// A destination with a name, or an address the station could not name.
enum class SiteVisitKind : std::uint8_t { Domain, Address };
constexpr std::string_view record_name(SiteVisitKind const*) { return "SiteVisitKind"; }
// The record text is capitalised ("Domain") while stored_kind gives "domain" for the same value,
// so the two forms cannot stand in for each other in a comparison.
constexpr auto enum_names(SiteVisitKind const*) {
  return std::array{std::pair{SiteVisitKind::Domain, std::string_view{"Domain"}},
                    std::pair{SiteVisitKind::Address, std::string_view{"Address"}}};
}
// The stored text: 'domain' or 'address'.
constexpr std::string_view stored_kind(SiteVisitKind k) { return k == SiteVisitKind::Address ? "address" : "domain"; }

struct SiteStatsEntry {
  std::string site_key;
  SiteVisitKind kind = SiteVisitKind::Domain;
  std::int64_t hits = 0;
  std::int64_t stations = 0;
  std::int64_t members = 0;
  std::string last_day;

  // Compares the counters and last_day too, so the same site with one more hit is already unequal.
  bool operator==(SiteStatsEntry const&) const = default;
};
constexpr std::string_view record_name(SiteStatsEntry const*) { return "SiteStatsEntry"; }
constexpr auto fields(SiteStatsEntry const*) {
  using namespace veradazud_types::record;
  using R = SiteStatsEntry;
  return field_list(field("site_key", &R::site_key), field("kind", &R::kind), field("hits", &R::hits),
                    field("stations", &R::stations), field("members", &R::members), field("last_day", &R::last_day));
}

struct SiteStatsStation {
  std::string client_mac;
  std::string hostname;
  std::int64_t hits = 0;
  std::int64_t unique_sites = 0;
  std::string last_day;

  bool operator==(SiteStatsStation const&) const = default;
};
constexpr std::string_view record_name(SiteStatsStation const*) { return "SiteStatsStation"; }
constexpr auto fields(SiteStatsStation const*) {
  using namespace veradazud_types::record;
  using R = SiteStatsStation;
  return field_list(field("client_mac", &R::client_mac), field("hostname", &R::hostname), field("hits", &R::hits),
                    field("unique_sites", &R::unique_sites), field("last_day", &R::last_day));
}

struct SiteStatsDayPoint {
  std::string day;
  // One counter for each SiteVisitKind; a third kind would need its own member and key, since
  // there is no overall total to hold it.
  std::int64_t domain_hits = 0;
  std::int64_t address_hits = 0;
  std::int64_t stations = 0;

  bool operator==(SiteStatsDayPoint const&) const = default;
};
constexpr std::string_view record_name(SiteStatsDayPoint const*) { return "SiteStatsDayPoint"; }
constexpr auto fields(SiteStatsDayPoint const*) {
  using namespace veradazud_types::record;
  using R = SiteStatsDayPoint;
  return field_list(field("day", &R::day), field("domain_hits", &R::domain_hits),
                    field("address_hits", &R::address_hits), field("stations", &R::stations));
}

}  // namespace veradazud_types::types::site_stats
