/*
 * Types for steering a running remote session. A preset holds the stream settings as one record,
 * and the first eight control messages change those same settings one at a time.
 * RemoteControlMessage is a closed set of small structs in a variant, and RemoteMgmtControl wraps
 * one of them with the session it is meant for. Clipboard text from the station travels apart from
 * the variant, in RemoteClipboardSync. The position of a struct in the variant is part of the
 * protocol, so the order there matters more than the order of the declarations.
 */
#pragma once
// The remote view of one station: view mode, quality, codec and mouse
// buttons, the stream preset of a session, the control messages the
// manager's window sends during a session and the clipboard text a station
// sends back.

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
#include "veradazud_types/types/remote_mode.hpp"

namespace veradazud_types::types::remote_management {

using namespace std::string_view_literals;

// A new codec needs its pair in enum_names as well; the compiler does not notice a value that has
// no text.
enum class RemoteVideoCodec : std::uint8_t { H264, Hevc };
constexpr std::string_view record_name(RemoteVideoCodec const*) { return "RemoteVideoCodec"; }
constexpr auto enum_names(RemoteVideoCodec const*) {
  using enum RemoteVideoCodec;
  return std::array{std::pair{H264, "H264"sv}, std::pair{Hevc, "Hevc"sv}};
}

enum class RemoteMouseButton : std::uint8_t { Left, Right, Middle };
constexpr std::string_view record_name(RemoteMouseButton const*) { return "RemoteMouseButton"; }
constexpr auto enum_names(RemoteMouseButton const*) {
  using enum RemoteMouseButton;
  return std::array{std::pair{Left, "Left"sv}, std::pair{Right, "Right"sv}, std::pair{Middle, "Middle"sv}};
}

// The eight fields match the messages SetMode to SetCursorHighlight in order and type, so a
// setting added here needs a message of its own to be changeable during a session. The codec is
// not part of the preset; SetVideoCodec carries it alone.
struct RemoteStreamPreset {
  RemoteMode mode = RemoteMode::ViewOnly;
  RemoteQuality quality = RemoteQuality::Auto;
  // Separate from quality, so switching automatic choice on or off need not overwrite the quality
  // value. auto_bitrate stands beside bitrate_kbps in the same way.
  bool auto_quality = false;
  std::uint16_t max_fps = 0;
  // In kilobits per second, so 8000 means 8 Mbit/s.
  std::uint32_t bitrate_kbps = 0;
  bool auto_bitrate = false;
  bool show_cursor = false;
  bool cursor_highlight = false;

  bool operator==(RemoteStreamPreset const&) const = default;
  friend constexpr std::string_view record_name(RemoteStreamPreset const*) { return "RemoteStreamPreset"; }
  friend constexpr auto fields(RemoteStreamPreset const*) {
    using namespace veradazud_types::record;
    using R = RemoteStreamPreset;
    return field_list(field("mode", &R::mode),
                      field("quality", &R::quality),
                      field("auto_quality", &R::auto_quality),
                      field("max_fps", &R::max_fps),
                      field("bitrate_kbps", &R::bitrate_kbps),
                      field("auto_bitrate", &R::auto_bitrate),
                      field("show_cursor", &R::show_cursor),
                      field("cursor_highlight", &R::cursor_highlight));
  }
};

// One control message of a session; the index is its wire code.
struct RemoteControlMessage {
  // Wire code 0, being first in the variant. Messages with a single payload call it value and flag
  // it UNNAMED, while those with two payloads list them by name.
  struct SetMode {
    RemoteMode value;
    bool operator==(SetMode const&) const = default;
    friend constexpr std::string_view record_name(SetMode const*) { return "SetMode"; }
    friend constexpr auto fields(SetMode const*) {
      using namespace veradazud_types::record;
      using R = SetMode;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct SetQuality {
    RemoteQuality value;
    bool operator==(SetQuality const&) const = default;
    friend constexpr std::string_view record_name(SetQuality const*) { return "SetQuality"; }
    friend constexpr auto fields(SetQuality const*) {
      using namespace veradazud_types::record;
      using R = SetQuality;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  // Several messages carry just a bool. Each has its own struct so that the variant can tell them
  // apart by type and a visitor can have one overload for each.
  struct SetAutoQuality {
    bool value;
    bool operator==(SetAutoQuality const&) const = default;
    friend constexpr std::string_view record_name(SetAutoQuality const*) { return "SetAutoQuality"; }
    friend constexpr auto fields(SetAutoQuality const*) {
      using namespace veradazud_types::record;
      using R = SetAutoQuality;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  // The payload has no default value: write SetMaxFps{60}, since a plain local declaration leaves
  // the number unset. The other messages with scalar payloads work alike.
  struct SetMaxFps {
    std::uint16_t value;
    bool operator==(SetMaxFps const&) const = default;
    friend constexpr std::string_view record_name(SetMaxFps const*) { return "SetMaxFps"; }
    friend constexpr auto fields(SetMaxFps const*) {
      using namespace veradazud_types::record;
      using R = SetMaxFps;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct SetBitrateKbps {
    std::uint32_t value;
    bool operator==(SetBitrateKbps const&) const = default;
    friend constexpr std::string_view record_name(SetBitrateKbps const*) { return "SetBitrateKbps"; }
    friend constexpr auto fields(SetBitrateKbps const*) {
      using namespace veradazud_types::record;
      using R = SetBitrateKbps;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct SetAutoBitrate {
    bool value;
    bool operator==(SetAutoBitrate const&) const = default;
    friend constexpr std::string_view record_name(SetAutoBitrate const*) { return "SetAutoBitrate"; }
    friend constexpr auto fields(SetAutoBitrate const*) {
      using namespace veradazud_types::record;
      using R = SetAutoBitrate;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct SetShowCursor {
    bool value;
    bool operator==(SetShowCursor const&) const = default;
    friend constexpr std::string_view record_name(SetShowCursor const*) { return "SetShowCursor"; }
    friend constexpr auto fields(SetShowCursor const*) {
      using namespace veradazud_types::record;
      using R = SetShowCursor;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct SetCursorHighlight {
    bool value;
    bool operator==(SetCursorHighlight const&) const = default;
    friend constexpr std::string_view record_name(SetCursorHighlight const*) { return "SetCursorHighlight"; }
    friend constexpr auto fields(SetCursorHighlight const*) {
      using namespace veradazud_types::record;
      using R = SetCursorHighlight;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  // Text going from the manager to the station; the opposite direction uses RemoteClipboardSync.
  struct SetClipboard {
    std::string value;
    bool operator==(SetClipboard const&) const = default;
    friend constexpr std::string_view record_name(SetClipboard const*) { return "SetClipboard"; }
    friend constexpr auto fields(SetClipboard const*) {
      using namespace veradazud_types::record;
      using R = SetClipboard;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  // The struct neither clamps nor checks the two floats, so the receiver has to handle values
  // outside its expected range. Equality is that of floats: a message holding NaN is not equal
  // even to itself.
  struct PointerMove {
    float x_norm;
    float y_norm;
    bool operator==(PointerMove const&) const = default;
    friend constexpr std::string_view record_name(PointerMove const*) { return "PointerMove"; }
    friend constexpr auto fields(PointerMove const*) {
      using namespace veradazud_types::record;
      using R = PointerMove;
      return field_list(field("x_norm", &R::x_norm),
                        field("y_norm", &R::y_norm));
    }
  };
  // Carries no position, so the place of a click has to come from the PointerMove messages, and
  // the order of the two kinds must be kept. A click takes two messages, one with down true and
  // one with down false.
  struct PointerButton {
    RemoteMouseButton button;
    bool down;
    bool operator==(PointerButton const&) const = default;
    friend constexpr std::string_view record_name(PointerButton const*) { return "PointerButton"; }
    friend constexpr auto fields(PointerButton const*) {
      using namespace veradazud_types::record;
      using R = PointerButton;
      return field_list(field("button", &R::button),
                        field("down", &R::down));
    }
  };
  // Signed, so that one message type covers both directions on each axis.
  struct PointerWheel {
    std::int32_t delta_x;
    std::int32_t delta_y;
    bool operator==(PointerWheel const&) const = default;
    friend constexpr std::string_view record_name(PointerWheel const*) { return "PointerWheel"; }
    friend constexpr auto fields(PointerWheel const*) {
      using namespace veradazud_types::record;
      using R = PointerWheel;
      return field_list(field("delta_x", &R::delta_x),
                        field("delta_y", &R::delta_y));
    }
  };
  // The key is text rather than a number, so both ends must agree on the spelling. Press and
  // release are separate messages, and a lost release would leave the key down on the receiving
  // side.
  struct Key {
    std::string key;
    bool down;
    bool operator==(Key const&) const = default;
    friend constexpr std::string_view record_name(Key const*) { return "Key"; }
    friend constexpr auto fields(Key const*) {
      using namespace veradazud_types::record;
      using R = Key;
      return field_list(field("key", &R::key),
                        field("down", &R::down));
    }
  };
  // No payload: the type itself is the command, and its field list is empty. The session it
  // applies to comes from the enclosing RemoteMgmtControl. The same holds for the four structs
  // that follow.
  struct StartRecording {
    bool operator==(StartRecording const&) const = default;
    friend constexpr std::string_view record_name(StartRecording const*) { return "StartRecording"; }
    friend constexpr auto fields(StartRecording const*) { return veradazud_types::record::field_list(); }
  };
  struct StopRecording {
    bool operator==(StopRecording const&) const = default;
    friend constexpr std::string_view record_name(StopRecording const*) { return "StopRecording"; }
    friend constexpr auto fields(StopRecording const*) { return veradazud_types::record::field_list(); }
  };
  struct StopSession {
    bool operator==(StopSession const&) const = default;
    friend constexpr std::string_view record_name(StopSession const*) { return "StopSession"; }
    friend constexpr auto fields(StopSession const*) { return veradazud_types::record::field_list(); }
  };
  struct Ping {
    bool operator==(Ping const&) const = default;
    friend constexpr std::string_view record_name(Ping const*) { return "Ping"; }
    friend constexpr auto fields(Ping const*) { return veradazud_types::record::field_list(); }
  };
  // A keyframe can be decoded without earlier frames, so asking for one lets a viewer that has
  // lost data resume the picture.
  struct RequestKeyframe {
    bool operator==(RequestKeyframe const&) const = default;
    friend constexpr std::string_view record_name(RequestKeyframe const*) { return "RequestKeyframe"; }
    friend constexpr auto fields(RequestKeyframe const*) { return veradazud_types::record::field_list(); }
  };
  // Wire code 18. Its two numbers are 32-bit integers, unlike the floats of PointerMove.
  struct SelectDisplay {
    std::int32_t x;
    std::int32_t y;
    bool operator==(SelectDisplay const&) const = default;
    friend constexpr std::string_view record_name(SelectDisplay const*) { return "SelectDisplay"; }
    friend constexpr auto fields(SelectDisplay const*) {
      using namespace veradazud_types::record;
      using R = SelectDisplay;
      return field_list(field("x", &R::x),
                        field("y", &R::y));
    }
  };
  // Wire code 19, the last alternative, although it is a setting like those at the start: placed
  // among them it would have moved the codes of the messages behind it.
  struct SetVideoCodec {
    RemoteVideoCodec value;
    bool operator==(SetVideoCodec const&) const = default;
    friend constexpr std::string_view record_name(SetVideoCodec const*) { return "SetVideoCodec"; }
    friend constexpr auto fields(SetVideoCodec const*) {
      using namespace veradazud_types::record;
      using R = SetVideoCodec;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  using Variant = std::variant<SetMode, SetQuality, SetAutoQuality, SetMaxFps, SetBitrateKbps, SetAutoBitrate, SetShowCursor, SetCursorHighlight, SetClipboard, PointerMove, PointerButton, PointerWheel, Key, StartRecording, StopRecording, StopSession, Ping, RequestKeyframe, SelectDisplay, SetVideoCodec>;
  // Codes count from 0 in the order of the list above: SetMode is 0, SetClipboard 8, PointerMove
  // 9, Key 12, StopSession 15. Add a new message at the end; inserting or removing one in the
  // middle makes the two ends read each other's later codes as different messages. A
  // default-constructed message holds SetMode with the zero value of RemoteMode, so set it before
  // sending.
  Variant value;

  // Compares the alternative first and then its payload, so SetAutoQuality{true} and
  // SetShowCursor{true} differ although both hold true.
  bool operator==(RemoteControlMessage const&) const = default;
  // There is no fields function here, unlike in the plain records: the content depends on which
  // alternative is held, so code that walks records has to go through the variant.
  friend constexpr std::string_view record_name(RemoteControlMessage const*) { return "RemoteControlMessage"; }
};

// The address for a control message. The messages themselves name no session, so one taken out of
// this wrapper no longer tells which session it belongs to.
struct RemoteMgmtControl {
  std::uint64_t session_id = 0;
  RemoteControlMessage msg;

  bool operator==(RemoteMgmtControl const&) const = default;
  friend constexpr std::string_view record_name(RemoteMgmtControl const*) { return "RemoteMgmtControl"; }
  friend constexpr auto fields(RemoteMgmtControl const*) {
    using namespace veradazud_types::record;
    using R = RemoteMgmtControl;
    return field_list(field("session_id", &R::session_id),
                      field("msg", &R::msg));
  }
};

// Carries its own session_id because it is not an alternative of RemoteControlMessage and so never
// travels inside RemoteMgmtControl.
struct RemoteClipboardSync {
  std::uint64_t session_id = 0;
  std::string text;

  bool operator==(RemoteClipboardSync const&) const = default;
  friend constexpr std::string_view record_name(RemoteClipboardSync const*) { return "RemoteClipboardSync"; }
  friend constexpr auto fields(RemoteClipboardSync const*) {
    using namespace veradazud_types::record;
    using R = RemoteClipboardSync;
    return field_list(field("session_id", &R::session_id),
                      field("text", &R::text));
  }
};

}  // namespace veradazud_types::types::remote_management
