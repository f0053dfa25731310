// The handling of the frames the cloud sends.

#include "veradazud_server/models/cloud_link/incoming.hpp"

#include <limits>

#include "veradazud_db/cloud/messages.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_link/idempotency.hpp"
#include "veradazud_server/models/cloud_link/mobile.hpp"
#include "veradazud_server/models/types.hpp"
#include "veradazud_server/money_scale_lock.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::cloud_link {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
namespace types = veradazud_types::types::cloud_link;
namespace msgq = veradazud_db::cloud::queries;
using nlohmann::json;
using types::CloudCommandType;
using veradazud_types::in_error;
using veradazud_types::Result;

namespace {

// Handles one decoded frame from the cloud and returns the text of the reply frame, or nullopt
// when there is nothing to send. Delivered messages are stored before they are acknowledged.
// Commands pass through a money check and then the exactly-once runner, whose status becomes the
// Ack. Money commands hold a shared lock from the check to the end of the run, so the scale they
// were checked against stays in force. Owner-app requests are answered with a response frame in
// success and failure alike.
constexpr char LOG[] = "veradazud_server::models::cloud_link";

// What a command would move, as read from its raw parameters. moves_money decides whether the
// scale is checked at all; an empty amount skips the range check but not the scale check.
struct Amount {
  bool moves_money = false;
  std::optional<std::int64_t> amount;
  // Kept apart from an empty amount, so that a product too large for 64 bits is refused and not
  // taken for an unreadable one.
  bool overflow = false;
};

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> integer_of(json const& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  // The parser stores non-negative integers as unsigned, so this case is tested first. A value
  // above the signed maximum is dropped, because the cast would turn it negative.
  if (it->is_number_unsigned()) {
    auto const u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

bool mul_overflows(std::int64_t a, std::int64_t b, std::int64_t& out) { return __builtin_mul_overflow(a, b, &out); }

// minutes × rate / 60 rounded up (both at least 1).
Amount time_sale(std::int64_t minutes, std::int64_t rate) {
  Amount a{true, std::int64_t{0}, false};
  // Values below 1 give an amount of 0, but the command still counts as moving money, so its scale
  // is still checked.
  if (minutes < 1 || rate < 1) return a;
  std::int64_t product = 0;
  if (mul_overflows(minutes, rate, product)) return Amount{true, std::nullopt, true};
  // For 50 minutes at 1000 an hour the product is 50000; 50000 / 60 is 833 with 20 left over, so
  // the amount is 834.
  a.amount = product / 60 + (product % 60 != 0 ? 1 : 0);
  return a;
}

// (rate / 60 rounded up) × minutes.
Amount time_consumption(std::int64_t minutes, std::int64_t rate) {
  Amount a{true, std::int64_t{0}, false};
  if (minutes < 1 || rate < 1) return a;
  // Rounding comes before the multiplication here: 1000 / 60 becomes 17 a minute, so 50 minutes
  // cost 850, where time_sale gives 834.
  std::int64_t const per_minute = rate / 60 + (rate % 60 != 0 ? 1 : 0);
  std::int64_t product = 0;
  if (mul_overflows(per_minute, minutes, product)) return Amount{true, std::nullopt, true};
  a.amount = product;
  return a;
}

// Finds the amount by command type and, for a member action, by its "action" text. It reads the
// JSON directly because the check runs before the parameters are decoded.
Amount amount_of(CloudCommand const& command) {
  auto const& p = command.params.value;
  if (command.command_type == CloudCommandType::SessionAddCredit) {
    auto const charge = integer_of(p, "charge_minor");
    // A credit with no charge, or a charge of 0, moves no money and so needs no fraction_digits.
    if (charge && *charge != 0) return Amount{true, charge, false};
    return Amount{};
  }
  if (command.command_type != CloudCommandType::MemberAction) return Amount{};
  std::string action;
  if (p.is_object())
    if (auto it = p.find("action"); it != p.end() && it->is_string()) action = it->get<std::string>();
  if (action == "sell_time_paid") {
    auto const minutes = integer_of(p, "minutes");
    auto const rate = integer_of(p, "hourly_rate_minor");
    if (minutes && rate) return time_sale(*minutes, *rate);
    // The action moves money even though its amount can't be worked out, so the scale is still
    // checked.
    return Amount{true, std::nullopt, false};
  }
  if (action == "pay_member_debt" || action == "wallet_top_up_paid" || action == "charge_member_debt")
    return Amount{true, integer_of(p, "amount_minor"), false};
  if (action == "consume_wallet_spend") return Amount{true, integer_of(p, "requested_minor"), false};
  if (action == "consume_session_time") {
    auto const minutes = integer_of(p, "requested_minutes");
    auto const rate = integer_of(p, "standard_rate_minor_per_hour");
    if (minutes && rate) return time_consumption(*minutes, *rate);
    return Amount{true, std::nullopt, false};
  }
  // Other member actions skip the scale check, though is_money_command still puts them under the
  // lock.
  return Amount{};
}

Result<std::string> ack_or_log(std::string_view id, AckStatus status, char const* failure_line) {
  auto ack = build_ack(id, status);
  if (!ack) vzlog::error(LOG, failure_line, {{"error", ack.error()}});
  return ack;
}

// Does nothing when no app handle is set. The emit result is dropped, so a missing or failing UI
// can't change the reply to the cloud.
void emit_event(std::string_view name, json const& payload) {
  auto const* ui = veradazud_server::models::types::GLOBAL_APP_HANDLE.get();
  if (ui == nullptr) return;
  (void)ui->emit_json(name, payload);
}

// Stores the message first and acknowledges it after. A failed insert answers Retry, so the cloud
// isn't told that a message was kept when it wasn't. If the Ack can't be built, the result is an
// empty string.
std::string message_deliver(types::CloudMessage const& m, veradazud_db::DbConn& db) {
  vzlog::info(LOG, "cloud_link: received MessageDeliver", {{"id", m.id}});
  auto conn = db.get_conn();
  auto stored = msgq::insert_cloud_message(*conn, m);
  if (!stored) {
    vzlog::error(LOG, "cloud_link: failed to persist cloud message", {{"id", m.id}, {"error", stored.error()}});
    auto ack = ack_or_log(m.id, AckStatus::Retry, "cloud_link: could not build retry Ack");
    return ack ? *ack : std::string();
  }
  auto const& payload = m.payload.value;
  // Events go out once the message is stored. A payload that isn't an object, or has no text
  // event, is still acknowledged as a success.
  if (payload.is_object()) {
    if (auto it = payload.find("event"); it != payload.end() && it->is_string()) {
      auto const& event = it->get_ref<std::string const&>();
      if (event == AI_CREDIT_PURCHASED) emit_event(EVENT_AI_BALANCE_UPDATED, payload);
      if (event.starts_with(PAYTR_APPLICATION_PREFIX)) emit_event(EVENT_PAYTR_APPLICATION, payload);
    }
  }
  auto ack = ack_or_log(m.id, AckStatus::Success, "cloud_link: could not build Ack");
  return ack ? *ack : std::string();
}

}  // namespace

// Wider than the amount check: it covers member actions of whatever kind, since the lock must be
// taken before the parameters are looked at.
bool is_money_command(CloudCommand const& command) {
  return command.command_type == CloudCommandType::MemberAction ||
         command.command_type == CloudCommandType::SessionAddCredit;
}

// Checks that the sender counts in the same minor units as this server. With 2 digits 1050 means
// 10.50, with 0 digits it means 1050, so a mismatch would shift the amount a hundredfold. Overflow
// is refused first, then a missing, an invalid and a differing scale, and last an amount out of
// range.
Result<void> validate_legacy_cloud_command_money_scale(CloudCommand const& command) {
  auto const a = amount_of(command);
  if (!a.moves_money) return {};
  if (a.overflow) return {in_error, std::string(MONEY_AMOUNT_EXCEEDS_LIMIT)};
  auto const& p = command.params.value;
  std::optional<std::int64_t> digits;
  if (p.is_object())
    if (auto it = p.find("fraction_digits"); it != p.end()) {
      if (it->is_number_unsigned()) {
        auto const u = it->get<std::uint64_t>();
        // Large values are capped before the cast, which could otherwise turn them negative. 1000
        // is still above 255, so they end as moneyScaleInvalid.
        digits = u > 1000 ? std::int64_t{1000} : static_cast<std::int64_t>(u);
      } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
        digits = it->get<std::int64_t>();
      }
    }
  if (!digits) return {in_error, "moneyScaleMissing"};
  if (*digits > 255) return {in_error, "moneyScaleInvalid"};
  std::uint8_t server_digits = 0;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    server_digits = live->pricing.fraction_digits;
  }
  if (*digits != server_digits) return {in_error, std::string(MONEY_SCALE_MISMATCH)};
  if (a.amount)
    if (auto r = reject_out_of_range_mobile_money(*a.amount, static_cast<std::uint8_t>(*digits)); !r)
      return {in_error, r.error()};
  return {};
}

// The id is whatever the cloud matches its Ack by: the message's id for a delivery, but the
// idempotency key for a command.
Result<std::string> build_ack(std::string_view message_id, AckStatus status) {
  types::server_to_cloud::Ack ack;
  ack.message_id = std::string(message_id);
  ack.status = status;
  auto text = types::encode_frame(types::ServerToCloud{std::move(ack)});
  if (!text) return {in_error, "ack serialize failed: " + text.error()};
  return Result<std::string>(boost::system::in_place_value, std::move(*text));
}

// Returns the trimmed text under the key. A missing field, another JSON type and blank text all
// give nullopt, so callers have one case to handle.
std::optional<std::string> claim_text_param(json const& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto const trimmed = veradazud_types::text::trim(it->get_ref<std::string const&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Runs a command through the exactly-once path, putting money commands under the scale lock first.
asio::awaitable<AckStatus> handle_command_execute(CloudCommand command, std::shared_ptr<veradazud_db::DbConn> db,
                                                  std::optional<server::ServerHandle> server) {
  auto const type_name = types::command_type_name(command.command_type);
  if (!is_money_command(command)) {
    auto run = run_command_exactly_once(std::move(command), type_name, db, server);
    co_return co_await std::move(run);
  }
  auto read = money::money_scale_transition_lock().read();
  // The guard lives in the coroutine frame until the command has finished. Letting it go after the
  // check would allow the money scale to change between the check and the write.
  auto guard = co_await std::move(read);
  // A refused command returns before its key is claimed, so no row is left behind for it.
  if (auto checked = validate_legacy_cloud_command_money_scale(command); !checked) {
    vzlog::error(LOG, "cloud_link: rejected money command before idempotency claim",
                 {{"key", command.idempotency_key}, {"reason", checked.error()}});
    co_return AckStatus::Failed;
  }
  auto run = run_command_exactly_once(std::move(command), type_name, db, server);
  co_return co_await std::move(run);
}

asio::awaitable<std::optional<std::string>> handle_incoming(CloudToServer message,
                                                            std::shared_ptr<veradazud_db::DbConn> db,
                                                            SharedLinkState state, CloudLiveness liveness) {
  namespace c2s = types::cloud_to_server;
  if (auto* deliver = std::get_if<c2s::MessageDeliver>(&message)) co_return message_deliver(deliver->message, *db);

  if (auto* exec = std::get_if<c2s::CommandExecute>(&message)) {
    auto& command = exec->command;
    vzlog::info(LOG, "cloud_link: received CommandExecute",
                {{"id", command.id},
                 {"key", command.idempotency_key},
                 {"type", types::command_type_name(command.command_type)}});
    auto server = co_await link_server(state);
    // The command is moved away on the next line, and the Ack needs its key afterwards.
    std::string const key = command.idempotency_key;
    auto run = handle_command_execute(std::move(command), db, std::move(server));
    AckStatus const status = co_await std::move(run);
    auto ack = ack_or_log(key, status, "cloud_link: could not build Ack");
    co_return ack ? *ack : std::string();
  }

  if (std::holds_alternative<c2s::ConfigPush>(message)) {
    vzlog::debug(LOG, "cloud_link: received ConfigPush — auth confirmed, marking connected");
    // Authentication is confirmed on the liveness object before the coroutine suspends in
    // mark_connected.
    liveness.confirm_authenticated();
    auto mark = mark_connected(db, state);
    co_await std::move(mark);
    co_return std::nullopt;
  }

  if (auto* ack = std::get_if<c2s::Ack>(&message)) {
    vzlog::info(LOG, "cloud_link: received Ack", {{"message_id", ack->message_id}});
    co_return std::nullopt;
  }

  // The last remaining kind of frame. std::get throws for another one, so a new frame type needs
  // its own branch above this line.
  auto& request = std::get<c2s::MobileRequest>(message);
  vzlog::info(LOG, "cloud_link: MobileRequest", {{"request_id", request.request_id}, {"kind", request.kind}});
  auto server = co_await link_server(state);
  auto run = handle_mobile_request(request.kind, std::move(request.params.value), db, std::move(server));
  auto outcome = co_await std::move(run);
  // A failed request still gets a response, with false, an empty object and the error text, so the
  // app isn't left waiting. Just a response that can't be serialized leads to no reply.
  Result<std::string> frame = [&] {
    if (outcome) return build_mobile_response(request.request_id, true, std::move(*outcome), std::nullopt);
    vzlog::warn(LOG, "cloud_link: MobileRequest failed",
                {{"kind", request.kind}, {"request_id", request.request_id}, {"error", outcome.error()}});
    return build_mobile_response(request.request_id, false, json::object(), outcome.error());
  }();
  if (!frame) {
    vzlog::error(LOG, "cloud_link: failed to serialize MobileResponse", {{"error", frame.error()}});
    co_return std::nullopt;
  }
  co_return std::move(*frame);
}

}  // namespace veradazud_server::models::cloud_link
