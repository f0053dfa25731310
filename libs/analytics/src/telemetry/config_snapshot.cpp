// The configuration snapshot of the contribution reports and the cleaners
// and hashes of what leaves the cafe.

#include "veradazud_server/models/telemetry/config_snapshot.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "veradazud_db/campaigns/queries.hpp"
#include "veradazud_db/connection.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/sessions/telemetry_extracts.hpp"
#include "veradazud_types/crypto.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/settings.hpp"
#include "veradazud_types/unicode_lower.hpp"

namespace veradazud_server::models::telemetry {

using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr std::int64_t THIRTY_DAYS = 2'592'000;

std::string first_8_bytes_hex(std::string const& bytes) {
  return veradazud_types::crypto::sha256_hex(bytes).substr(0, 16);
}

void put_le(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One UTF-8 character at `i` (its code point and length); a byte that does
// not start a valid sequence counts as itself, one byte long.
std::pair<char32_t, std::size_t> next_char(std::string_view s, std::size_t i) {
  auto const b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  if (len == 1) return {b, 1};
  char32_t cp = b & (0x7f >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto const c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3f);
  }
  return {cp, len};
}

// Control characters as spaces, white-space runs as one space, trimmed; at
// most `max_chars` characters.
std::string clean(std::string_view text, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
    auto const [cp, len] = next_char(text, i);
    bool const control = cp < 32 || (cp >= 127 && cp <= 159);
    if (control || veradazud_types::text::is_unicode_white_space(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out.push_back(' ');
        ++chars;
        pending_space = false;
        if (chars >= max_chars) break;
      }
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  return out;
}

std::optional<std::int64_t> checked_rate(std::int64_t amount, std::int64_t minutes) {
  if (amount <= 0 || minutes <= 0) return std::nullopt;
  if (amount > (std::numeric_limits<std::int64_t>::max() - minutes / 2) / 60) return std::nullopt;
  auto const rate = (amount * 60 + minutes / 2) / minutes;
  if (rate == 0) return std::nullopt;
  return rate;
}

std::int64_t not_negative(std::int64_t v) { return std::max<std::int64_t>(v, 0); }

std::int64_t count_or_zero(veradazud_db::Connection& c, std::string_view sql, std::optional<std::int64_t> since = {}) {
  auto v = since ? c.query_int64(sql, *since) : c.query_int64(sql);
  return v && *v ? **v : 0;
}

std::optional<std::string> blank_as_none(std::string_view text) {
  auto const t = veradazud_types::text::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The ascending byte order of std::map keys is the order the cloud expects.
void add_buckets(std::vector<tt::TelemetryHardwareBucket>& out, char const* kind,
                 std::map<std::string, std::int64_t> const& counts) {
  for (auto const& [key, n] : counts) out.push_back({kind, key, n});
}

std::string ram_band(std::uint64_t bytes) {
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  if (bytes < 6 * GIB) return "4";
  if (bytes < 12 * GIB) return "8";
  if (bytes < 24 * GIB) return "16";
  if (bytes < 48 * GIB) return "32";
  return "64+";
}

// "total" written as a whole number above 0 (no fraction, no exponent).
std::optional<std::uint64_t> ram_total(std::string const& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto const it = j.find("total");
  if (it == j.end()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<std::string> os_platform(std::string const& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto const it = j.find("platform");
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto const& p = it->get_ref<std::string const&>();
  if (veradazud_types::text::trim(p).empty()) return std::nullopt;
  return os_platform_bucket(p);
}

std::optional<std::string> most_used_currency(veradazud_db::Connection& c, std::int64_t since) {
  auto v = c.query_text(
      "SELECT currency FROM transactions WHERE timestamp >= ?1 AND deleted = 0 AND currency <> '' "
      "GROUP BY currency ORDER BY COUNT(*) DESC LIMIT 1",
      since);
  if (!v || !*v) return std::nullopt;
  return normalize_currency(**v);
}

std::string db_text(veradazud_db::DbError const& e) { return e.message; }

}  // namespace

std::string text_id_hash(std::string_view label, std::string_view text) {
  std::string bytes(label);
  bytes.push_back(':');
  bytes.append(text);
  return first_8_bytes_hex(bytes);
}

std::string package_id_hash(std::int64_t id) {
  std::string bytes(PACKAGE_LABEL);
  put_le(bytes, static_cast<std::uint64_t>(id));
  return first_8_bytes_hex(bytes);
}

std::string campaign_id_hash(std::int64_t id) {
  std::string bytes(CAMPAIGN_LABEL);
  put_le(bytes, static_cast<std::uint64_t>(id));
  return first_8_bytes_hex(bytes);
}

std::optional<std::string> sanitize_key(std::string_view text) {
  auto out = clean(text, 64);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string sanitize_free_text(std::string_view text, std::size_t max_chars) { return clean(text, max_chars); }

std::optional<std::string> normalize_currency(std::optional<std::string> code) {
  if (!code) return std::nullopt;
  auto const t = std::string(veradazud_types::text::trim(*code));
  std::string u = t;
  for (auto& ch : u)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  if (u.size() == 3 && std::all_of(u.begin(), u.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) return u;
  if (t == "$") return "USD";
  if (t == "€") return "EUR";
  if (t == "£") return "GBP";
  if (t == "₺" || t == "TL" || t == "tl") return "TRY";
  return std::nullopt;
}

std::string os_platform_bucket(std::string_view platform) {
  auto const p = veradazud_types::text::ascii_lower(veradazud_types::text::trim(platform));
  if (p.find("darwin") != std::string::npos) return "macos";
  if (p.find("win") != std::string::npos) return "windows";
  if (p.find("mac") != std::string::npos) return "macos";
  if (p.find("linux") != std::string::npos) return "linux";
  return "other";
}

std::optional<std::string> exec_stem_lower(std::string_view path) {
  auto const t = veradazud_types::text::trim(path);
  if (t.empty()) return std::nullopt;
  auto name = t;
  if (auto const slash = t.find_last_of("/\\"); slash != std::string_view::npos) name = t.substr(slash + 1);
  if (auto const dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  auto out = veradazud_types::text::unicode_lower(veradazud_types::text::trim(name));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> positive_median(std::vector<std::int64_t> values) {
  std::erase_if(values, [](std::int64_t v) { return v <= 0; });
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  auto const n = values.size();
  if (n % 2 == 1) return values[n / 2];
  auto const lo = values[n / 2 - 1], hi = values[n / 2];
  return lo + (hi - lo) / 2;
}

std::int64_t derive_hourly_price(std::int64_t configured, std::vector<std::int64_t> group_prices,
                                 std::vector<std::pair<std::int64_t, std::int64_t>> const& plan_inputs,
                                 std::vector<MinutePackageOffer> const& packages,
                                 std::vector<std::int64_t> recent_prices) {
  if (configured > 0) return configured;
  if (auto m = positive_median(std::move(group_prices))) return *m;
  std::vector<std::int64_t> plan_rates;
  for (auto const& [minutes, amount] : plan_inputs)
    if (auto r = checked_rate(amount, minutes)) plan_rates.push_back(*r);
  if (auto m = positive_median(std::move(plan_rates))) return *m;
  std::vector<std::int64_t> package_rates;
  for (auto const& p : packages) {
    std::optional<std::int64_t> duration;
    if (p.kind == "minutes" && p.minutes >= p.bonus_minutes && p.bonus_minutes >= 0 &&
        p.minutes <= std::numeric_limits<std::int64_t>::max() - p.bonus_minutes)
      duration = p.minutes + p.bonus_minutes;
    else if (p.kind == "none")
      duration = p.minutes;
    if (!duration) continue;
    if (auto r = checked_rate(p.price, *duration)) package_rates.push_back(*r);
  }
  if (auto m = positive_median(std::move(package_rates))) return *m;
  return positive_median(std::move(recent_prices)).value_or(0);
}

ConfigSnapshotInputs config_snapshot_inputs(veradazud_types::types::settings::Settings const& s) {
  ConfigSnapshotInputs in;
  in.country = blank_as_none(s.system.country);
  in.locale = blank_as_none(s.system.language);
  in.currency = blank_as_none(s.pricing.currency_code);
  in.base_hourly_price = not_negative(s.pricing.base_price_per_hour);
  in.latitude = s.system.cafe_latitude;
  in.longitude = s.system.cafe_longitude;
  for (auto const& g : s.pricing.groups) in.group_prices.push_back(not_negative(g.base_hourly_price));
  in.console_hourly_price = not_negative(s.pricing.base_console_price_per_hour);
  in.fraction_digits = s.pricing.fraction_digits;
  auto const& scheme = s.pricing_scheme;
  in.pricing_schedule.enabled = scheme.enabled;
  auto const& c = scheme.colors;
  for (auto const* item : {&c.blue, &c.orange, &c.red, &c.green, &c.teal, &c.gray, &c.cyan, &c.emerald}) {
    if (!item->enabled) continue;
    std::int64_t bps = 10000;
    if (std::isfinite(item->multiplier))
      bps = static_cast<std::int64_t>(std::clamp(std::round(item->multiplier * 10000.0), 0.0, 1'000'000.0));
    auto const cells = std::count(item->area_bits.begin(), item->area_bits.end(), '1');
    in.pricing_schedule.slots.push_back({bps, static_cast<std::int64_t>(cells)});
  }
  return in;
}

std::optional<std::string> local_timezone_name() {
  auto valid = [](std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
      return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '/' ||
             ch == '_' || ch == '-' || ch == '+';
    });
  };
  if (char const* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (valid(name)) return std::string(name);
  }
  std::array<char, 512> buf{};
  auto const n = ::readlink("/etc/localtime", buf.data(), buf.size() - 1);
  if (n > 0) {
    std::string_view const target(buf.data(), static_cast<std::size_t>(n));
    if (auto const at = target.find("zoneinfo/"); at != std::string_view::npos) {
      auto const name = target.substr(at + 9);
      if (valid(name)) return std::string(name);
    }
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line)) {
    auto const name = veradazud_types::text::trim(line);
    if (valid(name)) return std::string(name);
  }
  return std::nullopt;
}

Result<tt::TelemetryConfigSnapshot> build_config_snapshot(veradazud_db::DbConn& db, ConfigSnapshotInputs const& in) {
  namespace sq = veradazud_db::sessions::queries;
  auto const now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto const since = now - THIRTY_DAYS;
  tt::TelemetryConfigSnapshot out;
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> hardware_rows;
  {
    auto guard = db.get_conn();
    auto& c = *guard;
    out.pc_count = count_or_zero(c, "SELECT COUNT(*) FROM clients");
    out.console_count = count_or_zero(c, "SELECT COUNT(*) FROM consoles");
    {
      auto s = c.prepare(
          "SELECT console_type, COUNT(*) FROM consoles GROUP BY console_type ORDER BY COUNT(*) DESC LIMIT 10");
      if (!s) return {in_error, db_text(s.error())};
      for (auto row = s->step(); row && *row; row = s->step()) {
        if (s->column_type(0) != veradazud_db::ColumnType::Text) continue;
        if (auto key = sanitize_key(s->text(0))) out.console_types.push_back({*key, s->int64(1)});
      }
    }
    auto plans = veradazud_db::pricing_plans::queries::list_telemetry_price_inputs(c);
    if (!plans) return {in_error, db_text(plans.error())};
    auto packages = veradazud_db::campaigns::queries::list_telemetry_minute_package_inputs(c, now);
    if (!packages) return {in_error, packages.error()};
    auto recent = sq::list_recent_telemetry_hourly_prices(c, since, 5000);
    if (!recent) return {in_error, recent.error()};
    std::vector<MinutePackageOffer> offers;
    for (auto const& p : *packages) offers.push_back({p.bonus_type, p.base_qty, p.bonus_qty, p.pay_price});
    out.hourly_price_minor = derive_hourly_price(in.base_hourly_price, in.group_prices, *plans, offers, *recent);
    out.currency = normalize_currency(in.currency);
    if (!out.currency) out.currency = most_used_currency(c, since);
    out.member_count = count_or_zero(c, "SELECT COUNT(*) FROM members WHERE active = 1");
    out.active_member_count_30d =
        count_or_zero(c, "SELECT COUNT(*) FROM members WHERE active = 1 AND last_seen >= ?1", since);
    {
      auto s = c.prepare(
          "SELECT id, base_type, base_qty, bonus_qty, pay_price, valid_days FROM packages "
          "WHERE active = 1 AND deleted = 0 ORDER BY id LIMIT 100");
      if (!s) return {in_error, db_text(s.error())};
      out.campaigns.emplace();
      for (auto row = s->step(); row && *row; row = s->step()) {
        if (s->column_type(0) != veradazud_db::ColumnType::Integer) continue;
        out.campaigns->push_back({package_id_hash(s->int64(0)), s->text(1), not_negative(s->int64(2)),
                                  not_negative(s->int64(3)), not_negative(s->int64(4)), s->opt_int64(5)});
      }
    }
    {
      auto campaigns = c.prepare(
          "SELECT id, name, description, active, expires_at FROM campaigns WHERE deleted = 0 ORDER BY id LIMIT 100");
      if (!campaigns) return {in_error, db_text(campaigns.error())};
      auto packs = c.prepare(
          "SELECT id, name, description, base_type, base_qty, bonus_type, bonus_qty, pay_price, valid_days, "
          "device_scope FROM packages WHERE campaign_id = ?1 AND deleted = 0 ORDER BY id LIMIT 100");
      if (!packs) return {in_error, db_text(packs.error())};
      out.campaign_catalog.emplace();
      for (auto row = campaigns->step(); row && *row; row = campaigns->step()) {
        if (campaigns->column_type(0) != veradazud_db::ColumnType::Integer) continue;
        auto const id = campaigns->int64(0);
        tt::TelemetryCampaignCatalog cat{campaign_id_hash(id), sanitize_free_text(campaigns->text(1), 120),
                                         sanitize_free_text(campaigns->text(2), 500), campaigns->int64(3) != 0,
                                         campaigns->opt_int64(4), {}};
        packs->reset();
        auto const id_text = std::to_string(id);
        packs->bind(1, std::string_view(id_text));
        auto first = packs->step();
        if (!first) return {in_error, db_text(first.error())};
        for (auto p = first; p && *p; p = packs->step()) {
          if (packs->column_type(0) != veradazud_db::ColumnType::Integer) continue;
          cat.packages.push_back({package_id_hash(packs->int64(0)), sanitize_free_text(packs->text(1), 120),
                                  sanitize_free_text(packs->text(2), 500), packs->text(3),
                                  not_negative(packs->int64(4)), packs->text(5), not_negative(packs->int64(6)),
                                  not_negative(packs->int64(7)), packs->opt_int64(8), packs->text(9)});
        }
        out.campaign_catalog->push_back(std::move(cat));
      }
    }
    {
      auto s = c.prepare(
          "SELECT id, duration_minutes, price_minor, payment_type FROM pricing_plans WHERE active = 1 AND deleted = 0 "
          "ORDER BY sort_order, id LIMIT 100");
      if (!s) return {in_error, db_text(s.error())};
      out.pricing_plans.emplace();
      for (auto row = s->step(); row && *row; row = s->step()) {
        if (s->is_null(0)) continue;
        out.pricing_plans->push_back({text_id_hash(PLAN_LABEL, s->text(0)), not_negative(s->int64(1)),
                                      not_negative(s->int64(2)),
                                      s->text(3) == "postpaid" ? std::string("postpaid") : std::string("prepaid")});
      }
    }
    {
      auto s = c.prepare(
          "SELECT minor_per_point, earn_on_spend, earn_on_topup, earn_on_package FROM loyalty_config WHERE id = 1");
      bool found = false;
      if (s) {
        auto row = s->step();
        found = row && *row;
      }
      if (found) {
        tt::TelemetryLoyaltyConfig l;
        l.minor_per_point = not_negative(s->int64(0));
        l.earn_on_spend = s->int64(1) != 0;
        l.earn_on_topup = s->int64(2) != 0;
        l.earn_on_package = s->int64(3) != 0;
        auto tiers = c.prepare(
            "SELECT threshold_points, COALESCE(discount_bps, 0) FROM member_loyalty_tiers WHERE active = 1 "
            "ORDER BY threshold_points, id LIMIT 20");
        if (!tiers) return {in_error, db_text(tiers.error())};
        for (auto t = tiers->step(); t && *t; t = tiers->step()) {
          if (tiers->is_null(0)) continue;
          l.tier_thresholds.push_back(tiers->int64(0));
          l.tier_discounts_bps.push_back(tiers->int64(1));
        }
        out.loyalty = std::move(l);
      }
    }
    {
      auto s = c.prepare("SELECT ram_json, os_json FROM client_runtime_sessions");
      if (!s) return {in_error, db_text(s.error())};
      for (auto row = s->step(); row && *row; row = s->step()) hardware_rows.emplace_back(s->opt_text(0), s->opt_text(1));
    }
  }
  out.timezone = local_timezone_name();
  if (in.locale && !veradazud_types::text::trim(*in.locale).empty()) out.locale = in.locale;
  std::map<std::string, std::int64_t> ram, os;
  for (auto const& [ram_json, os_json] : hardware_rows) {
    if (ram_json)
      if (auto total = ram_total(*ram_json)) ++ram[ram_band(*total)];
    if (os_json)
      if (auto bucket = os_platform(*os_json)) ++os[*bucket];
  }
  out.hardware.emplace();
  add_buckets(*out.hardware, "ram_band", ram);
  add_buckets(*out.hardware, "os_platform", os);
  out.country = in.country;
  out.fraction_digits = in.fraction_digits;
  if (in.console_hourly_price > 0) out.console_hourly_price_minor = in.console_hourly_price;
  out.pricing_schedule = in.pricing_schedule;
  out.cafe_latitude = in.latitude;
  out.cafe_longitude = in.longitude;
  out.captured_at = now;
  return out;
}

std::string config_hash(tt::TelemetryConfigSnapshot const& s) {
  std::string b;
  auto num = [&b](std::int64_t v) { put_le(b, static_cast<std::uint64_t>(v)); };
  auto real = [&b](double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    put_le(b, bits);
  };
  auto flag = [&b](bool v) { b.push_back(v ? 1 : 0); };
  auto text = [&b](std::optional<std::string> const& v) {
    if (v) b.append(*v);
  };
  num(s.pc_count);
  num(s.console_count);
  for (auto const& t : s.console_types) {
    b.append(t.console_type);
    num(t.count);
  }
  text(s.currency);
  text(s.country);
  num(s.hourly_price_minor);
  num(s.fraction_digits.value_or(-1));
  num(s.console_hourly_price_minor.value_or(0));
  num(s.member_count.value_or(0));
  num(s.active_member_count_30d.value_or(0));
  text(s.timezone);
  text(s.locale);
  if (s.campaigns)
    for (auto const& c : *s.campaigns) {
      b.append(c.id_hash);
      b.append(c.kind);
      num(c.base_qty);
      num(c.bonus_qty);
      num(c.price_minor);
      num(c.valid_days.value_or(-1));
    }
  if (s.campaign_catalog)
    for (auto const& c : *s.campaign_catalog) {
      b.append(c.id_hash);
      b.append(c.name);
      b.append(c.description);
      flag(c.active);
      num(c.expires_at.value_or(-1));
      for (auto const& p : c.packages) {
        b.append(p.id_hash);
        b.append(p.name);
        b.append(p.description);
        b.append(p.base_type);
        num(p.base_qty);
        b.append(p.bonus_type);
        num(p.bonus_qty);
        num(p.price_minor);
        num(p.valid_days.value_or(-1));
        b.append(p.device_scope);
      }
    }
  if (s.hardware)
    for (auto const& h : *s.hardware) {
      b.append(h.bucket_kind);
      b.append(h.bucket_key);
      num(h.client_count);
    }
  if (s.pricing_plans)
    for (auto const& p : *s.pricing_plans) {
      b.append(p.id_hash);
      num(p.duration_minutes);
      num(p.price_minor);
      b.append(p.payment_type);
    }
  if (s.loyalty) {
    num(s.loyalty->minor_per_point);
    flag(s.loyalty->earn_on_spend);
    flag(s.loyalty->earn_on_topup);
    flag(s.loyalty->earn_on_package);
    for (auto v : s.loyalty->tier_thresholds) num(v);
    for (auto v : s.loyalty->tier_discounts_bps) num(v);
  }
  if (s.pricing_schedule) {
    flag(s.pricing_schedule->enabled);
    for (auto const& slot : s.pricing_schedule->slots) {
      num(slot.multiplier_bps);
      num(slot.cells);
    }
  }
  real(s.cafe_latitude.value_or(0.0));
  real(s.cafe_longitude.value_or(0.0));
  return veradazud_types::crypto::sha256_hex(b);
}

}  // namespace veradazud_server::models::telemetry
