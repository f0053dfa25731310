// The layouts of bills, tickets, fiscal copies and kitchen slips.

#include "veradazud_server/models/cafeteria/printer_jobs.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include "veradazud_db/tickets/wifi_vouchers.hpp"
#include "veradazud_server/i18n.hpp"
#include "veradazud_server/models/cafeteria/printer_qr.hpp"
#include "veradazud_server/models/cafeteria/printer_transport.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cafeteria::printer {

namespace asio = boost::asio;
using veradazud_types::in_error;
using veradazud_types::money::saturating_add;
using veradazud_types::types::general::TicketKind;

namespace {

constexpr std::string_view WHITE = " \t\n\v\f\r";

// The result is a view into `s` and must not outlive it. A text of nothing but WHITE gives an
// empty view, so callers can test for blank with empty().
std::string_view trim(std::string_view s) {
  auto const b = s.find_first_not_of(WHITE);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(WHITE) - b + 1);
}

std::string_view trim_end(std::string_view s) {
  auto const e = s.find_last_not_of(WHITE);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

Text row(std::string text, bool bold = false) { return Text{std::move(text), bold, false, TextSize::Normal}; }
Text centred(std::string text, bool bold = false, TextSize size = TextSize::Normal) {
  return Text{std::move(text), bold, true, size};
}

// The unit price of a bill line: the line total shared over the quantity,
// halves away from zero; the line total itself for a quantity of about 0.
std::int64_t unit_price(std::int64_t line_total, double qty) {
  // Written as a negated comparison so that a NaN quantity, for which every comparison is false,
  // also takes this way out and never reaches the division.
  if (!(std::fabs(qty) > 2.220446049250313e-16)) return line_total;
  // A line of 1000 for 3 pieces gives 333. A line of 5 for 2 gives 2.5 and so 3, and -5 for 2
  // gives -3.
  double const v = std::round(static_cast<double>(line_total) / qty);
  if (std::isnan(v)) return 0;
  // Converting a double outside the integer's range is undefined, so such values are clamped
  // first. A tiny quantity under a large total can get there. The literal here becomes 2^63 as a
  // double, the first value past the range, hence >= and not >.
  if (v >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// The settings lock is held just long enough to copy one byte and is released on return, so
// print_ticket does not keep it while it composes and sends.
std::uint8_t live_fraction_digits() {
  auto guard = veradazud_types::types::settings::global_settings()->lock();
  return guard->pricing.fraction_digits;
}

// The last second that has a calendar date in the local clock.
constexpr std::int64_t LAST_DATED_SECOND = 185542587187199;

// An empty result means that the moment could not be converted or formatted; the caller then
// leaves the line out.
std::string local_date_minute(std::int64_t unix_secs) {
  auto const t = static_cast<std::time_t>(unix_secs);
  std::tm tm{};
  // localtime_r fills the caller's own `tm`, so slips composed on several threads do not share the
  // static buffer that localtime would use.
  if (!localtime_r(&t, &tm)) return {};
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
  return buf;
}

// The first `n` characters of a UTF-8 text, without an ellipsis.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, and any other byte starts one. With n
    // = 8 the text is cut just before the byte that starts the ninth character, so no character is
    // split.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == n) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

}  // namespace

// There is one more line than there are line feeds: "a\r\nb\n" gives "a", "b" and an empty last
// line, and an empty text gives one empty line. Callers that want nothing for an empty text must
// test for it first.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto const nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // A carriage return is dropped only when a line feed follows it. One at the very end of the
    // text stays in the last line.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// ---- Bills -------------------------------------------------------------------

Result<Sections> compose_bill(PrinterConfig const& printer, BillRequest const& bill, std::string const& lang) {
  // An empty bill is refused before anything is composed, so no caller gets a slip with a header
  // and a zero total.
  if (bill.orders.empty()) return {in_error, std::string(BILL_ORDERS_EMPTY)};
  bool const wide = is_wide(printer.paper_width);
  auto const t = [&](std::string_view key) { return i18n::t(lang, key); };
  auto const money = [&](std::int64_t v) { return format_money_bare(v, bill.fraction_digits); };
  Sections out;
  push_header(out, printer);
  out.push_back(centred(sanitize(bill.title), true));
  out.push_back(centred(format_now_clock()));
  out.push_back(Separator{});
  out.push_back(row(pad_row(t("printers.receipt.col_qty"), t("printers.receipt.col_item"),
                            t("printers.receipt.col_unit"), t("printers.receipt.col_total"), wide),
                    true));
  std::int64_t items_total = 0;
  std::int64_t vat_total = 0;
  for (auto const& order : bill.orders) {
    for (auto const& item : order.items) {
      // Totals saturate instead of overflowing, since signed overflow would be undefined.
      items_total = saturating_add(items_total, item.line_total_minor);
      // The unit price is derived back from the line total, so a rounded unit price times the
      // quantity may differ slightly from the total beside it. Three pieces for 1000 print 333 and
      // 1000.
      out.push_back(row(pad_row(fmt_qty(item.qty), sanitize(item.product_name),
                                money(unit_price(item.line_total_minor, item.qty)), money(item.line_total_minor),
                                wide)));
      for (auto const& v : item.variants) out.push_back(row("    - " + sanitize(v)));
      if (item.note && !item.note->empty()) out.push_back(row("    * " + sanitize(*item.note)));
    }
    // The VAT is summed from the orders and not from their items. It is shown as a part of the
    // items' total and is not added to it.
    vat_total = saturating_add(vat_total, order.vat_total_minor);
  }
  out.push_back(Separator{});
  // With VAT the sum of the items is labelled as a subtotal and followed by the VAT share. Without
  // it the same sum is labelled as the total.
  if (vat_total != 0) {
    out.push_back(row(pad_total_row(t("printers.receipt.subtotal"), money(items_total), wide), true));
    out.push_back(row(pad_total_row(t("printers.receipt.vat_included"), money(vat_total), wide)));
  } else {
    out.push_back(row(pad_total_row(t("printers.receipt.total"), money(items_total), wide), true));
  }
  if (bill.tip_minor > 0) {
    std::string label;
    // Trimmed before the emptiness test, so a label of blanks falls back to the translated one.
    if (bill.tip_label) label = std::string(trim(*bill.tip_label));
    if (label.empty()) label = t("printers.receipt.tip");
    out.push_back(Separator{});
    out.push_back(row(pad_total_row(sanitize(label), money(bill.tip_minor), wide)));
    out.push_back(Separator{});
    out.push_back(row(
        pad_total_row(t("printers.receipt.grand_total"), money(saturating_add(items_total, bill.tip_minor)), wide),
        true));
  }
  // What the customer owes, under the same condition as the tip block above: a zero or negative
  // tip changes nothing. Items of 1500 with a tip of 300 make 1800.
  std::int64_t const due = bill.tip_minor >= 1 ? saturating_add(items_total, bill.tip_minor) : items_total;
  // Without a change amount the whole cash block is left out.
  if (auto change = change_due(due, bill.cash_given_minor)) {
    out.push_back(Separator{});
    // The cash line is worked out as due plus change, so the printed figures add up: 1800 due and
    // 200 change print 2000.
    out.push_back(row(pad_total_row(t("printers.receipt.cash_given"), money(saturating_add(due, *change)), wide)));
    out.push_back(row(pad_total_row(t("printers.receipt.change"), money(*change), wide), true));
  }
  out.push_back(Gap{12});
  out.push_back(centred(t("printers.receipt.not_tax_receipt")));
  push_footer(out, printer, true);
  return out;
}

// The parameters are taken by value so that the coroutine's frame owns them while it is suspended
// in dispatch_print. References could outlive the caller's objects. An error from composing ends
// the job before anything is sent.
asio::awaitable<Result<void>> print_bill(PrinterConfig printer, BillRequest bill, asio::any_io_executor blocking) {
  if (bill.orders.empty()) co_return Result<void>{in_error, std::string(BILL_ORDERS_EMPTY)};
  auto const lang = current_lang();
  auto sections = compose_bill(printer, bill, lang);
  if (!sections) co_return Result<void>{in_error, sections.error()};
  co_return co_await dispatch_print(std::move(*sections), std::move(printer), std::move(blocking));
}

// ---- Notes, shared by tickets and table cards -----------------------------------

namespace {

void push_note_block(Sections& out, PrinterConfig const& printer) {
  // Needed because split_lines returns one empty line for an empty text, which would otherwise
  // leave two gaps on the paper.
  if (printer.description.empty()) return;
  out.push_back(Gap{12});
  for (auto const& line : split_lines(printer.description)) {
    // Each line is centred, so blanks at both ends are removed. They would shift the text
    // sideways.
    auto const s = trim(line);
    if (s.empty())
      out.push_back(Gap{6});
    else
      out.push_back(centred(sanitize(s)));
  }
}

// The QR block that closes a ticket or a table card; nothing when the
// payload cannot be encoded.
void push_qr_block(Sections& out, std::string_view payload, Text caption) {
  auto grid = encode_qr(payload);
  // Nothing has been pushed yet at this point, so a failed encoding leaves neither a stray rule
  // nor a caption without its code. The rest of the slip is still printed.
  if (!grid) {
    veradazud_types::log::warn("cafeteria::printer", "qr encode failed; printing without QR",
                               {{"error", grid.error()}});
    return;
  }
  out.push_back(Gap{12});
  out.push_back(Separator{});
  out.push_back(Gap{12});
  // At 8 dots a module, a grid of 33 modules is 264 dots wide, against 384 dots on narrow paper.
  out.push_back(qr_section(*grid, 8));
  out.push_back(Gap{6});
  out.push_back(std::move(caption));
}

}  // namespace

// ---- Tickets -----------------------------------------------------------------

std::string ticket_qr_payload(std::string_view token) {
  // The token is inserted without escaping, so it must consist of characters that may stand in a
  // query value.
  return std::string(VENDOR_WEB_ADDRESS) + "/ticket?t=" + std::string(token);
}

// Builds the slip from top to bottom: title, the lines of the ticket's kind, the credentials, then
// the optional QR block and the printer's note. Absent or blank optional details drop their line
// and do not fail, which is why this returns plain Sections. The amount is formatted once, before
// the kinds part ways.
Sections compose_ticket(PrinterConfig const& printer, TicketSlip const& slip, std::string const& lang,
                        std::uint8_t fraction_digits) {
  auto const t = [&](std::string_view key, i18n::Values const& values = {}) { return i18n::t(lang, key, values); };
  auto const amount = format_money_bare(slip.amount_minor, fraction_digits);
  Sections out;
  push_header(out, printer);
  out.push_back(centred(format_now_clock()));
  out.push_back(Separator{});
  bool const wifi = slip.kind == TicketKind::Wifi;
  out.push_back(centred(t(wifi ? "printers.wifi_ticket.title" : "printers.ticket.title"), true));
  if (!slip.display_name.empty()) out.push_back(centred(sanitize(slip.display_name), true));
  out.push_back(Separator{});
  // Each kind states what was bought and its price. A new kind needs a case here, and without one
  // its slip would show two rules with nothing between them.
  switch (slip.kind) {
    case TicketKind::Minutes:
      out.push_back(centred(t("printers.ticket.duration", {{"minutes", std::to_string(slip.minutes)}})));
      out.push_back(centred(t("printers.ticket.price", {{"currency", slip.currency}, {"amount", amount}}), true));
      break;
    case TicketKind::Amount:
      out.push_back(centred(t("printers.ticket.amount", {{"currency", slip.currency}, {"amount", amount}}), true));
      out.push_back(Gap{6});
      out.push_back(centred(t("printers.ticket.amount_note")));
      break;
    case TicketKind::Wifi: {
      auto const& d = slip.wifi;
      // The details may be missing as a whole or one by one, so each line tests `d` first and then
      // its own value.
      if (d && d->network_name && !trim(*d->network_name).empty())
        out.push_back(centred(t("printers.wifi_ticket.network", {{"name", sanitize(*d->network_name)}}), true));
      if (slip.minutes > 0)
        out.push_back(centred(t("printers.wifi_ticket.duration", {{"minutes", std::to_string(slip.minutes)}})));
      if (d && d->data_mb && *d->data_mb > 0)
        out.push_back(centred(t("printers.wifi_ticket.data", {{"amount", std::to_string(*d->data_mb)}})));
      // Missing details and any count below 2 print as one device, so a stored 0 or a negative
      // number never reaches the paper.
      std::int64_t const devices = d && d->max_devices >= 2 ? d->max_devices : 1;
      out.push_back(centred(t("printers.wifi_ticket.devices", {{"count", std::to_string(devices)}})));
      out.push_back(
          centred(t("printers.wifi_ticket.price", {{"currency", slip.currency}, {"amount", amount}}), true));
      // The expiry line is left out for an absent, zero or negative time and for one past the last
      // datable second.
      if (d && d->expires_at && *d->expires_at > 0 && *d->expires_at <= LAST_DATED_SECOND) {
        auto const date = local_date_minute(*d->expires_at);
        if (!date.empty()) out.push_back(centred(t("printers.wifi_ticket.expires_at", {{"date", date}})));
      }
      break;
    }
  }
  out.push_back(Separator{});
  if (wifi) {
    auto const& d = slip.wifi;
    // A member's name takes the place of the access code. A name of blanks counts as none, so the
    // slip still carries a way to log in.
    if (d && d->member_name && !trim(*d->member_name).empty()) {
      out.push_back(centred(t("printers.wifi_ticket.member_added", {{"name", sanitize(*d->member_name)}}), true));
    } else {
      out.push_back(centred(t("printers.wifi_ticket.code_label")));
      out.push_back(centred(sanitize(veradazud_db::tickets::queries::format_wifi_code(slip.username)), true, TextSize::Huge));
    }
  } else {
    // Minutes and amount tickets log in with a user name and a password, so both are printed in
    // the largest size.
    out.push_back(centred(t("printers.ticket.username_label")));
    out.push_back(centred(sanitize(slip.username), true, TextSize::Huge));
    out.push_back(Gap{6});
    out.push_back(centred(t("printers.ticket.password_label")));
    out.push_back(centred(sanitize(slip.password), true, TextSize::Huge));
  }
  // An empty token is skipped too, since its QR code would open the ticket page without a ticket.
  if (slip.qr_token && !slip.qr_token->empty())
    push_qr_block(out, ticket_qr_payload(*slip.qr_token), centred(t("printers.ticket.scan_qr")));
  push_note_block(out, printer);
  // Passed as false because the address is appended just below after a small gap. Asking the
  // footer for it as well would print it twice.
  push_footer(out, printer, false);
  out.push_back(Gap{6});
  out.push_back(centred(std::string(VENDOR_WEB_ADDRESS)));
  return out;
}

asio::awaitable<Result<void>> print_ticket(PrinterConfig printer, TicketSlip slip, asio::any_io_executor blocking) {
  // Language and money scale are read once before composing, so a settings change during the job
  // cannot mix two of either on one slip.
  auto const lang = current_lang();
  auto const digits = live_fraction_digits();
  auto sections = compose_ticket(printer, slip, lang, digits);
  co_return co_await dispatch_print(std::move(sections), std::move(printer), std::move(blocking));
}

// ---- Table cards -------------------------------------------------------------

Sections compose_table_card(PrinterConfig const& printer, std::string const& display_name, std::string const& code,
                            std::optional<std::string> const& qr_url, std::string const& lang) {
  Sections out;
  push_header(out, printer);
  out.push_back(centred(format_now_clock()));
  out.push_back(Separator{});
  out.push_back(centred(i18n::t(lang, "printers.table_card.table")));
  out.push_back(centred(sanitize(display_name), true));
  out.push_back(Gap{12});
  out.push_back(centred(i18n::t(lang, "printers.table_card.access_code")));
  out.push_back(centred(sanitize(code), true, TextSize::Huge));
  // Here the note comes before the QR block, whereas on a ticket it follows it.
  push_note_block(out, printer);
  // Without a URL, or when the encoder refuses it, the card still shows the access code printed
  // above.
  if (qr_url && !qr_url->empty())
    push_qr_block(out, *qr_url, centred(i18n::t(lang, "printers.table_card.scan_to_order"), true));
  push_footer(out, printer, true);
  return out;
}

// ---- Printer roles -------------------------------------------------------------

Result<PrinterConfig> assigned_printer(PrinterRole role) {
  // Declared outside the block so that the settings lock covers just the lookup. The config is
  // held here by value and stays valid once the lock is released.
  std::optional<PrinterConfig> printer;
  {
    auto g = veradazud_types::types::settings::global_settings()->lock();
    auto const& a = g->printers.assignments;
    std::optional<std::string> id;
    switch (role) {
      case PrinterRole::Bill: id = a.cafeteria_bill; break;
      case PrinterRole::Kitchen: id = a.cafeteria_kitchen; break;
      // An empty id counts as unassigned and falls back to the bill printer. A non-empty id that
      // matches no printer does not fall back and ends as "printer_not_assigned".
      case PrinterRole::Ticket: id = a.ticket_receipt && !a.ticket_receipt->empty() ? a.ticket_receipt : a.cafeteria_bill; break;
    }
    printer = resolve_printer(g->printers.printers, id);
  }
  if (!printer) return {in_error, std::string(PRINTER_NOT_ASSIGNED)};
  // Checked here because dispatch_print drops a job for a disabled printer and reports success,
  // which would hide the reason from the caller.
  if (printer->kind == veradazud_types::types::settings::PrinterKind::Disabled)
    return {in_error, std::string(PRINTER_ROLE_DISABLED)};
  return std::move(*printer);
}

// ---- Fiscal copies -----------------------------------------------------------

Result<Sections> compose_fiscal_text(std::string_view text, std::optional<std::string> const& qr_payload) {
  // The text is tested as a whole first. Otherwise a blank one would pass as a slip made up of
  // gaps alone.
  if (trim(text).empty()) return {in_error, std::string(FISCAL_TEXT_EMPTY)};
  Sections out;
  for (auto const& line : split_lines(text)) {
    // Only the end is trimmed: the service lays out its columns with leading spaces.
    auto s = sanitize(trim_end(line));
    // Tested after sanitizing, so a line of nothing but control characters also becomes a gap of 6
    // dots, which keeps the spacing between paragraphs.
    if (s.empty())
      out.push_back(Gap{6});
    else
      out.push_back(row(std::move(s)));
  }
  if (qr_payload) {
    // Trimmed before encoding, because encode_qr takes the bytes as they are and stray blanks or
    // line ends would become part of the code.
    auto const payload = trim(*qr_payload);
    if (!payload.empty()) {
      // A payload the encoder refuses leaves the copy without its code.
      if (auto grid = encode_qr(payload)) {
        out.push_back(Gap{12});
        out.push_back(qr_section(*grid, 6));
      }
    }
  }
  return out;
}

asio::awaitable<Result<void>> print_fiscal_text(PrinterConfig printer, std::string text,
                                                std::optional<std::string> qr_payload,
                                                asio::any_io_executor blocking) {
  // No language is looked up here, since the text is printed as the service worded it and no
  // translated line is added.
  auto sections = compose_fiscal_text(text, qr_payload);
  if (!sections) co_return Result<void>{in_error, sections.error()};
  co_return co_await dispatch_print(std::move(*sections), std::move(printer), std::move(blocking));
}

// ---- Kitchen slips -----------------------------------------------------------

Sections compose_order_slip(PrinterConfig const& printer, CafeteriaOrder const& order, std::string const& lang) {
  Sections out;
  push_header(out, printer);
  // The first 8 characters (not bytes) of the id.
  std::string const short_id = first_chars(order.id, 8);
  out.push_back(centred(i18n::t(lang, "printers.receipt.order_number", {{"id", short_id}}), true));
  // The time shown is when the order was created, not when the slip is printed. An empty clock
  // text leaves the line out.
  if (auto clock = format_local_clock(order.created_at); !clock.empty()) out.push_back(centred(std::move(clock)));
  if (order.table_code && !order.table_code->empty())
    out.push_back(centred(i18n::t(lang, "printers.receipt.table_label", {{"code", sanitize(*order.table_code)}})));
  out.push_back(Separator{});
  for (auto const& item : order.items) {
    out.push_back(row(fmt_qty(item.qty) + "x " + sanitize(item.product_name), true));
    for (auto const& v : item.variants) out.push_back(row("   - " + sanitize(v.name)));
    if (item.note && !item.note->empty()) out.push_back(row("   * " + sanitize(*item.note)));
  }
  push_footer(out, printer, false);
  return out;
}

asio::awaitable<Result<void>> print_order(PrinterConfig printer, CafeteriaOrder order, asio::any_io_executor blocking) {
  auto const lang = current_lang();
  // Composing an order slip has no error result, so there is nothing to check before sending,
  // unlike for a bill or a fiscal copy.
  auto sections = compose_order_slip(printer, order, lang);
  co_return co_await dispatch_print(std::move(sections), std::move(printer), std::move(blocking));
}

}  // namespace veradazud_server::models::cafeteria::printer
