#pragma once
// The virtual print channel: a station opens a job, uploads it in sealed
// slices, gets a quote and sends the customer's decision.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

enum class VirtualPrintDuplex : std::uint8_t { Simplex, LongEdge, ShortEdge };
constexpr std::string_view record_name(VirtualPrintDuplex const*) { return "VirtualPrintDuplex"; }
constexpr auto enum_names(VirtualPrintDuplex const*) {
  using enum VirtualPrintDuplex;
  return std::array{std::pair{Simplex, "Simplex"sv}, std::pair{LongEdge, "LongEdge"sv}, std::pair{ShortEdge, "ShortEdge"sv}};
}

enum class VirtualPrintPaper : std::uint8_t { A4, A3, A5, Letter, Legal, Other };
constexpr std::string_view record_name(VirtualPrintPaper const*) { return "VirtualPrintPaper"; }
constexpr auto enum_names(VirtualPrintPaper const*) {
  using enum VirtualPrintPaper;
  return std::array{std::pair{A4, "A4"sv}, std::pair{A3, "A3"sv}, std::pair{A5, "A5"sv}, std::pair{Letter, "Letter"sv}, std::pair{Legal, "Legal"sv}, std::pair{Other, "Other"sv}};
}

enum class VirtualPrintState : std::uint8_t { Disabled, Invalid, TooLarge, Quoted, WaitingCashier, Printing, Printed, Rejected, Failed, Busy, Queued };
constexpr std::string_view record_name(VirtualPrintState const*) { return "VirtualPrintState"; }
constexpr auto enum_names(VirtualPrintState const*) {
  using enum VirtualPrintState;
  return std::array{std::pair{Disabled, "Disabled"sv}, std::pair{Invalid, "Invalid"sv}, std::pair{TooLarge, "TooLarge"sv}, std::pair{Quoted, "Quoted"sv}, std::pair{WaitingCashier, "WaitingCashier"sv}, std::pair{Printing, "Printing"sv}, std::pair{Printed, "Printed"sv}, std::pair{Rejected, "Rejected"sv}, std::pair{Failed, "Failed"sv}, std::pair{Busy, "Busy"sv}, std::pair{Queued, "Queued"sv}};
}

enum class VirtualPrintUnsupported : std::uint8_t { Copies, Duplex, Paper };
constexpr std::string_view record_name(VirtualPrintUnsupported const*) { return "VirtualPrintUnsupported"; }
constexpr auto enum_names(VirtualPrintUnsupported const*) {
  using enum VirtualPrintUnsupported;
  return std::array{std::pair{Copies, "Copies"sv}, std::pair{Duplex, "Duplex"sv}, std::pair{Paper, "Paper"sv}};
}

struct VirtualPrintSetup {
  std::uint16_t copies = 0;
  VirtualPrintDuplex duplex = VirtualPrintDuplex::Simplex;
  VirtualPrintPaper paper = VirtualPrintPaper::A4;
  bool landscape = false;

  bool operator==(VirtualPrintSetup const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintSetup const*) { return "VirtualPrintSetup"; }
  friend constexpr auto fields(VirtualPrintSetup const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintSetup;
    return field_list(field("copies", &R::copies),
                      field("duplex", &R::duplex),
                      field("paper", &R::paper),
                      field("landscape", &R::landscape));
  }
};

struct VirtualPrintQuote {
  std::string job_id;
  VirtualPrintState state = VirtualPrintState::Disabled;
  std::uint32_t pages = 0;
  std::int64_t bw_price_minor = 0;
  std::optional<std::int64_t> color_price_minor;
  std::string currency_symbol;
  std::uint8_t fraction_digits = 0;
  bool cashier_approval = false;
  std::optional<std::string> quote_id;
  std::optional<VirtualPrintSetup> setup;
  std::optional<std::vector<VirtualPrintUnsupported>> unsupported;

  bool operator==(VirtualPrintQuote const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintQuote const*) { return "VirtualPrintQuote"; }
  friend constexpr auto fields(VirtualPrintQuote const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintQuote;
    return field_list(field("job_id", &R::job_id),
                      field("state", &R::state),
                      field("pages", &R::pages),
                      field("bw_price_minor", &R::bw_price_minor),
                      field("color_price_minor", &R::color_price_minor),
                      field("currency_symbol", &R::currency_symbol),
                      field("fraction_digits", &R::fraction_digits),
                      field("cashier_approval", &R::cashier_approval),
                      field("quote_id", &R::quote_id),
                      field("setup", &R::setup),
                      field("unsupported", &R::unsupported));
  }
};

struct VirtualPrintOpenRequest {
  std::string job_id;
  std::uint64_t captured_unix = 0;
  std::uint64_t total_size = 0;
  VirtualPrintSetup setup;
  std::vector<std::uint8_t> client_public;

  bool operator==(VirtualPrintOpenRequest const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintOpenRequest const*) { return "VirtualPrintOpenRequest"; }
  friend constexpr auto fields(VirtualPrintOpenRequest const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintOpenRequest;
    return field_list(field("job_id", &R::job_id),
                      field("captured_unix", &R::captured_unix),
                      field("total_size", &R::total_size),
                      field("setup", &R::setup),
                      field("client_public", &R::client_public));
  }
};

struct VirtualPrintOpened {
  std::string job_id;
  bool accepted = false;
  VirtualPrintState state = VirtualPrintState::Disabled;
  std::uint32_t generation = 0;
  std::vector<std::uint8_t> server_public;
  std::vector<std::uint8_t> signature;
  std::optional<VirtualPrintQuote> quote;

  bool operator==(VirtualPrintOpened const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintOpened const*) { return "VirtualPrintOpened"; }
  friend constexpr auto fields(VirtualPrintOpened const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintOpened;
    return field_list(field("job_id", &R::job_id),
                      field("accepted", &R::accepted),
                      field("state", &R::state),
                      field("generation", &R::generation),
                      field("server_public", &R::server_public),
                      field("signature", &R::signature),
                      field("quote", &R::quote));
  }
};

struct VirtualPrintChunk {
  std::string job_id;
  std::uint32_t generation = 0;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  std::vector<std::uint8_t> sealed;
  bool is_last = false;
  std::vector<std::uint8_t> meta;

  bool operator==(VirtualPrintChunk const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintChunk const*) { return "VirtualPrintChunk"; }
  friend constexpr auto fields(VirtualPrintChunk const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintChunk;
    return field_list(field("job_id", &R::job_id),
                      field("generation", &R::generation),
                      field("offset", &R::offset),
                      field("total_size", &R::total_size),
                      field("sealed", &R::sealed),
                      field("is_last", &R::is_last),
                      field("meta", &R::meta));
  }
};

struct VirtualPrintDecision {
  std::string job_id;
  std::string quote_id;
  bool accept = false;
  bool color = false;

  bool operator==(VirtualPrintDecision const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintDecision const*) { return "VirtualPrintDecision"; }
  friend constexpr auto fields(VirtualPrintDecision const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintDecision;
    return field_list(field("job_id", &R::job_id),
                      field("quote_id", &R::quote_id),
                      field("accept", &R::accept),
                      field("color", &R::color));
  }
};

struct VirtualPrintDecisionReply {
  std::string job_id;
  VirtualPrintState state = VirtualPrintState::Disabled;
  std::optional<VirtualPrintQuote> quote;

  bool operator==(VirtualPrintDecisionReply const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintDecisionReply const*) { return "VirtualPrintDecisionReply"; }
  friend constexpr auto fields(VirtualPrintDecisionReply const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintDecisionReply;
    return field_list(field("job_id", &R::job_id),
                      field("state", &R::state),
                      field("quote", &R::quote));
  }
};

struct VirtualPrintStatus {
  std::string job_id;
  VirtualPrintState state = VirtualPrintState::Disabled;

  bool operator==(VirtualPrintStatus const&) const = default;
  friend constexpr std::string_view record_name(VirtualPrintStatus const*) { return "VirtualPrintStatus"; }
  friend constexpr auto fields(VirtualPrintStatus const*) {
    using namespace veradazud_types::record;
    using R = VirtualPrintStatus;
    return field_list(field("job_id", &R::job_id),
                      field("state", &R::state));
  }
};

}  // namespace veradazud_types::types::client_server
