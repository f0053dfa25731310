// The reservation guard: reading the cloud's reservation list, and deciding
// whether a reservation holds a seat or the pool of free seats.

#include "veradazud_server/models/reservation_guard.hpp"
#include "veradazud_types/utf8_append.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::reservation_guard {

namespace {

using nlohmann::json;
namespace text = veradazud_types::text;

// Length assumed for a reservation without a usable end.
constexpr std::int64_t DEFAULT_LENGTH_SECS = 3600;

// ---- UTF-8 lower-casing ----------------------------------------------------------

using veradazud_types::text::append_utf8;

// Decodes one character at `i`; a byte that starts no valid sequence is
// returned as none and consumed alone.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
  auto const b0 = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the sequence length; zero marks a byte that can't start
  // one.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return std::nullopt;
  }
  // Strips the length bits from the first byte; the loop then appends six bits per following byte.
  // For C3 A9 this gives 3, then 3 * 64 + 0x29 = 0xE9.
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto const b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      // Only the first byte is skipped, so a valid character right after a broken sequence is
      // still read: C3 41 gives none, then "A".
      ++i;
      return std::nullopt;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += static_cast<std::size_t>(len);
  return c;
}

locale_t utf8_locale() {
  static locale_t const loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

// The full lower-case mapping of the text: the simple mapping of the C
// library's Unicode tables, with the one character whose full mapping
// differs (capital I with dot above: "i" and a combining dot).
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t const loc = utf8_locale();
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t const at = i;
    auto const c = decode_utf8(s, i);
    if (!c) {
      // Invalid bytes are copied as they are, so labels that differ only in such bytes stay
      // different.
      out.append(s.substr(at, i - at));
      continue;
    }
    if (*c == 0x0130) {
      out += 'i';
      append_utf8(out, 0x0307);
      continue;
    }
    char32_t lowered = *c;
    if (*c < 0x80) {
      // ASCII is lowered by hand and so does not depend on the locale.
      if (*c >= 'A' && *c <= 'Z') lowered = *c + 32;
    } else if (loc != static_cast<locale_t>(0)) {
      lowered = static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), loc));
    }
    append_utf8(out, lowered);
  }
  return out;
}

// The form in which labels are compared and used as set keys: trimmed, then lower-cased.
std::string folded_label(std::string_view label) { return unicode_lower(text::trim(label)); }

// ---- reading ------------------------------------------------------------------

// A signed decimal with an optional sign and digits only.
std::int64_t decimal_text(std::string const& t) {
  // Anything that is not a complete number gives 0: an empty text, a lone sign, "12a" or a value
  // out of range.
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return 0;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one.
  std::uint64_t const limit = negative ? std::uint64_t{9223372036854775808ULL} : std::uint64_t{9223372036854775807ULL};
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return 0;
    auto const d = static_cast<std::uint64_t>(t[i] - '0');
    // Tests before multiplying, so the magnitude can't pass the limit. For 9223372036854775808
    // without a sign, the last digit 8 is refused and the result is 0.
    if (magnitude > (limit - d) / 10) return 0;
    magnitude = magnitude * 10 + d;
  }
  // The smallest value has no positive counterpart in 64 bits, so it is returned directly instead
  // of being negated.
  if (negative) return magnitude == 9223372036854775808ULL ? std::numeric_limits<std::int64_t>::min()
                                                           : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t epoch_of(json const& obj, char const* key) {
  auto const it = obj.find(key);
  if (it == obj.end()) return 0;
  if (it->is_number_integer()) {
    // is_number_integer is also true for unsigned values, so those above the signed range must be
    // caught here; they give 0. Fractions and other types end at 0 as well.
    if (it->is_number_unsigned()) {
      auto const v = it->get<std::uint64_t>();
      return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(v)
                                                                                      : 0;
    }
    return it->get<std::int64_t>();
  }
  if (it->is_string()) return decimal_text(it->get_ref<std::string const&>());
  return 0;
}

std::optional<std::string> trimmed_text(json const& obj, char const* key) {
  auto const it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  auto const t = text::trim(it->get_ref<std::string const&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Accepts a bare array, or an object whose first matching key holds one. The pointer refers into
// the document, which must outlive its use.
json const* reservation_array(json const& doc) {
  if (doc.is_array()) return &doc;
  if (!doc.is_object()) return nullptr;
  for (char const* key : {"reservations", "items", "data"}) {
    auto const it = doc.find(key);
    if (it != doc.end() && it->is_array()) return &*it;
  }
  return nullptr;
}

// ---- deciding -----------------------------------------------------------------

std::int64_t effective_end(ReservationLite const& r) {
  // An end at or before the start counts as missing: start 10000 with end 0 runs until 13600.
  if (r.end_epoch > r.start_epoch) return r.end_epoch;
  std::int64_t end = 0;
  if (__builtin_add_overflow(r.start_epoch, DEFAULT_LENGTH_SECS, &end)) return std::numeric_limits<std::int64_t>::max();
  return end;
}

// Live from window seconds before the start up to, but not including, the end. With now 10000 and
// a window of 900, a start at 10900 is live and one at 10901 is not.
bool is_live(ReservationLite const& r, std::int64_t now, std::int64_t window) {
  std::int64_t horizon = 0;
  if (__builtin_add_overflow(now, window, &horizon)) horizon = std::numeric_limits<std::int64_t>::max();
  return r.active && r.start_epoch <= horizon && now < effective_end(r);
}

bool names_seat(ReservationLite const& r) { return !text::trim(r.seat_label).empty(); }

bool belongs_to(ReservationLite const& r, std::optional<std::string_view> member) {
  if (!member) return false;
  auto const m = text::trim(*member);
  return std::any_of(r.member_ids.begin(), r.member_ids.end(),
                     [&](std::string const& id) { return text::trim(id) == m; });
}

// The first of the candidates with the smallest start.
ReservationLite const* earliest(std::vector<ReservationLite const*> const& candidates) {
  ReservationLite const* best = nullptr;
  for (auto const* r : candidates) {
    // The strict comparison keeps the earlier list entry on equal starts.
    if (!best || r->start_epoch < best->start_epoch) best = r;
  }
  return best;
}

}  // namespace

// Elements that are not objects or lack a non-empty text kind are skipped; the others are kept
// even if inactive, as is_live filters those later. A missing or unreadable time becomes 0.
std::vector<ReservationLite> parse_reservations(json const& doc) {
  std::vector<ReservationLite> out;
  auto const* list = reservation_array(doc);
  if (!list) return out;
  for (auto const& el : *list) {
    if (!el.is_object()) continue;
    auto const kind = el.find("kind");
    if (kind == el.end() || !kind->is_string() || kind->get_ref<std::string const&>().empty()) continue;
    ReservationLite r;
    r.kind = kind->get<std::string>();
    if (auto const label = el.find("seatLabel"); label != el.end() && label->is_string()) {
      r.seat_label = std::string(text::trim(label->get_ref<std::string const&>()));
    }
    r.start_epoch = epoch_of(el, "startTime");
    r.end_epoch = epoch_of(el, "endTime");
    if (auto const status = el.find("status"); status != el.end() && status->is_string()) {
      auto const s = unicode_lower(status->get_ref<std::string const&>());
      r.active = s == "active" || s == "upcoming" || s == "pending";
    }
    // Both ids are kept, so a member can be recognised by either one.
    if (auto id = trimmed_text(el, "memberId")) r.member_ids.push_back(std::move(*id));
    if (auto id = trimmed_text(el, "localMemberId")) r.member_ids.push_back(std::move(*id));
    r.holder_name = trimmed_text(el, "memberName");
    if (!r.holder_name) r.holder_name = trimmed_text(el, "guestName");
    out.push_back(std::move(r));
  }
  return out;
}

bool labels_match(std::string_view a, std::string_view b) { return folded_label(a) == folded_label(b); }

std::string seat_label_of(std::string_view display_name, std::string_view hostname, std::string_view mac) {
  if (auto const d = text::trim(display_name); !d.empty()) return std::string(d);
  if (auto const h = text::trim(hostname); !h.empty()) return std::string(h);
  return std::string(mac);
}

// Finds the earliest live reservation of this seat that belongs to someone else. Unlike evaluate,
// it takes no account of how long a session is planned to last.
std::optional<SeatHold> seat_hold_against(std::int64_t now, std::int64_t window_secs,
                                          std::vector<ReservationLite> const& reservations,
                                          std::string_view seat_label, std::optional<std::string_view> member_id) {
  if (text::trim(seat_label).empty()) return std::nullopt;
  std::vector<ReservationLite const*> candidates;
  for (auto const& r : reservations) {
    if (r.kind != "pc" || !is_live(r, now, window_secs) || !names_seat(r)) continue;
    if (!labels_match(r.seat_label, seat_label) || belongs_to(r, member_id)) continue;
    candidates.push_back(&r);
  }
  auto const* r = earliest(candidates);
  if (!r) return std::nullopt;
  // The wait is 0 once the reservation has begun; with now 10000 and a start at 10600 it is 600.
  return SeatHold{r->seat_label, r->holder_name, std::max<std::int64_t>(r->start_epoch - now, 0), r->start_epoch,
                  effective_end(*r)};
}

// Returns no value if the session may start, otherwise the conflict. Reservations of the seat
// itself are judged first; then the free seats must still cover the reservations waiting for one.
std::optional<std::string_view> evaluate(std::int64_t now, std::int64_t window_secs,
                                         std::vector<ReservationLite> const& reservations,
                                         std::vector<SeatLite> const& seats, SeatRequest const& request) {
  std::optional<std::string_view> member;
  if (request.member_id) member = *request.member_id;

  // This seat.
  std::vector<ReservationLite const*> mine;
  for (auto const& r : reservations) {
    if (r.kind != "pc" || !is_live(r, now, window_secs) || !names_seat(r)) continue;
    if (!labels_match(r.seat_label, request.seat_label) || belongs_to(r, member)) continue;
    // A session that ends by the time the reservation starts does not collide with it. Without a
    // known duration, any live reservation counts.
    if (request.has_duration && r.start_epoch >= request.planned_end) continue;
    mine.push_back(&r);
  }
  if (auto const* r = earliest(mine)) return now < r->start_epoch ? CONFLICT_PC : CONFLICT_PC_ACTIVE;

  // The pool of free seats.
  if (!request.seat_idle) return std::nullopt;
  std::size_t free_seats = 0;
  std::unordered_set<std::string> occupied;
  std::unordered_map<std::string, std::int64_t> present;
  for (auto const& seat : seats) {
    if (seat.idle) {
      ++free_seats;
      continue;
    }
    if (auto label = folded_label(seat.label); !label.empty()) occupied.insert(std::move(label));
    if (seat.member_id) {
      // Counts seats per member: a member sitting at two stations can account for two general
      // reservations.
      if (auto const id = text::trim(*seat.member_id); !id.empty()) ++present[std::string(id)];
    }
  }
  // The requester counts as present too, so this start can fulfil their own general reservation
  // instead of being blocked by it.
  if (request.member_id) {
    if (auto const id = text::trim(*request.member_id); !id.empty()) ++present[std::string(id)];
  }

  std::vector<ReservationLite const*> general;
  for (auto const& r : reservations) {
    if (r.kind == "general" && is_live(r, now, window_secs)) general.push_back(&r);
  }
  // Earlier reservations get first claim on the members present; equal starts keep their list
  // order.
  std::stable_sort(general.begin(), general.end(),
                   [](auto const* a, auto const* b) { return a->start_epoch < b->start_epoch; });
  std::vector<ReservationLite const*> open;
  for (auto const* r : general) {
    bool served = false;
    for (auto const& id : r->member_ids) {
      auto it = present.find(std::string(text::trim(id)));
      if (it != present.end() && it->second > 0) {
        // Each presence fulfils one reservation. A member seated once with two general
        // reservations leaves the later one open.
        --it->second;
        served = true;
        break;
      }
    }
    if (!served) open.push_back(r);
  }

  std::vector<ReservationLite const*> reserved_free;
  std::unordered_set<std::string> reserved_labels;
  for (auto const& r : reservations) {
    if (r.kind != "pc" || !is_live(r, now, window_secs) || !names_seat(r)) continue;
    // The requested seat was already judged above and must not count against the pool.
    if (labels_match(r.seat_label, request.seat_label)) continue;
    auto label = folded_label(r.seat_label);
    // A reserved seat that is in use is not among the free ones, so it claims none of them.
    if (occupied.count(label)) continue;
    reserved_free.push_back(&r);
    // The set counts a seat once even if it has several live reservations.
    reserved_labels.insert(std::move(label));
  }

  std::size_t const demand = reserved_labels.size() + open.size();
  // One free seat goes to this request, so demand has to fit into the rest: with 3 free, a demand
  // of 2 passes and 3 conflicts. The zero test is needed because with no free seats counted, 0 < 0
  // would fail and report a conflict without any reservation.
  if (demand == 0 || demand < free_seats) return std::nullopt;
  auto const begun = [&](ReservationLite const* r) { return r->start_epoch <= now; };
  // One waiting reservation that has already begun is enough to report the active form of the
  // conflict.
  if (std::any_of(open.begin(), open.end(), begun) || std::any_of(reserved_free.begin(), reserved_free.end(), begun)) {
    return CONFLICT_GENERAL_ACTIVE;
  }
  return CONFLICT_GENERAL;
}

}  // namespace veradazud_server::models::reservation_guard
