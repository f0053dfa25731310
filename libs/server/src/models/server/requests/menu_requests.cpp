// The client menu a station asks for and the files it refers to: menu
// assets up to 20 MiB, background, welcome and idle-screen files up to
// 32 MiB. An id is checked before it becomes a path, and a file's size
// before it is read. Announcement and event counters and event sign-ups.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <filesystem>
#include <fstream>
#include <variant>
#include <system_error>

#include "models/server/requests/requests.hpp"
#include "veradazud_db/client_menu/engagement.hpp"
#include "veradazud_db/client_menu/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server/pushes/assets.hpp"
#include "veradazud_server/models/server/link/dispatcher.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/models/station_policies/age_gate.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/types/client_server/runtime_sync.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace veradazud_server::models::server::requests {

namespace cs = veradazud_types::types::client_server;
namespace cmd = cs::command;
namespace wire = veradazud_types::network::wire;
using veradazud_types::in_error;
using R = Result<ServerResponse>;

namespace fs = std::filesystem;

inline constexpr std::uintmax_t MENU_ASSET_LIMIT = 20971520;
inline constexpr std::uintmax_t BACKGROUND_ASSET_LIMIT = 33554432;

namespace {

struct AssetKind {
  std::uintmax_t limit;
  char const* missing;    // 404 prefix
  char const* too_large;  // 413
  char const* read_failed;  // 500 prefix
};
constexpr AssetKind MENU_ASSET{MENU_ASSET_LIMIT, "menuAssetMissing:", "menuAssetTooLarge", "menuAssetReadFailed:"};
constexpr AssetKind BACKGROUND_ASSET{BACKGROUND_ASSET_LIMIT, "backgroundAssetMissing:", "backgroundAssetTooLarge",
                                     "backgroundAssetReadFailed:"};

std::string before_first_dot(std::string const& id) { return id.substr(0, id.find('.')); }

// The file's bytes, or the refusal to answer with.
std::variant<std::vector<std::uint8_t>, ServerResponse> read_asset(std::string const& rid, fs::path const& path,
                                                                   AssetKind const& kind) {
  std::error_code ec;
  auto const status = fs::status(path, ec);
  if (ec || !fs::exists(status))
    return ServerResponse::fail(rid, 404, std::string(kind.missing) + (ec ? ec.message() : "not found"));
  if (!fs::is_regular_file(status)) return ServerResponse::fail(rid, 404, std::string(kind.missing) + "not a file");
  auto const size = fs::file_size(path, ec);
  if (ec) return ServerResponse::fail(rid, 404, std::string(kind.missing) + ec.message());
  if (size > kind.limit) return ServerResponse::fail(rid, 413, kind.too_large);
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return ServerResponse::fail(rid, 500, std::string(kind.read_failed) + "read error");
  return bytes;
}

R asset_answer(std::string const& rid, std::string id, std::string mime, std::string checksum,
               std::vector<std::uint8_t> bytes) {
  cs::ClientBackgroundAssetData out{std::move(id), std::move(mime), std::move(checksum), std::move(bytes)};
  auto encoded = wire::encode_wire(out);
  if (!encoded) return R{in_error, encoded.error()};
  return R{ok_payload(rid, std::move(*encoded))};
}

boost::asio::awaitable<std::shared_ptr<state::AppState>> app_of(ServerHandle h) {
  auto g = co_await h->lock();
  co_return g->app_state;
}

}  // namespace

Answer get_client_menu(ServerHandle h, ClientServerData const& data, RequestContext const& ctx) {
  auto build = build_client_menu(h);
  auto menu = co_await std::move(build);
  if (!menu || !*menu) co_return R{ok_payload(data.id, {})};
  auto gate = co_await age_gate::for_mac(h, ctx.mac);
  if (gate) age_gate::apply_to_menu(**menu, *gate);
  auto encoded = wire::encode_wire(**menu);
  if (!encoded) co_return R{in_error, encoded.error()};
  co_return R{ok_payload(data.id, std::move(*encoded))};
}

Answer get_client_menu_asset(ServerHandle, ClientServerData const& data, RequestContext const&) {
  auto const clean = sanitize_asset_id(data.cmd.get_if<cmd::GetClientMenuAsset>()->value);
  if (!clean) co_return R{ServerResponse::fail(data.id, 400, ERR_INVALID_ASSET_ID)};
  auto path = menu_asset_path(*clean);
  if (!path) co_return R{ServerResponse::fail(data.id, 500, path.error())};
  auto read = read_asset(data.id, *path, MENU_ASSET);
  if (auto* refused = std::get_if<ServerResponse>(&read)) co_return R{std::move(*refused)};
  co_return asset_answer(data.id, *clean, detect_menu_asset_mime(*clean), before_first_dot(*clean),
                         std::move(std::get<std::vector<std::uint8_t>>(read)));
}

Answer get_client_background_asset(ServerHandle h, ClientServerData const& data, RequestContext const&) {
  auto const clean = sanitize_asset_id(data.cmd.get_if<cmd::GetClientBackgroundAsset>()->value);
  if (!clean) co_return R{ServerResponse::fail(data.id, 400, ERR_INVALID_ASSET_ID)};
  std::optional<std::string> media_id, media_mime, media_checksum;
  std::string image_id, image_mime, image_checksum;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    auto const& c = live->client_settings;
    media_id = c.background.media_asset_id;
    media_mime = c.background.media_mime;
    media_checksum = c.background.media_checksum;
    image_id = c.welcome_message.image_asset_id;
    image_mime = c.welcome_message.image_asset_mime;
    image_checksum = c.welcome_message.image_asset_checksum;
  }
  enum class Kind { Background, Welcome, IdleItem, None } kind = Kind::None;
  if (media_id && *media_id == *clean) {
    kind = Kind::Background;
  } else if (!image_id.empty() && image_id == *clean) {
    kind = Kind::Welcome;
  } else {
    auto app_task = app_of(h);
    auto app = co_await std::move(app_task);
    if (app && app->db) {
      auto conn = app->db->get_conn();
      auto items = veradazud_db::idle_screen::queries::get_all_items(*conn);
      if (items)
        for (auto const& it : *items)
          if (it.asset_id == *clean) kind = Kind::IdleItem;
    }
  }
  if (kind == Kind::None) co_return R{ServerResponse::fail(data.id, 404, "backgroundAssetNotConfigured")};
  auto path = background_asset_path(*clean);
  if (!path) co_return R{ServerResponse::fail(data.id, 500, path.error())};
  auto read = read_asset(data.id, *path, BACKGROUND_ASSET);
  if (auto* refused = std::get_if<ServerResponse>(&read)) co_return R{std::move(*refused)};
  std::string mime, checksum;
  switch (kind) {
    case Kind::Background:
      mime = media_mime ? *media_mime : detect_background_mime(*clean);
      checksum = media_checksum.value_or("");
      break;
    case Kind::Welcome:
      mime = image_mime.empty() ? detect_background_mime(*clean) : image_mime;
      checksum = image_checksum;
      break;
    default:
      mime = detect_background_mime(*clean);
      checksum = clean->find('.') == std::string::npos ? std::string() : before_first_dot(*clean);
      break;
  }
  co_return asset_answer(data.id, *clean, std::move(mime), std::move(checksum),
                         std::move(std::get<std::vector<std::uint8_t>>(read)));
}

Answer menu_engagement(ServerHandle h, ClientServerData const& data, RequestContext const&) {
  namespace en = veradazud_db::client_menu::engagement;
  auto app_task = app_of(h);
  auto app = co_await std::move(app_task);
  if (!app || !app->db) co_return R{ServerResponse::fail(data.id, 500, ERR_APP_STATE_NOT_INITIALIZED)};
  auto conn = app->db->get_conn();
  if (auto const* sub = data.cmd.get_if<cmd::SubmitMenuEventParticipation>()) {
    auto stored = en::add_event_submission(*conn, sub->value);
    if (!stored) {
      auto const& e = stored.error();
      std::uint32_t const code = e == en::MENU_EVENT_NOT_FOUND ? 404 : e == en::EVENT_FIELD_REQUIRED ? 400 : 500;
      co_return R{ServerResponse::fail(data.id, code, e)};
    }
    auto bytes = wire::encode_wire(*stored);
    if (!bytes) co_return R{in_error, bytes.error()};
    co_return R{ok_payload(data.id, std::move(*bytes))};
  }
  Result<void> done{};
  if (auto const* m = data.cmd.get_if<cmd::TrackMenuAnnouncementImpression>())
    done = en::increment_announcement_impression(*conn, m->value);
  else if (auto const* m = data.cmd.get_if<cmd::TrackMenuAnnouncementClick>())
    done = en::increment_announcement_click(*conn, m->value);
  else if (auto const* m = data.cmd.get_if<cmd::TrackMenuEventImpression>())
    done = en::increment_event_impression(*conn, m->value);
  else if (auto const* m = data.cmd.get_if<cmd::TrackMenuEventClick>())
    done = en::increment_event_click(*conn, m->value);
  if (!done) co_return R{ServerResponse::fail(data.id, 500, done.error())};
  co_return R{ok_payload(data.id, {})};
}

}  // namespace veradazud_server::models::server::requests
