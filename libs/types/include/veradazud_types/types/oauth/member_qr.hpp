#pragma once
// The answers of a station's QR login and member claim: the code it shows,
// how long the code lives, and where a QR login stands when it asks.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::oauth {

// The QR login token, the text the station shows as a QR code, and the
// token's lifetime in seconds.
struct MemberQrStartResult {
  std::string token;
  std::string qr_payload;
  std::uint64_t expires_in = 0;

  bool operator==(MemberQrStartResult const&) const = default;
  friend constexpr std::string_view record_name(MemberQrStartResult const*) { return "MemberQrStartResult"; }
  friend constexpr auto fields(MemberQrStartResult const*) {
    using namespace veradazud_types::record;
    using R = MemberQrStartResult;
    return field_list(field("token", &R::token, DEBUG_SECRET),
                      field("qr_payload", &R::qr_payload, DEBUG_SECRET),
                      field("expires_in", &R::expires_in));
  }
};

// The claim code, the text the station shows for it, and its lifetime in seconds.
struct MemberClaimStartResult {
  std::string code;
  std::string link;
  std::uint64_t expires_in = 0;

  bool operator==(MemberClaimStartResult const&) const = default;
  friend constexpr std::string_view record_name(MemberClaimStartResult const*) { return "MemberClaimStartResult"; }
  friend constexpr auto fields(MemberClaimStartResult const*) {
    using namespace veradazud_types::record;
    using R = MemberClaimStartResult;
    return field_list(field("code", &R::code, DEBUG_SECRET),
                      field("link", &R::link, DEBUG_SECRET),
                      field("expires_in", &R::expires_in));
  }
};

// Where a station's QR login stands. `Approved` is followed, in the same
// answer, by the login record; `Failed` is part of the format but this
// server never sends it.
struct MemberQrPollStatus {
  struct Pending {
    bool operator==(Pending const&) const = default;
    friend constexpr std::string_view record_name(Pending const*) { return "Pending"; }
    friend constexpr auto fields(Pending const*) { return veradazud_types::record::field_list(); }
  };
  struct Expired {
    bool operator==(Expired const&) const = default;
    friend constexpr std::string_view record_name(Expired const*) { return "Expired"; }
    friend constexpr auto fields(Expired const*) { return veradazud_types::record::field_list(); }
  };
  struct Failed {
    std::string value;
    bool operator==(Failed const&) const = default;
    friend constexpr std::string_view record_name(Failed const*) { return "Failed"; }
    friend constexpr auto fields(Failed const*) {
      using namespace veradazud_types::record;
      using R = Failed;
      return field_list(field("value", &R::value, UNNAMED));
    }
  };
  struct Approved {
    bool operator==(Approved const&) const = default;
    friend constexpr std::string_view record_name(Approved const*) { return "Approved"; }
    friend constexpr auto fields(Approved const*) { return veradazud_types::record::field_list(); }
  };
  using Variant = std::variant<Pending, Expired, Failed, Approved>;
  Variant value;

  bool operator==(MemberQrPollStatus const&) const = default;
  friend constexpr std::string_view record_name(MemberQrPollStatus const*) { return "MemberQrPollStatus"; }
};

}  // namespace veradazud_types::types::oauth
