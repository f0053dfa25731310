#pragma once
// The welcome message stations show before or after a login: the pure
// pieces that turn the settings (`client_settings.welcome_message`) into the
// message one station shows and decide whether a member sees it again, and
// the four station requests that ask for it and answer it. Every refusal
// ends in no message or nothing stored, never in an error to the station;
// log lines carry "[welcome] ".
//
// Include from .cpp files (Asio).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "veradazud_db/connection.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_types/types/client_server/welcome.hpp"
#include "veradazud_types/types/settings/welcome_message.hpp"

namespace veradazud_server::models::welcome_message {

namespace st = veradazud_types::types::settings;
namespace cs = veradazud_types::types::client_server;

// ---- content ----

// The four values filled into a text, in this order: "{member_name}",
// "{cafe_name}", "{client_name}", "{date}" (exact, letter case counts). Each
// replacement works on the result of the one before. With `escape` (the
// body) every value gets a backslash before each of ! # * < > [ \ ] _ ` | ~.
struct Placeholders {
  std::string_view member_name;
  std::string_view cafe_name;
  std::string_view client_name;
  std::string_view date;

  // The filled text is cut at FILLED_TEXT_LIMIT bytes (or the text's own
  // size, when larger), so that a text full of placeholders cannot grow
  // without bound.
  std::string apply(std::string_view text, bool escape) const;
};
inline constexpr std::size_t FILLED_TEXT_LIMIT = 1 << 20;

// The version for the station's locale among those with a body that is not
// blank: its own locale, else its language (before "_" or "-"), else the
// default locale, else the first; locales compared trimmed, ASCII case
// ignored. Nothing when no version has a body.
st::WelcomeContent const* pick_content(st::WelcomeMessageConfig const& config, std::string_view locale);

// SHA-256 of `welcome_fingerprint_text`, 64 lower-case hex digits.
std::string content_hash(st::WelcomeMessageConfig const& config);
// 1 to 64 ASCII hex digits, either case.
bool valid_hash(std::string_view text);

// What is known of one member's acceptances.
struct AckHistory {
  std::optional<std::string> last_accepted_hash;
  std::int64_t last_accepted_at = 0;
  bool has_accepted_before = false;
};

// The audience rule, then for a member the frequency rule (a guest passes
// once the audience lets them). `today` is the server's local date.
bool should_show(st::WelcomeMessageConfig const& config, bool is_member, AckHistory const& history,
                 std::string_view current_hash, std::chrono::year_month_day today);

// The message as the station receives it: title filled, body filled and
// escaped, the reading and closing times held to 60 and 120 seconds.
cs::WelcomeMessagePayload build_payload(st::WelcomeMessageConfig const& config, st::WelcomeContent const& content,
                                        Placeholders const& placeholders);

inline constexpr std::uint32_t MIN_READ_SECS_LIMIT = 60;
inline constexpr std::uint32_t AUTO_CLOSE_SECS_LIMIT = 120;

// ---- delivery ----

// The customer in the station's current session.
struct Customer {
  // Trimmed, never empty.
  std::string session_id;
  // The member's display name when not blank, else the username; empty for
  // guests and tickets.
  std::string member_name;
  // The display name when not empty, else the host name.
  std::string client_name;
  std::optional<std::string> member_id;
  bool is_member = false;
};
boost::asio::awaitable<std::optional<Customer>> customer_for(server::ServerHandle server, std::string mac);
// The station's name (display name, else host name); none when not registered.
boost::asio::awaitable<std::optional<std::string>> client_name_for(server::ServerHandle server, std::string mac);

// The four requests.
boost::asio::awaitable<std::optional<cs::WelcomeMessagePayload>> get_welcome_message(
    server::ServerHandle server, std::string mac, cs::WelcomeMessageRequest request);
boost::asio::awaitable<std::optional<cs::WelcomeMessagePayload>> get_prelogin_welcome_message(
    server::ServerHandle server, std::string mac, std::string locale);
boost::asio::awaitable<void> record_ack(server::ServerHandle server, std::string mac, cs::WelcomeMessageAckData ack);
boost::asio::awaitable<void> record_prelogin_ack(server::ServerHandle server, std::string mac,
                                                 cs::WelcomeMessageAckData ack);

// The member's acceptances; the first error ends the read.
[[nodiscard]] veradazud_types::Result<AckHistory> load_history(veradazud_db::Connection& c, std::string_view member_id);
[[nodiscard]] veradazud_types::Result<bool> session_already_accepted(veradazud_db::Connection& c,
                                                                     std::string_view session_id);

}  // namespace veradazud_server::models::welcome_message
