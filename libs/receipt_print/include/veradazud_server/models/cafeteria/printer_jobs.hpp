#pragma once
// The printed slips: customer bills, prepaid and Wi-Fi tickets, copies of
// fiscal receipts and Z reports, and kitchen slips of table orders. Each is
// composed as sections (the compose_* functions, which tests and previews
// read) and handed to dispatch_print; the caller has chosen the printer.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/cafeteria/table.hpp"
#include "veradazud_types/types/general/ticket.hpp"

namespace veradazud_server::models::cafeteria::printer {

using veradazud_types::types::cafeteria::BillOrder;
using veradazud_types::types::cafeteria::CafeteriaOrder;

inline constexpr std::string_view BILL_ORDERS_EMPTY = "cannot print bill: orders list is empty";
inline constexpr std::string_view FISCAL_TEXT_EMPTY = "cannot print fiscal receipt: text is empty";

// ---- Bills -------------------------------------------------------------------

struct BillRequest {
  std::string title;
  std::vector<BillOrder> orders;  // in printing order; must not be empty
  std::int64_t tip_minor = 0;     // printed when above 0
  std::optional<std::string> tip_label;
  std::optional<std::int64_t> cash_given_minor;  // enables the change block
  std::uint8_t fraction_digits = 2;
};
// The totals are worked out from the items; the orders' own totals and
// currencies are not printed.
[[nodiscard]] Result<Sections> compose_bill(PrinterConfig const& printer, BillRequest const& bill,
                                            std::string const& lang);
boost::asio::awaitable<Result<void>> print_bill(PrinterConfig printer, BillRequest bill,
                                                boost::asio::any_io_executor blocking);

// ---- Tickets -----------------------------------------------------------------

struct WifiPrintDetails {
  std::optional<std::int64_t> data_mb;
  std::optional<std::int64_t> expires_at;  // Unix seconds
  std::optional<std::string> network_name;
  std::int64_t max_devices = 1;
  std::optional<std::string> member_name;  // a member's Wi-Fi ticket prints this instead of the code
};

struct TicketSlip {
  veradazud_types::types::general::TicketKind kind = veradazud_types::types::general::TicketKind::Minutes;
  std::string display_name;
  std::int64_t minutes = 0;
  std::int64_t amount_minor = 0;
  std::string currency;
  std::string username;  // a Wi-Fi ticket's access code
  std::string password;  // not printed on Wi-Fi tickets
  std::optional<std::string> qr_token;  // only when the ticket logs in by QR
  std::optional<WifiPrintDetails> wifi;
};

// The vendor's ticket page that the ticket's QR code opens.
std::string ticket_qr_payload(std::string_view token);
Sections compose_ticket(PrinterConfig const& printer, TicketSlip const& slip, std::string const& lang,
                        std::uint8_t fraction_digits);
// Reads the language and the money scale of the live settings.
boost::asio::awaitable<Result<void>> print_ticket(PrinterConfig printer, TicketSlip slip,
                                                  boost::asio::any_io_executor blocking);

// ---- Fiscal copies -----------------------------------------------------------

// The service's text line by line (leading spaces kept), then the QR code of
// `qr_payload` when it is given and not blank.
[[nodiscard]] Result<Sections> compose_fiscal_text(std::string_view text, std::optional<std::string> const& qr_payload);
boost::asio::awaitable<Result<void>> print_fiscal_text(PrinterConfig printer, std::string text,
                                                       std::optional<std::string> qr_payload,
                                                       boost::asio::any_io_executor blocking);

// ---- Kitchen slips -----------------------------------------------------------

Sections compose_order_slip(PrinterConfig const& printer, CafeteriaOrder const& order, std::string const& lang);
boost::asio::awaitable<Result<void>> print_order(PrinterConfig printer, CafeteriaOrder order,
                                                 boost::asio::any_io_executor blocking);

// ---- Table cards -------------------------------------------------------------

// A table's name, its access code, the printer's note and, for a non-empty
// `qr_url` (encoded as it is), the QR code that opens the table's menu.
Sections compose_table_card(PrinterConfig const& printer, std::string const& display_name, std::string const& code,
                            std::optional<std::string> const& qr_url, std::string const& lang);

// ---- Printer roles -------------------------------------------------------------

inline constexpr std::string_view PRINTER_NOT_ASSIGNED = "printer_not_assigned";
inline constexpr std::string_view PRINTER_ROLE_DISABLED = "printer_disabled";
enum class PrinterRole { Bill, Kitchen, Ticket };
// The printer of a role in the live settings: "printer_not_assigned" when no
// printer (or an id of none) is assigned, "printer_disabled" for one that is
// switched off. Tickets go to the bill printer while no ticket printer is
// assigned.
[[nodiscard]] Result<PrinterConfig> assigned_printer(PrinterRole role);

// The lines of a multi-line setting (a printer's description), split at line
// feeds with a carriage return before one belonging to the break.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace veradazud_server::models::cafeteria::printer
