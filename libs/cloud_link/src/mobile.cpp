// The owner app's requests over the cloud link (the kinds this build
// serves).

#include "veradazud_server/models/cloud_link/mobile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cloud/sync_queue.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/inventory/queries.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/cloud_link/idempotency.hpp"
#include "veradazud_server/models/cloud_link/reports.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/cloud/link_messages.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace ma = veradazud_types::types::general::membership_action;
namespace gen = veradazud_types::types::general;
namespace types = veradazud_types::types::cloud_link;
namespace sp = veradazud_server::models::session_pricing;
using nlohmann::json;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

constexpr char LOG[] = "veradazud_server::models::cloud_link";
constexpr char CAFE_ID_KEY[] = "cafe.id";
// Counted in Unicode characters by first_chars, so the stored note can take more bytes than this.
constexpr std::size_t NOTE_MAX_CHARS = 2000;
// Compared with the absolute value and inclusive: both 1,000,000 and -1,000,000 pass.
constexpr double QTY_CHANGE_MAX = 1'000'000.0;

// Kinds that handle_mobile_request runs under the money scale read lock. The list is wider than
// routed(): "dashboard" is here but is refused before the lock is taken. A newly routed kind that
// handles money amounts needs an entry here to get the lock.
constexpr std::array<std::string_view, 13> MONEY_SCALE_KINDS = {
    "active",        "members",       "reports",        "earnings",        "consoles",
    "dashboard",     "member_detail", "member_credit",  "console_login",   "console_logout",
    "session_control", "session_add_credit", "member_start_session"};

// A member of the request object, when the request is an object.
json const* member(json const& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  // The pointer leads into params, so it is valid only while that object lives and is not
  // modified.
  return it == params.end() ? nullptr : &*it;
}

// A JSON number without fraction that fits a signed 64-bit integer.
std::optional<std::int64_t> integer_of(json const* v) {
  if (v == nullptr) return std::nullopt;
  // Tested first because is_number_integer is also true for unsigned values. Without the range
  // check 9223372036854775808 would wrap to a negative number.
  if (v->is_number_unsigned()) {
    auto const u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  // A number stored as floating point, such as 5.0, falls through and counts as missing.
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_of(json const* v) {
  // A value of the wrong type looks the same as a missing one, so optional fields such as note are
  // then dropped without an error.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// The first `n` Unicode scalar values of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    auto const c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 is 1 byte, 0xC3 is 2, 0xE2 is 3, the rest count as 4.
    // The min below keeps the index inside the text when the last sequence is cut short.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    i = std::min(s.size(), i + len);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// The mutex guards key, which set_mobile_audit_key and mobile_audit_key reach from whichever
// thread calls them.
struct AuditSlot {
  std::mutex mu;
  std::optional<AuditKeyBytes> key;
};
AuditSlot& audit_slot() {
  // Allocated once and not destroyed, so code still running during process exit can use the slot.
  static AuditSlot& s = *new AuditSlot;
  return s;
}

Result<json> member_credit(std::shared_ptr<veradazud_db::DbConn> const& db, json const& params) {
  // Has to come first: it proves that fraction_digits is a non-negative integer equal to the
  // server's own, which the dereference on the next line relies on.
  if (auto scale = reject_mismatched_money_scale(params); !scale) return {in_error, scale.error()};
  auto const digits = static_cast<std::uint8_t>(std::min<std::int64_t>(*integer_of(member(params, "fraction_digits")), 255));
  auto const member_id = text_of(member(params, "member_id"));
  if (!member_id) return {in_error, "member_credit: member_id required"};
  auto const amount = integer_of(member(params, "amount_minor"));
  if (!amount) return {in_error, "member_credit: amount_minor required"};
  // Uses the digits that were just matched, so the limit is in the same minor units as the amount.
  if (auto range = reject_out_of_range_mobile_money(*amount, digits); !range) return {in_error, range.error()};
  ma::WalletTopUpPaid top_up;
  top_up.member_id = *member_id;
  top_up.amount_minor = *amount;
  top_up.currency = mobile_currency();
  top_up.payment_method = text_of(member(params, "payment_method"));
  top_up.note = text_of(member(params, "note"));
  auto const [day_start, vat] = membership_settings();
  return run_mobile_membership_action_idempotent(*db, params, LABEL_MEMBER_CREDIT,
                                                 gen::MembershipActionRequest{std::move(top_up)}, vat, day_start);
}

// Follows the path of member_credit without the scale and money range checks, since the request
// carries minutes and no amount.
Result<json> member_time(std::shared_ptr<veradazud_db::DbConn> const& db, json const& params) {
  auto const member_id = text_of(member(params, "member_id"));
  if (!member_id) return {in_error, "member_time: member_id required"};
  auto const minutes = integer_of(member(params, "minutes"));
  if (!minutes) return {in_error, "member_time: minutes required"};
  ma::GrantManualTime grant;
  grant.member_id = *member_id;
  grant.minutes = *minutes;
  auto const scope = text_of(member(params, "device_scope"));
  // Any other text, or none, leaves the scope that GrantManualTime starts with.
  if (scope == std::optional<std::string>("console")) grant.device_scope = gen::MembershipDeviceScope::Console;
  grant.note = text_of(member(params, "note"));
  auto const [day_start, vat] = membership_settings();
  return run_mobile_membership_action_idempotent(*db, params, LABEL_MEMBER_TIME,
                                                 gen::MembershipActionRequest{std::move(grant)}, vat, day_start);
}

// Gives the plain call the awaitable form that MobileWrite returns. Both parameters are taken by
// value because the body starts when awaited, and by then the caller's own objects may be gone.
asio::awaitable<Result<json>> apply_stock_write(std::shared_ptr<veradazud_db::DbConn> db,
                                                ValidatedMobileStockAdjust adjust) {
  co_return apply_mobile_stock_adjust(*db, adjust);
}

asio::awaitable<Result<json>> stock_adjust(std::shared_ptr<veradazud_db::DbConn> db, json params) {
  // Checked ahead of the gate, so a malformed request is answered without entering
  // gated_mobile_write.
  auto checked = validate_mobile_stock_adjust(*db, params);
  if (!checked) co_return Result<json>{in_error, checked.error()};
  auto adjust = *checked;
  // Captures copies, as the gate decides when to call this. It must not refer to params, which is
  // moved away on the next line.
  MobileWrite write = [db, adjust] { return apply_stock_write(db, adjust); };
  auto gate = gated_mobile_write(db, std::move(params), std::string(LABEL_STOCK_ADJUST), std::move(write));
  co_return co_await std::move(gate);
}

// kind and params are references; they stay valid because handle_mobile_request keeps both in its
// frame while it awaits this coroutine.
asio::awaitable<Result<json>> route(std::string const& kind, json const& params,
                                    std::shared_ptr<veradazud_db::DbConn> db,
                                    std::optional<server::ServerHandle> server) {
  if (kind == "reports") {
    auto const [currency, digits] = mobile_money_format();
    (void)currency;
    co_return build_mobile_reports_at(*db, params, reporting_day_start_hour(), veradazud_db::cloud::queries::now_epoch(),
                                      digits);
  }
  if (kind == "earnings") {
    auto const [currency, digits] = mobile_money_format();
    co_return build_mobile_earnings_at(*db, params, reporting_day_start_hour(),
                                       veradazud_db::cloud::queries::now_epoch(), digits, currency);
  }
  if (kind == "active") {
    auto run = handle_mobile_active(server, db);
    json list = co_await std::move(run);
    // The tag picks the value side explicitly, since json can be built from so many types that a
    // bare return could be ambiguous.
    co_return Result<json>(boost::system::in_place_value, std::move(list));
  }
  if (kind == "member_credit") co_return member_credit(db, params);
  if (kind == "member_time") co_return member_time(db, params);
  if (kind == "stock_adjust") {
    auto run = stock_adjust(db, params);
    co_return co_await std::move(run);
  }
  // Reached only if routed() accepts a kind that has no branch above.
  co_return Result<json>{in_error, std::string(UNKNOWN_KIND_PREFIX) + kind};
}

// Must list the same kinds as the branches in route. One missing here is refused before route is
// called, even if its branch exists.
bool routed(std::string_view kind) {
  return kind == "reports" || kind == "earnings" || kind == "active" || kind == "member_credit" ||
         kind == "member_time" || kind == "stock_adjust";
}

}  // namespace

asio::awaitable<Result<json>> handle_mobile_request(std::string kind, json params,
                                                    std::shared_ptr<veradazud_db::DbConn> db,
                                                    std::optional<server::ServerHandle> server) {
  // Unknown kinds are turned away first, so they don't wait for the money scale lock.
  if (!routed(kind)) co_return Result<json>{in_error, std::string(UNKNOWN_KIND_PREFIX) + kind};
  if (mobile_request_uses_money_scale(kind)) {
    auto read = money::money_scale_transition_lock().read();
    // Held in the coroutine frame until route has finished. This keeps the scale check in
    // member_credit and the write after it within one hold of the lock.
    auto guard = co_await std::move(read);
    auto run = route(kind, params, db, server);
    co_return co_await std::move(run);
  }
  auto run = route(kind, params, db, server);
  co_return co_await std::move(run);
}

bool mobile_request_uses_money_scale(std::string_view kind) {
  return std::find(MONEY_SCALE_KINDS.begin(), MONEY_SCALE_KINDS.end(), kind) != MONEY_SCALE_KINDS.end();
}

// Accepts 1 up to 100,000 major units, given in minor units. With 2 digits the scale is 100 and
// the limit 10,000,000; with 0 digits the limit is 100,000. Zero and negative amounts get the same
// error as too large ones.
Result<void> reject_out_of_range_mobile_money(std::int64_t amount, std::uint8_t fraction_digits) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  std::int64_t scale = 1;
  for (std::uint8_t i = 0; i < fraction_digits; ++i) {
    // Tested before multiplying, because signed overflow is undefined. It stops the loop after 18
    // digits.
    if (scale > MAX / 10) return {in_error, std::string(MONEY_AMOUNT_EXCEEDS_LIMIT)};
    scale *= 10;
  }
  // Guards the last multiplication: 13 digits still fit, as 10^13 times 100,000 is 10^18, while 14
  // digits are refused.
  if (scale > MAX / 100'000) return {in_error, std::string(MONEY_AMOUNT_EXCEEDS_LIMIT)};
  auto const limit = scale * 100'000;
  if (amount < 1 || amount > limit) return {in_error, std::string(MONEY_AMOUNT_EXCEEDS_LIMIT)};
  return {};
}

// The same integer means different sums at different scales: 500 is 5.00 with 2 digits but 500
// with none. The request must therefore state its scale, and it must equal the live setting. A
// missing, fractional or negative value is refused before the settings are read.
Result<void> reject_mismatched_money_scale(json const& params) {
  auto const given = integer_of(member(params, "fraction_digits"));
  if (!given || *given < 0) {
    vzlog::warn(LOG, "refused a relayed money write without a minor-unit scale");
    return {in_error, std::string(MONEY_SCALE_MISMATCH)};
  }
  auto const [currency, digits] = mobile_money_format();
  (void)currency;
  if (*given != digits) {
    vzlog::warn(LOG, "refused a relayed money write composed at a different minor-unit scale",
                {{"request_digits", *given}, {"server_digits", digits}});
    return {in_error, std::string(MONEY_SCALE_MISMATCH)};
  }
  return {};
}

std::string mobile_currency() { return mobile_money_format().first; }

// Both values are read under one settings lock, so they belong together. The trimmed symbol is
// copied into a string before the lock goes, and a blank one becomes "---".
std::pair<std::string, std::uint8_t> mobile_money_format() {
  auto live = veradazud_types::types::settings::global_settings()->lock();
  std::string currency(veradazud_types::text::trim(live->pricing.currency_symbol));
  if (currency.empty()) currency = "---";
  return {std::move(currency), live->pricing.fraction_digits};
}

std::uint8_t reporting_day_start_hour() {
  auto live = veradazud_types::types::settings::global_settings()->lock();
  // Keeps the hour within 0 to 23 even if the setting holds more.
  return std::min<std::uint8_t>(live->system.day_start_hour, 23);
}

std::pair<std::uint8_t, double> membership_settings() {
  auto live = veradazud_types::types::settings::global_settings()->lock();
  auto const h = std::min<std::uint8_t>(live->system.day_start_hour, 23);
  // Turns a percentage into a fraction: 20 gives 0.2, and anything below 1 gives 0. The pair is
  // hour first, while the membership calls above take vat before the hour.
  double const vat = live->pricing.vat >= 1 ? static_cast<double>(live->pricing.vat) / 100.0 : 0.0;
  return {h, vat};
}

Result<std::string> mobile_mac_param(json const& params, std::string_view kind) {
  auto const mac = text_of(member(params, "mac"));
  if (!mac || veradazud_types::text::trim(*mac).empty()) return {in_error, std::string(kind) + ": mac required"};
  // Trimming serves the blank test alone; the text is returned as it was sent, outer spaces
  // included.
  return Result<std::string>(boost::system::in_place_value, *mac);
}

Result<ValidatedMobileStockAdjust> validate_mobile_stock_adjust(veradazud_db::DbConn& db, json const& params) {
  // The cafe check applies only when both sides name one. A missing or blank expectation, or no
  // stored id, lets the request through, while a failed read refuses it. Both ids are trimmed, so
  // " A1 " matches "A1".
  if (auto expect = text_of(member(params, "expect_cafe_id"))) {
    auto const wanted = veradazud_types::text::trim(*expect);
    if (!wanted.empty()) {
      auto conn = db.get_conn();
      auto local = veradazud_db::app_settings::get(*conn, CAFE_ID_KEY);
      if (!local) {
        vzlog::warn(LOG, "cloud_link: failed to read local cafe identity", {{"error", local.error().message}});
        return {in_error, std::string(CAFE_IDENTITY_UNAVAILABLE)};
      }
      if (*local) {
        auto const here = veradazud_types::text::trim(**local);
        if (!here.empty() && here != wanted) return {in_error, std::string(CAFE_CHANGED)};
      }
    }
  }
  ValidatedMobileStockAdjust out;
  auto const product = integer_of(member(params, "product_id"));
  // Ids outside 32 bits are answered as not found. Without the upper bound the cast would turn
  // 4294967296 into product 0.
  if (!product || *product < 0 || *product > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
    return {in_error, std::string(PRODUCT_NOT_FOUND)};
  out.product_id = static_cast<std::uint32_t>(*product);
  auto const* qty = member(params, "qty_change");
  // Unlike the id, the quantity may have a fraction and a sign: -2.5 is accepted.
  if (qty == nullptr || !qty->is_number()) return {in_error, std::string(QTY_CHANGE_REQUIRED)};
  double const q = qty->get<double>();
  if (q == 0.0 || !std::isfinite(q) || std::fabs(q) > QTY_CHANGE_MAX) return {in_error, std::string(INVALID_QTY_CHANGE)};
  out.qty_change = q;
  // Stands when reason is missing or not a string; a string outside the three known words is
  // refused.
  out.reason = "adjustment";
  if (auto reason = text_of(member(params, "reason"))) {
    if (*reason != "waste" && *reason != "return" && *reason != "adjustment")
      return {in_error, std::string(INVALID_REASON)};
    out.reason = *reason;
  }
  if (auto note = text_of(member(params, "note"))) {
    // Trimmed before cutting, so leading spaces don't use up the limit. A blank note leaves
    // out.note unset.
    auto kept = first_chars(veradazud_types::text::trim(*note), NOTE_MAX_CHARS);
    if (!kept.empty()) out.note = std::move(kept);
  }
  return out;
}

Result<json> apply_mobile_stock_adjust(veradazud_db::DbConn& db, ValidatedMobileStockAdjust const& a) {
  auto conn = db.get_conn();
  auto level = veradazud_db::inventory::queries::adjust_stock(*conn, a.product_id, a.qty_change, a.reason, a.note,
                                                              std::nullopt);
  if (!level) return {in_error, level.error()};
  json out = json::object();
  // The level that adjust_stock returned, so the app gets the result without a second query.
  out["in_stock"] = *level;
  out["ok"] = true;
  return Result<json>(boost::system::in_place_value, std::move(out));
}

// Builds the row and returns it without storing anything; it takes no connection. The settings
// come in as a parameter, so this function does not lock the global ones.
gen::Transaction mobile_add_time_ledger_row(veradazud_types::types::settings::Settings const& settings,
                                            std::string_view mac, std::int32_t minutes, std::int64_t charge_minor,
                                            std::optional<std::pair<std::string, bool>> const& partial_payment) {
  std::string method(veradazud_types::text::trim(settings.payment_methods.default_payment_method));
  if (method.empty()) method = "cash";
  std::string currency(veradazud_types::text::trim(settings.pricing.currency_symbol));
  if (currency.empty()) currency = "---";
  std::string note = "Add Time +" + std::to_string(minutes) + "min";
  // Replaces the time note when the flag is true: {"abc", true} gives "partial_payment:abc". With
  // false, 30 minutes keep "Add Time +30min".
  if (partial_payment && partial_payment->second) note = "partial_payment:" + partial_payment->first;
  gen::TransactionDraft draft;
  draft.transaction_type = "sessions";
  draft.mac = std::string(mac);
  draft.charged_amount = charge_minor;
  draft.duration_minutes = minutes;
  draft.currency = currency;
  draft.payment_method = method;
  draft.note = note;
  auto const view = sp::pricing_settings_of(settings);
  // Gets the same charge and method as the draft. method was copied into the draft and not moved,
  // because this view still needs it.
  auto const ctx = sp::build_compute_context_ad_hoc(view, charge_minor, std::string_view(method), std::nullopt);
  return veradazud_db::transactions::queries::build_vat_included_transaction_from_draft(draft, ctx);
}

Result<std::string> build_mobile_response(std::string_view request_id, bool ok, json result,
                                          std::optional<std::string> error) {
  types::server_to_cloud::MobileResponse r;
  r.request_id = std::string(request_id);
  r.ok = ok;
  r.payload.value = std::move(result);
  r.error = std::move(error);
  auto text = types::encode_frame(types::ServerToCloud{std::move(r)});
  // An encoding failure goes back to the caller as an error, so there is no frame to send in that
  // case.
  if (!text) return {in_error, "mobile_response serialize failed: " + text.error()};
  return Result<std::string>(boost::system::in_place_value, std::move(*text));
}

void set_mobile_audit_key(AuditKeyBytes const& key) {
  auto& s = audit_slot();
  std::lock_guard lk(s.mu);
  // The first key stays for the life of the process; later calls change nothing.
  if (!s.key) s.key = key;
}

std::optional<AuditKeyBytes> mobile_audit_key() {
  auto& s = audit_slot();
  std::lock_guard lk(s.mu);
  // Returns a copy made under the lock, or nothing while no key has been set.
  return s.key;
}

}  // namespace veradazud_server::models::cloud_link
