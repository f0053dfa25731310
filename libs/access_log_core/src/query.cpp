// The access-log search. Lines are split into views and filtered in place;
// only a matching line becomes a Record, so a search over many days costs
// little more than decoding them.

#include "veradazud_access_log_core/query.hpp"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "utf8.hpp"
#include "veradazud_access_log_core/store.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_access_log_core::query {

namespace {

using line::EventKind;
using line::Record;

constexpr std::size_t READ_BUFFER = 8 * 1024;

std::optional<date::sys_days> parse_day(std::string_view text) {
  text = detail::trim_white_space(text);
  // Up to four digits of year, then month and day of one or two digits,
  // separated by '-'.
  auto read = [&](std::size_t max_digits, int& out) {
    std::size_t n = 0;
    while (n < text.size() && n < max_digits + 1 && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0 || n > max_digits) return false;
    std::from_chars(text.data(), text.data() + n, out);
    text.remove_prefix(n);
    return true;
  };
  int y = 0, m = 0, d = 0;
  if (!read(4, y) || text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  if (!read(2, m) || text.empty() || text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  if (!read(2, d) || !text.empty()) return std::nullopt;
  date::year_month_day const ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days{ymd};
}

std::string day_key(date::sys_days day) {
  date::year_month_day const ymd{day};
  char buf[16];
  auto const n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                               static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return std::string(buf, static_cast<std::size_t>(n));
}

// The newest `max` days of the range, newest first.
std::vector<std::string> newest_days(std::string_view from, std::string_view to, std::size_t max, bool& truncated) {
  truncated = false;
  auto const first = parse_day(from);
  auto const last = parse_day(to);
  if (!first || !last || *last < *first) return {};
  auto const count = static_cast<std::size_t>((*last - *first).count()) + 1;
  truncated = count > max;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(count, max); ++i) out.push_back(day_key(*last - date::days{i}));
  return out;
}

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

std::uint64_t load8(char const* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Eight bytes at a time: most lines and fields are ASCII only.
bool is_ascii(std::string_view s) {
  std::size_t i = 0;
  std::uint64_t acc = 0;
  for (; i + 8 <= s.size(); i += 8) acc |= load8(s.data() + i);
  for (; i < s.size(); ++i) acc |= static_cast<unsigned char>(s[i]);
  return (acc & HIGH_BITS) == 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (detail::next_char(s, pos) == detail::INVALID_UTF8) return false;
  }
  return true;
}

// `s` with A-Z lowered into `out`, eight bytes at a time: a byte's top bit
// marks "at least 'A'" in one sum and "above 'Z'" in another; where only the
// first holds, 0x20 is added. False (and `out` unusable) when `s` is not all
// ASCII, which the same pass finds out.
bool ascii_lower_into(std::string_view s, std::string& out) {
  out.resize(s.size());
  std::size_t i = 0;
  std::uint64_t seen = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = load8(s.data() + i);
    seen |= w;
    std::uint64_t const at_least_a = (w & ~HIGH_BITS) + 0x3f3f3f3f3f3f3f3fULL;
    std::uint64_t const above_z = (w & ~HIGH_BITS) + 0x2525252525252525ULL;
    w |= ((at_least_a & ~above_z) & HIGH_BITS) >> 2;
    std::memcpy(out.data() + i, &w, 8);
  }
  for (; i < s.size(); ++i) {
    char const c = s[i];
    seen |= static_cast<unsigned char>(c);
    out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return (seen & HIGH_BITS) == 0;
}

// The whole line folded as its fields are: ASCII folding for an ASCII line,
// full lowering otherwise. A field's folded text is a substring of it (the
// tabs between fields are no letters, so no character's mapping changes),
// which makes it a safe first test before the fields are looked at. Nothing
// when the line is not UTF-8.
std::optional<std::string_view> fold_line(std::string_view s, std::string& scratch) {
  if (ascii_lower_into(s, scratch)) return std::string_view(scratch);
  if (!is_valid_utf8(s)) return std::nullopt;
  scratch = veradazud_types::text::unicode_lower(s);
  return std::string_view(scratch);
}

// Blank after trimming white space; a line that starts and ends with a
// printable ASCII character is decided without decoding.
bool is_blank(std::string_view s) {
  auto const printable = [](char c) { return c > ' ' && c < 0x7f; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return false;
  return detail::trim_white_space(s).empty();
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` (already lower-cased) within `hay`, letters of `hay` folded.
bool contains_folded(std::string_view hay, std::string_view needle) {
  if (is_ascii(hay)) {
    if (needle.size() > hay.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
      std::size_t k = 0;
      while (k < needle.size() && ascii_lower(hay[i + k]) == needle[k]) ++k;
      if (k == needle.size()) return true;
    }
    return false;
  }
  return veradazud_types::text::unicode_lower(hay).find(needle) != std::string::npos;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The filters with their texts prepared once per search.
struct Filter {
  Kind kind = Kind::All;
  std::optional<EventKind> event;
  std::string protocol;  // trimmed; empty: any
  std::string needle;    // trimmed and lower-cased; empty: any
  bool needle_may_be_port = false;

  // Whether a line can be refused on its folded text alone.
  bool prefolds() const { return !needle.empty() && !needle_may_be_port; }

  // The tab-separated fields of a line, as parse_line splits them.
  bool keeps(std::string_view text) const {
    std::array<std::string_view, line::FIELD_COUNT> f{};
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
      auto const tab = text.find('\t', start);
      if (count < line::FIELD_COUNT) f[count] = text.substr(start, tab == std::string_view::npos ? tab : tab - start);
      ++count;
      if (tab == std::string_view::npos || count >= line::FIELD_COUNT) break;
      start = tab + 1;
    }
    if (count < line::MIN_FIELD_COUNT) return false;
    auto const k = line::kind_from_line_text(f[2]);
    if (!k) return false;
    if (kind == Kind::Sessions && *k == EventKind::Connection) return false;
    if (kind == Kind::Connections && *k != EventKind::Connection) return false;
    if (event && *event != *k) return false;
    if (!protocol.empty() && !equals_ignore_ascii_case(f[12], protocol)) return false;
    if (needle.empty()) return true;
    // local_ip, mac, hostname, member_name, member_id, remote_ip,
    // session_id, domain and process; then the remote port as a number.
    for (std::size_t i : {3u, 4u, 5u, 7u, 6u, 9u, 8u, 14u, 15u}) {
      if (i < count && contains_folded(f[i], needle)) return true;
    }
    return std::to_string(line::read_port(f[10])) == needle;
  }
};

// Reads one day and pages its matches, newest line first.
void scan_day(store::DayReader& reader, Filter const& filter, Query const& q, std::uint64_t page_size, Page& page,
              std::uint64_t& matched) {
  // The day's matches as their line index and text: only those that land on
  // the page become records.
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  std::string pending;  // a line split across reads
  std::string scratch;  // the folded line
  std::uint64_t index = 0;
  bool ended = false;
  auto take_line = [&](std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // The text search first, on the folded line: most lines end there.
    if (filter.prefolds()) {
      auto const folded = fold_line(text, scratch);
      if (!folded) return false;
      if (folded->find(filter.needle) == std::string_view::npos) {
        ++index;
        return true;
      }
    } else if (!is_ascii(text) && !is_valid_utf8(text)) {
      return false;
    }
    if (!is_blank(text) && filter.keeps(text)) kept.emplace_back(index, text);
    ++index;
    return true;
  };
  std::array<char, READ_BUFFER> buffer;
  while (!ended) {
    auto n = reader.read(buffer);
    if (!n || *n == 0) {
      // A read error ends the day; at its proper end a last line without a
      // line feed still counts.
      if (n && !pending.empty()) take_line(pending);
      break;
    }
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      auto const nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      bool ok = true;
      if (pending.empty()) {
        ok = take_line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        ok = take_line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
      if (!ok) {
        ended = true;
        break;
      }
    }
  }
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (matched >= q.offset && page.items.size() < page_size) {
      // The filter has read its fields already, so it parses.
      if (auto r = line::parse_line(it->second, it->first)) page.items.push_back(std::move(*r));
    }
    ++matched;
  }
}

}  // namespace

std::vector<std::string> days_in_range(std::string_view from, std::string_view to) {
  bool truncated = false;
  auto days = newest_days(from, to, static_cast<std::size_t>(-1), truncated);
  std::reverse(days.begin(), days.end());
  return days;
}

Page query(std::filesystem::path const& dir, Query const& q) {
  Page page;
  Filter filter;
  filter.kind = q.kind;
  filter.event = q.event;
  if (q.protocol) filter.protocol = std::string(detail::trim_white_space(*q.protocol));
  filter.needle = veradazud_types::text::unicode_lower(detail::trim_white_space(q.query));
  // A port is written in decimal; only such a needle can match one.
  filter.needle_may_be_port = filter.needle.size() <= 5 &&
                              filter.needle.find_first_not_of("0123456789") == std::string::npos;
  // A long range is cut to its newest days before it is listed, so that a
  // range of centuries costs no more than one of two months.
  auto const days = newest_days(q.date_from, q.date_to, MAX_DAYS, page.truncated);
  std::uint64_t const page_size = q.limit == 0 ? DEFAULT_LIMIT : q.limit;
  std::uint64_t matched = 0;
  for (auto const& day : days) {
    auto reader = store::open_day(dir, day);
    if (!reader) {
      ++page.missing_days;
      continue;
    }
    ++page.scanned_days;
    scan_day(*reader, filter, q, page_size, page, matched);
  }
  page.total = matched;
  return page;
}

}  // namespace veradazud_access_log_core::query
