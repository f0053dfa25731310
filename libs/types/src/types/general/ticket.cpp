#include "veradazud_types/types/general/ticket.hpp"

namespace veradazud_types::types::general {

std::string_view ticket_status_word(TicketStatus s) {
  for (auto const& [v, w] : enum_names(static_cast<TicketStatus const*>(nullptr)))
    if (v == s) return w;
  return "active";
}

std::string_view ticket_kind_word(TicketKind k) {
  for (auto const& [v, w] : enum_names(static_cast<TicketKind const*>(nullptr)))
    if (v == k) return w;
  return "minutes";
}

TicketStatus parse_ticket_status(std::string_view stored) {
  for (auto const& [v, w] : enum_names(static_cast<TicketStatus const*>(nullptr)))
    if (w == stored) return v;
  return TicketStatus::Active;
}

TicketKind parse_ticket_kind(std::optional<std::string_view> stored) {
  if (!stored) return TicketKind::Minutes;
  for (auto const& [v, w] : enum_names(static_cast<TicketKind const*>(nullptr)))
    if (w == *stored) return v;
  return TicketKind::Minutes;
}

}  // namespace veradazud_types::types::general
