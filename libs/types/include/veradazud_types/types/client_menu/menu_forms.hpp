/*
 * Describes the JSON input for editing the menu as pairs of records, a `New...` and an `Update...`
 * form for each kind of entry. Each struct holds the values, and its `fields` list ties every
 * member to a key, fixes its place in the array form and marks the keys that may be missing. In a
 * `New...` form a missing marked key leaves the member's initialiser in force. In an `Update...`
 * form the member's type carries the meaning: `std::optional` knows "unchanged" or a value, and
 * `Clearable` adds "remove". The three update forms with clearable members also declare their own
 * `vz_json_decode`.
 */
#pragma once
// What the management UI sends to add or change a menu application,
// category, announcement or event. The forms are only read, from JSON; the
// store applies them field by field.
//
// A new form holds a whole entry except what the store assigns itself (id,
// position, pinned and visible flags, counters); an update form holds only
// what changes. Keys are those of the stored records, compared exactly; keys
// that are not part of a form (such as `id` or `sort_order`, which the UI may
// send back with a record it edits) are passed over.
//
// In an update form an absent key or null leaves a plain field as stored; a
// clearable field (an asset, a path, a store id, the link...) reads null as
// "remove the stored value".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_menu/clearable.hpp"
#include "veradazud_types/types/client_menu/menu_announcements.hpp"
#include "veradazud_types/types/client_menu/menu_apps.hpp"
#include "veradazud_types/types/client_menu/menu_events.hpp"

namespace veradazud_types::types::client_menu {

// The store of an entry that belongs to no store.
constexpr std::string_view default_store_platform() { return "none"; }

// Holds 32 of the 36 fields of `MenuApp`; `id`, `sort_order`, `pinned` and `visible` are left out
// because the store sets them. A field added to `MenuApp` that the UI may edit has to be added
// here and in `UpdateMenuApp`, in the struct as well as in `fields`.
struct NewMenuApp {
  std::string category_id;
  std::string name;
  std::string description;
  std::string exe_path;
  std::string icon;
  // The initialiser serves only a form built in code: `fields` does not mark this key, so JSON
  // must supply it.
  bool is_launcher = false;
  // An entry sent without `app_kind` becomes `App`. In JSON the kinds are the lower-case names of
  // `enum_names`, for example "game".
  MenuAppKind app_kind = MenuAppKind::App;
  std::optional<std::string> icon_asset_id;
  std::optional<std::string> icon_asset_mime;
  std::optional<std::string> icon_asset_checksum;
  std::optional<std::string> poster_asset_id;
  std::optional<std::string> poster_asset_mime;
  std::optional<std::string> poster_asset_checksum;
  bool hero_eligible = false;
  std::int32_t hero_priority = 0;
  // The braces are needed: `std::string` converts from a `string_view` only explicitly, so `=
  // default_store_platform()` would not compile.
  std::string store_platform{default_store_platform()};
  std::optional<std::string> store_app_id;
  std::optional<std::string> launch_uri;
  std::optional<std::string> store_url;
  std::optional<std::string> windows_path;
  std::optional<std::string> linux_path;
  std::optional<std::string> macos_path;
  std::optional<std::string> game_license_provider_key;
  std::optional<std::string> cloud_game_id;
  std::vector<std::string> game_genres;
  std::optional<double> game_rating;
  std::optional<std::int32_t> game_release_year;
  std::optional<std::string> game_description;
  std::optional<std::string> cover_asset_id;
  std::optional<std::string> cover_asset_mime;
  std::optional<std::string> cover_asset_checksum;
  std::optional<std::string> metadata_state;

  bool operator==(NewMenuApp const&) const = default;
};
constexpr std::string_view record_name(NewMenuApp const*) { return "NewMenuApp"; }
// The pointer parameter only selects the overload by type and is never dereferenced, so a null
// pointer will do. A member missing from this list compiles without complaint but is never read.
constexpr auto fields(NewMenuApp const*) {
  using namespace veradazud_types::record;
  using R = NewMenuApp;
  // Every field after the first six may end an array early and takes its
  // start value then, as it does when its key is absent.
  constexpr auto D = DEFAULT_IF_MISSING;
  // `description` is marked although required fields follow it. In an object the key may be absent
  // and gives an empty text, but in an array its place must be filled, since `exe_path`, `icon`
  // and `is_launcher` come after it. The shortest array therefore has six elements, and the other
  // 26 then keep their start values. Inserting a field in the middle would shift the meaning of
  // every later array position.
  return field_list(field("category_id", &R::category_id),
                    field("name", &R::name),
                    field("description", &R::description, D),
                    field("exe_path", &R::exe_path),
                    field("icon", &R::icon),
                    field("is_launcher", &R::is_launcher),
                    field("app_kind", &R::app_kind, D),
                    field("icon_asset_id", &R::icon_asset_id, D),
                    field("icon_asset_mime", &R::icon_asset_mime, D),
                    field("icon_asset_checksum", &R::icon_asset_checksum, D),
                    field("poster_asset_id", &R::poster_asset_id, D),
                    field("poster_asset_mime", &R::poster_asset_mime, D),
                    field("poster_asset_checksum", &R::poster_asset_checksum, D),
                    field("hero_eligible", &R::hero_eligible, D),
                    field("hero_priority", &R::hero_priority, D),
                    field("store_platform", &R::store_platform, D),
                    field("store_app_id", &R::store_app_id, D),
                    field("launch_uri", &R::launch_uri, D),
                    field("store_url", &R::store_url, D),
                    field("windows_path", &R::windows_path, D),
                    field("linux_path", &R::linux_path, D),
                    field("macos_path", &R::macos_path, D),
                    field("game_license_provider_key", &R::game_license_provider_key, D),
                    field("cloud_game_id", &R::cloud_game_id, D),
                    field("game_genres", &R::game_genres, D),
                    field("game_rating", &R::game_rating, D),
                    field("game_release_year", &R::game_release_year, D),
                    field("game_description", &R::game_description, D),
                    field("cover_asset_id", &R::cover_asset_id, D),
                    field("cover_asset_mime", &R::cover_asset_mime, D),
                    field("cover_asset_checksum", &R::cover_asset_checksum, D),
                    field("metadata_state", &R::metadata_state, D));
}

// The same 32 keys as `NewMenuApp`, the first five in another order.
struct UpdateMenuApp {
  // The order differs from `NewMenuApp`, where `category_id` comes first; here it is fifth, after
  // `name`, `description`, `exe_path` and `icon`. An array written for one form therefore puts
  // texts into the wrong members of the other, while objects are unaffected because they go by
  // key.
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> exe_path;
  std::optional<std::string> icon;
  std::optional<std::string> category_id;
  // Whether the optional holds a value is what counts, not the value itself: a held `false` is a
  // change to store, an empty optional is not.
  std::optional<bool> is_launcher;
  std::optional<MenuAppKind> app_kind;
  // Id, mime and checksum are three independent keys. A form that sends only a new `icon_asset_id`
  // leaves the stored mime and checksum as they were, so a change of asset has to send all three,
  // and a removal has to send three nulls. The poster and cover assets work the same way.
  Clearable<std::string> icon_asset_id;
  Clearable<std::string> icon_asset_mime;
  Clearable<std::string> icon_asset_checksum;
  Clearable<std::string> poster_asset_id;
  Clearable<std::string> poster_asset_mime;
  Clearable<std::string> poster_asset_checksum;
  std::optional<bool> hero_eligible;
  std::optional<std::int32_t> hero_priority;
  // Not clearable, so null leaves the stored platform alone. To detach an entry from its store, a
  // form sends "none" here and null for `store_app_id`.
  std::optional<std::string> store_platform;
  Clearable<std::string> store_app_id;
  Clearable<std::string> launch_uri;
  Clearable<std::string> store_url;
  Clearable<std::string> windows_path;
  Clearable<std::string> linux_path;
  Clearable<std::string> macos_path;
  Clearable<std::string> game_license_provider_key;
  Clearable<std::string> cloud_game_id;
  // A present list is carried whole, with no way to name a single genre to add or drop. An empty
  // list is a value and says "no genres", whereas null or an absent key says "unchanged".
  std::optional<std::vector<std::string>> game_genres;
  Clearable<double> game_rating;
  Clearable<std::int32_t> game_release_year;
  Clearable<std::string> game_description;
  Clearable<std::string> cover_asset_id;
  Clearable<std::string> cover_asset_mime;
  Clearable<std::string> cover_asset_checksum;
  Clearable<std::string> metadata_state;

  bool operator==(UpdateMenuApp const&) const = default;
};
constexpr std::string_view record_name(UpdateMenuApp const*) { return "UpdateMenuApp"; }
constexpr auto fields(UpdateMenuApp const*) {
  using namespace veradazud_types::record;
  using R = UpdateMenuApp;
  constexpr auto C = DEFAULT_IF_MISSING;  // a clearable field's key may be absent
  // The marker follows the member type: the 21 `Clearable` members carry `C`, the 11
  // `std::optional` members do not. Keep the two in step when a member changes its type. Unlike in
  // `NewMenuApp`, the marker does not let an array end early here.
  return field_list(field("name", &R::name),
                    field("description", &R::description),
                    field("exe_path", &R::exe_path),
                    field("icon", &R::icon),
                    field("category_id", &R::category_id),
                    field("is_launcher", &R::is_launcher),
                    field("app_kind", &R::app_kind),
                    field("icon_asset_id", &R::icon_asset_id, C),
                    field("icon_asset_mime", &R::icon_asset_mime, C),
                    field("icon_asset_checksum", &R::icon_asset_checksum, C),
                    field("poster_asset_id", &R::poster_asset_id, C),
                    field("poster_asset_mime", &R::poster_asset_mime, C),
                    field("poster_asset_checksum", &R::poster_asset_checksum, C),
                    field("hero_eligible", &R::hero_eligible),
                    field("hero_priority", &R::hero_priority),
                    field("store_platform", &R::store_platform),
                    field("store_app_id", &R::store_app_id, C),
                    field("launch_uri", &R::launch_uri, C),
                    field("store_url", &R::store_url, C),
                    field("windows_path", &R::windows_path, C),
                    field("linux_path", &R::linux_path, C),
                    field("macos_path", &R::macos_path, C),
                    field("game_license_provider_key", &R::game_license_provider_key, C),
                    field("cloud_game_id", &R::cloud_game_id, C),
                    field("game_genres", &R::game_genres),
                    field("game_rating", &R::game_rating, C),
                    field("game_release_year", &R::game_release_year, C),
                    field("game_description", &R::game_description, C),
                    field("cover_asset_id", &R::cover_asset_id, C),
                    field("cover_asset_mime", &R::cover_asset_mime, C),
                    field("cover_asset_checksum", &R::cover_asset_checksum, C),
                    field("metadata_state", &R::metadata_state, C));
}
// The generic reader; the array form must hold all 32 elements.
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuApp& out);

// Both keys are required, as neither is marked in `fields`. The entries of a category are not part
// of the form; each application names its category through `category_id`.
struct NewMenuCategory {
  std::string name;
  std::string icon;

  bool operator==(NewMenuCategory const&) const = default;
};
constexpr std::string_view record_name(NewMenuCategory const*) { return "NewMenuCategory"; }
constexpr auto fields(NewMenuCategory const*) {
  using veradazud_types::record::field;
  using R = NewMenuCategory;
  return std::tuple{field("name", &R::name), field("icon", &R::icon)};
}

// Has no clearable member, so null and an absent key mean the same for both fields. For example,
// {"name": "Games"} renames the category and keeps its icon.
struct UpdateMenuCategory {
  std::optional<std::string> name;
  std::optional<std::string> icon;

  bool operator==(UpdateMenuCategory const&) const = default;
};
constexpr std::string_view record_name(UpdateMenuCategory const*) { return "UpdateMenuCategory"; }
constexpr auto fields(UpdateMenuCategory const*) {
  using veradazud_types::record::field;
  using R = UpdateMenuCategory;
  return std::tuple{field("name", &R::name), field("icon", &R::icon)};
}

// Holds 7 of the 11 fields of `ClientMenuAnnouncement`; the id, the sort order and the two
// counters are the store's.
struct NewMenuAnnouncement {
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  // `{}` gives the first enumerators, `Announcement` here and `Link` below, merely so that a form
  // built in code has defined values. JSON must name both, since neither key is marked.
  AnnouncementType type{};
  AnnouncementCategory category{};
  bool active = false;

  bool operator==(NewMenuAnnouncement const&) const = default;
};
constexpr std::string_view record_name(NewMenuAnnouncement const*) { return "NewMenuAnnouncement"; }
constexpr auto fields(NewMenuAnnouncement const*) {
  using namespace veradazud_types::record;
  using R = NewMenuAnnouncement;
  // `link` is marked but stands before the required `type` and `category`, so an array must fill
  // its place and can leave out only `active`. An object without `active` creates the announcement
  // switched off.
  return std::tuple{field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link, DEFAULT_IF_MISSING),
                    field("type", &R::type),
                    field("category", &R::category),
                    field("active", &R::active, DEFAULT_IF_MISSING)};
}

// For example, {"link": null, "active": false} removes the link, switches the announcement off and
// leaves the other five fields as stored.
struct UpdateMenuAnnouncement {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> text;
  Clearable<std::string> link;
  std::optional<AnnouncementType> type;
  std::optional<AnnouncementCategory> category;
  std::optional<bool> active;

  bool operator==(UpdateMenuAnnouncement const&) const = default;
};
constexpr std::string_view record_name(UpdateMenuAnnouncement const*) { return "UpdateMenuAnnouncement"; }
constexpr auto fields(UpdateMenuAnnouncement const*) {
  using namespace veradazud_types::record;
  using R = UpdateMenuAnnouncement;
  return std::tuple{field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link, DEFAULT_IF_MISSING),
                    field("type", &R::type),
                    field("category", &R::category),
                    field("active", &R::active)};
}
// The generic reader; the array form must hold all 7 elements.
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuAnnouncement& out);

struct NewMenuEvent {
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  bool active = false;
  // Each element is read by the rules of `MenuEventField`, so `id` and `label` are required and
  // `required` falls back to false. Without the key the event has an empty form.
  std::vector<MenuEventField> form_fields;

  bool operator==(NewMenuEvent const&) const = default;
};
constexpr std::string_view record_name(NewMenuEvent const*) { return "NewMenuEvent"; }
constexpr auto fields(NewMenuEvent const*) {
  using namespace veradazud_types::record;
  using R = NewMenuEvent;
  // The three marked fields stand together at the end, so an array may stop after `text`, leaving
  // no link, an inactive event and an empty form.
  return std::tuple{field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link, DEFAULT_IF_MISSING),
                    field("active", &R::active, DEFAULT_IF_MISSING),
                    field("form_fields", &R::form_fields, DEFAULT_IF_MISSING)};
}

struct UpdateMenuEvent {
  std::optional<std::string> name;
  std::optional<std::string> title;
  std::optional<std::string> text;
  Clearable<std::string> link;
  std::optional<bool> active;
  // Carries the complete new form, so changing one label means sending all the fields again. An
  // empty list stands for a form without fields, while null or an absent key keeps the stored
  // form.
  std::optional<std::vector<MenuEventField>> form_fields;

  bool operator==(UpdateMenuEvent const&) const = default;
};
constexpr std::string_view record_name(UpdateMenuEvent const*) { return "UpdateMenuEvent"; }
constexpr auto fields(UpdateMenuEvent const*) {
  using namespace veradazud_types::record;
  using R = UpdateMenuEvent;
  // Only `link` is marked, being the only clearable member. `active` and `form_fields` lose the
  // marker they have in `NewMenuEvent`, because here their absence is expressed by the empty
  // optional and not by a start value.
  return std::tuple{field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link, DEFAULT_IF_MISSING),
                    field("active", &R::active),
                    field("form_fields", &R::form_fields)};
}
// The generic reader; the array form must hold all 6 elements.
[[nodiscard]] Result<void> vz_json_decode(nlohmann::json const& in, UpdateMenuEvent& out);

}  // namespace veradazud_types::types::client_menu
