// The welcome message's content: placeholders, the language version, the
// fingerprint, the show rules and the payload. Pure functions over a copy of
// the settings.

#include <algorithm>

#include "models/station_policies/local_day.hpp"
#include "veradazud_server/models/station_policies/welcome_message.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings/welcome_fingerprint.hpp"

namespace veradazud_server::models::welcome_message {

namespace {

namespace tx = veradazud_types::text;

constexpr std::string_view MARKDOWN_SPECIAL = "!#*<>[\\]_`|~";

std::string escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char const ch : value) {
    if (MARKDOWN_SPECIAL.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// The UTF-8 text cut to at most `limit` bytes, on a character boundary.
void cut_to(std::string& s, std::size_t limit) {
  if (s.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

// Every occurrence of `key` in `text` replaced by `value`, the result held to
// `limit` bytes.
std::string replace_all(std::string_view text, std::string_view key, std::string_view value, std::size_t limit) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    auto const at = text.find(key, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + key.size();
    if (out.size() > limit) break;
  }
  if (out.size() <= limit) out.append(text.substr(from));
  cut_to(out, limit);
  return out;
}

bool same_locale(std::string_view a, std::string_view b) {
  auto const x = tx::trim(a);
  auto const y = tx::trim(b);
  return !x.empty() && x.size() == y.size() && tx::ascii_lower(x) == tx::ascii_lower(y);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string Placeholders::apply(std::string_view text, bool escape) const {
  auto const limit = std::max(FILLED_TEXT_LIMIT, text.size());
  std::pair<std::string_view, std::string_view> const steps[] = {
      {"{member_name}", member_name}, {"{cafe_name}", cafe_name}, {"{client_name}", client_name}, {"{date}", date}};
  std::string out(text);
  for (auto const& [key, value] : steps) {
    if (out.find(key) == std::string::npos) continue;
    out = escape ? replace_all(out, key, escaped(value), limit) : replace_all(out, key, value, limit);
  }
  return out;
}

st::WelcomeContent const* pick_content(st::WelcomeMessageConfig const& config, std::string_view locale) {
  std::vector<st::WelcomeContent const*> usable;
  for (auto const& c : config.contents)
    if (!tx::trim(c.body_markdown).empty()) usable.push_back(&c);
  auto const find = [&](std::string_view wanted) -> st::WelcomeContent const* {
    for (auto const* c : usable)
      if (same_locale(c->locale, wanted)) return c;
    return nullptr;
  };
  if (auto const* c = find(locale)) return c;
  auto const trimmed = tx::trim(locale);
  if (auto const* c = find(trimmed.substr(0, trimmed.find_first_of("_-")))) return c;
  if (auto const* c = find(config.default_locale)) return c;
  return usable.empty() ? nullptr : usable.front();
}

std::string content_hash(st::WelcomeMessageConfig const& config) {
  return veradazud_types::crypto::sha256_hex(st::welcome_fingerprint_text(config));
}

bool valid_hash(std::string_view text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), is_hex);
}

bool should_show(st::WelcomeMessageConfig const& config, bool is_member, AckHistory const& history,
                 std::string_view current_hash, std::chrono::year_month_day today) {
  if (config.audience == st::WelcomeAudience::Members && !is_member) return false;
  if (config.audience == st::WelcomeAudience::Guests && is_member) return false;
  if (!is_member) return true;
  switch (config.frequency) {
    case st::WelcomeFrequency::EveryLogin: return true;
    case st::WelcomeFrequency::FirstLogin: return !history.has_accepted_before;
    case st::WelcomeFrequency::OnChange:
      return !history.last_accepted_hash || *history.last_accepted_hash != current_hash;
    case st::WelcomeFrequency::OncePerDay: {
      if (!history.last_accepted_hash) return true;
      auto const day = station_policies::local_date_of(static_cast<std::time_t>(history.last_accepted_at));
      return !day || *day != today;
    }
  }
  return true;
}

cs::WelcomeMessagePayload build_payload(st::WelcomeMessageConfig const& config, st::WelcomeContent const& content,
                                        Placeholders const& placeholders) {
  cs::WelcomeMessagePayload p;
  p.title = placeholders.apply(content.title, false);
  p.body_markdown = placeholders.apply(content.body_markdown, true);
  p.accept_label = content.accept_label;
  p.button_label = content.button_label;
  p.require_accept = config.require_accept;
  p.require_scroll = config.require_scroll;
  p.min_read_secs = std::min(config.min_read_secs, MIN_READ_SECS_LIMIT);
  p.auto_close_secs = std::min(config.auto_close_secs, AUTO_CLOSE_SECS_LIMIT);
  p.style = config.style;
  p.accent_color = config.accent_color;
  p.image_asset_id = config.image_asset_id;
  p.image_asset_mime = config.image_asset_mime;
  p.image_asset_checksum = config.image_asset_checksum;
  p.content_hash = content_hash(config);
  p.locale = content.locale;
  return p;
}

}  // namespace veradazud_server::models::welcome_message
