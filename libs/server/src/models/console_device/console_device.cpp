// The console device: timer and charges, start, stop, pause and resume,
// equipment, moving the start time, usage segments and the snapshot file.

#include "veradazud_server/models/console_device/console_device.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/console_device/snapshot.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/money.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::console_device {

namespace fs = std::filesystem;
namespace money = veradazud_types::money;
using veradazud_types::in_error;
using veradazud_types::types::general::equipment_key_text;
using veradazud_types::types::general::Session;
using veradazud_types::types::settings::EquipmentChargeMode;

namespace {

constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

std::uint64_t bound(std::int64_t now) { return now < 0 ? 0 : static_cast<std::uint64_t>(now); }

std::uint32_t chargeable_units(ConsoleEquipmentState const& s) { return s.count > s.included ? s.count - s.included : 0; }

// a * b / 3600 rounded up for non-negative products, truncated otherwise;
// saturating.
std::int64_t hourly_share(std::int64_t a, std::int64_t b) {
  auto const p = money::saturating_mul(a, b);
  if (p <= 0) return p / 3600;
  return p / 3600 + (p % 3600 != 0 ? 1 : 0);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string> const& s) {
  if (!s) return std::nullopt;
  auto t = veradazud_types::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::int64_t equipment_state_charge(ConsoleEquipmentState const& s, std::uint32_t seconds) {
  auto const units = static_cast<std::int64_t>(chargeable_units(s));
  if (s.mode == EquipmentChargeMode::Flat) return money::saturating_mul(units, s.price_minor);
  return hourly_share(money::saturating_mul(units, static_cast<std::int64_t>(seconds)), s.price_minor);
}

std::int64_t ConsoleDevice::session_start() const {
  if (session_info.sessions.empty()) return 0;
  auto const s = session_info.sessions.front().start_time;
  return s > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(s);
}

bool ConsoleDevice::has_member() const { return trimmed_or_none(member_id).has_value(); }

bool ConsoleDevice::update_timer_internal(bool force_stop, std::int64_t now) {
  if (status == ConsoleStatus::Idle || status == ConsoleStatus::Maintenance) return false;
  auto& segs = session_info.sessions;
  if (segs.empty()) {
    used_seconds = 0;
  } else {
    std::uint64_t sum = 0;
    auto const t = bound(now);
    for (std::size_t i = 0; i < segs.size(); ++i) {
      bool const open = status == ConsoleStatus::Online && i + 1 == segs.size();
      auto const end = open ? t : segs[i].check_point;
      if (end > segs[i].start_time) {
        auto const d = end - segs[i].start_time;
        sum = sum > std::numeric_limits<std::uint64_t>::max() - d ? std::numeric_limits<std::uint64_t>::max() : sum + d;
      }
    }
    used_seconds = sum > U32_MAX ? U32_MAX : static_cast<std::uint32_t>(sum);
  }
  if (is_table) {
    amount = 0;
    cost = 0;
    remaining_seconds = 0;
    return false;
  }
  auto const equipment_total = [this] {
    std::int64_t total = 0;
    for (auto const& s : equipment) total = money::saturating_add(total, equipment_state_charge(s, used_seconds));
    return total;
  };
  std::int64_t base = money::saturating_mul(static_cast<std::int64_t>(used_seconds / 3600), price_per_hour);
  base = std::max(base, startup_fee);
  if (!is_prepaid) base = money::saturating_add(base, equipment_total());
  amount = money::round_up_to_step_minor(base, rounding);

  bool time_up = false;
  if (is_timelimited) {
    remaining_seconds = total_seconds > used_seconds ? total_seconds - used_seconds : 0;
    if (used_seconds >= total_seconds) {
      diff_remaining_seconds = used_seconds - total_seconds;
      used_seconds = total_seconds;
      time_up = status != ConsoleStatus::Unpaid;
      if (!is_prepaid || force_stop) {
        stop(now);
      } else {
        update_session(now);
        status = ConsoleStatus::Unpaid;
        (void)save_session();
      }
    }
  }
  if (!is_prepaid) {
    std::int64_t charge = hourly_share(static_cast<std::int64_t>(used_seconds), price_per_hour);
    charge = std::max(charge, startup_fee);
    if (!is_table) charge = money::saturating_add(charge, equipment_total());
    cost = money::round_up_to_step_minor(charge, rounding);
  }
  return time_up;
}

bool ConsoleDevice::start(std::uint32_t limit_seconds, bool prepaid, std::int64_t prepaid_amount,
                          std::optional<std::string> member_id_in, std::optional<std::string> user_name,
                          std::vector<EquipmentCount> const& counts, std::int64_t now) {
  if (status == ConsoleStatus::Online || status == ConsoleStatus::Paused) return false;
  member_id = is_table ? std::nullopt : trimmed_or_none(member_id_in);
  user = member_id ? trimmed_or_none(user_name) : std::nullopt;
  if (member_id) {
    is_timelimited = false;
    is_prepaid = false;
    cost = 0;
  } else {
    is_timelimited = limit_seconds > 0 && !is_table;
    is_prepaid = prepaid && !is_table;
    cost = is_table ? 0 : prepaid_amount;
  }
  for (auto& s : equipment) {
    s.charged_minor = 0;
    s.billed_from_seconds = 0;
    if (is_table || s.max == 0) {
      s.count = 0;
      continue;
    }
    auto const key = s.identity_key();
    std::uint32_t wanted = s.included;
    for (auto const& [k, n] : counts) {
      if (equipment_key_text(k) == key) {
        wanted = n;
        break;
      }
    }
    s.count = std::clamp(wanted, std::min(s.included, s.max), s.max);
    if (!is_prepaid && s.mode == EquipmentChargeMode::Flat) {
      s.charged_minor = money::saturating_mul(static_cast<std::int64_t>(chargeable_units(s)), s.price_minor);
    }
  }
  total_seconds = is_timelimited ? limit_seconds : 0;
  auto const t = bound(now);
  session_info.sessions.push_back(Session{t, t});
  status = ConsoleStatus::Online;
  update_timer_internal(true, now);
  (void)save_session();
  return true;
}

bool ConsoleDevice::stop(std::int64_t now) {
  if (status == ConsoleStatus::Idle) return false;
  update_session(now);
  if (!is_timelimited || is_prepaid) {
    reset_usage_state();
    (void)delete_session();
  } else {
    status = ConsoleStatus::Unpaid;
    (void)save_session();
  }
  return true;
}

bool ConsoleDevice::resume(std::int64_t now) {
  if (status != ConsoleStatus::Paused) return false;
  auto const t = bound(now);
  session_info.sessions.push_back(Session{t, t});
  status = ConsoleStatus::Online;
  (void)save_session();
  return true;
}

void ConsoleDevice::update_session(std::int64_t now) {
  if (status != ConsoleStatus::Online && status != ConsoleStatus::Paused) return;
  if (session_info.sessions.empty()) return;
  auto const t = bound(now);
  session_info.sessions.back().check_point = t > diff_remaining_seconds ? t - diff_remaining_seconds : 0;
  (void)save_session();
}

void ConsoleDevice::reset_usage_state() {
  session_info.sessions.clear();
  member_id.reset();
  user.reset();
  game.reset();
  amount = 0;
  cost = 0;
  total_seconds = 0;
  used_seconds = 0;
  remaining_seconds = 0;
  diff_remaining_seconds = 0;
  status = ConsoleStatus::Idle;
  is_prepaid = false;
  for (auto& s : equipment) {
    s.count = s.max == 0 ? 0 : s.included;
    s.charged_minor = 0;
    s.billed_from_seconds = 0;
  }
}

Result<void> ConsoleDevice::set_equipment_count(std::string_view item_key, std::uint32_t count, std::int64_t now) {
  if (is_table) return {in_error, std::string(EQUIPMENT_NOT_AVAILABLE)};
  bool const running = status == ConsoleStatus::Online || status == ConsoleStatus::Paused;
  if (running && is_prepaid) return {in_error, std::string(EQUIPMENT_LOCKED_ON_PREPAID)};
  auto const key = equipment_key_text(item_key);
  auto it = std::find_if(equipment.begin(), equipment.end(),
                         [&](ConsoleEquipmentState const& s) { return s.identity_key() == key; });
  if (it == equipment.end() || it->max == 0) return {in_error, std::string(EQUIPMENT_NOT_CONFIGURED)};
  auto const next = std::clamp(count, std::min(it->included, it->max), it->max);
  if (next != it->count) {
    it->count = next;
    it->charged_minor = money::saturating_mul(static_cast<std::int64_t>(chargeable_units(*it)), it->price_minor);
    it->billed_from_seconds = 0;
    if (running) {
      update_timer_internal(true, now);
      (void)save_session();
    }
  }
  return {};
}

void ConsoleDevice::sync_equipment_rules(std::vector<EquipmentPricingRule> const& rules) {
  if (status != ConsoleStatus::Idle) return;
  std::vector<EquipmentPricingRule> wanted;
  if (!is_table) {
    wanted.reserve(rules.size());
    for (auto const& r : rules) wanted.push_back(r.normalized());
  }
  bool same = wanted.size() == equipment.size();
  for (std::size_t i = 0; same && i < wanted.size(); ++i) same = equipment[i].matches_rule(wanted[i]);
  if (same) return;
  equipment.clear();
  for (auto const& r : wanted) equipment.push_back(ConsoleEquipmentState::from_rule(r));
}

Result<std::int64_t> ConsoleDevice::set_session_start_time(std::int64_t new_start, std::int64_t now) {
  if (status != ConsoleStatus::Online && status != ConsoleStatus::Paused) {
    return {in_error, std::string(START_TIME_SESSION_NOT_ACTIVE)};
  }
  if (has_member()) return {in_error, std::string(START_TIME_MEMBER_NOT_ALLOWED)};
  if (new_start > now) return {in_error, std::string(START_TIME_IN_FUTURE)};
  if (money::saturating_sub(now, new_start) > START_TIME_WINDOW_SECONDS) {
    return {in_error, std::string(START_TIME_TOO_OLD)};
  }
  auto& segs = session_info.sessions;
  if (segs.empty()) return {in_error, std::string(CONSOLE_STATE_ERROR)};
  auto const first = session_start();
  auto const move = money::saturating_sub(new_start, first);
  if (move > START_TIME_WINDOW_SECONDS || move < -START_TIME_WINDOW_SECONDS) {
    return {in_error, std::string(START_TIME_MOVE_TOO_LARGE)};
  }
  bool const open_single = segs.size() == 1 && status == ConsoleStatus::Online;
  std::int64_t const limit = open_single ? now : static_cast<std::int64_t>(segs.front().check_point);
  if (new_start >= limit) return {in_error, std::string(START_TIME_AFTER_SEGMENT_END)};

  auto const old_status = status;
  auto const old_diff = diff_remaining_seconds;
  auto const old_last_check = segs.back().check_point;
  segs.front().start_time = bound(new_start);
  update_timer_internal(false, now);
  auto saved = save_session();
  if (saved) return first;
  // Put the session back as it was, so memory and file agree.
  if (!session_info.sessions.empty()) {
    session_info.sessions.front().start_time = bound(first);
    session_info.sessions.back().check_point = old_last_check;
  }
  status = old_status;
  diff_remaining_seconds = old_diff;
  update_timer_internal(false, now);
  (void)save_session();
  return {in_error, std::move(saved).error()};
}

std::vector<UsageSegment> ConsoleDevice::usage_segments_at(std::int64_t at) const {
  std::vector<UsageSegment> out;
  auto const& segs = session_info.sessions;
  if (at <= 0 || used_seconds == 0 || segs.empty()) return out;
  std::int64_t budget = used_seconds;
  std::int64_t prev_end = 0;
  constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::size_t i = 0; i < segs.size() && budget > 0; ++i) {
    if (segs[i].start_time > I64_MAX) continue;
    auto const seg_start = static_cast<std::int64_t>(segs[i].start_time);
    std::int64_t end = at;
    bool const open = i + 1 == segs.size() && status == ConsoleStatus::Online;
    if (!open && segs[i].check_point <= I64_MAX && static_cast<std::int64_t>(segs[i].check_point) < at) {
      end = static_cast<std::int64_t>(segs[i].check_point);
    }
    auto const start = std::max(seg_start, prev_end);
    if (end <= start) continue;
    auto const len = std::min(end - start, budget);
    out.emplace_back(start, start + len);
    budget -= len;
    prev_end = start + len;
  }
  if (budget != 0) out.clear();
  return out;
}

std::optional<std::string> ConsoleDevice::member_session_id() const {
  auto const m = trimmed_or_none(member_id);
  if (!m || session_info.sessions.empty()) return std::nullopt;
  return "console:" + std::to_string(device_id) + ":" + *m + ":" +
         std::to_string(session_info.sessions.front().start_time);
}

ConsoleEquipmentState const* ConsoleDevice::equipment_state(std::string_view item_key) const {
  auto const key = equipment_key_text(item_key);
  for (auto const& s : equipment) {
    if (s.identity_key() == key) return &s;
  }
  return nullptr;
}

std::int64_t ConsoleDevice::equipment_charge_minor() const {
  if (is_table || is_prepaid) return 0;
  std::int64_t total = 0;
  for (auto const& s : equipment) total = money::saturating_add(total, equipment_state_charge(s, used_seconds));
  return total;
}

std::int64_t ConsoleDevice::flat_equipment_charge_minor() const {
  std::int64_t total = 0;
  for (auto const& s : equipment) {
    if (s.mode != EquipmentChargeMode::Flat) continue;
    total = money::saturating_add(total, money::saturating_mul(static_cast<std::int64_t>(chargeable_units(s)),
                                                               s.price_minor));
  }
  return total;
}

std::int64_t ConsoleDevice::effective_price_per_hour() const {
  auto total = price_per_hour;
  for (auto const& s : equipment) {
    if (s.mode != EquipmentChargeMode::Hourly) continue;
    total = money::saturating_add(total, money::saturating_mul(static_cast<std::int64_t>(chargeable_units(s)),
                                                               s.price_minor));
  }
  return total;
}

std::uint32_t ConsoleDevice::controller_count_for_archive() const {
  for (auto const& s : equipment) {
    if (s.kind == "controller") return s.count;
  }
  return 1;
}

bool ConsoleDevice::freeze_member_for_archive(std::int64_t now) {
  if (!has_member() || is_prepaid) return false;
  if (status != ConsoleStatus::Online && status != ConsoleStatus::Paused) return false;
  update_session(now);
  status = ConsoleStatus::Unpaid;
  (void)save_session();
  return true;
}

fs::path ConsoleDevice::snapshot_path() const {
  fs::path dir = snapshot_dir;
  if (dir.empty()) {
    if (auto p = app_paths::paths()) dir = p->consoles_dir;
  }
  return dir / (std::to_string(device_id) + ".jsonl");
}

Result<void> ConsoleDevice::save_session() {
  session_info.status = status;
  session_info.cost = cost;
  session_info.remaining_seconds = remaining_seconds;
  session_info.used_seconds = used_seconds;
  session_info.total_seconds = total_seconds;
  session_info.time_limited = is_timelimited;
  session_info.prepaid = is_prepaid;
  session_info.member_id = member_id;
  session_info.member_username = user;
  session_info.equipment = equipment;
  auto const path = snapshot_path();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  nlohmann::json value;
  veradazud_types::json_codec::encode(value, session_info);
  if (!value.is_object()) return {in_error, std::string("Serialize session_info failed")};
  value["fraction_digits"] = fraction_digits;
  return persist_snapshot_atomically(path, value.dump() + "\n");
}

Result<std::optional<ConsoleSessionInfo>> ConsoleDevice::load_session(std::uint8_t target_scale,
                                                                      bool change_in_progress,
                                                                      std::uint8_t source_scale) const {
  auto const path = snapshot_path();
  std::error_code ec;
  auto const parent_status = fs::status(path.parent_path(), ec);
  if (ec || !fs::exists(parent_status)) return std::optional<ConsoleSessionInfo>{};
  if (!fs::is_regular_file(path, ec)) return std::optional<ConsoleSessionInfo>{};
  return load_console_session_snapshot_at_scale(path, target_scale, change_in_progress, source_scale);
}

Result<void> ConsoleDevice::delete_session() const {
  auto const path = snapshot_path();
  std::error_code ec;
  fs::remove(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return {in_error, "Failed to delete session file: " + path.string()};
  }
  return {};
}

std::string ConsoleDevice::json_text() const {
  nlohmann::ordered_json out;
  veradazud_types::json_codec::encode(out, *this);
  return out.dump();
}

}  // namespace veradazud_server::models::console_device
