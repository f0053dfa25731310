// The printer test and the system printer list, through the dispatcher on a
// real data folder: who may print, what reaches a network printer byte by
// byte, a system printer, and a machine without the print service.

#include <gtest/gtest.h>

#include <filesystem>

#include "money_app_support.hpp"
#include "printer_double.hpp"
#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace pr = veradazud_server::models::cafeteria::printer;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string const& s) { return Bytes(s.begin(), s.end()); }

// Rows of the raster in the job that carry ink, per band of rows [from, to).
std::size_t inked_rows(Bytes const& job, std::size_t row_bytes, std::size_t from, std::size_t to) {
  // Bands of 64 rows, each behind an 8-byte header, after the 4 bytes of set-up.
  std::size_t n = 0;
  for (std::size_t r = from; r < to; ++r) {
    auto const at = 4 + (r / 64 + 1) * 8 + r * row_bytes;
    bool any = false;
    for (std::size_t k = 0; k < row_bytes; ++k) any = any || job[at + k] != 0;
    n += any;
  }
  return n;
}

TEST(PrinterTest, AdministratorsOnlyAndAMalformedRecordIsRefusedFirst) {
  MoneyApp m;
  vz_printer_double::NetworkPrinter printer;
  Json const config = {{"kind", "tcp"}, {"tcp_address", "127.0.0.1"}, {"tcp_port", printer.port()}};
  bool ok = true;
  EXPECT_EQ(m.call("printer_test", {{"config", {{"kind", "laser"}}}}, &ok).is_string(), true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(m.call("printer_test", {{"config", config}}, &ok), "cashierRequired");
  m.sign_in(m.add_cashier("ana", rt::Default{}));
  EXPECT_EQ(m.call("printer_test", {{"config", config}}, &ok), "adminRequired");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(printer.jobs(0).empty());  // nothing printed
}

TEST(PrinterTest, ANetworkPrinterGetsTheTestReceiptAsARasterJob) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  struct Case {
    char const* paper;
    bool cut;
    char const* header;
    char const* footer;
    std::size_t row_bytes;
    std::size_t rows;  // sections + 12 rows of margin
  };
  // Header 30, test line 30, clock 30, footer gap 12 + 30, web gap 6 + 30.
  Case const cases[] = {
      {"mm58", true, "Cafe North", "See you", 48, 30 + 30 + 30 + 12 + 30 + 6 + 30 + 12},
      {"mm80", false, "", "", 64, 30 + 30 + 6 + 30 + 12},
  };
  for (auto const& c : cases) {
    vz_printer_double::NetworkPrinter printer;
    Json const config = {{"kind", "tcp"},         {"tcp_address", "127.0.0.1"}, {"tcp_port", printer.port()},
                         {"paper_width", c.paper}, {"cut_paper", c.cut},         {"header_text", c.header},
                         {"footer_text", c.footer}};
    bool ok = false;
    EXPECT_EQ(m.call("printer_test", {{"config", config}}, &ok), Json()) << c.paper;
    ASSERT_TRUE(ok);
    auto const jobs = printer.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    auto const job = bytes_of(jobs[0]);
    auto const bands = (c.rows + 63) / 64;
    ASSERT_EQ(job.size(), 4 + bands * 8 + c.rows * c.row_bytes + 3 + (c.cut ? 4 : 0)) << c.paper;
    // Initialise, leave double-byte mode, then the first band: GS v 0, width, 64 rows.
    EXPECT_EQ(Bytes(job.begin(), job.begin() + 12),
              (Bytes{0x1B, 0x40, 0x1C, 0x2E, 0x1D, 0x76, 0x30, 0x00, static_cast<std::uint8_t>(c.row_bytes), 0x00,
                     64, 0x00}));
    auto const last_band = job.begin() + 4 + (bands - 1) * (8 + 64 * c.row_bytes);
    EXPECT_EQ(last_band[6], c.rows - (bands - 1) * 64);
    Bytes tail = {0x0A, 0x0A, 0x0A};
    if (c.cut) tail.insert(tail.end(), {0x1D, 0x56, 0x41, 0x10});
    EXPECT_EQ(Bytes(job.end() - static_cast<std::ptrdiff_t>(tail.size()), job.end()), tail);
    // Ink where the lines are, none in the gaps and the margin.
    std::size_t line = 0;
    if (*c.header) {
      EXPECT_GT(inked_rows(job, c.row_bytes, 0, 30), 10u);
      line = 30;
    }
    EXPECT_GT(inked_rows(job, c.row_bytes, line, line + 30), 10u);       // "Printer test successful"
    EXPECT_GT(inked_rows(job, c.row_bytes, line + 30, line + 60), 10u);  // the date and time
    EXPECT_EQ(inked_rows(job, c.row_bytes, c.rows - 12, c.rows), 0u);
    EXPECT_EQ(inked_rows(job, c.row_bytes, c.rows - 12 - 30 - 6, c.rows - 12 - 30), 0u);  // the web address's gap
  }
}

TEST(PrinterTest, TheTestLineIsTheReceiptLanguagesText) {
  // The English line is what the test receipt's second section holds; the
  // job is the raster of exactly those sections (the clock is the one line
  // that changes between two prints, so a test printed within one minute
  // matches).
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  vz_printer_double::NetworkPrinter printer;
  Json const config = {{"kind", "tcp"}, {"tcp_address", "127.0.0.1"}, {"tcp_port", printer.port()}};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto const before = pr::format_now_clock();
    m.call("printer_test", {{"config", config}});
    auto const jobs = printer.jobs(static_cast<std::size_t>(attempt) + 1);
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(attempt) + 1);
    if (pr::format_now_clock() != before) continue;  // a minute turned during the print
    pr::Sections s = {pr::Text{"Printer test successful", false, true}, pr::Text{before, false, true}, pr::Gap{6},
                      pr::Text{std::string(pr::VENDOR_WEB_ADDRESS), false, true}};
    EXPECT_EQ(jobs.back(), [&] {
      auto const b = pr::render_to_escpos(pr::wrap_sections(s, false), true, false);
      return std::string(b.begin(), b.end());
    }());
    return;
  }
}

TEST(PrinterTest, ErrorsOfThePrinterAreTheAnswer) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  vz_printer_double::PrintTools tools(m.home.root() / "print-bin", {"Receipt"});
  struct Case {
    Json config;
    std::string error;
  };
  Case const cases[] = {
      {{{"kind", "tcp"}, {"tcp_address", ""}}, "printer host not configured"},
      {{{"kind", "tcp"}, {"tcp_address", "8.8.8.8"}},
       "printer host 8.8.8.8 resolves to a non-private address (8.8.8.8); printers must live on the local network"},
      {{{"kind", "system"}, {"system_printer_name", ""}}, "system printer name not configured"},
      {{{"kind", "system"}, {"system_printer_name", "Kitchen"}}, "system printer 'Kitchen' not found"},
  };
  for (auto const& c : cases) {
    bool ok = true;
    EXPECT_EQ(m.call("printer_test", {{"config", c.config}}, &ok), c.error);
    EXPECT_FALSE(ok);
  }
  // A disabled printer prints nothing and reports success.
  bool ok = false;
  EXPECT_EQ(m.call("printer_test", {{"config", {{"kind", "disabled"}}}}, &ok), Json());
  EXPECT_TRUE(ok);
  // A system printer gets the raster job unchanged.
  EXPECT_EQ(m.call("printer_test", {{"config", {{"kind", "system"}, {"system_printer_name", "Receipt"}}}}, &ok), Json());
  EXPECT_TRUE(ok);
  auto const job = tools.job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->substr(0, 8), std::string("\x1B\x40\x1C\x2E\x1D\x76\x30\x00", 8));
}

TEST(SystemPrinters, TheListComesFromThePrintServiceAndItsAbsenceIsNamed) {
  MoneyApp m;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  {
    vz_printer_double::PrintTools tools(m.home.root() / "print-bin", {"Receipt", "Office Laser"});
    EXPECT_EQ(m.call("list_system_printers"), Json({"Receipt", "Office Laser"}));
  }
  // No print-service tools on the PATH: no printer listed, and without the
  // service's socket that means it is not installed.
  vz_printer_double::PrintTools none(m.home.root() / "empty-bin", {}, false);
  bool ok = true;
  auto const listed = m.call("list_system_printers", Json::object(), &ok);
  if (pr::cups_available_linux()) {
    EXPECT_TRUE(ok);
    EXPECT_EQ(listed, Json::array());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(listed, "cups_not_installed");
  }
}

}  // namespace
