// The printed slips: bills, tickets, fiscal copies, kitchen slips, the QR
// encoder and raw byte jobs, read back as sections and as the bytes that a
// loopback network printer received.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "printer_double.hpp"
#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_server/models/cafeteria/printer_jobs.hpp"
#include "veradazud_server/models/cafeteria/printer_qr.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace pr = veradazud_server::models::cafeteria::printer;
using veradazud_types::types::cafeteria::BillItem;
using veradazud_types::types::cafeteria::BillOrder;
using veradazud_types::types::cafeteria::CafeteriaOrder;
using veradazud_types::types::cafeteria::CafeteriaOrderItem;
using veradazud_types::types::general::TicketKind;
using veradazud_types::types::settings::PaperWidth;
using veradazud_types::types::settings::PrinterConfig;
using veradazud_types::types::settings::PrinterKind;
using veradazud_types::types::settings::SystemPrintFormat;

// Checks printed slips at two levels: the list of sections a compose function returns, and the
// bytes that reach a printer double over loopback TCP. Section checks look lines up by exact text
// or prefix, with the expected rows built by the same padding helpers as the slips. Byte checks
// drive the print coroutines to their end on a private io_context, with a one-thread pool for
// blocking work, and compare the received job with one rendered again from the sections, or with
// fixed bytes. The role test changes the process-wide settings and puts them back afterwards.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  // Returns once the context has no work left, by which time the coroutine has finished; get()
  // then yields its result or rethrows its exception.
  io.run();
  return f.get();
}

// Keeps the order of the lines but drops gaps and QR codes, so neighbours in the result need not
// be neighbours on the slip.
std::vector<std::string> texts(pr::Sections const& s) {
  std::vector<std::string> out;
  for (auto const& x : s)
    if (auto const* t = std::get_if<pr::Text>(&x)) out.push_back(t->text);
  return out;
}

// Compares whole lines, padding included: "TOTAL" alone does not match a padded total row, nor
// does "SUB-TOTAL" count as "TOTAL".
bool has_text(pr::Sections const& s, std::string const& want) {
  for (auto const& t : texts(s))
    if (t == want) return true;
  return false;
}

// Gives the first line with the prefix, or nullptr. The pointer refers into the given sections and
// must not outlive them.
pr::Text const* find_text(pr::Sections const& s, std::string_view prefix) {
  for (auto const& x : s)
    if (auto const* t = std::get_if<pr::Text>(&x); t && t->text.starts_with(prefix)) return t;
  return nullptr;
}

// The loopback address is among those send_tcp accepts as local, so the double can be reached
// through the ordinary sending path.
PrinterConfig tcp_printer(std::uint16_t port, PaperWidth w = PaperWidth::Mm58) {
  PrinterConfig p;
  p.kind = PrinterKind::Tcp;
  p.tcp_address = "127.0.0.1";
  p.tcp_port = port;
  p.paper_width = w;
  return p;
}

// Repeats the wrapping and rendering that dispatch_print does for a TCP printer, so that the
// received job can be compared byte for byte.
std::string job_of(pr::Sections const& s, PrinterConfig const& p) {
  bool const wide = pr::is_wide(p.paper_width);
  auto const bytes = pr::render_to_escpos(pr::wrap_sections(s, wide), p.cut_paper, wide);
  return std::string(bytes.begin(), bytes.end());
}

// Whether a QR grid was encoded at level M: the two error-correction bits of
// the format information, after its fixed mask, are 1 0 at (8,0) and (8,1).
bool level_m(pr::Qr const& q) { return q.dark.at(8 * q.modules + 0) != 0 && q.dark.at(8 * q.modules + 1) == 0; }

TEST(QrCode, LevelMSmallestVersionAndTheEncodersRefusal) {
  auto small = pr::encode_qr("https://x/1");
  ASSERT_TRUE(small);
  EXPECT_EQ(small->modules, 21u);  // version 1 holds 11 bytes at level M
  EXPECT_TRUE(level_m(pr::qr_section(*small, 1)));
  auto bigger = pr::encode_qr(std::string(100, 'a'));
  ASSERT_TRUE(bigger);
  EXPECT_GT(bigger->modules, 21u);
  // Level M holds at most 2331 bytes.
  auto too_long = pr::encode_qr(std::string(2400, 'a'));
  ASSERT_FALSE(too_long);
  // This is the C library's text for ERANGE as glibc words it, so the check depends on that
  // library's messages.
  EXPECT_EQ(too_long.error(), "Numerical result out of range");
  auto svg = pr::qr_svg(*small, 4, 200, "#000000", "#ffffff");
  // The 21 modules get a margin of 4 on each side, 29 in all. The 200 px asked for is no multiple
  // of 29: 6 px a module gives only 174, so 7 px is used.
  EXPECT_NE(svg.find("width=\"203\""), std::string::npos) << svg.substr(0, 200);  // 29 modules × 7 px
  EXPECT_NE(svg.find("viewBox=\"0 0 29 29\""), std::string::npos);
}

TEST(FiscalCopy, LinesKeepTheirLeadingSpacesAndTheTaxLinkEndsAsAQrCode) {
  // The carriage return and trailing spaces go, leading and inner spaces stay, and the empty line
  // becomes a gap of 6 dots. That makes six sections: text, gap, text, text, a gap of 12 dots and
  // the code.
  auto s = pr::compose_fiscal_text("  SHOP LTD\r\n\nTOTAL   45,50   \nend", std::string("  https://x/1 "));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->size(), 6u);
  EXPECT_EQ(std::get<pr::Text>((*s)[0]).text, "  SHOP LTD");
  EXPECT_EQ(std::get<pr::Gap>((*s)[1]).dots, 6u);
  EXPECT_EQ(std::get<pr::Text>((*s)[2]).text, "TOTAL   45,50");
  EXPECT_FALSE(std::get<pr::Text>((*s)[2]).bold);
  EXPECT_EQ(std::get<pr::Gap>((*s)[4]).dots, 12u);
  auto const& qr = std::get<pr::Qr>((*s)[5]);
  EXPECT_EQ(qr.scale, 6u);
  auto const want = pr::encode_qr("https://x/1");  // trimmed payload
  EXPECT_EQ(qr.dark, want->dark);
  EXPECT_TRUE(level_m(qr));

  struct Case {
    std::string text;
    std::optional<std::string> qr;
    bool ok;
    std::size_t sections;
  };
  // A blank text is refused even when a QR payload comes with it. A blank payload, or one of 3000
  // bytes that exceeds what level M holds, only drops the code: the copy still prints, as its
  // single line.
  for (auto const& c : std::vector<Case>{{" \n \r\n\t", std::nullopt, false, 0},
                                         {"", std::string("https://x/1"), false, 0},
                                         {"Z REPORT", std::nullopt, true, 1},
                                         {"Z REPORT", std::string("   "), true, 1},
                                         {"Z REPORT", std::string(3000, 'q'), true, 1}}) {
    auto r = pr::compose_fiscal_text(c.text, c.qr);
    ASSERT_EQ(bool(r), c.ok) << c.text;
    if (!c.ok)
      EXPECT_EQ(r.error(), "cannot print fiscal receipt: text is empty");
    else
      EXPECT_EQ(r->size(), c.sections) << c.text;
  }
}

TEST(FiscalCopy, ThePrinterReceivesTheRenderedCopyAndABlankTextSendsNothing) {
  vz_printer_double::NetworkPrinter printer;
  asio::thread_pool pool(1);
  auto const cfg = tcp_printer(printer.port());
  std::string const text = "RECEIPT 17\nTOTAL 45,50";
  auto ok = run(pr::print_fiscal_text(cfg, text, std::string("https://x/1"), pool.get_executor()));
  ASSERT_TRUE(ok) << ok.error();
  // Runs before the jobs are read, so that a job sent for the blank text would have had its chance
  // to arrive beside the real one.
  auto blank = run(pr::print_fiscal_text(cfg, "  \n ", std::nullopt, pool.get_executor()));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "cannot print fiscal receipt: text is empty");
  auto const jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The fiscal layout takes nothing from the clock, so composing it a second time must give the
  // very same bytes.
  EXPECT_EQ(jobs[0], job_of(*pr::compose_fiscal_text(text, std::string("https://x/1")), cfg));
}

BillOrder order_of(std::vector<BillItem> items, std::int64_t vat = 0) {
  BillOrder o;
  o.items = std::move(items);
  o.vat_total_minor = vat;
  return o;
}

TEST(Bill, CashAboveTheAmountDuePrintsCashAndChangeAndThePrinterGetsIt) {
  vz_printer_double::NetworkPrinter printer;
  asio::thread_pool pool(1);
  auto const cfg = tcp_printer(printer.port(), PaperWidth::Mm80);
  pr::BillRequest bill;
  bill.title = "Table 4";
  // The third field is the price of the whole line in minor units, not of one piece: two teas for
  // 2000 print as 10,00 each. The total is 2000 + 2550 = 4550, so 5000 in cash leaves 450 as
  // change.
  bill.orders = {order_of({{"Tea", 2, 2000, {}, std::nullopt}, {"Cake", 1, 2550, {"vanilla"}, "no sugar"}})};
  bill.cash_given_minor = 5000;
  auto s = pr::compose_bill(cfg, bill, "en");
  ASSERT_TRUE(s);
  EXPECT_TRUE(has_text(*s, pr::pad_total_row("TOTAL", "45,50", true)));
  EXPECT_TRUE(has_text(*s, pr::pad_total_row("CASH", "50,00", true)));
  EXPECT_TRUE(has_text(*s, pr::pad_total_row("CHANGE", "4,50", true)));
  EXPECT_TRUE(find_text(*s, pr::pad_total_row("CHANGE", "4,50", true))->bold);
  EXPECT_TRUE(has_text(*s, pr::pad_row("2", "Tea", "10,00", "20,00", true)));
  EXPECT_TRUE(has_text(*s, "    - vanilla"));
  EXPECT_TRUE(has_text(*s, "    * no sugar"));
  EXPECT_TRUE(has_text(*s, "Not a tax receipt"));
  EXPECT_TRUE(has_text(*s, "https://veradazud.com"));

  // The clock line may turn over a minute between two layouts: the printer
  // got one of the layouts made around the print.
  auto const before = job_of(*s, cfg);
  auto ok = run(pr::print_bill(cfg, bill, pool.get_executor()));
  ASSERT_TRUE(ok) << ok.error();
  // print_bill takes no language argument, so this match with the "en" layout holds only while it
  // settles on English by itself.
  auto const after = job_of(*pr::compose_bill(cfg, bill, "en"), cfg);
  auto const jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(jobs[0] == before || jobs[0] == after);
}

TEST(Bill, TotalsTipsVatAndUnitPrices) {
  struct Case {
    char const* name;
    std::vector<BillOrder> orders;
    std::int64_t tip;
    std::optional<std::string> tip_label;
    std::optional<std::int64_t> cash;
    // Lines that must appear exactly as given; those in absent must not appear as a whole line,
    // though a longer line may contain them.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The bills below are composed with a default PrinterConfig, so the expected rows must use the
  // narrow padding that goes with its paper width.
  bool const w = false;
  // Worked amounts: 1000 over 3 rounds to 3,33; 300 over 1.5 is 2,00; quantity 0 cannot divide, so
  // the line total stands as the unit price. VAT adds up over orders, 100 + 50, and SUB-TOTAL then
  // takes the place of TOTAL. With a tip, 1000 + 150 equals the cash of 1150, so no CHANGE line
  // prints. With a tip of 0, cash of 1200 leaves 2,00 and no GRAND TOTAL, although a label is set.
  std::vector<Case> const cases = {
      {"no items", {order_of({})}, 0, std::nullopt, std::nullopt, {pr::pad_total_row("TOTAL", "0,00", w)}, {}},
      {"qty 0 prints the line total as unit",
       {order_of({{"Gift", 0, 700, {}, std::nullopt}})},
       0, std::nullopt, std::nullopt,
       {pr::pad_row("0", "Gift", "7,00", "7,00", w)}, {}},
      {"a third rounds",
       {order_of({{"Bun", 3, 1000, {}, std::nullopt}})},
       0, std::nullopt, std::nullopt,
       {pr::pad_row("3", "Bun", "3,33", "10,00", w)}, {}},
      {"half quantities",
       {order_of({{"Soup", 1.5, 300, {}, std::nullopt}})},
       0, std::nullopt, std::nullopt,
       {pr::pad_row("1.50", "Soup", "2,00", "3,00", w)}, {}},
      {"vat shows the sub-total",
       {order_of({{"Tea", 1, 1000, {}, std::nullopt}}, 100), order_of({{"Tea", 1, 1000, {}, std::nullopt}}, 50)},
       0, std::nullopt, std::nullopt,
       {pr::pad_total_row("SUB-TOTAL", "20,00", w), pr::pad_total_row("VAT included", "1,50", w)},
       {pr::pad_total_row("TOTAL", "20,00", w)}},
      {"tip with a trimmed label and the grand total",
       {order_of({{"Tea", 1, 1000, {}, std::nullopt}})},
       150, std::string("  Service  "), std::optional<std::int64_t>(1150),
       {pr::pad_total_row("Service", "1,50", w), pr::pad_total_row("GRAND TOTAL", "11,50", w)},
       {pr::pad_total_row("CHANGE", "0,00", w)}},
      {"a blank tip label falls back",
       {order_of({{"Tea", 1, 1000, {}, std::nullopt}})},
       100, std::string("   "), std::nullopt,
       {pr::pad_total_row("TIP", "1,00", w)}, {}},
      {"a tip of 0 is not due",
       {order_of({{"Tea", 1, 1000, {}, std::nullopt}})},
       0, std::string("Tip"), std::optional<std::int64_t>(1200),
       {pr::pad_total_row("CASH", "12,00", w), pr::pad_total_row("CHANGE", "2,00", w)},
       {pr::pad_total_row("GRAND TOTAL", "10,00", w)}},
  };
  for (auto const& c : cases) {
    pr::BillRequest bill;
    bill.title = "Bill";
    bill.orders = c.orders;
    bill.tip_minor = c.tip;
    bill.tip_label = c.tip_label;
    bill.cash_given_minor = c.cash;
    auto s = pr::compose_bill(PrinterConfig{}, bill, "en");
    ASSERT_TRUE(s) << c.name;
    for (auto const& p : c.present) EXPECT_TRUE(has_text(*s, p)) << c.name << ": " << p;
    for (auto const& a : c.absent) EXPECT_FALSE(has_text(*s, a)) << c.name << ": " << a;
  }
  // A bill without orders is an error, unlike the first case above, where one order without items
  // prints a total of 0,00.
  pr::BillRequest empty;
  auto refused = pr::compose_bill(PrinterConfig{}, empty, "en");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot print bill: orders list is empty");
}

TEST(Ticket, WifiVoucherAndMemberLayouts) {
  pr::TicketSlip wifi;
  wifi.kind = TicketKind::Wifi;
  wifi.display_name = "Day pass";
  wifi.minutes = 120;
  wifi.amount_minor = 500;
  wifi.currency = "$";
  wifi.username = "KQ482910";
  // Set to a recognisable word so that the check below can show that a Wi-Fi slip leaves the
  // password out; vouchers of the other two kinds do print theirs.
  wifi.password = "never-printed";
  wifi.qr_token = "tok123";
  wifi.wifi = pr::WifiPrintDetails{2048, std::nullopt, std::string("CafeNet"), 3, std::nullopt};
  // The last argument is the number of decimals in money: with 2, an amount of 500 prints as 5,00
  // after the currency sign.
  auto s = pr::compose_ticket(PrinterConfig{}, wifi, "en", 2);
  for (auto const& want : {"Wi-Fi", "Day pass", "Network: CafeNet", "Duration: 120 min", "Data: 2048 MB",
                           "Devices: 3", "Price: $5,00", "Access code", "KQ-482910", "Scan to login",
                           "https://veradazud.com"})
    EXPECT_TRUE(has_text(s, want)) << want;
  EXPECT_FALSE(has_text(s, "never-printed"));
  // The access code is shown with a dash after its two letters, KQ482910 as KQ-482910, and in the
  // largest of the sizes tested here.
  EXPECT_EQ(find_text(s, "KQ-482910")->size, pr::TextSize::Huge);
  pr::Qr const* qr = nullptr;
  for (auto const& x : s)
    if (auto const* q = std::get_if<pr::Qr>(&x)) qr = q;
  ASSERT_NE(qr, nullptr);
  EXPECT_EQ(qr->scale, 8u);
  // The code carries the login link with the token in it, not the bare token; equal modules show
  // that the payloads are equal.
  EXPECT_EQ(qr->dark, pr::encode_qr("https://veradazud.com/ticket?t=tok123")->dark);

  struct Case {
    char const* name;
    pr::TicketSlip slip;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  pr::TicketSlip minutes;
  minutes.kind = TicketKind::Minutes;
  // Zero minutes still print "Duration: 0 min" on a minutes voucher, whereas the Wi-Fi slip below
  // omits the line for the same value.
  minutes.minutes = 0;
  minutes.amount_minor = 1000;
  minutes.username = "guest7";
  minutes.password = "pw9";
  pr::TicketSlip amount = minutes;
  amount.kind = TicketKind::Amount;
  // Without Wi-Fi details the slip falls back to one device, and an empty token leaves out both
  // the code and its caption.
  pr::TicketSlip bare = wifi;
  bare.wifi = std::nullopt;
  bare.minutes = 0;
  bare.qr_token = std::string();
  // A member name replaces the access code, since the time goes to an account. The device count of
  // -2 is shown as 1, and a network name of spaces counts as none.
  pr::TicketSlip member = wifi;
  member.wifi->member_name = std::string("Ana");
  member.wifi->max_devices = -2;
  member.wifi->network_name = std::string("   ");
  member.wifi->expires_at = 0;
  std::vector<Case> const cases = {
      {"minutes voucher", minutes,
       {"VOUCHER", "Duration: 0 min", "Price: 10,00", "Username", "guest7", "Password", "pw9"},
       {"Scan to login", "Balance: 10,00"}},
      {"amount voucher", amount,
       {"VOUCHER", "Balance: 10,00", "Session length depends on host pricing.", "guest7", "pw9"},
       {"Duration: 0 min"}},
      {"wifi without limits", bare, {"Devices: 1", "KQ-482910"}, {"Scan to login", "Duration: 0 min"}},
      {"member wifi", member, {"Added to member account: Ana", "Devices: 1"}, {"KQ-482910", "Access code"}},
  };
  for (auto const& c : cases) {
    auto const got = pr::compose_ticket(PrinterConfig{}, c.slip, "en", 2);
    for (auto const& p : c.present) EXPECT_TRUE(has_text(got, p)) << c.name << ": " << p;
    for (auto const& a : c.absent) EXPECT_FALSE(has_text(got, a)) << c.name << ": " << a;
    // No case here has a network to show: the vouchers and the bare slip carry no details, and the
    // member's name is blank.
    for (auto const& t : texts(got)) EXPECT_EQ(t.find("Network:"), std::string::npos) << c.name;
    // Only the member slip still has the 2048 MB copied from the first Wi-Fi slip; bare dropped
    // its details and the vouchers never had any.
    EXPECT_EQ(find_text(got, "Data:") != nullptr, std::string(c.name) == "member wifi") << c.name;
  }
}

TEST(Ticket, DescriptionLinesAndThePrinterReceivesTheSlip) {
  vz_printer_double::NetworkPrinter printer;
  asio::thread_pool pool(1);
  auto cfg = tcp_printer(printer.port());
  // Three lines come out as text, a gap of 6 dots for the blank one, and text again, with the
  // carriage return and the trailing space removed.
  cfg.description = "Open 9-23\r\n  \nThank you ";
  pr::TicketSlip slip;
  slip.kind = TicketKind::Minutes;
  slip.minutes = 60;
  slip.username = "u1";
  slip.password = "p1";
  auto const s = pr::compose_ticket(cfg, slip, "en", 0);
  std::size_t i = 0;
  while (i < s.size() && !(std::holds_alternative<pr::Text>(s[i]) && std::get<pr::Text>(s[i]).text == "Open 9-23")) ++i;
  // Makes the reads at i + 1 and i + 2 valid; it also fails here if the description line was not
  // found, because i then equals the size.
  ASSERT_LT(i + 2, s.size());
  ASSERT_TRUE(std::holds_alternative<pr::Gap>(s[i - 1]));
  EXPECT_EQ(std::get<pr::Gap>(s[i - 1]).dots, 12u);
  EXPECT_EQ(std::get<pr::Gap>(s[i + 1]).dots, 6u);
  EXPECT_EQ(std::get<pr::Text>(s[i + 2]).text, "Thank you");
  EXPECT_TRUE(std::get<pr::Text>(s[i + 2]).centered);

  auto ok = run(pr::print_ticket(cfg, slip, pool.get_executor()));
  ASSERT_TRUE(ok) << ok.error();
  auto const jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The live settings' money scale was used; a bare job has its ESC @ start and its cut.
  EXPECT_TRUE(jobs[0].starts_with("\x1b@"));
  // print_ticket is given no money scale, so the test does not compare whole jobs but only the
  // opening and closing commands.
  EXPECT_TRUE(jobs[0].ends_with(std::string("\x1dV\x41\x10", 4)));
}

TEST(TableCard, NameCodeNoteQrAndTheWebAddress) {
  // The printer's description is printed on the card as well, and the angle brackets in the table
  // name come out unescaped.
  PrinterConfig cfg;
  cfg.description = "Wi-Fi: CafeNet";
  auto s = pr::compose_table_card(cfg, "Window <2>", "4821", std::string(" https://x/t/2 "), "en");
  for (auto const& want : {"TABLE", "Window <2>", "YOUR ACCESS CODE", "4821", "Wi-Fi: CafeNet", "Scan to Order",
                           "https://veradazud.com"})
    EXPECT_TRUE(has_text(s, want)) << want;
  EXPECT_EQ(find_text(s, "4821")->size, pr::TextSize::Huge);
  EXPECT_TRUE(find_text(s, "Scan to Order")->bold);
  pr::Qr const* qr = nullptr;
  for (auto const& x : s)
    if (auto const* q = std::get_if<pr::Qr>(&x)) qr = q;
  ASSERT_NE(qr, nullptr);
  // Unlike the fiscal copy, the card encodes its payload with the surrounding spaces, and this
  // comparison would fail if they were trimmed.
  EXPECT_EQ(qr->dark, pr::encode_qr(" https://x/t/2 ")->dark);  // not trimmed
  // An empty payload removes the caption together with the code, while the web address remains the
  // last line.
  auto bare = pr::compose_table_card(PrinterConfig{}, "T", "1", std::string(), "en");
  EXPECT_FALSE(has_text(bare, "Scan to Order"));
  EXPECT_EQ(texts(bare).back(), "https://veradazud.com");
}

TEST(PrinterRoles, AssignmentsDisabledPrintersAndTheTicketFallback) {
  using veradazud_types::types::settings::NamedPrinter;
  using veradazud_types::types::settings::PrinterAssignments;
  auto const live = veradazud_types::types::settings::global_settings();
  // The settings are shared by the whole process, so they are saved here and restored after the
  // loop. The loop uses EXPECT and not ASSERT: a failed ASSERT would return early and leave the
  // test printers in place for later tests.
  auto const saved = live->snapshot();
  struct Case {
    PrinterAssignments assigned;
    pr::PrinterRole role;
    std::string want;  // the error, or the printer's address
  };
  auto const some = [](char const* id) { return std::optional<std::string>(id); };
  // The assignments stand in the order bill, kitchen, ticket. A ticket role that is unset or empty
  // falls back to the bill printer, but one assigned to a disabled printer reports that instead.
  // The kitchen has no such fallback, and an id that no printer has counts as not assigned.
  std::vector<Case> const cases = {
      {{std::nullopt, std::nullopt, std::nullopt}, pr::PrinterRole::Bill, "printer_not_assigned"},
      {{some("gone"), std::nullopt, std::nullopt}, pr::PrinterRole::Bill, "printer_not_assigned"},
      {{some("bill"), std::nullopt, std::nullopt}, pr::PrinterRole::Kitchen, "printer_not_assigned"},
      {{some("bill"), some("off"), std::nullopt}, pr::PrinterRole::Kitchen, "printer_disabled"},
      {{some("bill"), std::nullopt, std::nullopt}, pr::PrinterRole::Ticket, "127.0.0.1"},
      {{some("bill"), std::nullopt, some("")}, pr::PrinterRole::Ticket, "127.0.0.1"},
      {{some("bill"), std::nullopt, some("off")}, pr::PrinterRole::Ticket, "printer_disabled"},
      {{some("bill"), std::nullopt, std::nullopt}, pr::PrinterRole::Bill, "127.0.0.1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    {
      // The inner block ends the lock before assigned_printer is called, so that the lookup does
      // not run while this thread still holds the settings.
      auto g = live->lock();
      // The second printer keeps a default PrinterConfig, whose kind is disabled; the cases that
      // expect "printer_disabled" rely on this.
      g->printers.printers = {NamedPrinter{"bill", "Bill", tcp_printer(9100)}, NamedPrinter{"off", "Off", PrinterConfig{}}};
      g->printers.assignments = cases[i].assigned;
    }
    auto got = pr::assigned_printer(cases[i].role);
    EXPECT_EQ(got ? got->tcp_address : got.error(), cases[i].want) << "case " << i;
  }
  live->replace(saved);
}

TEST(KitchenSlip, IdTableItemsVariantsAndNotes) {
  CafeteriaOrder o;
  // Longer than the slip shows: only the first 8 characters are printed, while the id "abc" below
  // comes out whole.
  o.id = "a1b2c3d4e5f6";
  o.table_code = "T<7>";
  o.created_at = 1700000000;
  CafeteriaOrderItem tea;
  tea.product_name = "Tea";
  tea.qty = 2;
  tea.variants.push_back({"v1", "lemon", 0});
  tea.note = "hot\n";
  CafeteriaOrderItem soup;
  soup.product_name = "Soup";
  // A fractional quantity prints with two decimals, 1.50x, but a whole one without, 2x.
  soup.qty = 1.5;
  o.items = {tea, soup};
  auto s = pr::compose_order_slip(PrinterConfig{}, o, "en");
  for (auto const& want : {"Order #a1b2c3d4", "Table: T<7>", "2x Tea", "   - lemon", "   * hot", "1.50x Soup"})
    EXPECT_TRUE(has_text(s, want)) << want;
  EXPECT_TRUE(find_text(s, "2x Tea")->bold);
  EXPECT_FALSE(find_text(s, "2x Tea")->centered);
  // The expected text comes from the formatter because the local time depends on the machine's
  // time zone.
  EXPECT_TRUE(has_text(s, pr::format_local_clock(1700000000)));

  CafeteriaOrder bare;
  bare.id = "abc";
  bare.table_code = std::string();
  auto b = pr::compose_order_slip(PrinterConfig{}, bare, "en");
  // Comparing the whole list shows that an unset time and an empty table code leave no stray line
  // behind.
  EXPECT_EQ(texts(b), std::vector<std::string>{"Order #abc"});  // no time, no table
}

TEST(RawBytes, TheDrawerKickGoesOutAsItIsOrIsRefused) {
  vz_printer_double::NetworkPrinter printer;
  asio::thread_pool pool(1);
  // Contains a zero byte on purpose: a path that treated the job as a C string would cut it after
  // two bytes.
  std::vector<std::uint8_t> const kick = {0x1B, 0x70, 0x00, 0x32, 0x32};
  auto ok = run(pr::send_raw_bytes(tcp_printer(printer.port()), kick, pool.get_executor()));
  ASSERT_TRUE(ok) << ok.error();
  auto const jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  // The length is given for the same reason, since without it the expected string would end at the
  // zero byte.
  EXPECT_EQ(jobs[0], std::string("\x1bp\x00\x32\x32", 5));

  PrinterConfig off;
  PrinterConfig image;
  image.kind = PrinterKind::System;
  image.system_format = SystemPrintFormat::Image;
  // The name is set so that the image format is the only ground left for refusing the job.
  image.system_printer_name = "Receipt";
  PrinterConfig unnamed;
  // The format stays at its default, which is not Image, so the job gets as far as the name check
  // and is refused before lpstat or lp is started.
  unnamed.kind = PrinterKind::System;
  PrinterConfig no_host;
  no_host.kind = PrinterKind::Tcp;
  struct Case {
    PrinterConfig printer;
    std::string error;
  };
  for (auto const& c : std::vector<Case>{{off, "printer disabled"},
                                         {image, "image printer cannot take raw ESC/POS bytes"},
                                         {unnamed, "system printer name not configured"},
                                         {no_host, "printer host not configured"}}) {
    auto r = run(pr::send_raw_bytes(c.printer, kick, pool.get_executor()));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

}  // namespace
