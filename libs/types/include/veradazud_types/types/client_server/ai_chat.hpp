#pragma once
// The customer AI chat at a station: offer, question and answer.
// Money in minor units.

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

struct AiChatTurn {
  std::string role;
  std::string content;

  bool operator==(AiChatTurn const&) const = default;
  friend constexpr std::string_view record_name(AiChatTurn const*) { return "AiChatTurn"; }
  friend constexpr auto fields(AiChatTurn const*) {
    using namespace veradazud_types::record;
    using R = AiChatTurn;
    return field_list(field("role", &R::role),
                      field("content", &R::content));
  }
};

struct AiChatMessageData {
  std::string request_id;
  std::string text;
  std::vector<AiChatTurn> history;

  bool operator==(AiChatMessageData const&) const = default;
  friend constexpr std::string_view record_name(AiChatMessageData const*) { return "AiChatMessageData"; }
  friend constexpr auto fields(AiChatMessageData const*) {
    using namespace veradazud_types::record;
    using R = AiChatMessageData;
    return field_list(field("request_id", &R::request_id),
                      field("text", &R::text),
                      field("history", &R::history));
  }
};

struct AiChatReplyData {
  std::string request_id;
  std::string text;
  std::optional<std::string> error;
  std::int64_t charged_minor = 0;
  std::string currency;
  std::optional<std::int64_t> balance_minor;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;

  bool operator==(AiChatReplyData const&) const = default;
  friend constexpr std::string_view record_name(AiChatReplyData const*) { return "AiChatReplyData"; }
  friend constexpr auto fields(AiChatReplyData const*) {
    using namespace veradazud_types::record;
    using R = AiChatReplyData;
    return field_list(field("request_id", &R::request_id),
                      field("text", &R::text),
                      field("error", &R::error),
                      field("charged_minor", &R::charged_minor),
                      field("currency", &R::currency),
                      field("balance_minor", &R::balance_minor),
                      field("tokens_in", &R::tokens_in),
                      field("tokens_out", &R::tokens_out));
  }
};

struct AiChatInfoData {
  bool enabled = false;
  std::int64_t price_minor = 0;
  std::string currency;
  std::optional<std::int64_t> balance_minor;

  bool operator==(AiChatInfoData const&) const = default;
  friend constexpr std::string_view record_name(AiChatInfoData const*) { return "AiChatInfoData"; }
  friend constexpr auto fields(AiChatInfoData const*) {
    using namespace veradazud_types::record;
    using R = AiChatInfoData;
    return field_list(field("enabled", &R::enabled),
                      field("price_minor", &R::price_minor),
                      field("currency", &R::currency),
                      field("balance_minor", &R::balance_minor));
  }
};

}  // namespace veradazud_types::types::client_server
