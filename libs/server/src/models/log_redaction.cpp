#include "veradazud_server/models/log_redaction.hpp"

#include <boost/regex.hpp>

#include <optional>
#include <utility>
#include <vector>

namespace veradazud_server::models::log_redaction {

namespace {

struct Rule {
  boost::regex pattern;
  std::string replacement;
};

std::optional<boost::regex> compile(char const* pattern) {
  try {
    return boost::regex(pattern, boost::regex::perl);
  } catch (boost::regex_error const&) {
    return std::nullopt;  // a rule that does not compile is left out
  }
}

struct Rules {
  std::optional<boost::regex> mac;
  std::vector<Rule> secrets;  // applied by both functions
  std::vector<Rule> privacy;  // log files only
};

Rules const& rules() {
  static Rules const R = [] {
    Rules r;
    r.mac = compile(
        R"((?i)\b([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})[:\-]([0-9a-f]{2})\b)");
    struct Src {
      char const* pattern;
      char const* replacement;
    };
    static constexpr Src SECRETS[] = {
        // Values of secret JSON keys.
        {R"raw((?i)("(?:password|pwd|passwd|token|secret|api[_-]?key|authorization|auth|bearer|cookie|session[_-]?id)"\s*:\s*")[^"\\]*("?))raw",
         "$1***$2"},
        // The rest of an authorization header line.
        {R"((?i)(authorization)\s*:\s*[^\r\n]+)", "$1: ***"},
        // Bearer or token words followed by a credential.
        {R"((?i)\b(bearer|token)\s+[A-Za-z0-9._\-]{6,})", "$1 ***"},
        // key=value and key: value credentials.
        {R"((?i)\b(password|pwd|passwd|token|secret|api[_-]?key|authorization|bearer)\s*[:=]\s*\S+)", "$1=***"},
        // Stored password hashes and ciphertexts.
        {R"raw((?i)(password_(?:hash|enc|ciphertext))\s*[:=]?\s*"?[0-9a-f]{16,}"?)raw", "$1=***"},
        // Pairing and device-login codes and links.
        {R"((?i)(qr_token|device_code|poll_token|user_code|verification_uri|verification_url)\s*[:=]\s*\S+)",
         "$1=***"},
        // Compound secret names the rules above miss because the secret word
        // follows an underscore or another word: "protocol_password",
        // "connection_key", "access_token", "apiKey" as JSON keys ...
        {R"raw((?i)("[A-Za-z0-9_\-]*(?:password|passwd|secret|token|connection[_-]?key|api[_-]?key|private[_-]?key)"\s*:\s*")[^"\\]*("?))raw",
         "$1***$2"},
        // ... and as key=value or key: value.
        {R"((?i)\b([A-Za-z0-9_\-]*(?:password|passwd|secret|token|connection[_-]?key|api[_-]?key|private[_-]?key))\s*[:=]\s*\S+)",
         "$1=***"},
    };
    static constexpr Src PRIVACY[] = {
        {R"((?i)\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", "[email]"},
        {R"(\b(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}\b)", "$1.$2.***.***"},
        {R"(\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{0,4}\b)", "[ipv6]"},
        {R"((?i)(/Users/)[^/\\]+)", "$1***"},
        {R"((?i)(/home/)[^/\\]+)", "$1***"},
        {R"((?i)([A-Za-z]:\\Users\\)[^\\]+)", "$1***"},
    };
    for (auto const& s : SECRETS)
      if (auto re = compile(s.pattern)) r.secrets.push_back({std::move(*re), s.replacement});
    for (auto const& s : PRIVACY)
      if (auto re = compile(s.pattern)) r.privacy.push_back({std::move(*re), s.replacement});
    return r;
  }();
  return R;
}

std::string apply(std::string text, std::vector<Rule> const& list) {
  for (auto const& r : list) text = boost::regex_replace(text, r.pattern, r.replacement, boost::format_perl);
  return text;
}

}  // namespace

std::string sanitize_line(std::string_view text) {
  auto const& r = rules();
  std::string s(text);
  if (r.mac) s = boost::regex_replace(s, *r.mac, "$1:$2:**:**:**:**", boost::format_perl);
  s = apply(std::move(s), r.secrets);
  return apply(std::move(s), r.privacy);
}

std::string mask_secrets(std::string_view text) { return apply(std::string(text), rules().secrets); }

}  // namespace veradazud_server::models::log_redaction
