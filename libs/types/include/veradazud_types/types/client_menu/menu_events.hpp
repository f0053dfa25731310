#pragma once
// Events of the client menu with their participation forms, the answers a
// client PC sends back, and the stored answers the management UI lists.
//
// The store keeps a form (`form_fields`) and the answered fields of a
// participation as compact JSON text of a list of `MenuEventField` and
// `MenuEventSubmissionField`; those two are the only records here read from
// JSON. `ClientMenuEventSubmission` has no client-link form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::client_menu {

// One field of an event's participation form. `required` is false when left out.
struct MenuEventField {
  std::string id;
  std::string label;
  bool required = false;

  bool operator==(MenuEventField const&) const = default;
};
constexpr std::string_view record_name(MenuEventField const*) { return "MenuEventField"; }
constexpr auto fields(MenuEventField const*) {
  using namespace veradazud_types::record;
  using R = MenuEventField;
  return std::tuple{field("id", &R::id), field("label", &R::label),
                    field("required", &R::required, DEFAULT_IF_MISSING)};
}

// One answered field of a participation; every key is required.
struct MenuEventSubmissionField {
  std::string field_id;
  std::string label;
  std::string value;

  bool operator==(MenuEventSubmissionField const&) const = default;
};
constexpr std::string_view record_name(MenuEventSubmissionField const*) { return "MenuEventSubmissionField"; }
constexpr auto fields(MenuEventSubmissionField const*) {
  using veradazud_types::record::field;
  using R = MenuEventSubmissionField;
  return std::tuple{field("field_id", &R::field_id), field("label", &R::label), field("value", &R::value)};
}

struct ClientMenuEvent {
  std::string id;
  std::string name;
  std::string title;
  std::string text;
  std::optional<std::string> link;
  bool active = false;
  std::int32_t sort_order = 0;
  std::vector<MenuEventField> form_fields;
  std::int64_t impression_count = 0;
  std::int64_t click_count = 0;

  bool operator==(ClientMenuEvent const&) const = default;
};
constexpr std::string_view record_name(ClientMenuEvent const*) { return "ClientMenuEvent"; }
constexpr auto fields(ClientMenuEvent const*) {
  using veradazud_types::record::field;
  using R = ClientMenuEvent;
  return std::tuple{field("id", &R::id),
                    field("name", &R::name),
                    field("title", &R::title),
                    field("text", &R::text),
                    field("link", &R::link),
                    field("active", &R::active),
                    field("sort_order", &R::sort_order),
                    field("form_fields", &R::form_fields),
                    field("impression_count", &R::impression_count),
                    field("click_count", &R::click_count)};
}

// A customer's participation as a client PC sends it.
struct NewMenuEventSubmission {
  std::string event_id;
  std::vector<MenuEventSubmissionField> fields;
  std::optional<std::string> full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;

  bool operator==(NewMenuEventSubmission const&) const = default;
};
constexpr std::string_view record_name(NewMenuEventSubmission const*) { return "NewMenuEventSubmission"; }
constexpr auto fields(NewMenuEventSubmission const*) {
  using veradazud_types::record::field;
  using R = NewMenuEventSubmission;
  return std::tuple{field("event_id", &R::event_id), field("fields", &R::fields), field("full_name", &R::full_name),
                    field("phone", &R::phone), field("email", &R::email)};
}

// A stored participation, as the management UI lists it.
struct ClientMenuEventSubmission {
  std::string id;
  std::string event_id;
  std::string event_title;
  std::vector<MenuEventSubmissionField> fields;
  std::optional<std::string> full_name;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::int64_t created_at = 0;

  bool operator==(ClientMenuEventSubmission const&) const = default;
};
constexpr std::string_view record_name(ClientMenuEventSubmission const*) { return "ClientMenuEventSubmission"; }
constexpr auto fields(ClientMenuEventSubmission const*) {
  using veradazud_types::record::field;
  using R = ClientMenuEventSubmission;
  return std::tuple{field("id", &R::id),
                    field("event_id", &R::event_id),
                    field("event_title", &R::event_title),
                    field("fields", &R::fields),
                    field("full_name", &R::full_name),
                    field("phone", &R::phone),
                    field("email", &R::email),
                    field("created_at", &R::created_at)};
}

}  // namespace veradazud_types::types::client_menu
