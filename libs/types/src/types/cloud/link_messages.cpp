// The live link's frames: encoding what the server sends, decoding what the
// cloud sends in one pass over the text, "type" and "payload" in either
// order.

#include "veradazud_types/types/cloud/link_messages.hpp"

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::cloud_link {

namespace {

namespace json_codec = veradazud_types::json_codec;
namespace json_text = veradazud_types::json_text;
using json_codec::Json;
using json_codec::OrderedJson;
using json_text::Reader;

constexpr std::array<std::string_view, 5> SERVER_TO_CLOUD_NAMES = {"MobileResponse", "Authenticate", "Heartbeat",
                                                                   "EventReport", "Ack"};
constexpr std::array<std::string_view, 5> CLOUD_TO_SERVER_NAMES = {"MessageDeliver", "CommandExecute", "ConfigPush",
                                                                   "Ack", "MobileRequest"};

std::string unknown_type(std::string const& name) {
  std::string msg = "unknown variant `" + name + "`, expected one of ";
  for (std::size_t i = 0; i < CLOUD_TO_SERVER_NAMES.size(); ++i) {
    if (i > 0) msg += ", ";
    msg += "`" + std::string(CLOUD_TO_SERVER_NAMES[i]) + "`";
  }
  return msg;
}

std::optional<std::size_t> kind_of(std::string_view name) {
  for (std::size_t i = 0; i < CLOUD_TO_SERVER_NAMES.size(); ++i)
    if (CLOUD_TO_SERVER_NAMES[i] == name) return i;
  return std::nullopt;
}

// Ack and MobileRequest take only the object form.
bool object_only(std::size_t kind) { return kind == 3 || kind == 4; }

std::string not_an_object(std::string_view found, std::size_t kind) {
  return "invalid type: " + std::string(found) + ", expected struct variant CloudToServer::" +
         std::string(CLOUD_TO_SERVER_NAMES[kind]);
}

template <class T>
Result<void> decode_value(Json const& v, T& out) {
  return json_codec::decode(v, out);
}

// The content of variant `kind` from a JSON value (a payload met before its
// "type").
Result<CloudToServer> content_from_value(std::size_t kind, Json const& v) {
  if (object_only(kind) && !v.is_object()) return {in_error, not_an_object(json_codec::describe_found(v), kind)};
  switch (kind) {
    case 0: {
      cloud_to_server::MessageDeliver m;
      VZ_TRY(decode_value(v, m.message));
      return CloudToServer{std::move(m)};
    }
    case 1: {
      cloud_to_server::CommandExecute m;
      VZ_TRY(decode_value(v, m.command));
      return CloudToServer{std::move(m)};
    }
    case 2:
      return CloudToServer{cloud_to_server::ConfigPush{AnyJsonValue{v}}};
    case 3: {
      cloud_to_server::Ack m;
      VZ_TRY(decode_value(v, m));
      return CloudToServer{std::move(m)};
    }
    default: {
      cloud_to_server::MobileRequest m;
      VZ_TRY(decode_value(v, m));
      return CloudToServer{std::move(m)};
    }
  }
}

// The content of variant `kind` read straight from the text (members given
// twice are refused there).
bool read_content(Reader& r, std::size_t kind, CloudToServer& out) {
  if (object_only(kind)) {
    auto const c = r.peek_ws();
    if (!c) return r.fail_peek("EOF while parsing a value");
    if (*c != '{') {
      Json v;
      if (*c == '[') return r.fail(not_an_object("sequence", kind));
      if (!r.read_scalar(v)) return false;
      return r.fail(not_an_object(json_codec::describe_found(v), kind));
    }
  }
  switch (kind) {
    case 0: {
      cloud_to_server::MessageDeliver m;
      if (!json_text::read(r, m.message)) return false;
      out = std::move(m);
      return true;
    }
    case 1: {
      cloud_to_server::CommandExecute m;
      if (!json_text::read(r, m.command)) return false;
      out = std::move(m);
      return true;
    }
    case 2: {
      cloud_to_server::ConfigPush m;
      if (!r.read_value(m.config.value)) return false;
      out = std::move(m);
      return true;
    }
    case 3: {
      cloud_to_server::Ack m;
      if (!json_text::read(r, m)) return false;
      out = std::move(m);
      return true;
    }
    default: {
      cloud_to_server::MobileRequest m;
      if (!json_text::read(r, m)) return false;
      out = std::move(m);
      return true;
    }
  }
}

// The value of "type": a string naming one variant exactly.
bool read_kind(Reader& r, std::optional<std::size_t>& kind) {
  auto const c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '"') {
    Json v;
    if (*c == '[' || *c == '{') return r.fail("invalid type: " + std::string(*c == '[' ? "sequence" : "map") +
                                              ", expected variant identifier");
    if (!r.read_scalar(v)) return false;
    return r.fail("invalid type: " + json_codec::describe_found(v) + ", expected variant identifier");
  }
  std::string name;
  if (!r.read_string(name)) return false;
  kind = kind_of(name);
  if (!kind) return r.fail(unknown_type(name));
  return true;
}

bool read_object(Reader& r, CloudToServer& out) {
  if (!r.enter()) return false;
  r.eat();
  std::optional<std::size_t> kind;
  std::optional<Json> early_payload;
  bool have_payload = false;
  bool first = true;
  std::string key;
  for (;;) {
    bool has = false;
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    if (!r.read_string(key)) return false;
    if (!r.colon()) return false;
    if (key == "type") {
      if (kind) return r.fail("duplicate field `type`");
      if (!read_kind(r, kind)) return false;
      if (early_payload) {
        auto content = content_from_value(*kind, *early_payload);
        if (!content) return r.fail(content.error());
        out = std::move(*content);
        early_payload.reset();
        have_payload = true;
      }
    } else if (key == "payload") {
      if (have_payload || early_payload) return r.fail("duplicate field `payload`");
      if (kind) {
        if (!read_content(r, *kind, out)) return false;
        have_payload = true;
      } else {
        Json v;
        if (!r.read_value(v)) return false;
        early_payload = std::move(v);
      }
    } else if (!r.skip_value()) {
      return false;
    }
  }
  r.eat();  // '}'
  r.leave();
  if (!kind) return r.fail("missing field `type`");
  if (!have_payload) return r.fail("missing field `payload`");
  return true;
}

// The two-element form: the variant's name, then its content.
bool read_array(Reader& r, CloudToServer& out) {
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool has = false;
  if (!r.next_element(first, has)) return false;
  if (!has) return r.fail("invalid length 0, expected tuple of 2 elements");
  std::optional<std::size_t> kind;
  if (!read_kind(r, kind)) return false;
  if (!r.next_element(first, has)) return false;
  if (!has) return r.fail("invalid length 1, expected tuple of 2 elements");
  if (!read_content(r, *kind, out)) return false;
  if (!r.next_element(first, has)) return false;
  if (has) return r.fail("invalid length 3, expected tuple of 2 elements");
  if (!r.end_seq()) return false;
  r.leave();
  return true;
}

}  // namespace

std::string_view ack_status_name(AckStatus s) {
  auto const n = record::enum_to_name(s);
  return n ? *n : std::string_view();
}

Result<std::string> encode_frame(ServerToCloud const& message) {
  OrderedJson frame = OrderedJson::object();
  frame["type"] = std::string(frame_type_name(message));
  OrderedJson payload;
  std::visit([&](auto const& m) { json_codec::encode(payload, m); }, message);
  frame["payload"] = std::move(payload);
  return json_text::write_compact(frame);
}

Result<CloudToServer> decode_frame(std::string_view text) {
  if (text.size() > MAX_FRAME_BYTES)
    return {in_error, "frame of " + std::to_string(text.size()) + " bytes is over the limit of " +
                          std::to_string(MAX_FRAME_BYTES)};
  Reader r(text);
  CloudToServer out;
  auto const c = r.peek_ws();
  bool ok = false;
  if (!c) {
    ok = r.fail_peek("EOF while parsing a value");
  } else if (*c == '{') {
    ok = read_object(r, out);
  } else if (*c == '[') {
    ok = read_array(r, out);
  } else {
    Json v;
    ok = r.read_scalar(v) && r.fail("invalid type: " + json_codec::describe_found(v) +
                                     ", expected adjacently tagged enum CloudToServer");
  }
  if (!ok || !r.end()) return {in_error, r.error_text()};
  return out;
}

std::string_view frame_type_name(ServerToCloud const& message) { return SERVER_TO_CLOUD_NAMES[message.index()]; }
std::string_view frame_type_name(CloudToServer const& message) { return CLOUD_TO_SERVER_NAMES[message.index()]; }

}  // namespace veradazud_types::types::cloud_link
