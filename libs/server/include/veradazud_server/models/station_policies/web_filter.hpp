#pragma once
// The server's side of the web filter, which itself runs on the stations:
// the process-wide memory of the last status each station reported and of
// the last filter-list document, the start of the local day the block
// counts of "today" begin at, and the unblock request a customer raises to
// the window. Which clients know the filter: `client_supports_web_filter`
// (server/link/version_gates.hpp).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/types/web_filter/records.hpp"

namespace veradazud_server::models::web_filter {

namespace wf = veradazud_types::types::web_filter;

struct Memory {
  // The last status of each station (MAC address as received, byte for
  // byte) and when it arrived, Unix seconds.
  std::unordered_map<std::string, std::pair<wf::WebFilterClientStatus, std::int64_t>> statuses;
  // The last filter-list document as compact JSON; readers share it and
  // parse it after letting go of the lock.
  std::shared_ptr<std::string const> list_access;
};

// The memory under its lock, held while the guard lives: one insert, copy or
// replacement, never across a wait.
class MemoryGuard {
 public:
  Memory* operator->() const { return memory_; }
  Memory& operator*() const { return *memory_; }

 private:
  friend MemoryGuard memory();
  MemoryGuard(std::unique_lock<std::mutex> lock, Memory* m) : lock_(std::move(lock)), memory_(m) {}
  std::unique_lock<std::mutex> lock_;
  Memory* memory_;
};
// Created on first use, lives until the process ends; nothing is ever removed.
MemoryGuard memory();

inline constexpr std::size_t STATUS_ERROR_LIMIT = 300;
// A station's report: its two error texts cut to 300 characters, kept with
// the time of arrival in place of the station's previous one.
void record_status(std::string const& mac, wf::WebFilterClientStatus status);

// The start of today in the server's local time, Unix seconds; when local
// midnight is skipped or repeated by a clock change, `now` minus 86400.
std::int64_t local_midnight();
std::int64_t local_midnight(std::int64_t now);

inline constexpr std::string_view EVENT_UNBLOCK_REQUEST = "web-filter://unblock-request";
inline constexpr std::size_t DOMAIN_LIMIT = 253;
inline constexpr std::size_t REASON_LIMIT = 32;

// The payload of "web-filter://unblock-request".
struct UnblockRequestEvent {
  std::string mac;
  // The station's name as the server knows it; empty when not registered.
  std::string pc_name;
  // Trimmed, ASCII lower case, at most 253 characters.
  std::string domain;
  // At most 32 characters.
  std::string reason;

  static UnblockRequestEvent of(std::string mac, std::string pc_name, wf::WebFilterUnblockRequest const& request);
  // {"mac", "pcName", "domain", "reason"}.
  nlohmann::json to_json() const;
};

// The first `limit` characters (not bytes) of a UTF-8 text.
std::string first_chars(std::string_view s, std::size_t limit);

}  // namespace veradazud_server::models::web_filter
