#pragma once
// Shared pieces of the pricing tests: a cafe's price list, tier masks, the
// local zone of the test, a database with the whole schema, and moments of a
// known week.
//
// The cafe: PCs cost 1,200 minor units an hour (20 a minute, 1 every three
// seconds), the "orange" tier (18:00 to 23:00 every day) multiplies by 1.5,
// the "red" tier (23:00 to 24:00) by 2.0; no start-up fee, no rounding, by the
// second. Tests change what they need.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "veradazud_db/connection.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"

namespace vz_pricing_test {

namespace sp = veradazud_server::models::session_pricing;
namespace st = veradazud_types::types::settings;

// Monday 1 January 2024, 00:00:00 UTC; the tests run in UTC unless they set a zone.
inline constexpr std::int64_t MONDAY = 1704067200;
inline constexpr std::int64_t HOUR = 3600;
inline constexpr std::int64_t MINUTE = 60;
// A moment of the test week: day 0 is Monday.
constexpr std::int64_t at(int day, int hour, int minute = 0, int second = 0) {
  return MONDAY + day * 86400 + hour * HOUR + minute * MINUTE + second;
}

// Runs the test in a named local zone and puts the previous one back.
class ScopedZone {
 public:
  explicit ScopedZone(char const* zone) {
    if (char const* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedZone() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Every pricing test runs in UTC unless it sets another zone itself.
class PricingTest : public ::testing::Test {
 protected:
  ScopedZone utc_{"UTC"};
};

// The weekly hour mask with the given hours of every day set (42 hex digits).
inline std::string daily_mask(std::initializer_list<int> hours) {
  unsigned char bytes[21] = {};
  for (int day = 0; day < 7; ++day) {
    for (int h : hours) {
      int const bit = 24 * day + h;
      bytes[bit / 8] |= static_cast<unsigned char>(1U << (bit % 8));
    }
  }
  static char const* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

inline st::PricingItem tier(double multiplier, std::string mask) {
  st::PricingItem t;
  t.enabled = true;
  t.multiplier = multiplier;
  t.area_bits = std::move(mask);
  return t;
}

inline sp::PricingSettingsView cafe() {
  sp::PricingSettingsView s;
  s.pricing.currency_symbol = "$";
  s.pricing.fraction_digits = 2;
  s.pricing.base_price_per_hour = 1200;
  st::PricingGroup standard;
  standard.id = "standard";
  standard.name = "Standard";
  standard.locked = true;
  s.pricing.groups.push_back(standard);
  s.pricing_scheme.enabled = true;
  s.pricing_scheme.colors.orange = tier(1.5, daily_mask({18, 19, 20, 21, 22}));
  s.pricing_scheme.colors.red = tier(2.0, daily_mask({23}));
  return s;
}

// A fresh in-memory database with the whole schema: built once, then copied.
inline std::unique_ptr<veradazud_db::Connection> schema_db() {
  auto open = [] {
    auto c = veradazud_db::Connection::open(":memory:");
    if (!c) throw std::runtime_error(c.error().message);
    (void)(*c)->execute("PRAGMA foreign_keys = ON");
    return std::move(*c);
  };
  static std::unique_ptr<veradazud_db::Connection> const master = [&] {
    auto c = open();
    auto r = veradazud_db::schema::create_tables(*c);
    if (!r) throw std::runtime_error(r.error().message);
    return c;
  }();
  auto c = open();
  sqlite3_backup* b = sqlite3_backup_init(c->raw(), "main", master->raw(), "main");
  if (!b) throw std::runtime_error("backup init failed");
  sqlite3_backup_step(b, -1);
  if (sqlite3_backup_finish(b) != SQLITE_OK) throw std::runtime_error("schema copy failed");
  return c;
}

inline void must(veradazud_db::Connection& c, std::string const& sql) {
  auto r = c.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().message << "\nin: " << sql;
}

inline std::int64_t int_of(veradazud_db::Connection& c, std::string const& sql) {
  auto r = c.query_int64(sql);
  if (!r) throw std::runtime_error(r.error().message + " in: " + sql);
  return r->value_or(-999999);
}

}  // namespace vz_pricing_test
