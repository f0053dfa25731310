#pragma once
// Taking a composed print job to a printer: a network receipt printer over
// raw TCP (on the local network only), or a printer of the system print
// service, which takes the ESC/POS job as it is or a PNG image. The print
// service is reached through its own command-line client ("lpstat", "lp" on
// the PATH); a machine without them has no system printers.
//
// Include from .cpp files only (Asio).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_types/types/settings/printers.hpp"

namespace veradazud_server::models::cafeteria::printer {

inline constexpr std::string_view PRINTER_HOST_NOT_CONFIGURED = "printer host not configured";
inline constexpr std::string_view PRINTER_HOST_DID_NOT_RESOLVE = "printer host did not resolve";
inline constexpr std::string_view SYSTEM_PRINTER_NAME_NOT_CONFIGURED = "system printer name not configured";
inline constexpr auto TCP_CONNECT_TIMEOUT = std::chrono::seconds(5);

// The config of the first printer whose id is exactly `id`.
std::optional<PrinterConfig> resolve_printer(std::vector<veradazud_types::types::settings::NamedPrinter> const& printers,
                                             std::optional<std::string> const& id);

// Private IPv4 (10/8, 172.16/12, 192.168/16), loopback 127/8, link-local
// 169.254/16; IPv6 ::1, fc00::/7, fe80::/10. IPv4-mapped IPv6 is refused.
bool is_local_printer_address(std::string const& address_text);

// Wraps, checks the size, renders for the printer's kind and format and
// sends. A disabled printer drops the job with success. Blocking work (the
// print service, the temporary image file) runs on `blocking`.
boost::asio::awaitable<Result<void>> dispatch_print(Sections sections, PrinterConfig printer,
                                                    boost::asio::any_io_executor blocking);
boost::asio::awaitable<Result<void>> send_tcp(std::string host, std::uint16_t port, std::vector<std::uint8_t> job);
boost::asio::awaitable<Result<void>> send_system_raw(std::vector<std::uint8_t> job, std::string name,
                                                     boost::asio::any_io_executor blocking);
// Bytes as they are (a drawer kick, a job made elsewhere) to a printer: a
// network printer over TCP, a system printer as a raw job. A switched-off
// printer refuses with "printer disabled", one that takes only images with
// "image printer cannot take raw ESC/POS bytes".
inline constexpr std::string_view PRINTER_DISABLED = "printer disabled";
inline constexpr std::string_view IMAGE_PRINTER_NO_RAW = "image printer cannot take raw ESC/POS bytes";
boost::asio::awaitable<Result<void>> send_raw_bytes(PrinterConfig printer, std::vector<std::uint8_t> bytes,
                                                    boost::asio::any_io_executor blocking);
// Blocking: writes the PNG to `path`, submits it, removes the file.
Result<void> send_system_image(std::vector<std::uint8_t> const& png, std::filesystem::path const& path,
                               std::string const& name);

// The print service's socket exists at "/var/run/cups/cups.sock" or
// "/run/cups/cups.sock" (or at one of `sockets`).
bool cups_available_linux();
bool cups_available_at(std::span<std::filesystem::path const> sockets);
// Blocking: the printers the print service reports, in its order; empty when
// it has none or cannot be asked.
std::vector<std::string> list_system_printers();

// The language of the live settings, in which printed texts are looked up.
std::string current_lang();

}  // namespace veradazud_server::models::cafeteria::printer
