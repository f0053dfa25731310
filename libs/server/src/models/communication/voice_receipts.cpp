// What stations report of the voice messages offered to them.

#include "models/communication/chat_internal.hpp"
#include "models/server/link/internal.hpp"
#include "veradazud_db/communication/queries.hpp"
#include "veradazud_db/communication/voice.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/communication/voice.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"

namespace veradazud_server::models::communication::voice {

namespace asio = boost::asio;
namespace q = veradazud_db::communication::queries;
using chat::detail::refuse;
using veradazud_types::in_error;

namespace {

// The typed null pointer just selects the name table of this enum and is not read here. A value
// missing from the table is stored as "failed".
std::string_view status_text(chat::comm::VoiceMessageReceiptStatus s) {
  for (auto const& [v, name] : enum_names(static_cast<chat::comm::VoiceMessageReceiptStatus const*>(nullptr)))
    if (v == s) return name;
  return "failed";
}

}  // namespace

// Checks the sending station, then the message, then stores the new status and tells the UI. The
// order matters: the UI hears of a receipt after the database has accepted it, and a refused
// receipt changes nothing there.
asio::awaitable<chat::ChatResult<void>> record_receipt(server::ServerHandle server, std::string sender_mac,
                                                       chat::comm::VoiceMessageReceipt receipt) {
  using R = chat::ChatResult<void>;
  auto sender = co_await chat::snapshot_client(server, sender_mac);
  if (!sender) co_return refuse<void>(404, "clientNotConnected");
  // A receipt must come from the session the station has now; one carrying an earlier session id
  // gets 409.
  if (!sender->session_active || sender->session_id != receipt.session_id)
    co_return refuse<void>(409, "communicationSessionChanged");
  if (!server::client_supports_communication(sender->client_version))
    co_return refuse<void>(426, "communicationClientUpgradeRequired");
  auto db = co_await chat::communication_db(server);
  if (!db) co_return R{in_error, db.error()};
  {
    // This scope ends before the server lock is awaited, so the connection handle is not held
    // across that wait.
    auto c = (*db)->get_conn();
    // Two levels of result: an outer failure is a query error (500), an empty inner value means
    // there is no such message (404).
    auto row = q::get_message(*c, receipt.message_id);
    if (!row) co_return refuse<void>(500, "communicationPersistFailed");
    if (!*row) co_return refuse<void>(404, "communicationMessageNotFound");
    // The participant check below uses the conversation id from the receipt, so that id must first
    // be tied to the message itself.
    if ((*row)->conversation_id != receipt.conversation_id) co_return refuse<void>(403, "communicationVoiceReceiptDenied");
    auto part = q::conversation_has_participant(*c, receipt.conversation_id, "client", sender->mac, sender->session_id);
    if (!part) co_return refuse<void>(500, "communicationPersistFailed");
    if (!*part) co_return refuse<void>(403, "communicationVoiceReceiptDenied");
    // The view points into receipt, which lives in the coroutine frame and so outlasts the update.
    auto code = receipt.failure_code ? std::optional<std::string_view>(*receipt.failure_code) : std::nullopt;
    auto moved = q::update_voice_receipt(*c, receipt.message_id, status_text(receipt.status), code,
                                         chat::detail::unix_now());
    if (!moved) co_return refuse<void>(500, "communicationPersistFailed");
    // False without an error means the update did not accept this step for the message, which is
    // answered with 409 and sends no event.
    if (!*moved) co_return refuse<void>(409, "communicationVoiceReceiptOutOfOrder");
  }
  std::optional<ui_handle::UiHandle> ui;
  {
    auto g = co_await server->lock();
    // The handle is copied out under the lock, so the emit below runs with the lock released.
    ui = g->ui;
  }
  // The emit result is dropped on purpose: the receipt is stored by now, and a UI that cannot be
  // reached must not turn it into a failure.
  if (auto const* target = server::detail::ui_target(ui))
    (void)target->emit_json(EVENT_VOICE_RECEIPT, veradazud_types::json_codec::to_json(receipt));
  co_return R{};
}

}  // namespace veradazud_server::models::communication::voice
