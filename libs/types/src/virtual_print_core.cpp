#include "veradazud_types/virtual_print_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace veradazud_types::virtual_print_core {

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ULL;

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

struct Fnv {
  std::uint64_t h = FNV_OFFSET;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= FNV_PRIME;
  }
  void bytes(std::string_view s) {
    for (char c : s) byte(static_cast<std::uint8_t>(c));
  }
  template <class T>
  void le(T v) {
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) byte(static_cast<std::uint8_t>(u >> (8 * i)));
  }
};

// `price * units`, saturating; the price is already at least 0.
std::int64_t sat_product(std::int64_t price, std::uint64_t units) {
  if (price <= 0 || units == 0) return 0;
  auto const p = static_cast<std::uint64_t>(price);
  if (units > static_cast<std::uint64_t>(I64_MAX) / p) return I64_MAX;
  return static_cast<std::int64_t>(p * units);
}

}  // namespace

std::string_view paper_name(Paper p) {
  switch (p) {
    case Paper::A4: return "A4";
    case Paper::A3: return "A3";
    case Paper::A5: return "A5";
    case Paper::Letter: return "Letter";
    case Paper::Legal: return "Legal";
    case Paper::Other: break;
  }
  return "Other";
}

PaperFit paper_from_points(double width, double height) {
  PaperFit fit;
  if (std::isnan(width) || std::isnan(height)) return fit;
  fit.landscape = width > height;
  double const s = std::min(width, height);
  double const l = std::max(width, height);
  struct Size {
    Paper paper;
    double a, b;
  };
  static constexpr Size SIZES[] = {{Paper::A4, 595, 842},
                                   {Paper::A3, 842, 1191},
                                   {Paper::A5, 420, 595},
                                   {Paper::Letter, 612, 792},
                                   {Paper::Legal, 612, 1008}};
  for (auto const& z : SIZES) {
    if (std::fabs(s - z.a) <= 8.0 && std::fabs(l - z.b) <= 8.0) {
      fit.paper = z.paper;
      return fit;
    }
  }
  return fit;
}

Negotiated negotiate(Setup const& requested, PrinterCaps const& caps) {
  Negotiated n;
  n.setup = requested;
  if (n.setup.copies == 0) {
    n.setup.copies = 1;
  } else if (n.setup.copies > 99) {
    n.setup.copies = 99;
    n.unsupported.push_back(Unsupported::Copies);
  }
  if (n.setup.duplex != Duplex::Simplex && !caps.duplex) {
    n.setup.duplex = Duplex::Simplex;
    n.unsupported.push_back(Unsupported::Duplex);
  }
  if (caps.papers.empty()) {
    n.setup.paper = Paper::A4;
    n.unsupported.push_back(Unsupported::Paper);
  } else if (std::find(caps.papers.begin(), caps.papers.end(), n.setup.paper) == caps.papers.end()) {
    n.setup.paper = caps.papers.front();
    n.unsupported.push_back(Unsupported::Paper);
  }
  return n;
}

PriceResult price(std::uint64_t units, bool charging, std::int64_t base_page_price, std::int64_t second_page_price,
                  bool second_offered) {
  PriceResult r;
  r.second_offered = second_offered;
  if (!charging) return r;
  units = std::min<std::uint64_t>(units, static_cast<std::uint64_t>(I64_MAX));
  r.base_total = sat_product(std::max<std::int64_t>(base_page_price, 0), units);
  if (second_offered) r.second_total = sat_product(std::max<std::int64_t>(second_page_price, 0), units);
  return r;
}

std::uint64_t QuoteTerms::fingerprint() const {
  Fnv f;
  f.le(pages);
  f.le(setup.copies);
  f.byte(static_cast<std::uint8_t>(setup.duplex));
  f.byte(static_cast<std::uint8_t>(setup.paper));
  f.byte(setup.landscape ? 1 : 0);
  f.le(total_minor);
  if (color_total_minor) {
    f.le(*color_total_minor);
  } else {
    for (int i = 0; i < 8; ++i) f.byte(0xFF);
  }
  f.bytes(settings_text);
  f.byte(0);
  f.byte(policy_flag);
  f.bytes(printer);
  f.byte(0);
  f.bytes(session_id);
  f.byte(0);
  if (member_id) f.bytes(*member_id);
  f.byte(cashier_required ? 1 : 0);
  return f.h;
}

std::string quote_id(std::string_view job_id, std::uint32_t generation, QuoteTerms const& terms) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(terms.fingerprint()));
  std::string out(job_id);
  out += '.';
  out += std::to_string(generation);
  out += '.';
  out += hex;
  return out;
}

DecisionCheck check_decision(std::string_view current_quote_id, std::string_view decided_quote_id,
                             QuoteTerms const& quoted, QuoteTerms const& now) {
  if (current_quote_id != decided_quote_id) return DecisionCheck::StaleQuote;
  // Field by field, not by fingerprint: two different terms may share one.
  return quoted == now ? DecisionCheck::Match : DecisionCheck::TermsChanged;
}

BillTarget bill_target(QuoteTerms const& terms, std::optional<std::string> const& current_session_id) {
  if (current_session_id && !terms.session_id.empty() && *current_session_id == terms.session_id)
    return SessionTarget{terms.session_id, terms.member_id};
  return MemberTarget{terms.member_id};
}

bool valid_job_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::uint64_t digest(std::span<std::uint8_t const> bytes) {
  Fnv f;
  for (auto b : bytes) f.byte(b);
  return f.h;
}

Reservation SpoolLedger::reserve(std::string_view station, std::uint64_t bytes) {
  if (bytes == 0 || bytes > max_job_bytes) return Reservation::JobSize;
  auto it = stations.find(station);
  StationUsage const usage = it == stations.end() ? StationUsage{} : it->second;
  if (usage.jobs >= max_station_jobs) return Reservation::StationJobs;
  if (sat_add(usage.bytes, bytes) > max_station_bytes) return Reservation::StationBytes;
  if (sat_add(total_bytes, bytes) > max_total_bytes) return Reservation::TotalBytes;
  if (it == stations.end()) it = stations.emplace(std::string(station), StationUsage{}).first;
  it->second.jobs += 1;
  it->second.bytes += bytes;
  total_bytes += bytes;
  return Reservation::Reserved;
}

void SpoolLedger::release(std::string_view station, std::uint64_t bytes) {
  if (auto it = stations.find(station); it != stations.end()) {
    if (it->second.jobs <= 1) {
      stations.erase(it);
    } else {
      it->second.jobs -= 1;
      it->second.bytes = it->second.bytes > bytes ? it->second.bytes - bytes : 0;
    }
  }
  total_bytes = total_bytes > bytes ? total_bytes - bytes : 0;
}

ChunkVerdict ChunkCursor::check(std::uint64_t offset, std::uint64_t length, std::uint64_t chunk_digest) const {
  if (last && last->offset == offset && last->length == length && last->digest == chunk_digest)
    return ChunkVerdict::Repeat;
  if (length == 0 || offset != next) return ChunkVerdict::Reject;
  if (sat_add(offset, length) > total) return ChunkVerdict::Reject;
  return ChunkVerdict::Next;
}

void ChunkCursor::advance(std::uint64_t offset, std::uint64_t length, std::uint64_t chunk_digest) {
  last = ChunkMark{offset, length, chunk_digest};
  next = sat_add(offset, length);
}

TokenBucket TokenBucket::full(std::uint64_t capacity, std::uint64_t rate, std::uint64_t scale, std::uint64_t now) {
  TokenBucket b;
  b.capacity = capacity;
  b.rate = rate;
  b.scale = scale;
  b.last = now;
  b.tokens = static_cast<unsigned __int128>(capacity) * scale;
  return b;
}

bool TokenBucket::take(std::uint64_t cost, std::uint64_t now) {
  std::uint64_t const elapsed = now > last ? now - last : 0;
  last = std::max(now, last);
  unsigned __int128 const cap = static_cast<unsigned __int128>(capacity) * scale;
  unsigned __int128 const added = static_cast<unsigned __int128>(elapsed) * rate;
  // Both terms fit 128 bits; their sum is capped before it could wrap.
  tokens = tokens >= cap || added >= cap - tokens ? cap : tokens + added;
  unsigned __int128 const need = static_cast<unsigned __int128>(cost) * scale;
  if (tokens < need) return false;
  tokens -= need;
  return true;
}

bool is_final(Phase p) {
  return p == Phase::Printed || p == Phase::Rejected || p == Phase::Failed || p == Phase::Expired;
}

std::optional<Phase> next_phase(Phase p, PhaseEvent e, bool cashier_required) {
  using P = Phase;
  using E = PhaseEvent;
  switch (p) {
    case P::Receiving:
      if (e == E::UploadDone) return P::Analysing;
      if (e == E::Fail) return P::Failed;
      if (e == E::Expire) return P::Expired;
      break;
    case P::Analysing:
      if (e == E::AnalysisDone) return P::Quoted;
      if (e == E::Fail) return P::Failed;
      if (e == E::Expire) return P::Expired;
      break;
    case P::Quoted:
      if (e == E::Accept) return cashier_required ? P::WaitingCashier : P::Queued;
      if (e == E::Decline) return P::Rejected;
      if (e == E::Requote) return P::Quoted;
      if (e == E::Expire) return P::Expired;
      break;
    case P::WaitingCashier:
      if (e == E::Decline || e == E::CashierReject) return P::Rejected;
      if (e == E::CashierApprove) return P::Queued;
      if (e == E::Requote) return P::Quoted;
      if (e == E::Expire) return P::Expired;
      break;
    case P::Queued:
      if (e == E::Requote) return P::Quoted;
      if (e == E::PrintStart) return P::Printing;
      if (e == E::Fail) return P::Failed;
      break;
    case P::Printing:
      if (e == E::PrintDone) return P::Printed;
      if (e == E::Fail) return P::Failed;
      break;
    case P::Printed:
    case P::Rejected:
    case P::Failed:
    case P::Expired:
      break;
  }
  return std::nullopt;
}

State station_state(Phase p) {
  switch (p) {
    case Phase::Receiving:
    case Phase::Analysing: return State::Busy;
    case Phase::Quoted: return State::Quoted;
    case Phase::WaitingCashier: return State::WaitingCashier;
    case Phase::Queued: return State::Queued;
    case Phase::Printing: return State::Printing;
    case Phase::Printed: return State::Printed;
    case Phase::Rejected:
    case Phase::Expired: return State::Rejected;
    case Phase::Failed: break;
  }
  return State::Failed;
}

}  // namespace veradazud_types::virtual_print_core
