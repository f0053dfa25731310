#pragma once
// What a chat message must pass before it is stored, whoever sent it: the
// body (trimmed, 1..1000 characters), the message id (a UUID in one of its
// standard text forms), how a station in one session is keyed, and how fast
// one station may send. Nothing here touches a station or the database.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace veradazud_remote::chat {

// A refused chat operation: the status a station receives and the text code
// the window receives.
struct ChatFailure {
  std::uint32_t status = 0;
  std::string code;
  bool operator==(ChatFailure const&) const = default;
};

inline constexpr std::size_t MAX_BODY_CHARS = 1000;

// The body without Unicode white space at its ends, or (400
// "communicationEmptyMessage") / (413 "communicationMessageTooLong"); the
// length counts code points, not bytes.
struct BodyCheck {
  std::optional<std::string> body;
  std::optional<ChatFailure> failure;
};
BodyCheck validate_body(std::string_view body);

// 32 hex digits, the 8-4-4-4-12 form, that form in braces, or behind
// "urn:uuid:"; either case, any version. Surrounding white space is refused.
bool valid_message_id(std::string_view id);

// A station in one session: (MAC trimmed, ASCII letters lowered; session id
// trimmed).
using PeerKey = std::pair<std::string, std::string>;
PeerKey peer_key(std::string_view mac, std::string_view session_id);

// "Server" for the server (no MAC), the mapped name of the peer key, else the
// MAC as given.
std::string peer_display_name(std::optional<std::string_view> mac, std::string_view session_id,
                              std::map<PeerKey, std::string> const& names);

// At most `max_sends` accepted sends per station in any `window`; the key is
// the MAC with ASCII letters lowered. Safe to share between threads.
class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  RateLimiter(std::size_t max_sends = 8, std::chrono::milliseconds window = std::chrono::seconds(10))
      : max_(max_sends), window_(window) {}
  // Counts the send at `now` and answers true, or answers false (nothing
  // counted) when the station's window is full.
  bool admit(std::string_view mac, Clock::time_point now);

 private:
  std::size_t max_;
  std::chrono::milliseconds window_;
  std::mutex m_;
  std::map<std::string, std::deque<Clock::time_point>, std::less<>> sends_;
};

}  // namespace veradazud_remote::chat
