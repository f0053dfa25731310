// A member's saved profile files, asked for at the station: the list, a
// deletion and the choice to keep them. The owner is always the member of
// the station's running session. This server stores no profile layers, so
// the member's list is empty and a deletion removes nothing; the keep choice
// is stored for the member.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "models/server/requests/requests.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/profile_layers/queries.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_server::models::server::requests {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace pl = veradazud_types::types::profile_layer;
namespace wire = veradazud_types::network::wire;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace {

template <class T>
R encoded(std::string const& id, T const& v) {
  auto bytes = wire::encode_wire(v);
  if (!bytes) return R{in_error, bytes.error()};
  return R{ok_payload(id, std::move(*bytes))};
}

}  // namespace

Answer profile_layer_request(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  if (data.cmd.get_if<cmd::ProfileLayerBrowseResult>()) co_return R{ok_payload(data.id, {})};  // nothing asked
  std::string member_id;
  if (ctx.record) {
    auto r = co_await (*ctx.record)->lock();
    if (r->session && r->session->member && r->session->member->id)
      member_id = std::string(veradazud_types::text::trim(*r->session->member->id));
    else if (r->session && r->member && r->member->id)
      member_id = std::string(veradazud_types::text::trim(*r->member->id));
  }
  if (member_id.empty()) co_return R{ServerResponse::fail(data.id, 400, "noMemberSession")};
  std::shared_ptr<state::AppState> app;
  {
    auto g = co_await h->lock();
    app = g->app_state;
  }
  if (!app || !app->db) co_return R{ServerResponse::fail(data.id, 400, "noDatabase")};
  auto conn = app->db->get_conn();
  if (data.cmd.get_if<cmd::ProfileLayerDeleteFiles>()) {
    pl::ProfileLayerDeleteResult out;
    out.owner_id = member_id;
    co_return encoded(data.id, out);
  }
  if (auto const* keep = data.cmd.get_if<cmd::SetProfileLayerKeepFiles>()) {
    auto done = veradazud_db::profile_layers::queries::set_keeps_files(*conn, "member", member_id, keep->value);
    if (!done) co_return R{ServerResponse::fail(data.id, 400, done.error())};
  }
  auto keeps = veradazud_db::profile_layers::queries::keeps_files(*conn, "member", member_id);
  if (!keeps) co_return R{ServerResponse::fail(data.id, 400, keeps.error())};
  pl::ProfileLayerFilesView view;
  view.keeps_files = *keeps;
  co_return encoded(data.id, view);
}

}  // namespace veradazud_server::models::server::requests
