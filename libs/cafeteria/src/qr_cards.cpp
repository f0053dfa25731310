// The printable page of table QR cards and the QR picture of one table.

#include "veradazud_server/models/cafeteria/qr_cards.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "veradazud_server/models/cafeteria/printer.hpp"
#include "veradazud_server/models/cafeteria/printer_qr.hpp"
#include "veradazud_types/private_temp.hpp"

namespace veradazud_server::models::cafeteria::qr_cards {

namespace fs = std::filesystem;
namespace pr = veradazud_server::models::cafeteria::printer;
using veradazud_types::in_error;

namespace {

constexpr std::string_view H1 =
    R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>VeradAzud — QR</title><style>)";
// The x delimiter is needed: the onload attribute contains a closing parenthesis followed by a
// quote, which would end a plain raw string. The script opens the print dialog 250 ms after the
// page has loaded.
constexpr std::string_view H2 =
    R"x(</style></head><body onload="setTimeout(function(){window.print();},250)"><div class="qr-grid">)x";
constexpr std::string_view H3 = "</div></body></html>";
constexpr std::string_view C1 = R"(<section class="qr-card"><h2>)";
// Must stay the exact beginning of C1, since build_qr_page searches the finished cards for this
// text. If only one of the two is edited, a lone card silently keeps the small layout.
constexpr std::string_view C1_OPEN = R"(<section class="qr-card">)";
constexpr std::string_view C2 = R"(</h2><div class="qr-card-svg">)";
constexpr std::string_view C3 = "</div>";
constexpr std::string_view C4 = "</section>";
constexpr std::string_view S = R"(<section class="qr-card single">)";
constexpr std::string_view P1 = R"(<p class="qr-print-security">)";
constexpr std::string_view P2 = "</p>";
// Two cards fill a row: twice (50% - 4mm) plus the 8mm gap makes 100%. The rules for single come
// after or are more specific than the general card rules, so they win.
constexpr std::string_view CSS =
    "*{box-sizing:border-box;}"
    "html,body{margin:0;padding:0;background:#fff;color:#0f172a;font-family:-apple-system,Segoe UI,Roboto,"
    "Helvetica,Arial,sans-serif;}"
    "body{padding:16mm;}"
    ".qr-grid{display:flex;flex-wrap:wrap;gap:8mm;}"
    ".qr-card{flex:0 0 calc(50% - 4mm);text-align:center;padding:6mm;border:1px solid #e5e7eb;border-radius:4mm;"
    "page-break-inside:avoid;}"
    ".qr-card.single{flex:0 0 100%;border:none;}"
    ".qr-card h2{margin:0 0 4mm;font-size:5mm;font-weight:700;}"
    ".qr-card .qr-card-svg{display:flex;justify-content:center;}"
    ".qr-card .qr-card-svg svg{width:60mm;height:60mm;}"
    ".qr-card.single .qr-card-svg svg{width:90mm;height:90mm;}"
    ".qr-print-security{margin:4mm 0 0;font-size:9mm;font-weight:700;letter-spacing:6mm;color:#f97316;}"
    "@page{size:A4;margin:8mm;}"
    "@media print{body{padding:0;}.qr-card{border-color:transparent;}}";

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found at every
// position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Builds the name from UTC time, so it does not shift with the local zone. Milliseconds are padded
// to three digits, 7 becoming 007, which keeps names in time order when sorted as text.
std::string page_file_name() {
  auto const now = std::chrono::system_clock::now();
  auto const secs = std::chrono::system_clock::to_time_t(now);
  auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  char out[96];
  std::snprintf(out, sizeof out, "qr-%s-%03lld.html", buf, static_cast<long long>(ms));
  return out;
}

}  // namespace

// Each input character is looked at once and the result is never scanned again, so an ampersand
// written as part of an entity is not escaped a second time. Other bytes pass unchanged, which
// leaves UTF-8 text intact.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// One code that cannot be encoded fails the whole call, so the caller gets either a page with a
// card for every item or an error.
Result<std::string> build_qr_page(std::vector<QrPrintItem> const& items) {
  if (items.empty()) return {in_error, std::string(NO_ITEMS)};
  std::string cards;
  for (auto const& item : items) {
    auto grid = pr::encode_qr(item.qr_url);
    if (!grid) return {in_error, "qr encode failed: " + grid.error()};
    auto const svg = pr::qr_svg(*grid, 4, 640, "#000000", "#ffffff");
    std::string security;
    if (item.security_code && !item.security_code->empty())
      security = std::string(P1) + html_escape(*item.security_code) + std::string(P2);
    // The name is escaped because it is plain text; the drawing goes in as it is because it is
    // markup.
    cards += std::string(C1) + html_escape(item.display_name) + std::string(C2) + svg + std::string(C3) + security +
             std::string(C4);
  }
  // The escaped names and codes cannot contain the opening tag, so they are not altered by this
  // replacement.
  if (items.size() == 1) replace_all(cards, C1_OPEN, S);
  // The tag marks the text as the value. The error is text as well, so the type alone could not
  // tell them apart.
  return Result<std::string>(boost::system::in_place_value,
                             std::string(H1) + std::string(CSS) + std::string(H2) + cards + std::string(H3));
}

Result<fs::path> write_qr_page(fs::path const& temp_root, std::string const& page) {
  auto dir = veradazud_types::private_temp::private_folder(temp_root, QR_FOLDER);
  if (!dir) return {in_error, dir.error()};
  auto const path = *dir / page_file_name();
  auto written = veradazud_types::private_temp::write_new_file(path, page);
  if (!written) return {in_error, written.error()};
  return Result<fs::path>(boost::system::in_place_value, path);
}

// Slug a, code T4 and token k give the web address followed by /a/T4?t=k. The parts are joined
// without percent encoding, so they must already be fit for a URL.
std::string table_order_url(std::string_view cafe_slug, std::string_view table_code, std::string_view qr_token) {
  return std::string(pr::VENDOR_WEB_ADDRESS) + "/" + std::string(cafe_slug) + "/" + std::string(table_code) +
         "?t=" + std::string(qr_token);
}

// Encodes the address built by table_order_url, whereas build_qr_page takes each item's address
// ready made.
Result<std::string> table_qr_svg(std::string_view cafe_slug, std::string_view table_code, std::string_view qr_token) {
  auto grid = pr::encode_qr(table_order_url(cafe_slug, table_code, qr_token));
  if (!grid) return {in_error, grid.error()};
  return Result<std::string>(boost::system::in_place_value, pr::qr_svg(*grid, 4, 512, "#0a0a0f", "#ffffff"));
}

}  // namespace veradazud_server::models::cafeteria::qr_cards
