#include "veradazud_remote/chat/rules.hpp"

#include "veradazud_types/text_trim.hpp"

namespace veradazud_remote::chat {

namespace text = veradazud_types::text;

namespace {

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_hex(std::string_view s) {
  for (char c : s)
    if (!hex(c)) return false;
  return !s.empty();
}

bool hyphenated(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

bool urn_prefix(std::string_view p) {
  return p.size() == 9 && text::equals_ignore_ascii_case(p, "urn:uuid:");
}

}  // namespace

BodyCheck validate_body(std::string_view body) {
  auto const t = text::trim(body);
  if (t.empty()) return {std::nullopt, ChatFailure{400, "communicationEmptyMessage"}};
  if (code_points(t) > MAX_BODY_CHARS) return {std::nullopt, ChatFailure{413, "communicationMessageTooLong"}};
  return {std::string(t), std::nullopt};
}

bool valid_message_id(std::string_view id) {
  switch (id.size()) {
    case 32: return all_hex(id);
    case 36: return hyphenated(id);
    case 38: return id.front() == '{' && id.back() == '}' && hyphenated(id.substr(1, 36));
    case 45: return urn_prefix(id.substr(0, 9)) && hyphenated(id.substr(9));
    default: return false;
  }
}

PeerKey peer_key(std::string_view mac, std::string_view session_id) {
  return {text::ascii_lower(text::trim(mac)), std::string(text::trim(session_id))};
}

std::string peer_display_name(std::optional<std::string_view> mac, std::string_view session_id,
                              std::map<PeerKey, std::string> const& names) {
  if (!mac) return "Server";
  if (auto it = names.find(peer_key(*mac, session_id)); it != names.end()) return it->second;
  return std::string(*mac);
}

bool RateLimiter::admit(std::string_view mac, Clock::time_point now) {
  std::lock_guard lk(m_);
  auto key = text::ascii_lower(mac);
  auto it = sends_.find(key);
  if (it == sends_.end()) it = sends_.emplace(std::move(key), std::deque<Clock::time_point>{}).first;
  auto& q = it->second;
  while (!q.empty() && now - q.front() >= window_) q.pop_front();
  if (q.size() >= max_) return false;
  q.push_back(now);
  return true;
}

}  // namespace veradazud_remote::chat
