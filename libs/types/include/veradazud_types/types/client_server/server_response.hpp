#pragma once
// The reply to a request over the client link, in either direction: the id
// of the request answered, the outcome and, on success, the reply payload
// already encoded. It travels encoded on its own, never inside an envelope,
// and has no JSON form.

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

// The outcome: `Error` carries a code that follows the HTTP status codes
// (400 undecodable, 401 failed handler, 403 refused by configuration, 404
// station not connected, 409 conflict, 503 storage or capacity) and a text.
struct ResponseStatus {
  struct Ok {
    bool operator==(Ok const&) const = default;
    friend constexpr std::string_view record_name(Ok const*) { return "Ok"; }
    friend constexpr auto fields(Ok const*) { return veradazud_types::record::field_list(); }
  };
  struct Error {
    std::uint32_t v0;
    std::string v1;
    bool operator==(Error const&) const = default;
    friend constexpr std::string_view record_name(Error const*) { return "Error"; }
    friend constexpr auto fields(Error const*) {
      using namespace veradazud_types::record;
      using R = Error;
      return field_list(field("v0", &R::v0, UNNAMED),
                        field("v1", &R::v1, UNNAMED));
    }
  };
  using Variant = std::variant<Ok, Error>;
  Variant value;

  bool operator==(ResponseStatus const&) const = default;
  friend constexpr std::string_view record_name(ResponseStatus const*) { return "ResponseStatus"; }
};

struct ServerResponse {
  std::string id;
  ResponseStatus status;
  std::optional<std::vector<std::uint8_t>> data;
  // A failure reply with no data. The id is taken over when moved in and
  // copied otherwise; the message is always copied.
  static ServerResponse fail(std::string id, std::uint32_t code, std::string_view message);
  // The reply made for a command to a station that has no live connection.
  static ServerResponse client_not_connected(std::string id);

  bool operator==(ServerResponse const&) const = default;
  friend constexpr std::string_view record_name(ServerResponse const*) { return "ServerResponse"; }
  friend constexpr auto fields(ServerResponse const*) {
    using namespace veradazud_types::record;
    using R = ServerResponse;
    return field_list(field("id", &R::id),
                      field("status", &R::status),
                      field("data", &R::data));
  }
};

}  // namespace veradazud_types::types::client_server
