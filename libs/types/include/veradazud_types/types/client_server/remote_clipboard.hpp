/*
 * Models clipboard contents as a choice of text, HTML or image, and wraps that choice in messages
 * tied to a remote session. File transfers use separate records: an offer describes the files, a
 * stage request names directories and empty files, and an apply request names a directory with
 * entries in it. The set, stage and apply records carry a string id that the acknowledgement has
 * as well, so an answer can be matched to its request. The records hold data only and leave the
 * order of the steps to their users.
 */
#pragma once
// Clipboard contents and clipboard file transfers during a remote session.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

// Has a name but no field list of its own. Code handling it visits the variant and uses the fields
// of the alternative it finds.
struct RemoteClipboardItem {
  struct Text {
    std::string value;
    bool operator==(Text const&) const = default;
    friend constexpr std::string_view record_name(Text const*) { return "Text"; }
    friend constexpr auto fields(Text const*) {
      using namespace veradazud_types::record;
      using R = Text;
      // The single payload is flagged UNNAMED, as in Image, while the two members of Html are
      // listed without the flag. Give a second member its own plain entry, as Html does.
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct Html {
    std::string html;
    // A plain text version kept beside the markup. It is not produced from html, so the sender
    // fills in both, and a difference in either makes two items unequal.
    std::string text;
    bool operator==(Html const&) const = default;
    friend constexpr std::string_view record_name(Html const*) { return "Html"; }
    friend constexpr auto fields(Html const*) {
      using namespace veradazud_types::record;
      using R = Html;
      return field_list(field("html", &R::html),
                        field("text", &R::text));
    }
  };
  struct Image {
    // Raw bytes owned by the item, with no format or size in pixels stored next to them. Copying
    // the item copies the whole image.
    std::vector<std::uint8_t> value;
    bool operator==(Image const&) const = default;
    friend constexpr std::string_view record_name(Image const*) { return "Image"; }
    friend constexpr auto fields(Image const*) {
      using namespace veradazud_types::record;
      using R = Image;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  using Variant = std::variant<Text, Html, Image>;
  // A default-built item holds Text with an empty string, not an empty state, so a forgotten
  // assignment looks like empty text.
  Variant value;

  bool operator==(RemoteClipboardItem const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardItem const*) { return "RemoteClipboardItem"; }
};

// Has no request id, unlike RemoteClipboardSetData, so an acknowledgement cannot be matched to it
// by id.
struct RemoteClipboardSyncV2 {
  std::uint64_t session_id = 0;
  RemoteClipboardItem item;

  bool operator==(RemoteClipboardSyncV2 const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardSyncV2 const*) { return "RemoteClipboardSyncV2"; }
  friend constexpr auto fields(RemoteClipboardSyncV2 const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardSyncV2;
    return field_list(field("session_id", &R::session_id),
                      field("item", &R::item));
  }
};

struct RemoteClipboardSetData {
  std::string id;
  std::uint64_t session_id = 0;
  RemoteClipboardItem item;

  bool operator==(RemoteClipboardSetData const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardSetData const*) { return "RemoteClipboardSetData"; }
  friend constexpr auto fields(RemoteClipboardSetData const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardSetData;
    return field_list(field("id", &R::id),
                      field("session_id", &R::session_id),
                      field("item", &R::item));
  }
};

struct RemoteClipboardFilesOffer {
  std::uint64_t session_id = 0;
  std::string offer_id;
  std::vector<std::string> paths;
  // Stored independently of paths. Three paths leave this at 0 until it is assigned, and since the
  // offer also has a truncated flag, do not take paths.size() for the count.
  std::uint32_t count = 0;
  // 64 bits wide, so totals above 4294967295 bytes fit. Keep sums in the same type, as a 32-bit
  // one would wrap around.
  std::uint64_t total_bytes = 0;
  bool has_folders = false;
  // Separate from has_folders, so code that builds an offer has to set both to keep them in
  // agreement.
  std::uint32_t dir_count = 0;
  bool truncated = false;
  bool is_image = false;

  bool operator==(RemoteClipboardFilesOffer const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardFilesOffer const*) { return "RemoteClipboardFilesOffer"; }
  friend constexpr auto fields(RemoteClipboardFilesOffer const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardFilesOffer;
    return field_list(field("session_id", &R::session_id),
                      field("offer_id", &R::offer_id),
                      field("paths", &R::paths),
                      field("count", &R::count),
                      field("total_bytes", &R::total_bytes),
                      field("has_folders", &R::has_folders),
                      field("dir_count", &R::dir_count),
                      field("truncated", &R::truncated),
                      field("is_image", &R::is_image));
  }
};

struct RemoteClipboardStageRequest {
  std::string id;
  std::uint64_t session_id = 0;
  std::vector<std::string> dirs;
  // Lists names only. These files have no content to send, so they can be created from this list
  // alone.
  std::vector<std::string> empty_files;
  std::uint64_t total_bytes = 0;

  bool operator==(RemoteClipboardStageRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardStageRequest const*) { return "RemoteClipboardStageRequest"; }
  friend constexpr auto fields(RemoteClipboardStageRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardStageRequest;
    return field_list(field("id", &R::id),
                      field("session_id", &R::session_id),
                      field("dirs", &R::dirs),
                      field("empty_files", &R::empty_files),
                      field("total_bytes", &R::total_bytes));
  }
};

struct RemoteClipboardApplyRequest {
  std::string id;
  std::uint64_t session_id = 0;
  // The acknowledgement has a string of the same name, which lets a directory reported there be
  // passed on here.
  std::string dir;
  // The order is kept and duplicates are not removed, so a receiver that needs unique names has to
  // check for them.
  std::vector<std::string> names;

  bool operator==(RemoteClipboardApplyRequest const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardApplyRequest const*) { return "RemoteClipboardApplyRequest"; }
  friend constexpr auto fields(RemoteClipboardApplyRequest const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardApplyRequest;
    return field_list(field("id", &R::id),
                      field("session_id", &R::session_id),
                      field("dir", &R::dir),
                      field("names", &R::names));
  }
};

struct RemoteClipboardAck {
  // The acknowledgement carries no session id, so the sender has to remember which session the
  // request with this id belonged to.
  std::string id;
  std::string dir;
  // There is no success flag beside it, and a default-built acknowledgement has empty text here. A
  // sender reporting a failure therefore has to write something into it.
  std::string error;

  bool operator==(RemoteClipboardAck const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardAck const*) { return "RemoteClipboardAck"; }
  friend constexpr auto fields(RemoteClipboardAck const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardAck;
    return field_list(field("id", &R::id),
                      field("dir", &R::dir),
                      field("error", &R::error));
  }
};

}  // namespace veradazud_types::types::client_server
