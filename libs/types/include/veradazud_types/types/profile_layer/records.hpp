/*
 * Plain data records that describe themselves for the generic code in record.hpp. Each enum pairs
 * its values with their texts in enum_names, and each struct lists its members in fields, so
 * neither needs conversion code of its own. The functions take a pointer just to pick the overload
 * by type. Records nest: a grant holds a policy, preferences and folder lists, and a files view
 * holds groups that hold file items. Nothing here computes or checks a value; the code that fills
 * a record must keep its figures consistent.
 */
#pragma once
// Profile layers on the client link: the grant that lets a station use an
// owner's layer, folder browsing, and the owner-files view and deletion.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::profile_layer {

using namespace std::string_view_literals;

// An enum cannot contain friend functions as the structs below do, so its two helpers stand beside
// it in the namespace, where argument-dependent lookup finds them through the pointer's type.
enum class ProfileLayerOwnerKind : std::uint8_t { Member, Cashier };
// The parameter has no name and is never read, so a null pointer of the right type is enough to
// call this.
constexpr std::string_view record_name(ProfileLayerOwnerKind const*) { return "ProfileLayerOwnerKind"; }
constexpr auto enum_names(ProfileLayerOwnerKind const*) {
  using enum ProfileLayerOwnerKind;
  // The sv suffix makes each element a pair of enum and string_view. std::array deduces its
  // element type from the list, so one plain literal among them would give a different pair type
  // and fail to compile.
  return std::array{std::pair{Member, "Member"sv}, std::pair{Cashier, "Cashier"sv}};
}

// Values run from SavedGames = 0 to RegistryMachine = 7. Inserting a root in the middle renumbers
// the ones after it, so a new one belongs at the end, together with its pair in enum_names, which
// the compiler does not ask for.
enum class ProfileLayerSaveRoot : std::uint8_t { SavedGames, Documents, Roaming, Local, LocalLow, GameDisk, RegistryUser, RegistryMachine };
constexpr std::string_view record_name(ProfileLayerSaveRoot const*) { return "ProfileLayerSaveRoot"; }
constexpr auto enum_names(ProfileLayerSaveRoot const*) {
  using enum ProfileLayerSaveRoot;
  return std::array{std::pair{SavedGames, "SavedGames"sv}, std::pair{Documents, "Documents"sv}, std::pair{Roaming, "Roaming"sv}, std::pair{Local, "Local"sv}, std::pair{LocalLow, "LocalLow"sv}, std::pair{GameDisk, "GameDisk"sv}, std::pair{RegistryUser, "RegistryUser"sv}, std::pair{RegistryMachine, "RegistryMachine"sv}};
}

// The kind alone does not identify a group: ProfileLayerFileGroup carries a separate string key
// next to it.
enum class ProfileLayerFileGroupKind : std::uint8_t { Game, Browser, Desktop, Documents, Downloads };
constexpr std::string_view record_name(ProfileLayerFileGroupKind const*) { return "ProfileLayerFileGroupKind"; }
constexpr auto enum_names(ProfileLayerFileGroupKind const*) {
  using enum ProfileLayerFileGroupKind;
  return std::array{std::pair{Game, "Game"sv}, std::pair{Browser, "Browser"sv}, std::pair{Desktop, "Desktop"sv}, std::pair{Documents, "Documents"sv}, std::pair{Downloads, "Downloads"sv}};
}

// The counterpart of ProfileLayerPolicy with plain values in place of optionals: there is no "not
// set" state left, so a receiver needs no wider scope to read it. It has six of that type's
// fields; a default-constructed one is disabled and allows neither cookies nor passwords.
struct ProfileLayerEffectivePolicy {
  bool enabled = false;
  std::uint64_t quota_bytes = 0;
  bool allow_cookies = false;
  bool allow_passwords = false;
  std::uint32_t retention_days = 0;
  std::uint64_t max_file_bytes = 0;

  // The defaulted comparison covers each member by itself, but fields below is written by hand. A
  // new member left out of that list would still count in equality while generic code would not
  // see it.
  bool operator==(ProfileLayerEffectivePolicy const&) const = default;
  // Defined inside the struct, the friend is not visible to ordinary lookup; it is found through
  // an argument that points to this type.
  friend constexpr std::string_view record_name(ProfileLayerEffectivePolicy const*) { return "ProfileLayerEffectivePolicy"; }
  friend constexpr auto fields(ProfileLayerEffectivePolicy const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerEffectivePolicy;
    return field_list(field("enabled", &R::enabled),
                      field("quota_bytes", &R::quota_bytes),
                      field("allow_cookies", &R::allow_cookies),
                      field("allow_passwords", &R::allow_passwords),
                      field("retention_days", &R::retention_days),
                      field("max_file_bytes", &R::max_file_bytes));
  }
};

// The flags do not all point the same way: three ask for clearing, while keep_passwords asks for
// keeping. With all at false, no clearing is requested for history, cookies or downloads, and
// passwords are not asked to be kept.
struct ProfileLayerPrefs {
  bool clear_history = false;
  bool clear_cookies = false;
  bool keep_passwords = false;
  bool clear_downloads = false;

  bool operator==(ProfileLayerPrefs const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerPrefs const*) { return "ProfileLayerPrefs"; }
  friend constexpr auto fields(ProfileLayerPrefs const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerPrefs;
    return field_list(field("clear_history", &R::clear_history),
                      field("clear_cookies", &R::clear_cookies),
                      field("keep_passwords", &R::keep_passwords),
                      field("clear_downloads", &R::clear_downloads));
  }
};

// A place given as a root and a path, so that the path need not hold a full location that differs
// between PCs. The grant uses this type for save_folders and for registry_keys, and the type does
// not stop a registry root from landing in the wrong list.
struct ProfileLayerSaveFolder {
  ProfileLayerSaveRoot root = ProfileLayerSaveRoot::SavedGames;
  std::string path;

  bool operator==(ProfileLayerSaveFolder const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerSaveFolder const*) { return "ProfileLayerSaveFolder"; }
  friend constexpr auto fields(ProfileLayerSaveFolder const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerSaveFolder;
    return field_list(field("root", &R::root),
                      field("path", &R::path));
  }
};

// The grant. Fields from `prep_screen` on came later: older client PCs end the
// record before them, and they then take their defaults.
struct ProfileLayerGrant {
  // Flagged DEBUG_SECRET in the field list below; keep the flag with this entry if the list is
  // rearranged.
  std::string token;
  ProfileLayerOwnerKind owner_kind = ProfileLayerOwnerKind::Member;
  std::string owner_id;
  // The settings nested here sit in the middle of the grant. A field added inside the policy or
  // the preferences could not be left off by ending the record early, which is why later settings
  // such as prep_screen are members of the grant itself.
  ProfileLayerEffectivePolicy policy;
  ProfileLayerPrefs prefs;
  bool consent_required = false;
  std::uint64_t used_bytes = 0;
  std::vector<ProfileLayerSaveFolder> save_folders;
  bool prep_screen = false;
  std::uint64_t download_bps = 0;
  std::uint64_t upload_bps = 0;
  std::vector<ProfileLayerSaveFolder> registry_keys;

  bool operator==(ProfileLayerGrant const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerGrant const*) { return "ProfileLayerGrant"; }
  friend constexpr auto fields(ProfileLayerGrant const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerGrant;
    // Of the twelve entries the last four are WIRE_TRAILING. A record that ends after save_folders
    // has supplied eight, and the rest become false, 0, 0 and an empty list. A further field must
    // follow registry_keys and carry the flag too; placed earlier, it would shift what older PCs
    // read.
    return field_list(field("token", &R::token, DEBUG_SECRET),
                      field("owner_kind", &R::owner_kind),
                      field("owner_id", &R::owner_id),
                      field("policy", &R::policy),
                      field("prefs", &R::prefs),
                      field("consent_required", &R::consent_required),
                      field("used_bytes", &R::used_bytes),
                      field("save_folders", &R::save_folders),
                      field("prep_screen", &R::prep_screen, WIRE_TRAILING),
                      field("download_bps", &R::download_bps, WIRE_TRAILING),
                      field("upload_bps", &R::upload_bps, WIRE_TRAILING),
                      field("registry_keys", &R::registry_keys, WIRE_TRAILING));
  }
};

// The id is repeated in the reply, which holds neither root nor path, so the asking side has to
// remember which folder an id stood for.
struct ProfileLayerBrowseRequest {
  std::string id;
  ProfileLayerSaveRoot root = ProfileLayerSaveRoot::SavedGames;
  std::string path;

  bool operator==(ProfileLayerBrowseRequest const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerBrowseRequest const*) { return "ProfileLayerBrowseRequest"; }
  friend constexpr auto fields(ProfileLayerBrowseRequest const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerBrowseRequest;
    return field_list(field("id", &R::id),
                      field("root", &R::root),
                      field("path", &R::path));
  }
};

struct ProfileLayerBrowseReply {
  std::string id;
  std::string error;
  std::vector<std::string> folders;
  // A separate flag, because the length of the folder list cannot show whether the list was cut.
  bool truncated = false;
  bool has_programs = false;

  bool operator==(ProfileLayerBrowseReply const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerBrowseReply const*) { return "ProfileLayerBrowseReply"; }
  friend constexpr auto fields(ProfileLayerBrowseReply const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerBrowseReply;
    return field_list(field("id", &R::id),
                      field("error", &R::error),
                      field("folders", &R::folders),
                      field("truncated", &R::truncated),
                      field("has_programs", &R::has_programs));
  }
};

// Three ways to choose what goes: single paths, whole groups, or all. The type lets them be
// combined, and a default-constructed request selects nothing. It names no owner, so the receiver
// has to know the owner from its context.
struct ProfileLayerDeleteRequest {
  std::vector<std::string> paths;
  std::vector<std::string> groups;
  bool all = false;

  bool operator==(ProfileLayerDeleteRequest const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerDeleteRequest const*) { return "ProfileLayerDeleteRequest"; }
  friend constexpr auto fields(ProfileLayerDeleteRequest const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerDeleteRequest;
    return field_list(field("paths", &R::paths),
                      field("groups", &R::groups),
                      field("all", &R::all));
  }
};

struct ProfileLayerDeleteResult {
  std::string owner_id;
  // A list rather than a success flag, so a result can report that part of a request was carried
  // out.
  std::vector<std::string> deleted;
  std::uint64_t freed_bytes = 0;
  std::uint64_t used_bytes = 0;

  bool operator==(ProfileLayerDeleteResult const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerDeleteResult const*) { return "ProfileLayerDeleteResult"; }
  friend constexpr auto fields(ProfileLayerDeleteResult const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerDeleteResult;
    return field_list(field("owner_id", &R::owner_id),
                      field("deleted", &R::deleted),
                      field("freed_bytes", &R::freed_bytes),
                      field("used_bytes", &R::used_bytes));
  }
};

struct ProfileLayerFileItem {
  std::string path;
  std::string name;
  std::uint64_t size = 0;

  bool operator==(ProfileLayerFileItem const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerFileItem const*) { return "ProfileLayerFileItem"; }
  friend constexpr auto fields(ProfileLayerFileItem const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerFileItem;
    return field_list(field("path", &R::path),
                      field("name", &R::name),
                      field("size", &R::size));
  }
};

// The totals travel beside the file list and are not derived from it, so a group can report 120
// files while listing 50. Use file_count and total_bytes for sums instead of counting files, and
// more_bytes for what the list leaves out.
struct ProfileLayerFileGroup {
  std::string key;
  ProfileLayerFileGroupKind kind = ProfileLayerFileGroupKind::Game;
  std::string label;
  std::uint64_t total_bytes = 0;
  std::uint64_t file_count = 0;
  std::vector<ProfileLayerFileItem> files;
  std::uint64_t more_bytes = 0;

  bool operator==(ProfileLayerFileGroup const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerFileGroup const*) { return "ProfileLayerFileGroup"; }
  friend constexpr auto fields(ProfileLayerFileGroup const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerFileGroup;
    return field_list(field("key", &R::key),
                      field("kind", &R::kind),
                      field("label", &R::label),
                      field("total_bytes", &R::total_bytes),
                      field("file_count", &R::file_count),
                      field("files", &R::files),
                      field("more_bytes", &R::more_bytes));
  }
};

// The three flags are independent members, and the type rules out no combination of them. Sizes
// are unsigned, so compare used_bytes with quota_bytes before subtracting: 5 used of 3 would wrap
// to a huge remainder.
struct ProfileLayerFilesView {
  bool enabled = false;
  bool keeps_files = false;
  bool in_use = false;
  std::uint64_t used_bytes = 0;
  std::uint64_t quota_bytes = 0;
  std::vector<ProfileLayerFileGroup> groups;

  bool operator==(ProfileLayerFilesView const&) const = default;
  friend constexpr std::string_view record_name(ProfileLayerFilesView const*) { return "ProfileLayerFilesView"; }
  friend constexpr auto fields(ProfileLayerFilesView const*) {
    using namespace veradazud_types::record;
    using R = ProfileLayerFilesView;
    return field_list(field("enabled", &R::enabled),
                      field("keeps_files", &R::keeps_files),
                      field("in_use", &R::in_use),
                      field("used_bytes", &R::used_bytes),
                      field("quota_bytes", &R::quota_bytes),
                      field("groups", &R::groups));
  }
};

}  // namespace veradazud_types::types::profile_layer
