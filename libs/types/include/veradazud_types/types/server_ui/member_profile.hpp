#pragma once
// The parts of a member's profile that live beside the account: the photo
// reference, the social links and the state of the mobile-app link. The
// link token itself never leaves the store in these records.

#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "veradazud_types/record.hpp"

namespace veradazud_types::types::server_ui {

struct MemberSocialLink {
  std::string platform;
  std::string url;

  bool operator==(MemberSocialLink const&) const = default;
  friend constexpr std::string_view record_name(MemberSocialLink const*) { return "MemberSocialLink"; }
  friend constexpr auto fields(MemberSocialLink const*) {
    using namespace veradazud_types::record;
    return field_list(field("platform", &MemberSocialLink::platform), field("url", &MemberSocialLink::url));
  }
};

struct MemberSocialProfile {
  std::string member_id;
  std::optional<std::string> photo_asset_id;
  std::optional<std::string> photo_mime;
  std::optional<std::string> photo_checksum;
  std::vector<MemberSocialLink> social_links;
  bool mobile_linked = false;
  bool mobile_login_blocked = false;

  bool operator==(MemberSocialProfile const&) const = default;
  friend constexpr std::string_view record_name(MemberSocialProfile const*) { return "MemberSocialProfile"; }
  friend constexpr auto fields(MemberSocialProfile const*) {
    using namespace veradazud_types::record;
    using R = MemberSocialProfile;
    return field_list(field("member_id", &R::member_id), field("photo_asset_id", &R::photo_asset_id),
                      field("photo_mime", &R::photo_mime), field("photo_checksum", &R::photo_checksum),
                      field("social_links", &R::social_links), field("mobile_linked", &R::mobile_linked),
                      field("mobile_login_blocked", &R::mobile_login_blocked));
  }
};

}  // namespace veradazud_types::types::server_ui
