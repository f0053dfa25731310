#include "veradazud_types/types/settings/welcome_fingerprint.hpp"
#include "veradazud_types/types/settings/welcome_message.hpp"

#include <array>

namespace veradazud_types::types::settings {

namespace {

// Byte-wise, so that the text never depends on whether the bytes are valid
// UTF-8: the content hash built over it must not fail or change.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr std::array<char, 16> HEX{'0', '1', '2', '3', '4', '5', '6', '7',
                                            '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  out += '"';
  for (char const ch : text) {
    auto const byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Keys in field order, taken from the field table so the two cannot drift.
void append_content(std::string& out, WelcomeContent const& c) {
  out += '{';
  bool first = true;
  record::for_each_field<WelcomeContent>([&](auto const& f) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, f.name);
    out += ':';
    append_json_string(out, f.of(c));
  });
  out += '}';
}

}  // namespace

std::string welcome_fingerprint_text(WelcomeMessageConfig const& config) {
  std::string out = R"({"contents":)" + welcome_contents_compact_text(config.contents);
  out += R"(,"require_accept":)";
  out += config.require_accept ? "true" : "false";
  out += R"(,"style":)";
  append_json_string(out, record::enum_to_name(config.style).value_or(""));
  out += R"(,"accent_color":)";
  append_json_string(out, config.accent_color);
  out += R"(,"image_asset_checksum":)";
  append_json_string(out, config.image_asset_checksum);
  out += '}';
  return out;
}

std::string welcome_content_compact_text(WelcomeContent const& content) {
  std::string out;
  append_content(out, content);
  return out;
}

std::string welcome_contents_compact_text(std::vector<WelcomeContent> const& contents) {
  std::string out = "[";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i > 0) out += ',';
    append_content(out, contents[i]);
  }
  out += ']';
  return out;
}

}  // namespace veradazud_types::types::settings
