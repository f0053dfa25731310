// Reading cafeteria orders from the ordering cloud's JSON, whose time stamps
// come as integer seconds, as fractional numbers or as ISO 8601 texts.
#include <cmath>
#include <limits>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"

namespace veradazud_types::types::cafeteria {

namespace jc = veradazud_types::json_codec;

namespace {

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
  auto const yoe = static_cast<unsigned>(y - era * 400);
  unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool digits(std::size_t n, int& out) {
    if (i_ + n > s_.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char const c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  bool lit(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool any_of(std::string_view set) {
    if (i_ < s_.size() && set.find(s_[i_]) != std::string_view::npos) {
      ++i_;
      return true;
    }
    return false;
  }
  // A point and one or more digits (a fraction of a second, dropped).
  bool fraction() {
    if (!lit('.')) return true;
    std::size_t const start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool done() const { return i_ == s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// Date and time "YYYY-MM-DD?HH:MM:SS" with `separators` allowed between them.
bool date_time(Cursor& c, std::string_view separators, std::int64_t& seconds) {
  int y, mo, d, h, mi, s;
  if (!c.digits(4, y) || !c.lit('-') || !c.digits(2, mo) || !c.lit('-') || !c.digits(2, d)) return false;
  if (!c.any_of(separators)) return false;
  if (!c.digits(2, h) || !c.lit(':') || !c.digits(2, mi) || !c.lit(':') || !c.digits(2, s)) return false;
  static constexpr int days_in[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1) return false;
  if (d > days_in[mo - 1] + (mo == 2 && leap(y) ? 1 : 0)) return false;
  if (h > 23 || mi > 59 || s > 60) return false;
  if (s == 60) s = 59;  // a leap second counts as the second before it
  seconds = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  std::int64_t t = 0;
  if (!date_time(c, "Tt ", t) || !c.fraction()) return std::nullopt;
  if (c.any_of("Zz")) return c.done() ? std::optional(t) : std::nullopt;
  char const sign = c.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  c.any_of("+-");
  int oh, om;
  if (!c.digits(2, oh) || !c.lit(':') || !c.digits(2, om) || !c.done()) return std::nullopt;
  if (oh > 23 || om > 59) return std::nullopt;
  std::int64_t const offset = oh * 3600 + om * 60;
  return sign == '+' ? t - offset : t + offset;
}

std::optional<std::int64_t> parse_naive(std::string_view text) {
  Cursor c(text);
  std::int64_t t = 0;
  if (!date_time(c, "T", t) || !c.fraction() || !c.done()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<std::int64_t> parse_epoch_flexible(nlohmann::json const& v) {
  if (v.is_number_unsigned()) {
    auto const u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(I64_MAX) ? I64_MAX : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    double const d = v.get<double>();
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return I64_MAX;
    if (d < -9223372036854775808.0) return I64_MIN;
    return static_cast<std::int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    auto const& s = v.get_ref<std::string const&>();
    if (auto const t = parse_rfc3339(s)) return t;
    return parse_naive(s);
  }
  return std::nullopt;
}

Result<std::int64_t> deser_epoch_flexible(nlohmann::json const& v) {
  if (auto const t = parse_epoch_flexible(v)) return *t;
  return {in_error, "expected integer epoch or ISO 8601 timestamp, got " +
                        v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

std::optional<std::int64_t> deser_epoch_optional_flexible(nlohmann::json const* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return parse_epoch_flexible(*v);
}

Result<void> vz_json_decode(nlohmann::json const& in, CafeteriaOrder& out) {
  // Read the time stamps flexibly, then the record by the generic rules.
  static constexpr std::size_t CREATED = 13;
  static constexpr char const* optional_keys[] = {"paid_at", "ready_at", "served_at"};
  nlohmann::json j = in;
  if (j.is_object()) {
    if (auto it = j.find("created_at"); it != j.end()) {
      VZ_TRY_ASSIGN(t, deser_epoch_flexible(*it));
      *it = t;
    }
    for (auto const* key : optional_keys) {
      if (auto it = j.find(key); it != j.end()) {
        auto const t = deser_epoch_optional_flexible(&*it);
        *it = t ? nlohmann::json(*t) : nlohmann::json(nullptr);
      }
    }
  } else if (j.is_array()) {
    if (j.size() < 14 || j.size() > 17) {
      return {in_error, "invalid length " + std::to_string(j.size()) + ", expected struct CafeteriaOrder with 17 elements"};
    }
    VZ_TRY_ASSIGN(t, deser_epoch_flexible(j[CREATED]));
    j[CREATED] = t;
    for (std::size_t i = CREATED + 1; i < j.size(); ++i) {
      auto const o = deser_epoch_optional_flexible(&j[i]);
      j[i] = o ? nlohmann::json(*o) : nlohmann::json(nullptr);
    }
  }
  return jc::decode_record(j, out);
}

}  // namespace veradazud_types::types::cafeteria
