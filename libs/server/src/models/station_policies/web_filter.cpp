#include "veradazud_server/models/station_policies/web_filter.hpp"

#include <ctime>

#include <nlohmann/json.hpp>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::web_filter {

namespace {

struct Held {
  std::mutex m;
  Memory memory;
};

// Process-wide and never destroyed.
Held& held() {
  static Held& h = *new Held;
  return h;
}

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

MemoryGuard memory() {
  auto& h = held();
  return MemoryGuard(std::unique_lock<std::mutex>(h.m), &h.memory);
}

std::string first_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

void record_status(std::string const& mac, wf::WebFilterClientStatus status) {
  if (status.last_error) status.last_error = first_chars(*status.last_error, STATUS_ERROR_LIMIT);
  if (status.speed_limit_error) status.speed_limit_error = first_chars(*status.speed_limit_error, STATUS_ERROR_LIMIT);
  auto const at = now_unix();
  memory()->statuses.insert_or_assign(mac, std::pair{std::move(status), at});
}

std::int64_t local_midnight() { return local_midnight(now_unix()); }

std::int64_t local_midnight(std::int64_t now) {
  std::time_t const t = static_cast<std::time_t>(now);
  std::tm today{};
  ::localtime_r(&t, &today);
  // Midnight is one instant only when exactly one reading of it (standard
  // or summer time) comes back as midnight of the same day.
  std::optional<std::time_t> found;
  int count = 0;
  for (int dst : {0, 1}) {
    std::tm m{};
    m.tm_year = today.tm_year;
    m.tm_mon = today.tm_mon;
    m.tm_mday = today.tm_mday;
    m.tm_isdst = dst;
    std::time_t const at = std::mktime(&m);
    if (at == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    ::localtime_r(&at, &back);
    bool const is_midnight = back.tm_year == today.tm_year && back.tm_yday == today.tm_yday && back.tm_hour == 0 &&
                             back.tm_min == 0 && back.tm_sec == 0 && back.tm_isdst == dst;
    if (!is_midnight || (found && *found == at)) continue;
    found = at;
    ++count;
  }
  if (count != 1) return now - 86400;
  return static_cast<std::int64_t>(*found);
}

UnblockRequestEvent UnblockRequestEvent::of(std::string mac, std::string pc_name,
                                            wf::WebFilterUnblockRequest const& request) {
  namespace tx = veradazud_types::text;
  return {std::move(mac), std::move(pc_name), first_chars(tx::ascii_lower(tx::trim(request.domain)), DOMAIN_LIMIT),
          first_chars(request.reason, REASON_LIMIT)};
}

nlohmann::json UnblockRequestEvent::to_json() const {
  return {{"mac", mac}, {"pcName", pc_name}, {"domain", domain}, {"reason", reason}};
}

}  // namespace veradazud_server::models::web_filter
