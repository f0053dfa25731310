#pragma once
// The pure rules of paid virtual printing, shared by the spool and its tests:
// paper recognition, negotiation of a print setup against a printer, the page
// price, the terms of a quote with their fingerprint and quote id, the check
// of a customer's decision, whom to bill, the job id syntax, spool space,
// the upload cursor with its chunk digest, the upload rate limiter and the
// job phases. Nothing here does I/O, reads a clock or takes a lock: callers
// pass times in and hold their own locks.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/types/client_server/virtual_print.hpp"

namespace veradazud_types::virtual_print_core {

using Paper = types::client_server::VirtualPrintPaper;
using Setup = types::client_server::VirtualPrintSetup;
using Duplex = types::client_server::VirtualPrintDuplex;
using Unsupported = types::client_server::VirtualPrintUnsupported;
using State = types::client_server::VirtualPrintState;

// The text form of a paper size ("A4" ... "Other").
std::string_view paper_name(Paper p);

struct PaperFit {
  Paper paper = Paper::Other;
  bool landscape = false;
  bool operator==(PaperFit const&) const = default;
};
// The paper of a page size in points (8 points of tolerance either way);
// landscape when the width is larger than the height.
PaperFit paper_from_points(double width, double height);

struct PrinterCaps {
  std::vector<Paper> papers{Paper::A4};
  bool duplex = false;
  bool operator==(PrinterCaps const&) const = default;
};

struct Negotiated {
  Setup setup;
  std::vector<Unsupported> unsupported;  // in the order they arose
  bool operator==(Negotiated const&) const = default;
};
// What the printer will really print of the requested setup.
Negotiated negotiate(Setup const& requested, PrinterCaps const& caps);

struct PriceResult {
  std::int64_t base_total = 0;
  bool second_offered = false;
  std::int64_t second_total = 0;
  bool operator==(PriceResult const&) const = default;
};
// Units times the page prices, a negative price charging nothing and a
// product past the signed 64-bit range saturating.
PriceResult price(std::uint64_t units, bool charging, std::int64_t base_page_price, std::int64_t second_page_price,
                  bool second_offered);

// Everything a customer agrees to when accepting a quote. `settings_text` is
// the currency the quote is written in and `policy_flag` its number of
// fraction digits: both change what the amounts mean, so both are terms.
struct QuoteTerms {
  std::uint32_t pages = 0;
  Setup setup;
  std::int64_t total_minor = 0;
  std::optional<std::int64_t> color_total_minor;
  std::string settings_text;
  std::string printer;
  std::string session_id;
  std::optional<std::string> member_id;
  bool cashier_required = false;
  std::uint8_t policy_flag = 0;

  bool operator==(QuoteTerms const&) const = default;
  // FNV-1a 64 over the terms in their fixed order.
  std::uint64_t fingerprint() const;
};

// "<job id>.<generation>.<fingerprint as 16 lower-case hex digits>".
std::string quote_id(std::string_view job_id, std::uint32_t generation, QuoteTerms const& terms);

enum class DecisionCheck : std::uint8_t { Match, StaleQuote, TermsChanged };
DecisionCheck check_decision(std::string_view current_quote_id, std::string_view decided_quote_id,
                             QuoteTerms const& quoted, QuoteTerms const& now);

struct SessionTarget {
  std::string session_id;
  std::optional<std::string> member_id;
  bool operator==(SessionTarget const&) const = default;
};
struct MemberTarget {
  std::optional<std::string> member_id;
  bool operator==(MemberTarget const&) const = default;
};
using BillTarget = std::variant<SessionTarget, MemberTarget>;

// The quote's session when the station still runs it, else the quote's
// member alone (which may be nobody).
BillTarget bill_target(QuoteTerms const& terms, std::optional<std::string> const& current_session_id);

// 1 to 64 bytes of ASCII letters, digits and "-".
bool valid_job_id(std::string_view id);

// 64-bit FNV-1a; the empty input gives the offset basis.
std::uint64_t digest(std::span<std::uint8_t const> bytes);

struct StationUsage {
  std::uint64_t jobs = 0;
  std::uint64_t bytes = 0;
  bool operator==(StationUsage const&) const = default;
};

enum class Reservation : std::uint8_t { Reserved, JobSize, StationJobs, StationBytes, TotalBytes };

struct SpoolLedger {
  std::map<std::string, StationUsage, std::less<>> stations;
  std::uint64_t max_total_bytes = 1'073'741'824;
  std::uint64_t max_station_bytes = 209'715'200;
  std::uint64_t max_station_jobs = 4;
  std::uint64_t max_job_bytes = 104'857'600;
  std::uint64_t total_bytes = 0;

  Reservation reserve(std::string_view station, std::uint64_t bytes);
  void release(std::string_view station, std::uint64_t bytes);
};

enum class ChunkVerdict : std::uint8_t { Next, Repeat, Reject };

struct ChunkMark {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t digest = 0;
  bool operator==(ChunkMark const&) const = default;
};

struct ChunkCursor {
  std::optional<ChunkMark> last;
  std::uint64_t total = 0;
  std::uint64_t next = 0;

  ChunkVerdict check(std::uint64_t offset, std::uint64_t length, std::uint64_t chunk_digest) const;
  // The owner's step after storing a `Next` chunk.
  void advance(std::uint64_t offset, std::uint64_t length, std::uint64_t chunk_digest);
};

struct TokenBucket {
  unsigned __int128 tokens = 0;  // in 1/scale of a token
  std::uint64_t capacity = 0;
  std::uint64_t rate = 0;  // scaled tokens added per time unit
  std::uint64_t scale = 1;
  std::uint64_t last = 0;

  // A bucket created full at `now`.
  static TokenBucket full(std::uint64_t capacity, std::uint64_t rate, std::uint64_t scale, std::uint64_t now);
  bool take(std::uint64_t cost, std::uint64_t now);
};

// The buckets the virtual printer keeps per key: 16 MiB of capacity,
// refilled by 8 MiB a second (time in milliseconds).
inline constexpr std::uint64_t BUCKET_CAPACITY = 16'777'216;
inline constexpr std::uint64_t BUCKET_RATE = 8'388'608;
inline constexpr std::uint64_t BUCKET_SCALE = 1000;

enum class Phase : std::uint8_t {
  Receiving,
  Analysing,
  Quoted,
  WaitingCashier,
  Queued,
  Printing,
  Printed,
  Rejected,
  Failed,
  Expired,
};

enum class PhaseEvent : std::uint8_t {
  UploadDone,
  AnalysisDone,
  Accept,
  Decline,
  CashierApprove,
  CashierReject,
  Requote,
  PrintStart,
  PrintDone,
  Fail,
  Expire,
};

bool is_final(Phase p);
// The phase an event leads to, or nothing when the event is not allowed
// there. `cashier_required` matters only to `Accept`.
std::optional<Phase> next_phase(Phase p, PhaseEvent e, bool cashier_required = false);
// What a station is shown of a phase.
State station_state(Phase p);

}  // namespace veradazud_types::virtual_print_core
