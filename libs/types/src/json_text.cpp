/*
 * Reads JSON text into values, with errors that carry a line and column, and writes values back as
 * pretty or compact text. The reading methods share one cursor, pos_: parse calls read_value,
 * which recurses through arrays and objects and leaves other values to read_scalar, and end then
 * refuses leftovers. next_key and next_element stop on the token that comes next, so the matching
 * read call must follow them. skip_value checks syntax without building a value or recursing. The
 * first failure stays in err_ while false travels up through the callers. Writing recurses over
 * the value and appends to one buffer, failing on strings that are not well-formed UTF-8.
 */
#include "veradazud_types/json_text.hpp"
#include "veradazud_types/json_string.hpp"
#include "veradazud_types/utf8_append.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace veradazud_types::json_text {

namespace {

// Just the four whitespace characters of JSON; isspace would also accept vertical tab and form
// feed.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using veradazud_types::text::append_utf8;

// Length of the well-formed UTF-8 sequence starting at s[0] (a byte >= 0x80),
// or 0 when it is not one (overlong forms, surrogates and values above
// U+10FFFF are not well-formed).
std::size_t utf8_sequence(std::string_view s) {
  auto const b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The bounds check comes first, so a sequence cut off by the end of the text counts as malformed
  // and nothing is read past it.
  auto const cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char const c = b(0);
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF are continuation bytes; both
  // fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The open brackets of a skipped value, one bit each (1: object, 0: array).
class BracketStack {
 public:
  void push(bool object) {
    // Words stay allocated after a pop, so one is added just when the position passes them: with
    // one word, the 65th bracket (size_ 64) needs a second.
    if (size_ / 64 == words_.size()) words_.push_back(0);
    std::uint64_t const bit = std::uint64_t{1} << (size_ % 64);
    if (object) {
      words_[size_ / 64] |= bit;
    } else {
      // The bit must be cleared explicitly, because pop leaves the old value behind: a '[' pushed
      // where a '{' stood would otherwise read as an object.
      words_[size_ / 64] &= ~bit;
    }
    ++size_;
  }
  void pop() { --size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // The stack must not be empty, or size_ - 1 wraps around. The same holds for pop.
  [[nodiscard]] bool top_is_object() const {
    std::size_t const i = size_ - 1;
    return ((words_[i / 64] >> (i % 64)) & 1u) != 0;
  }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t size_ = 0;
};

}  // namespace

// ---- errors ---------------------------------------------------------------

bool Reader::fail(std::string msg) {
  // The first error wins, so a caller that fails again on the way out cannot hide the original
  // cause. The offset counts the bytes consumed so far.
  if (!err_) err_ = Error{std::move(msg), std::min(pos_, text_.size())};
  return false;
}

// For a byte that was looked at but not consumed: adding 1 makes the column point at that byte. At
// the end of the text the offset is clamped to its length.
bool Reader::fail_peek(std::string msg) {
  if (!err_) err_ = Error{std::move(msg), std::min(pos_ + 1, text_.size())};
  return false;
}

std::string Reader::error_text() const {
  if (!err_) return {};
  std::string_view const before = text_.substr(0, err_->offset);
  std::size_t const nl = before.rfind('\n');
  std::size_t const line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t const line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  std::size_t const column = err_->offset - line_start;
  return err_->message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- bytes ----------------------------------------------------------------

std::optional<char> Reader::peek_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return std::nullopt;
  return text_[pos_];
}

bool Reader::enter() {
  // Bounds the recursion of read_value, which would otherwise exhaust the call stack on deeply
  // nested input. The refused level is taken back, as it was never entered.
  if (++depth_ >= RECURSION_LIMIT) {
    --depth_;
    return fail_peek("recursion limit exceeded");
  }
  return true;
}

bool Reader::end() {
  if (peek_ws()) return fail_peek("trailing characters");
  return true;
}

// ---- tokens ---------------------------------------------------------------

bool Reader::read_string(std::string& out) {
  // The cursor must be on the opening quote. After a failure, out may hold the part decoded so
  // far.
  out.clear();
  return string_body(&out);
}

// At the opening quote. With out == nullptr the string is only checked.
bool Reader::string_body(std::string* out) {
  ++pos_;  // opening quote
  for (;;) {
    // Plain ASCII is gathered into a run and copied with one append; the run stops at a quote, a
    // backslash, a control character or a non-ASCII byte.
    std::size_t run = pos_;
    while (run < text_.size()) {
      auto const c = static_cast<unsigned char>(text_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (out) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    auto const c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      // The byte is consumed before fail so that the reported column includes it.
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      std::size_t const n = utf8_sequence(text_.substr(pos_));
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      if (out) out->append(text_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    // Escape.
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    char const e = text_[pos_++];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      // Leaves simple at 0; the hex digits are handled below the switch.
      case 'u': break;
      default: return fail("invalid escape");
    }
    if (e != 'u') {
      if (out) *out += simple;
      continue;
    }
    // Reads exactly four hex digits into v. A bad digit has already been consumed when fail
    // records the position.
    auto const hex4 = [&](std::uint32_t& v) {
      v = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        int const h = hex_value(text_[pos_++]);
        if (h < 0) return fail("invalid escape");
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
        if (pos_ < text_.size()) ++pos_;
        return fail("unexpected end of hex escape");
      }
      pos_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, cp);
  }
}

// Matches the rest of a literal whose first letter the caller has seen. What follows the word is
// not checked here: for "nullx", parse refuses the x later, in end.
bool Reader::ident(std::string_view rest) {
  ++pos_;  // first letter, already matched
  for (char const want : rest) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_++] != want) return fail("expected ident");
  }
  return true;
}

// At '-' or a digit. With out == nullptr the number is only checked.
bool Reader::number(Json* out) {
  std::size_t const start = pos_;
  bool const negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  std::size_t const int_start = pos_;
  char const first = text_[pos_++];
  if (first == '0') {
    // A leading zero must stand alone, so 01 is refused while 0, 0.5 and 0e1 pass.
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_peek("invalid number");
  } else if (is_digit(first)) {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  } else {
    return fail("invalid number");
  }
  std::size_t const int_end = pos_;
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  std::int64_t exp10 = 0;
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) exp_negative = text_[pos_++] == '-';
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_peek("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      // Growth stops once the exponent reaches 1'000'000'000, which keeps it below 10^10 and clear
      // of overflow, however many digits follow. Those digits are still consumed.
      if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    if (exp_negative) exp10 = -exp10;
  }
  // Range is not examined when only checking, so 1e999 passes skip_value but fails in read_value.
  if (out == nullptr) return true;

  std::string_view const digits = text_.substr(int_start, int_end - int_start);
  // The digits are read without their sign, which lets one unsigned parse serve both signs.
  if (!is_float) {
    std::uint64_t u = 0;
    auto const [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (ec == std::errc() && p == digits.data() + digits.size()) {
      if (!negative) {
        *out = u;
        return true;
      }
      // The magnitude may be 2^63, one more than the int64 maximum, so -9223372036854775808
      // remains an integer. 0 - u wraps around: 5 becomes 2^64 - 5, which the cast turns into -5.
      // The text -0 becomes the integer 0.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        *out = u == 0 ? std::int64_t{0} : static_cast<std::int64_t>(0 - u);
        return true;
      }
    }
    // Too large for a 64-bit integer: read as a float, like any reader of this kind.
  }
  std::string_view const all = text_.substr(start, pos_ - start);
  double d = 0;
  auto const [p, ec] = std::from_chars(all.data(), all.data() + all.size(), d);
  // from_chars reports both overflow and underflow with this code and leaves d unchanged, so the
  // direction must be worked out from the text.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal exponent of the leading digit tells.
    std::string_view const mant = text_.substr(int_start, pos_ - int_start);
    std::int64_t lead = 0;  // exponent of the first non-zero digit
    std::size_t i = 0;
    std::int64_t int_digits = static_cast<std::int64_t>(int_end - int_start);
    while (i < mant.size() && (mant[i] == '0' || mant[i] == '.')) ++i;
    if (i < static_cast<std::size_t>(int_digits)) {
      // In 123e400, i is 0 and int_digits is 3, so lead is 2; with the exponent that makes 402, an
      // overflow.
      lead = int_digits - static_cast<std::int64_t>(i) - 1;
    } else {
      // In 0.001e-400, i stops at 4 and int_digits is 1, so lead is -3; with the exponent that
      // makes -403, an underflow.
      lead = -static_cast<std::int64_t>(i - static_cast<std::size_t>(int_digits));  // i counts the '.'
    }
    if (lead + exp10 > 0) return fail("number out of range");
    // An underflow is accepted as zero and keeps its sign: -1e-400 gives -0.0.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || !std::isfinite(d)) {
    return fail("number out of range");
  }
  *out = d;
  return true;
}

// On failure out is left untouched, since it is assigned only after the whole token has been read.
// Brackets are not scalars and give "expected value".
bool Reader::read_scalar(Json& out) {
  auto const c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a value");
  switch (*c) {
    case 'n':
      if (!ident("ull")) return false;
      out = nullptr;
      return true;
    case 't':
      if (!ident("rue")) return false;
      out = true;
      return true;
    case 'f':
      if (!ident("alse")) return false;
      out = false;
      return true;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      out = std::move(s);
      return true;
    }
    default:
      if (*c == '-' || is_digit(*c)) return number(&out);
      return fail_peek("expected value");
  }
}

// Syntax only, without recursion: a stack of the open brackets.
bool Reader::skip_value() {
  // Nesting costs one bit per level here instead of a stack frame, so RECURSION_LIMIT does not
  // apply.
  BracketStack open;
  for (;;) {
    // A value.
    auto const c = peek_ws();
    if (!c) return fail_peek("EOF while parsing a value");
    bool opened = false;
    switch (*c) {
      case 'n': if (!ident("ull")) return false; break;
      case 't': if (!ident("rue")) return false; break;
      case 'f': if (!ident("alse")) return false; break;
      case '"': if (!string_body(nullptr)) return false; break;
      case '[': ++pos_; open.push(false); opened = true; break;
      case '{': ++pos_; open.push(true); opened = true; break;
      default:
        if (*c == '-' || is_digit(*c)) {
          if (!number(nullptr)) return false;
          break;
        }
        return fail_peek("expected value");
    }
    // With no bracket open, the value just read was the whole one.
    if (open.empty()) return true;
    // What follows the value (or the opening bracket) in its container.
    bool accept_comma = !opened;
    // Closes as many brackets as follow, then goes back for the next value. For [1,[]] the inner
    // ']' pops one level, the outer ']' the second, and the stack is empty.
    for (;;) {
      bool const is_object = open.top_is_object();
      auto const n = peek_ws();
      // After the comma the outer loop demands a value, so the ']' of [1,] is refused there as
      // "expected value". At the end of the text n is empty and matches none of the characters
      // compared.
      if (n == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((n == ']' && !is_object) || (n == '}' && is_object)) {
        ++pos_;
        open.pop();
        if (open.empty()) return true;
        // The container just closed is itself a value of its parent, so a comma may now follow.
        accept_comma = true;
        continue;
      }
      if (!accept_comma) break;  // a first element or member follows
      if (!n) return fail_peek(is_object ? "EOF while parsing an object" : "EOF while parsing a list");
      return fail_peek(is_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    // Key and colon are consumed here, leaving the outer loop with just the member's value to
    // check.
    if (open.top_is_object()) {
      auto const k = peek_ws();
      if (!k) return fail_peek("EOF while parsing an object");
      if (*k != '"') return fail_peek("key must be a string");
      if (!string_body(nullptr)) return false;
      if (!colon()) return false;
    }
  }
}

// Each bracket level raises depth_ through enter before its contents are read. If a nested value
// fails, out may already hold the earlier elements or members.
bool Reader::read_value(Json& out) {
  auto const c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == '[') {
    if (!enter()) return false;
    ++pos_;
    out = Json::array();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!next_element(first, has)) return false;
      if (!has) break;
      Json item;
      if (!read_value(item)) return false;
      out.push_back(std::move(item));
    }
    if (!end_seq()) return false;
    leave();
    return true;
  }
  if (*c == '{') {
    if (!enter()) return false;
    ++pos_;
    out = Json::object();
    bool first = true;
    std::string key;
    for (;;) {
      bool has = false;
      if (!next_key(first, has)) return false;
      if (!has) break;
      if (!read_string(key)) return false;
      if (!colon()) return false;
      Json item;
      if (!read_value(item)) return false;
      // A repeated key overwrites the earlier value, so {"a":1,"a":2} yields 2.
      out[key] = std::move(item);
    }
    // next_key reports the end of the object but leaves the brace unconsumed; for arrays end_seq
    // takes the bracket.
    ++pos_;  // '}'
    leave();
    return true;
  }
  return read_scalar(out);
}

// ---- structure ------------------------------------------------------------

bool Reader::next_key(bool& first, bool& has) {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c == '}') {
    has = false;
    return true;
  }
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == '"') {
    has = true;
    return true;
  }
  // Reached only after a comma, because a brace without one has already ended the object above.
  if (*c == '}') return fail_peek("trailing comma");
  return fail_peek("key must be a string");
}

bool Reader::colon() {
  auto const c = peek_ws();
  if (!c) return fail_peek("EOF while parsing an object");
  if (*c != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

// The list counterpart of next_key: has tells whether an element follows, and a closing bracket is
// left for end_seq.
bool Reader::next_element(bool& first, bool& has) {
  auto c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    has = false;
    return true;
  }
  if (*c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail_peek("expected `,` or `]`");
  }
  if (!c) return fail_peek("EOF while parsing a value");
  if (*c == ']') return fail_peek("trailing comma");
  has = true;
  return true;
}

bool Reader::end_seq() {
  auto const c = peek_ws();
  if (!c) return fail_peek("EOF while parsing a list");
  if (*c == ']') {
    ++pos_;
    return true;
  }
  // Applies when a caller ends the list before its elements are used up: stopping after the 1 in
  // [1,2] gives "trailing characters", while [1,] gives "trailing comma".
  if (*c == ',') {
    ++pos_;
    auto const n = peek_ws();
    if (n == ']') return fail_peek("trailing comma");
    return fail_peek("trailing characters");
  }
  return fail_peek("trailing characters");
}

Result<Json> parse(std::string_view text) {
  Reader r(text);
  Json v;
  if (!r.read_value(v) || !r.end()) return {in_error, r.error_text()};
  return {boost::system::in_place_value, std::move(v)};
}

// ---- writing --------------------------------------------------------------

std::string format_double(double d) {
  // JSON has no spelling for infinities or NaN.
  if (!std::isfinite(d)) return "null";
  // The fraction matters when reading back: without it, number would turn -0 into the integer 0
  // and lose both sign and type.
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto const res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view const sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci: [-]d[.ddd]e(+|-)xx
  bool const negative = sci.front() == '-';
  std::size_t const epos = sci.find('e');
  std::string digits;
  for (char const c : sci.substr(negative ? 1 : 0, epos - (negative ? 1 : 0))) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  // from_chars does not accept a '+', so it is skipped; a '-' is kept.
  std::from_chars(sci.data() + epos + (sci[epos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  int const length = static_cast<int>(digits.size());
  int const kk = exp + 1;  // the decimal point stands after kk digits
  int const k = kk - length;
  std::string out = negative ? "-" : "";
  // Whole values: 1.2e+03 has digits "12", kk 4 and k 2, giving 1200.0. The limit of 16 lets 1e15
  // be written in full, while 1e16 has kk 17 and takes the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls among the digits: 1.25e+01 has kk 2, giving 12.5.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 1.2e-04 has kk -3, giving 0.00012. The last exponent written this way is
    // -5.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit before the point, with no plus sign or padding in the exponent: 1.2e-06 becomes
    // 1.2e-6.
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

}  // namespace

// On malformed UTF-8 the result is false and out keeps the opening quote and whatever was copied
// before, so the caller must discard it.
bool append_json_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    auto const c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t const n = utf8_sequence(s.substr(i));
      if (n == 0) return false;
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Copies the pending bytes before the escape; well-formed non-ASCII text goes out unchanged as
    // part of such a run.
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
  return true;
}

namespace {

bool write_string(std::string& out, std::string const& s) { return append_json_string(out, s); }

// Builds the text of one value, with members in the order the container iterates them. run moves
// the buffer out, so a Writer serves a single run.
template <class J>
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  Result<std::string> run(J const& v) {
    if (!value(v, 0)) return {in_error, "invalid UTF-8 in a string"};
    return {boost::system::in_place_value, std::move(out_)};
  }

 private:
  void newline(int level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * 2, ' ');
  }

  // level is the depth of the value's own brackets; its children are indented one level deeper.
  // The recursion follows the nesting of the value and has no limit of its own.
  bool value(J const& v, int level) {
    switch (v.type()) {
      case J::value_t::null: out_ += "null"; return true;
      case J::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return true;
      case J::value_t::number_integer: out_ += std::to_string(v.template get<std::int64_t>()); return true;
      // Kept apart from the signed case, as numbers above the int64 maximum would come out
      // negative there.
      case J::value_t::number_unsigned: out_ += std::to_string(v.template get<std::uint64_t>()); return true;
      case J::value_t::number_float: out_ += format_double(v.template get<double>()); return true;
      case J::value_t::string: return write_string(out_, v.template get_ref<std::string const&>());
      case J::value_t::array: {
        // Empty containers skip the line breaks and stay on one line even in pretty form.
        if (v.empty()) {
          out_ += "[]";
          return true;
        }
        out_ += '[';
        bool first = true;
        for (auto const& e : v) {
          if (!first) out_ += ',';
          first = false;
          newline(level + 1);
          if (!value(e, level + 1)) return false;
        }
        newline(level);
        out_ += ']';
        return true;
      }
      case J::value_t::object: {
        if (v.empty()) {
          out_ += "{}";
          return true;
        }
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out_ += ',';
          first = false;
          newline(level + 1);
          if (!write_string(out_, it.key())) return false;
          out_ += pretty_ ? ": " : ":";
          if (!value(it.value(), level + 1)) return false;
        }
        newline(level);
        out_ += '}';
        return true;
      }
      case J::value_t::binary:
      // Neither kind has a JSON spelling, so null stands in for it.
      case J::value_t::discarded: out_ += "null"; return true;
    }
    return true;
  }

  bool pretty_;
  std::string out_;
};

}  // namespace

Result<std::string> write_pretty(OrderedJson const& v) { return Writer<OrderedJson>(true).run(v); }
Result<std::string> write_pretty(Json const& v) { return Writer<Json>(true).run(v); }
Result<std::string> write_compact(OrderedJson const& v) { return Writer<OrderedJson>(false).run(v); }
Result<std::string> write_compact(Json const& v) { return Writer<Json>(false).run(v); }

}  // namespace veradazud_types::json_text
