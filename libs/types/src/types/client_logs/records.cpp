#include "veradazud_types/types/client_logs/records.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_types::types::client_logs {

namespace {

Result<void> read_at(std::FILE* file, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return {in_error, std::string("seek failed: ") + std::strerror(errno)};
  }
  std::size_t const got = std::fread(out, 1, n, file);
  if (got == n) return {};
  if (std::ferror(file)) return {in_error, std::string("read failed: ") + std::strerror(errno)};
  return {in_error, "read failed: failed to fill whole buffer"};
}

}  // namespace

Result<std::vector<std::uint8_t>> trim_oversized_log(std::FILE* file, std::uint64_t size) {
  std::vector<std::uint8_t> head(TRIMMED_LOG_HEAD);
  VZ_TRY(read_at(file, 0, head.data(), head.size()));
  std::size_t head_from_file = head.size();
  auto const last_lf = std::find(head.rbegin(), head.rend(), std::uint8_t{'\n'});
  if (last_lf == head.rend()) {
    head.push_back('\n');
  } else {
    head_from_file = static_cast<std::size_t>(head.rend() - last_lf);
    head.resize(head_from_file);
  }
  // The tail never reaches back into the head, whatever size the caller gives.
  std::uint64_t tail_len = TRIMMED_LOG_BUDGET - head.size();
  tail_len = std::min<std::uint64_t>(tail_len, size > head_from_file ? size - head_from_file : 0);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_len));
  VZ_TRY(read_at(file, size - tail_len, tail.data(), tail.size()));
  std::size_t tail_start = 0;
  auto const first_lf = std::find(tail.begin(), tail.end(), std::uint8_t{'\n'});
  if (first_lf != tail.end() && first_lf + 1 != tail.end()) {
    tail_start = static_cast<std::size_t>(first_lf - tail.begin()) + 1;
  }
  std::uint64_t const kept = head_from_file + (tail.size() - tail_start);
  std::uint64_t const omitted = size > kept ? size - kept : 0;
  std::string const marker = "[log trimmed: " + std::to_string(omitted) + " bytes omitted]\n";
  std::vector<std::uint8_t> out;
  out.reserve(head.size() + marker.size() + tail.size() - tail_start);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), marker.begin(), marker.end());
  out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(tail_start), tail.end());
  return out;
}

void sort_log_days_newest_first(std::vector<DiagnosticLogDay>& days) {
  std::stable_sort(days.begin(), days.end(),
                   [](DiagnosticLogDay const& a, DiagnosticLogDay const& b) { return a.date > b.date; });
}

void sort_log_clients_by_name(std::vector<DiagnosticLogClient>& clients) {
  std::vector<std::pair<std::string, DiagnosticLogClient>> keyed;
  keyed.reserve(clients.size());
  for (auto& c : clients) keyed.emplace_back(text::unicode_lower(c.name), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](auto const& a, auto const& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) clients[i] = std::move(keyed[i].second);
}

}  // namespace veradazud_types::types::client_logs
