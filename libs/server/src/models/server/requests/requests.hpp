#pragma once
// The handlers of station requests other than the status report, logins and
// logouts: each takes the admitted message and what the dispatcher learnt of
// the sender, and returns its one answer (or a handler error).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"

namespace veradazud_server::models::server::requests {

struct RequestContext {
  std::string mac;
  std::string hostname;
  std::string display_name;
  std::optional<ClientHandle> record;
  std::string peer_ip;
};

using Answer = boost::asio::awaitable<Result<ServerResponse>>;

// Orders and the product list.
Answer get_products(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_product_photos(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer place_order(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer place_order_v2(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_session_orders(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_open_orders_total(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer call_cashier(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Health checks.
Answer health_check_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Member self-service.
Answer set_member_password(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer set_member_password_v2(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer set_member_username(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_member_dashboard(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Reports.
Answer app_usage_batch(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer blocked_app_attempt(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
// The four application lists, forwarded to the window.
Answer app_list(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer disk_protection_ack(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer hardware_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
// A station naming its machine for the cloud's client registry: always an
// empty success.
Answer hardware_fingerprint(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Services this server runs switched off (walk-in signup by code, virtual
// printer, member shop, AI chat).
Answer switched_off_service(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
// Chat messages, read receipts, the chat bootstrap and voice receipts
// (models/communication/).
Answer communication_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer virtual_print_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
// The welcome message before and after a login, and its acknowledgements.
Answer welcome_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
// A walk-in guest's signup form.
Answer walkin_signup_direct(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

Answer game_licence_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Connection batches (three versions) and web filter reports.
Answer access_connection_batch(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer web_filter_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Answers to the operator's remote operations.
Answer remote_reply(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// USB copy and print job reports: charged in tasks of their own.
Answer usage_charge_report(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Client file sync and game installation reports.
Answer client_sync_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Profile-layer files of the session's member.
Answer profile_layer_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// The client menu and its files.
Answer get_client_menu(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_client_menu_asset(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);
Answer get_client_background_asset(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

Answer client_tasks_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

// Menu counters and event sign-ups.
Answer menu_engagement(ServerHandle h, ClientServerData const& data, RequestContext const& ctx);

using Handler = Answer (*)(ServerHandle, ClientServerData const&, RequestContext const&);
// The handler of a message code, or none when the dispatcher handles it
// itself (or not at all).
Handler handler_for(std::uint32_t code);

}  // namespace veradazud_server::models::server::requests
