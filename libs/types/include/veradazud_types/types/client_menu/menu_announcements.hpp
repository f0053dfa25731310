#pragma once
// Announcements of the client menu. The store keeps them in a table of its
// own; the whole-menu record carries the active ones in ascending sort order.
// The two enumerations tell the client PC how to present an announcement and
// have no default value of their own.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_menu {

using namespace std::string_view_literals;

enum class AnnouncementType : std::uint8_t { Announcement, Event, Text };
constexpr std::string_view record_name(AnnouncementType const*) { return "AnnouncementType"; }
constexpr auto enum_names(AnnouncementType const*) {
  using enum AnnouncementType;
  return std::array{std::pair{Announcement, "announcement"sv}, std::pair{Event, "event"sv},
                    std::pair{Text, "text"sv}};
}

enum class AnnouncementCategory : std::uint8_t { Link, Game, Announcement, Ad };
constexpr std::string_view record_name(AnnouncementCategory const*) { return "AnnouncementCategory"; }
constexpr auto enum_names(AnnouncementCategory const*) {
  using enum AnnouncementCategory;
  return std::array{std::pair{Link, "link"sv}, std::pair{Game, "game"sv},
                    std::pair{Announcement, "announcement"sv}, std::pair{Ad, "ad"sv}};
}

struct ClientMenuAnnouncement {
  std::string id;
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  AnnouncementType type{};
  AnnouncementCategory category{};
  bool active = false;
  std::int32_t sort_order = 0;
  std::int64_t impression_count = 0;
  std::int64_t click_count = 0;

  bool operator==(ClientMenuAnnouncement const&) const = default;
};
constexpr std::string_view record_name(ClientMenuAnnouncement const*) { return "ClientMenuAnnouncement"; }
constexpr auto fields(ClientMenuAnnouncement const*) {
  using veradazud_types::record::field;
  using R = ClientMenuAnnouncement;
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link),
                    field("type", &R::type),
                    field("category", &R::category),
                    field("active", &R::active),
                    field("sort_order", &R::sort_order),
                    field("impression_count", &R::impression_count),
                    field("click_count", &R::click_count)};
}

}  // namespace veradazud_types::types::client_menu
