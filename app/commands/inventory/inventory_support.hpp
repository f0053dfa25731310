#pragma once
// Shared pieces of the catalogue, stock and purchasing commands: the
// permission bits of their two areas, the cleaning of texts from the window
// (a store's answer is shaped by commands/answers.hpp).
//
// Include from .cpp files only (JSON).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/answers.hpp"
#include "commands/members/member_text.hpp"
#include "dispatch/row.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::commands::inventory {

// `payment` area: the catalogue, suppliers and their payments.
inline constexpr std::uint64_t PAYMENT_READ = 0x1;
inline constexpr std::uint64_t PAYMENT_CREATE = 0x2;
inline constexpr std::uint64_t PAYMENT_DELETE = 0x4;
inline constexpr std::uint64_t PAYMENT_CHANGE = 0x8;
// `stock` area: stock, purchase receipts and movements.
inline constexpr std::uint64_t STOCK_READ = 0x1;
inline constexpr std::uint64_t STOCK_RECEIPTS = 0x2;
inline constexpr std::uint64_t STOCK_ADJUST = 0x4;
inline constexpr std::uint64_t STOCK_THRESHOLD = 0x8;

inline constexpr std::size_t NAME_CHARS = 255;
inline constexpr std::size_t LONG_TEXT_CHARS = 2000;

// Trimmed and cut; an empty result stays the empty text.
inline std::string clean(std::string const& text, std::size_t max_chars) {
  return member_text::trim_cut(text, max_chars);
}
// Trimmed and cut; absent stays absent, present stays present (maybe empty).
inline void clean_in_place(std::optional<std::string>& text, std::size_t max_chars) {
  if (text) *text = clean(*text, max_chars);
}
// Trimmed and cut; absent stays absent and an empty result becomes absent.
inline void clean_or_drop(std::optional<std::string>& text, std::size_t max_chars) {
  if (!text) return;
  *text = clean(*text, max_chars);
  if (text->empty()) text.reset();
}

}  // namespace VeradAzud::commands::inventory
