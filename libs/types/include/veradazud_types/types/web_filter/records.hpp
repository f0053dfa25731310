#pragma once
// The web filter's exchanged records: the policy a station enforces, its
// status reports, blocked visits and unblock requests, and the rows the
// management UI shows.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::web_filter {

using namespace std::string_view_literals;

// What one station must enforce. `block_digit_count` came later: a record
// that ends before it reads with 0.
struct WebFilterClientPolicy {
  bool enabled = false;
  std::vector<std::string> categories;
  std::vector<std::string> allow_domains;
  std::vector<std::string> block_domains;
  std::vector<std::string> block_keywords;
  bool block_browser_bypass = false;
  bool fail_closed = false;
  std::uint32_t download_kbps = 0;
  std::uint32_t upload_kbps = 0;
  std::uint8_t block_digit_count = 0;

  bool operator==(WebFilterClientPolicy const&) const = default;
  friend constexpr std::string_view record_name(WebFilterClientPolicy const*) { return "WebFilterClientPolicy"; }
  friend constexpr auto fields(WebFilterClientPolicy const*) {
    using namespace veradazud_types::record;
    using R = WebFilterClientPolicy;
    return field_list(field("enabled", &R::enabled),
                      field("categories", &R::categories),
                      field("allow_domains", &R::allow_domains),
                      field("block_domains", &R::block_domains),
                      field("block_keywords", &R::block_keywords),
                      field("block_browser_bypass", &R::block_browser_bypass),
                      field("fail_closed", &R::fail_closed),
                      field("download_kbps", &R::download_kbps),
                      field("upload_kbps", &R::upload_kbps),
                      field("block_digit_count", &R::block_digit_count, WIRE_TRAILING));
  }
};

// A station's filter state. `speed_limit_error` came later: a record that ends
// before it (or inside it) reads with it absent.
struct WebFilterClientStatus {
  bool service_reachable = false;
  std::string state;
  std::string lists_state;
  std::optional<std::uint64_t> lists_sequence;
  std::uint64_t blocks_total = 0;
  bool browser_policy_ok = false;
  bool fail_closed_active = false;
  std::string service_version;
  std::optional<std::string> last_error;
  std::optional<std::string> speed_limit_error;

  bool operator==(WebFilterClientStatus const&) const = default;
  friend constexpr std::string_view record_name(WebFilterClientStatus const*) { return "WebFilterClientStatus"; }
  friend constexpr auto fields(WebFilterClientStatus const*) {
    using namespace veradazud_types::record;
    using R = WebFilterClientStatus;
    return field_list(field("service_reachable", &R::service_reachable),
                      field("state", &R::state),
                      field("lists_state", &R::lists_state),
                      field("lists_sequence", &R::lists_sequence),
                      field("blocks_total", &R::blocks_total),
                      field("browser_policy_ok", &R::browser_policy_ok),
                      field("fail_closed_active", &R::fail_closed_active),
                      field("service_version", &R::service_version),
                      field("last_error", &R::last_error),
                      field("speed_limit_error", &R::speed_limit_error, WIRE_TRAILING));
  }
};

struct WebFilterUnblockRequest {
  std::string domain;
  std::string reason;

  bool operator==(WebFilterUnblockRequest const&) const = default;
  friend constexpr std::string_view record_name(WebFilterUnblockRequest const*) { return "WebFilterUnblockRequest"; }
  friend constexpr auto fields(WebFilterUnblockRequest const*) {
    using namespace veradazud_types::record;
    using R = WebFilterUnblockRequest;
    return field_list(field("domain", &R::domain),
                      field("reason", &R::reason));
  }
};

struct WebFilterBlock {
  std::int64_t at = 0;
  std::string domain;
  std::string reason;
  std::string via;

  bool operator==(WebFilterBlock const&) const = default;
  friend constexpr std::string_view record_name(WebFilterBlock const*) { return "WebFilterBlock"; }
  friend constexpr auto fields(WebFilterBlock const*) {
    using namespace veradazud_types::record;
    using R = WebFilterBlock;
    return field_list(field("at", &R::at),
                      field("domain", &R::domain),
                      field("reason", &R::reason),
                      field("via", &R::via));
  }
};

struct WebFilterBlockReport {
  std::vector<WebFilterBlock> blocks;

  bool operator==(WebFilterBlockReport const&) const = default;
  friend constexpr std::string_view record_name(WebFilterBlockReport const*) { return "WebFilterBlockReport"; }
  friend constexpr auto fields(WebFilterBlockReport const*) {
    using namespace veradazud_types::record;
    using R = WebFilterBlockReport;
    return field_list(field("blocks", &R::blocks));
  }
};

struct WebFilterStationRow {
  std::string mac;
  std::string pc_name;
  bool online = false;
  std::string client_version;
  bool supported = false;
  bool browser_policy_expected = false;
  std::optional<WebFilterClientStatus> status;
  std::optional<std::int64_t> reported_at;

  bool operator==(WebFilterStationRow const&) const = default;
  friend constexpr std::string_view record_name(WebFilterStationRow const*) { return "WebFilterStationRow"; }
  friend constexpr auto fields(WebFilterStationRow const*) {
    using namespace veradazud_types::record;
    using R = WebFilterStationRow;
    return field_list(field("mac", &R::mac),
                      field("pc_name", &R::pc_name),
                      field("online", &R::online),
                      field("client_version", &R::client_version),
                      field("supported", &R::supported),
                      field("browser_policy_expected", &R::browser_policy_expected),
                      field("status", &R::status),
                      field("reported_at", &R::reported_at));
  }
};

struct WebFilterBlockRow {
  std::int64_t id = 0;
  std::int64_t created_at = 0;
  std::string client_mac;
  std::string pc_name;
  std::string domain;
  std::string reason;
  std::string via;

  bool operator==(WebFilterBlockRow const&) const = default;
  friend constexpr std::string_view record_name(WebFilterBlockRow const*) { return "WebFilterBlockRow"; }
  friend constexpr auto fields(WebFilterBlockRow const*) {
    using namespace veradazud_types::record;
    using R = WebFilterBlockRow;
    return field_list(field("id", &R::id),
                      field("created_at", &R::created_at),
                      field("client_mac", &R::client_mac),
                      field("pc_name", &R::pc_name),
                      field("domain", &R::domain),
                      field("reason", &R::reason),
                      field("via", &R::via));
  }
};

}  // namespace veradazud_types::types::web_filter
