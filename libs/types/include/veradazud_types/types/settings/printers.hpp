#pragma once
// The `printers` section of the settings document: the named receipt
// printers, which printer takes which kind of job, automatic receipts after a
// payment, the cash-drawer switch and the virtual printing offered to client
// PCs. Every key of these records may be left out and takes the value given
// here; none accepts null except the three optional assignments.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::settings {

// How a printer is reached.
enum class PrinterKind : std::uint8_t {
  Disabled,  // jobs are accepted and nothing is printed
  Tcp,       // ESC/POS over TCP to tcp_address:tcp_port
  System,    // a queue of the system print service
};
constexpr auto enum_names(PrinterKind const*) {
  return std::array{std::pair{PrinterKind::Disabled, std::string_view{"disabled"}},
                    std::pair{PrinterKind::Tcp, std::string_view{"tcp"}},
                    std::pair{PrinterKind::System, std::string_view{"system"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, PrinterKind& out);

// What a system queue is sent. The default is `RawThermal`, not the first value.
enum class SystemPrintFormat : std::uint8_t {
  PlainText,   // printed exactly as RawThermal
  RawThermal,  // the job as an ESC/POS raster image, raw bytes
  Image,       // the job as a PNG picture, for page printers
};
constexpr auto enum_names(SystemPrintFormat const*) {
  return std::array{std::pair{SystemPrintFormat::PlainText, std::string_view{"plain_text"}},
                    std::pair{SystemPrintFormat::RawThermal, std::string_view{"raw_thermal"}},
                    std::pair{SystemPrintFormat::Image, std::string_view{"image"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, SystemPrintFormat& out);

// Width of the paper roll.
enum class PaperWidth : std::uint8_t { Mm58, Mm80 };
constexpr auto enum_names(PaperWidth const*) {
  return std::array{std::pair{PaperWidth::Mm58, std::string_view{"mm58"}},
                    std::pair{PaperWidth::Mm80, std::string_view{"mm80"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, PaperWidth& out);

// One receipt printer's transport and layout. Fields are not checked against
// each other: a tcp printer without address fails only when it prints.
struct PrinterConfig {
  PrinterKind kind = PrinterKind::Disabled;
  std::string tcp_address;
  std::uint16_t tcp_port = 9100;
  std::string system_printer_name;
  SystemPrintFormat system_format = SystemPrintFormat::RawThermal;
  PaperWidth paper_width = PaperWidth::Mm58;
  std::string header_text;
  std::string description;
  std::string footer_text;
  bool cut_paper = true;

  bool operator==(PrinterConfig const&) const = default;
};
constexpr std::string_view record_name(PrinterConfig const*) { return "PrinterConfig"; }
constexpr auto fields(PrinterConfig const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using C = PrinterConfig;
  return std::tuple{field("kind", &C::kind, D),
                    field("tcp_address", &C::tcp_address, D),
                    field("tcp_port", &C::tcp_port, D),
                    field("system_printer_name", &C::system_printer_name, D),
                    field("system_format", &C::system_format, D),
                    field("paper_width", &C::paper_width, D),
                    field("header_text", &C::header_text, D),
                    field("description", &C::description, D),
                    field("footer_text", &C::footer_text, D),
                    field("cut_paper", &C::cut_paper, D)};
}

// An entry of the printer list; assignments name it by `id` (any text, not
// checked for uniqueness: the first entry with the id is the one reached).
struct NamedPrinter {
  std::string id;
  std::string name;
  PrinterConfig config;

  bool operator==(NamedPrinter const&) const = default;
};
constexpr std::string_view record_name(NamedPrinter const*) { return "NamedPrinter"; }
constexpr auto fields(NamedPrinter const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  return std::tuple{field("id", &NamedPrinter::id, D),
                    field("name", &NamedPrinter::name, D),
                    field("config", &NamedPrinter::config, D)};
}

// The printer id that takes each family of jobs; none (null) when unassigned.
// An empty text is an id like any other.
struct PrinterAssignments {
  std::optional<std::string> cafeteria_bill;
  std::optional<std::string> cafeteria_kitchen;
  std::optional<std::string> ticket_receipt;

  bool operator==(PrinterAssignments const&) const = default;
};
constexpr std::string_view record_name(PrinterAssignments const*) { return "PrinterAssignments"; }
constexpr auto fields(PrinterAssignments const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using A = PrinterAssignments;
  return std::tuple{field("cafeteria_bill", &A::cafeteria_bill, D),
                    field("cafeteria_kitchen", &A::cafeteria_kitchen, D),
                    field("ticket_receipt", &A::ticket_receipt, D)};
}

// Who releases a virtual print job that the customer has accepted.
enum class VirtualPrintApproval : std::uint8_t {
  Auto,     // printed at once
  Cashier,  // waits for a cashier's approval
};
constexpr auto enum_names(VirtualPrintApproval const*) {
  return std::array{std::pair{VirtualPrintApproval::Auto, std::string_view{"auto"}},
                    std::pair{VirtualPrintApproval::Cashier, std::string_view{"cashier"}}};
}
Result<void> vz_json_decode(nlohmann::json const& in, VirtualPrintApproval& out);

struct VirtualPrintSettings {
  bool enabled = false;
  VirtualPrintApproval approval = VirtualPrintApproval::Auto;
  std::string system_printer_name;  // kept as written, untrimmed
  bool color_capable = false;

  bool operator==(VirtualPrintSettings const&) const = default;
};
constexpr std::string_view record_name(VirtualPrintSettings const*) { return "VirtualPrintSettings"; }
constexpr auto fields(VirtualPrintSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using V = VirtualPrintSettings;
  return std::tuple{field("enabled", &V::enabled, D),
                    field("approval", &V::approval, D),
                    field("system_printer_name", &V::system_printer_name, D),
                    field("color_capable", &V::color_capable, D)};
}

struct PrintersSettings {
  std::vector<NamedPrinter> printers;
  PrinterAssignments assignments;
  bool auto_print_receipt_on_payment = true;
  VirtualPrintSettings virtual_print;
  bool open_drawer_on_cash = false;

  bool operator==(PrintersSettings const&) const = default;
};
constexpr std::string_view record_name(PrintersSettings const*) { return "PrintersSettings"; }
constexpr auto fields(PrintersSettings const*) {
  using record::field;
  constexpr auto D = record::DEFAULT_IF_MISSING;
  using P = PrintersSettings;
  return std::tuple{field("printers", &P::printers, D),
                    field("assignments", &P::assignments, D),
                    field("auto_print_receipt_on_payment", &P::auto_print_receipt_on_payment, D),
                    field("virtual_print", &P::virtual_print, D),
                    field("open_drawer_on_cash", &P::open_drawer_on_cash, D)};
}

}  // namespace veradazud_types::types::settings
