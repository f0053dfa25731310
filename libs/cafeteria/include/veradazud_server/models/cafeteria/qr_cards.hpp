#pragma once
// The tables' ordering QR codes for paper: one printable page with a card
// per table (name, QR code, access code) that prints itself once the browser
// has loaded it, and the SVG picture of one table's code.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_server::models::cafeteria::qr_cards {

using veradazud_types::Result;

struct QrPrintItem {
  std::string display_name;
  std::string code;  // read, not printed
  std::string qr_url;
  std::optional<std::string> security_code;

  friend constexpr std::string_view record_name(QrPrintItem const*) { return "QrPrintItem"; }
  friend constexpr auto fields(QrPrintItem const*) {
    using namespace veradazud_types::record;
    using R = QrPrintItem;
    return field_list(field("display_name", &R::display_name), field("code", &R::code),
                      field("qr_url", &R::qr_url), field("security_code", &R::security_code));
  }
};

inline constexpr std::string_view NO_ITEMS = "no_items";
inline constexpr std::string_view QR_FOLDER = "veradazud-qr";

std::string html_escape(std::string_view text);
// The page; "no_items", or "qr encode failed: " and the encoder's text.
[[nodiscard]] Result<std::string> build_qr_page(std::vector<QrPrintItem> const& items);
// Writes the page into the folder "veradazud-qr" of `temp_root`, which is
// made for this user alone (a folder of that name that is a link or another
// user's is refused), as a new file that no link can redirect. The path.
[[nodiscard]] Result<std::filesystem::path> write_qr_page(std::filesystem::path const& temp_root,
                                                          std::string const& page);
// The ordering link of one table and its SVG picture.
std::string table_order_url(std::string_view cafe_slug, std::string_view table_code, std::string_view qr_token);
[[nodiscard]] Result<std::string> table_qr_svg(std::string_view cafe_slug, std::string_view table_code,
                                               std::string_view qr_token);

}  // namespace veradazud_server::models::cafeteria::qr_cards
