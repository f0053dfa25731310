// The receipt printer: text formatters, wrapping, the size ceiling, the
// raster, its ESC/POS and PNG forms, and the network and system transports.

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "printer_double.hpp"
#include "test_env.hpp"
#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"

namespace {

namespace asio = boost::asio;
namespace pr = veradazud_server::models::cafeteria::printer;
namespace fs = std::filesystem;
using veradazud_types::types::settings::PaperWidth;
using veradazud_types::types::settings::PrinterConfig;
using veradazud_types::types::settings::PrinterKind;
using veradazud_types::types::settings::SystemPrintFormat;
using Bytes = std::vector<std::uint8_t>;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

std::string as_text(Bytes const& b) { return std::string(b.begin(), b.end()); }

std::size_t count_texts(pr::Sections const& s) {
  std::size_t n = 0;
  for (auto const& x : s) n += std::holds_alternative<pr::Text>(x);
  return n;
}

TEST(ReceiptText, Formatters) {
  EXPECT_EQ(pr::format_money_bare(123456, 2), "1.234,56");
  EXPECT_EQ(pr::format_money_bare(-5, 2), "-0,05");
  EXPECT_EQ(pr::format_money_bare(1000000, 0), "1.000.000");
  EXPECT_EQ(pr::format_money_bare(7, 3), "0,007");
  EXPECT_EQ(pr::format_money_bare(0, 2), "0,00");
  EXPECT_EQ(pr::format_money_bare(-123456789, 2), "-1.234.567,89");
  EXPECT_EQ(pr::format_money_bare(INT64_MIN, 2), "-92.233.720.368.547.758,08");
  EXPECT_EQ(pr::fmt_qty(1.5), "1.50");
  EXPECT_EQ(pr::fmt_qty(2.0), "2");
  EXPECT_EQ(pr::fmt_qty(-1.5), "-1.50");
  EXPECT_EQ(pr::truncate_chars("Chocolate Cake XL", 13), "Chocolate Ca\xE2\x80\xA6");
  EXPECT_EQ(pr::truncate_chars("Exactly13Char", 13), "Exactly13Char");
  EXPECT_EQ(pr::truncate_chars("Çaylarçaylar1", 13), "Çaylarçaylar1");  // characters, not bytes
  EXPECT_EQ(pr::pad_total_row("GRAND TOTAL", "65,00", true), std::string(13, ' ') + "GRAND TOTAL" + "     65,00");
  EXPECT_EQ(pr::pad_row("2", "Tea", "5,00", "10,00", false), " 2 Tea       5,00    10,00");
  EXPECT_EQ(pr::pad_row("2", "Tea", "5,00", "10,00", false).size(), 26u);
  EXPECT_EQ(pr::change_due(500, 500), std::nullopt);
  EXPECT_EQ(pr::change_due(500, std::nullopt), std::nullopt);
  EXPECT_EQ(pr::change_due(500, 2000), 1500);
  EXPECT_EQ(pr::format_local_clock(0), "");
  EXPECT_EQ(pr::format_local_clock(-1), "");
  EXPECT_EQ(pr::format_local_clock(1741183620).size(), 16u);  // dd.mm.yyyy hh:mm
  EXPECT_EQ(pr::sanitize("a\tb\nc\x7F" "d\xC2\x85" "e"), "abcde");
}

TEST(ReceiptText, HeaderAndFooter) {
  PrinterConfig p;
  pr::Sections s;
  pr::push_header(s, p);
  pr::push_footer(s, p, false);
  EXPECT_TRUE(s.empty());
  p.header_text = "Cafe\nNorth";
  p.footer_text = "Thanks";
  pr::push_header(s, p);
  pr::push_footer(s, p, true);
  ASSERT_EQ(s.size(), 5u);
  auto const& h = std::get<pr::Text>(s[0]);
  EXPECT_EQ(h.text, "CafeNorth");
  EXPECT_TRUE(h.bold && h.centered);
  EXPECT_EQ(std::get<pr::Gap>(s[1]).dots, 12u);
  EXPECT_FALSE(std::get<pr::Text>(s[2]).bold);
  EXPECT_EQ(std::get<pr::Gap>(s[3]).dots, 6u);
  EXPECT_EQ(std::get<pr::Text>(s[4]).text, pr::VENDOR_WEB_ADDRESS);
}

TEST(ReceiptLayout, WrappingFollowsTheTextBudget) {
  struct Case {
    std::string text;
    bool wide;
    std::size_t lines;
  };
  Case const cases[] = {
      {std::string(26, 'x'), false, 1},                 // 374.4 px of 376
      {std::string(27, 'x'), false, 2},                 // one word, cut into pieces
      {std::string(34, 'x'), true, 1},                  // 489.6 px of 504
      {std::string(36, 'x'), true, 2},
      {std::string(60, ' '), true, 0},                  // too wide, no word: gone
      {"aaaa bbbb cccc dddd eeee ffff", false, 2},     // broken at a space
      {std::string(80, 'y'), false, 4},                 // 26 + 26 + 26 + 2
  };
  for (auto const& c : cases) {
    auto const out = pr::wrap_sections({pr::Text{c.text}}, c.wide);
    EXPECT_EQ(count_texts(out), c.lines) << c.text.size() << " wide=" << c.wide;
  }
  // A fitting text keeps its spaces and breaks as they are.
  auto const kept = pr::wrap_sections({pr::Text{"a   b\nc"}, pr::Gap{3}, pr::Separator{}}, false);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(std::get<pr::Text>(kept[0]).text, "a   b\nc");
  // Wrapped pieces keep the style of their section; a piece fills its line.
  auto const cut = pr::wrap_sections({pr::Text{std::string(27, 'z'), true, true, pr::TextSize::Normal}}, false);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(std::get<pr::Text>(cut[0]).text, std::string(26, 'z'));
  EXPECT_TRUE(std::get<pr::Text>(cut[1]).bold && std::get<pr::Text>(cut[1]).centered);
  EXPECT_NEAR(pr::text_width(std::string(26, 'x'), pr::TextSize::Normal), 374.4, 1e-6);
}

TEST(ReceiptLayout, TheRunawayCeiling) {
  pr::Sections s(99, pr::Text{"H", false, false, pr::TextSize::Huge});
  EXPECT_TRUE(pr::guard_job_size(s, false));  // 7,932 rows
  s.push_back(pr::Text{"H", false, false, pr::TextSize::Huge});
  auto const refused = pr::guard_job_size(s, true);  // 8,012 rows
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), pr::RECEIPT_TOO_LARGE);
  EXPECT_FALSE(pr::guard_job_size({pr::Gap{UINT32_MAX}, pr::Gap{UINT32_MAX}}, false));  // saturates, never wraps
}

TEST(ReceiptRaster, EmptyJobIsTwelveBlankRowsAndItsExactBytes) {
  auto const job = pr::render_to_escpos({}, false, false);
  Bytes expected = {0x1B, 0x40, 0x1C, 0x2E, 0x1D, 0x76, 0x30, 0x00, 0x30, 0x00, 0x0C, 0x00};
  expected.insert(expected.end(), 576, 0);
  expected.insert(expected.end(), {0x0A, 0x0A, 0x0A});
  EXPECT_EQ(job, expected);
  EXPECT_EQ(job.size(), 591u);
}

TEST(ReceiptRaster, SectionsLandWhereTheyShould) {
  auto ink = [](pr::Bitmap const& b, std::uint32_t r0, std::uint32_t r1, std::uint32_t c0 = 0, std::uint32_t c1 = 0) {
    if (c1 == 0) c1 = b.width;
    std::size_t n = 0;
    for (auto r = r0; r < r1; ++r)
      for (auto c = c0; c < c1; ++c) n += b.pixels[r * b.width + c] >= 128;
    return n;
  };
  // Text (30 rows), separator (8), gap (10), QR 3 modules × 4 dots (12).
  pr::Qr qr{3, 4, {1, 0, 1, 0, 1, 0, 1, 0, 1}};
  auto const b = pr::render_sections({pr::Text{"Hi"}, pr::Separator{}, pr::Gap{10}, qr, pr::Text{""}}, false);
  EXPECT_EQ(b.width, 384u);
  EXPECT_EQ(b.height, 30u + 8 + 10 + 12 + 30 + 12);
  EXPECT_GT(ink(b, 0, 30, 0, 40), 20u);      // the two glyphs, at the left offset
  EXPECT_EQ(ink(b, 0, 30, 40, 384), 0u);
  EXPECT_EQ(ink(b, 30, 33), 0u);             // separator rows 3 and 4 only
  EXPECT_EQ(ink(b, 33, 35), 2u * 384);
  EXPECT_EQ(ink(b, 35, 48), 0u);
  EXPECT_EQ(ink(b, 48, 60), 5u * 16);        // five dark modules, centred
  EXPECT_EQ(ink(b, 48, 52, 186, 190), 16u);  // (384 - 12) / 2 = 186
  EXPECT_EQ(ink(b, 60, b.height), 0u);       // empty text, margin

  // Bold draws one more column; centring moves the line to the middle.
  auto const plain = pr::render_sections({pr::Text{"I"}}, false);
  auto const bold = pr::render_sections({pr::Text{"I", true}}, false);
  EXPECT_GT(ink(bold, 0, 30), ink(plain, 0, 30));
  auto const centred = pr::render_sections({pr::Text{"I", false, true}}, false);
  EXPECT_EQ(ink(centred, 0, 30, 0, 180), 0u);
  EXPECT_GT(ink(centred, 0, 30, 180, 204), 0u);
  // A QR wider than the paper starts at column 0 and is cut at the edge.
  auto const wide_qr = pr::render_sections({pr::Qr{2, 300, {1, 1, 1, 1}}}, false);
  EXPECT_EQ(ink(wide_qr, 0, 1), 384u);
}

TEST(ReceiptRaster, EscPosBandsAndCut) {
  // 3 Normal lines + margin = 102 rows: bands of 64 and 38 on 80 mm paper.
  pr::Sections s(3, pr::Text{"Line"});
  auto const job = pr::render_to_escpos(s, true, true);
  ASSERT_EQ(job.size(), 4u + 2 * 8 + 102u * 64 + 3 + 4);
  EXPECT_EQ(Bytes(job.begin() + 4, job.begin() + 12), (Bytes{0x1D, 0x76, 0x30, 0x00, 64, 0x00, 64, 0x00}));
  auto const second = job.begin() + 12 + 64 * 64;
  EXPECT_EQ(Bytes(second, second + 8), (Bytes{0x1D, 0x76, 0x30, 0x00, 64, 0x00, 38, 0x00}));
  EXPECT_EQ(Bytes(job.end() - 7, job.end()), (Bytes{0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x41, 0x10}));
  // The bits are the dots of the raster at coverage 128 or more, leftmost dot highest.
  auto const b = pr::render_sections(s, true);
  for (std::uint32_t r : {5u, 15u, 20u}) {
    for (std::uint32_t k = 0; k < 64; ++k) {
      std::uint8_t byte = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (b.pixels[r * 512 + k * 8 + bit] >= 128) byte |= static_cast<std::uint8_t>(0x80 >> bit);
      ASSERT_EQ(job[12 + r * 64 + k], byte) << r << ":" << k;
    }
  }
}

TEST(ReceiptRaster, PngIsGreyscaleAt203DotsPerInch) {
  auto const b = pr::render_sections({pr::Text{"PNG"}}, false);
  auto const png = pr::bitmap_to_png(b);
  ASSERT_TRUE(png);
  auto const& p = *png;
  ASSERT_GT(p.size(), 57u);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t(p[at]) << 24) | (std::uint32_t(p[at + 1]) << 16) | (std::uint32_t(p[at + 2]) << 8) | p[at + 3];
  };
  EXPECT_EQ(as_text(Bytes(p.begin() + 12, p.begin() + 16)), "IHDR");
  EXPECT_EQ(u32(16), 384u);
  EXPECT_EQ(u32(20), b.height);
  EXPECT_EQ(p[24], 8);  // bit depth
  EXPECT_EQ(p[25], 0);  // greyscale
  EXPECT_EQ(as_text(Bytes(p.begin() + 37, p.begin() + 41)), "pHYs");
  EXPECT_EQ(u32(41), 7992u);
  EXPECT_EQ(u32(45), 7992u);
  EXPECT_EQ(p[49], 1);
  // The image data inflates to the inverted raster, one filter byte a row.
  auto const idat_len = u32(54);
  EXPECT_EQ(as_text(Bytes(p.begin() + 58, p.begin() + 62)), "IDAT");
  Bytes raw((b.width + 1) * b.height);
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_len, p.data() + 62, idat_len), Z_OK);
  ASSERT_EQ(raw_len, raw.size());
  for (std::uint32_t r = 0; r < b.height; ++r) {
    ASSERT_EQ(raw[r * (b.width + 1)], 0);
    for (std::uint32_t c = 0; c < b.width; ++c)
      ASSERT_EQ(raw[r * (b.width + 1) + 1 + c], 255 - b.pixels[r * b.width + c]);
  }
}

TEST(PrinterAddress, OnlyTheLocalNetwork) {
  struct Case {
    char const* address;
    bool accepted;
  };
  Case const cases[] = {
      {"192.168.1.50", true}, {"10.1.2.3", true},   {"127.0.0.1", true},      {"169.254.10.20", true},
      {"172.31.0.5", true},   {"fe80::1", true},    {"::1", true},            {"fd00::5", true},
      {"172.32.0.1", false},  {"100.64.0.1", false}, {"8.8.8.8", false},      {"::ffff:192.168.1.5", false},
      {"2001:db8::1", false}, {"not an address", false},
  };
  for (auto const& c : cases) EXPECT_EQ(pr::is_local_printer_address(c.address), c.accepted) << c.address;
}

TEST(NetworkPrinter, ReceivesExactlyTheRenderedJobThenTheClose) {
  vz_printer_double::NetworkPrinter printer;
  asio::thread_pool blocking(1);
  PrinterConfig p;
  p.kind = PrinterKind::Tcp;
  p.tcp_address = "127.0.0.1";
  p.tcp_port = printer.port();
  p.paper_width = PaperWidth::Mm80;
  p.cut_paper = false;
  pr::Sections const s = {pr::Text{"Kitchen"}, pr::Text{std::string(40, 'w')}};
  auto const sent = run(pr::dispatch_print(s, p, blocking.get_executor()));
  ASSERT_TRUE(sent) << sent.error();
  auto const jobs = printer.jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], as_text(pr::render_to_escpos(pr::wrap_sections(s, true), false, true)));
}

TEST(NetworkPrinter, RefusalsBeforeAnyConnection) {
  asio::thread_pool blocking(1);
  struct Case {
    std::string host;
    std::string error_part;
  };
  Case const cases[] = {
      {"", "printer host not configured"},
      {"8.8.8.8", "printer host 8.8.8.8 resolves to a non-private address (8.8.8.8); printers must live on the "
                  "local network"},
      {"172.32.0.1", "non-private address (172.32.0.1)"},
  };
  for (auto const& c : cases) {
    PrinterConfig p;
    p.kind = PrinterKind::Tcp;
    p.tcp_address = c.host;
    auto const r = run(pr::dispatch_print({pr::Text{"x"}}, p, blocking.get_executor()));
    ASSERT_FALSE(r) << c.host;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // A host that already holds a port fails in the resolver.
  auto const doubled = run(pr::send_tcp("192.168.1.50:9100", 9100, {1}));
  EXPECT_FALSE(doubled);
  // A refused connection is the socket's error.
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  auto const port = closed.local_endpoint().port();
  closed.close();
  EXPECT_FALSE(run(pr::send_tcp("127.0.0.1", port, {1})));
}

TEST(Printing, DisabledDropsEvenAnOversizedJobAndTheCeilingStopsTheRest) {
  asio::thread_pool blocking(1);
  pr::Sections huge(100, pr::Text{"H", false, false, pr::TextSize::Huge});
  PrinterConfig p;  // disabled
  EXPECT_TRUE(run(pr::dispatch_print(huge, p, blocking.get_executor())));
  vz_printer_double::NetworkPrinter printer;
  p.kind = PrinterKind::Tcp;
  p.tcp_address = "127.0.0.1";
  p.tcp_port = printer.port();
  auto const r = run(pr::dispatch_print(huge, p, blocking.get_executor()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pr::RECEIPT_TOO_LARGE);
}

TEST(SystemPrinter, RawAndImageJobsThroughThePrintService) {
  vz_test::TempHome home;
  vz_printer_double::PrintTools tools(home.root() / "bin", {"Receipt", "Office Laser"});
  EXPECT_EQ(pr::list_system_printers(), (std::vector<std::string>{"Receipt", "Office Laser"}));
  asio::thread_pool blocking(1);
  pr::Sections const s = {pr::Text{"System"}};
  PrinterConfig p;
  p.kind = PrinterKind::System;
  p.system_printer_name = "Receipt";
  for (auto format : {SystemPrintFormat::RawThermal, SystemPrintFormat::PlainText}) {
    p.system_format = format;
    ASSERT_TRUE(run(pr::dispatch_print(s, p, blocking.get_executor())));
    EXPECT_EQ(tools.job(), as_text(pr::render_to_escpos(s, true, false)));
    EXPECT_NE(tools.args()->find("-d\nReceipt\n-o\nraw\n"), std::string::npos) << *tools.args();
  }
  p.system_format = SystemPrintFormat::Image;
  ASSERT_TRUE(run(pr::dispatch_print(s, p, blocking.get_executor())));
  EXPECT_EQ(tools.job(), as_text(*pr::bitmap_to_png(pr::render_sections(s, false))));
  EXPECT_EQ(tools.args()->find("raw"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(home.root() / "tmp"));  // the job files are gone

  struct Case {
    std::string name;
    SystemPrintFormat format;
    bool refuse;
    std::string error;
  };
  Case const cases[] = {
      {"", SystemPrintFormat::RawThermal, false, "system printer name not configured"},
      {"", SystemPrintFormat::Image, false, "system printer name not configured"},
      {"receipt", SystemPrintFormat::RawThermal, false, "system printer 'receipt' not found"},
      {"Nowhere", SystemPrintFormat::Image, false, "system printer 'Nowhere' not found"},
      {"Receipt", SystemPrintFormat::RawThermal, true, "raw thermal print failed: lp: printer is stopped"},
      {"Receipt", SystemPrintFormat::Image, true, "system print failed: lp: printer is stopped"},
  };
  for (auto const& c : cases) {
    if (c.refuse) tools.refuse_jobs();
    p.system_printer_name = c.name;
    p.system_format = c.format;
    auto const r = run(pr::dispatch_print(s, p, blocking.get_executor()));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::is_empty(home.root() / "tmp")) << c.error;
  }
}

TEST(SystemPrinter, ThePrintServiceIsThereWhenOneOfItsSocketsIs) {
  vz_test::TempHome home;
  std::vector<fs::path> const sockets = {home.root() / "var-run.sock", home.root() / "run.sock"};
  EXPECT_FALSE(pr::cups_available_at(sockets));
  std::ofstream(sockets[1]) << "";
  EXPECT_TRUE(pr::cups_available_at(sockets));
  // Without the print service's tools there is no printer to list.
  vz_printer_double::PrintTools none(home.root() / "empty-bin", {}, false);
  EXPECT_TRUE(pr::list_system_printers().empty());
}

}  // namespace
