#pragma once
// Who occupies a station, as the age gate sees it. Kept on every station's
// record (`Client::last_age_gate_occupant`), so this header stays small.

#include <string>

namespace veradazud_server::models::age_gate {

struct Occupant {
  enum class Kind {
    // Not in a customer session, or staff are logged in.
    Nobody,
    // A customer session of a known member (`member_id`).
    Member,
    // A customer session without a member, or with a member without an id.
    Guest,
    // Never observed: stored by a failed refresh so that the next status
    // report refreshes again.
    Stale,
  };
  Kind kind = Kind::Nobody;
  std::string member_id;

  static Occupant member(std::string id) { return {Kind::Member, std::move(id)}; }
  static Occupant guest() { return {Kind::Guest, {}}; }
  static Occupant stale() { return {Kind::Stale, {}}; }

  // The same kind, and for a member the same id.
  friend bool operator==(Occupant const& a, Occupant const& b) {
    return a.kind == b.kind && (a.kind != Kind::Member || a.member_id == b.member_id);
  }
};

}  // namespace veradazud_server::models::age_gate
