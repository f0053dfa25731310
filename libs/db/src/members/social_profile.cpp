/*
 * Reads and writes the profile side of a member row: the photo reference, the social links, the
 * mobile login block and the cloud link token. Replacing or clearing a photo or token first reads
 * the old value and hands it back, so the caller learns what is no longer referenced. Links are
 * cleaned up, stored as JSON text and parsed again on reading, where unreadable text counts as no
 * links. The functions open no transaction, so a caller that needs several of them to succeed
 * together has to provide one.
 */
#include "veradazud_db/members/social_profile.hpp"

#include <nlohmann/json.hpp>

#include "veradazud_db/members/cloud_link.hpp"
#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/text_trim.hpp"

namespace veradazud_db::members::social_profile {

namespace {
using veradazud_types::in_error;
using Previous = Result<std::optional<std::string>>;
}  // namespace

Previous member_photo_asset_id(Connection& c, std::string_view member_id) {
  auto v = c.query_text("SELECT photo_asset_id FROM members WHERE id = ?1", member_id);
  if (!v) return {in_error, v.error().message};
  return *v;
}

// Returns the asset id that the new photo has replaced, or none. With "a1" stored, setting "b2"
// returns "a1", while setting "a1" again returns none.
Previous set_member_photo(Connection& c, std::string_view member_id, std::string_view asset_id, std::string_view mime,
                          std::string_view checksum) {
  // Has to come before the UPDATE, which overwrites the old id.
  auto previous = member_photo_asset_id(c, member_id);
  if (!previous) return previous;
  auto w = c.exec("UPDATE members SET photo_asset_id = ?1, photo_asset_mime = ?2, photo_asset_checksum = ?3, "
                  "updated_at = strftime('%s','now') WHERE id = ?4",
                  asset_id, mime, checksum, member_id);
  if (!w) return {in_error, w.error().message};
  // SQLite counts the rows an UPDATE matched, even if their values stay the same, so zero means
  // that no member has this id. The count belongs to the latest write and must be read before
  // another one.
  if (c.changes() == 0) return {in_error, MEMBER_NOT_FOUND};
  // The same asset is still in use, so it must not be reported as replaced.
  if (*previous && **previous == asset_id) return std::optional<std::string>{};
  return previous;
}

// Returns the id that was removed. The change count is not looked at, so this does not answer
// MEMBER_NOT_FOUND as set_member_photo does.
Previous clear_member_photo(Connection& c, std::string_view member_id) {
  auto previous = member_photo_asset_id(c, member_id);
  if (!previous) return previous;
  auto w = c.exec("UPDATE members SET photo_asset_id = NULL, photo_asset_mime = NULL, photo_asset_checksum = NULL, "
                  "updated_at = strftime('%s','now') WHERE id = ?1",
                  member_id);
  if (!w) return {in_error, w.error().message};
  return previous;
}

Result<std::map<std::string, std::string>> member_photo_refs(Connection& c) {
  // Leaves out empty ids as well as NULL, so each entry of the map, keyed by member id, names an
  // asset.
  auto s = c.prepare("SELECT id, photo_asset_id FROM members WHERE photo_asset_id IS NOT NULL AND photo_asset_id <> ''");
  if (!s) return {in_error, s.error().message};
  std::map<std::string, std::string> out;
  for (;;) {
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) break;
    out.emplace(s->text(0), s->text(1));
  }
  return out;
}


namespace {

bool blank(std::optional<std::string> const& v) {
  return !v || veradazud_types::text::trim(*v).empty();
}

std::string lower_ascii(std::string_view t) {
  std::string out(t);
  // Only the bytes A to Z change, so multi-byte UTF-8 characters pass through intact.
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace

std::vector<MemberSocialLink> parse_social_links(std::optional<std::string_view> stored) {
  if (!stored) return {};
  auto const t = veradazud_types::text::trim(*stored);
  if (t.empty()) return {};
  // With exceptions turned off, broken text gives a discarded value, which is tested next.
  auto doc = nlohmann::json::parse(t, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  auto links = veradazud_types::json_codec::from_json<std::vector<MemberSocialLink>>(doc);
  // The list converts as a whole or not at all: on a failure no links are returned, not the
  // readable part of them.
  if (!links) return {};
  return std::move(*links);
}

Result<std::optional<MemberSocialProfile>> get_member_social_profile(Connection& c, std::string_view member_id) {
  auto s = c.prepare("SELECT photo_asset_id, photo_asset_mime, photo_asset_checksum, social_links, cloud_link_token, "
                     "mobile_login_blocked FROM members WHERE id = ?1");
  if (!s) return {in_error, s.error().message};
  s->bind(1, member_id);
  auto step = s->step();
  if (!step) return {in_error, step.error().message};
  // An unknown member is not an error here but an empty result.
  if (!*step) return std::optional<MemberSocialProfile>{};
  MemberSocialProfile p;
  p.member_id = std::string(member_id);
  p.photo_asset_id = s->opt_text(0);
  p.photo_mime = s->opt_text(1);
  p.photo_checksum = s->opt_text(2);
  // Kept in a named value because the view handed to the parser points into it.
  auto const links = s->opt_text(3);
  p.social_links = parse_social_links(links ? std::optional<std::string_view>(*links) : std::nullopt);
  // Only tells whether a token is stored; the token itself does not leave through the profile.
  p.mobile_linked = !blank(s->opt_text(4));
  p.mobile_login_blocked = s->opt_int64(5).value_or(0) != 0;
  return std::optional<MemberSocialProfile>(std::move(p));
}

// Replaces the whole list and returns it as stored. A bad link returns before the UPDATE, so the
// earlier list then stays untouched.
Result<std::vector<MemberSocialLink>> set_member_social_links(Connection& c, std::string_view member_id,
                                                              std::vector<MemberSocialLink> const& links) {
  std::vector<MemberSocialLink> out;
  for (auto const& link : links) {
    auto platform = lower_ascii(veradazud_types::text::trim(link.platform));
    std::string url(veradazud_types::text::trim(link.url));
    if (url.empty()) continue;
    // Measured in bytes, not characters, on the trimmed text before a scheme is added.
    if (url.size() > SOCIAL_LINK_URL_MAX_BYTES) return {in_error, SOCIAL_LINK_URL_TOO_LONG};
    bool const web = url.starts_with("http://") || url.starts_with("https://");
    if (!web) {
      if (url.find("://") != std::string::npos) return {in_error, SOCIAL_LINK_URL_INVALID};
      url.insert(0, "https://");
    }
    if (platform.empty()) platform = "website";
    out.push_back({std::move(platform), std::move(url)});
    // Tested after the link is added, so exactly SOCIAL_LINKS_MAX links pass. Entries with a blank
    // address were skipped and do not count.
    if (out.size() > SOCIAL_LINKS_MAX) return {in_error, SOCIAL_LINK_TOO_MANY};
  }
  // Stays without a value for an empty list, instead of storing "[]".
  std::optional<std::string> stored;
  if (!out.empty()) {
    auto arr = nlohmann::json::array();
    // The object keys sort as "platform", "url": the order they are read back in.
    for (auto const& l : out) arr.push_back(nlohmann::json{{"platform", l.platform}, {"url", l.url}});
    stored = arr.dump();
  }
  auto w = c.exec("UPDATE members SET social_links = ?1, updated_at = strftime('%s','now') WHERE id = ?2", stored,
                  member_id);
  if (!w) return {in_error, w.error().message};
  if (c.changes() == 0) return {in_error, MEMBER_NOT_FOUND};
  return out;
}

Result<void> set_member_mobile_login_blocked(Connection& c, std::string_view member_id, bool blocked) {
  auto w = c.exec("UPDATE members SET mobile_login_blocked = ?1, updated_at = strftime('%s','now') WHERE id = ?2",
                  static_cast<std::int64_t>(blocked ? 1 : 0), member_id);
  if (!w) return {in_error, w.error().message};
  if (c.changes() == 0) return {in_error, MEMBER_NOT_FOUND};
  return {};
}

// A NULL column or an unknown member counts as not blocked.
bool member_mobile_login_blocked(Connection& c, std::string_view member_id) {
  auto v = c.query_int64("SELECT mobile_login_blocked FROM members WHERE id = ?1", member_id);
  return v && *v && **v != 0;
}

Result<std::optional<std::string>> clear_member_cloud_link_token(Connection& c, std::string_view member_id) {
  auto token = veradazud_db::members::queries::member_cloud_link_token(c, member_id);
  if (!token) return token;
  // Without a token there is nothing to clear, and updated_at stays as it is.
  if (!*token) return std::optional<std::string>{};
  auto w = c.exec("UPDATE members SET cloud_link_token = NULL, updated_at = strftime('%s','now') WHERE id = ?1",
                  member_id);
  if (!w) return {in_error, w.error().message};
  return token;
}

}  // namespace veradazud_db::members::social_profile
