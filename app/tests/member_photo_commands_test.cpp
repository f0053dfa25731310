// Member photos end to end through the dispatcher, on a real database file:
// pictures become one small WebP file in the members folder named by its
// checksum, members point at it, and the file goes with its last reference.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <webp/decode.h>

#include "veradazud_server/models/menu_assets/menu_assets.hpp"
#include "image_fixtures.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/app_paths.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace fx = image_fixtures;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace mq = veradazud_db::members::queries;

// These tests upload generated pictures, attach them to members and then check the command
// replies, the database columns and the files on disk against each other. An upload answers with
// an array of asset id, type and checksum, which is handed on to attach the picture, or with an
// error code as a string. The fixture signs in an admin, so permission refusals appear only after
// a test switches to a weaker cashier.
struct PhotoDesk : MoneyApp {
  PhotoDesk() {
    // The photo folder is read from these paths, so they must be set before anything is uploaded
    // or counted.
    veradazud_server::models::app_paths::init(home.install_root(), {});
    boss = add_cashier("boss", rt::Admin{});
    sign_in(boss);
  }
  std::string add_member(std::string username) {
    gen::Member m;
    m.username = username;
    m.plain_password = "pw";
    m.display_name = username;
    auto c = state->db->get_conn();
    return *mq::add_member(*c, m);
  }
  fs::path dir() const { return veradazud_server::models::app_paths::paths()->members_dir; }
  // The error code overload makes a folder that cannot be opened count as 0 instead of throwing.
  // Subfolders are not counted.
  std::size_t photo_files() const {
    std::error_code ec;
    std::size_t n = 0;
    for (auto const& e : fs::directory_iterator(dir(), ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  // A null type is left out of the arguments altogether, which is how the tests reach the case
  // where only the file name tells the type.
  Json upload(std::string const& file_name, Json mime, fx::Bytes const& bytes) {
    Json args{{"fileName", file_name}, {"bytes", bytes}};
    if (!mime.is_null()) args["mime"] = std::move(mime);
    return call("register_member_photo_bytes", std::move(args));
  }
  // Expects the three-part array of a successful upload; tests alter one element of a copy to send
  // a bad id.
  Json set(std::string const& member, Json const& photo) {
    return call("set_member_photo",
                {{"memberId", member}, {"assetId", photo[0]}, {"mime", photo[1]}, {"checksum", photo[2]}});
  }
  std::string stored_id(std::string const& member) {
    auto c = state->db->get_conn();
    return c->query_text("SELECT photo_asset_id FROM members WHERE id = ?1", member)->value_or("");
  }
  std::string boss;
};

// If the file is missing or is not WebP, both numbers stay 0, so the comparison fails rather than
// passing by accident.
std::pair<int, int> size_of(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  fx::Bytes const b((std::istreambuf_iterator<char>(in)), {});
  int w = 0, h = 0;
  WebPGetInfo(b.data(), b.size(), &w, &h);
  return {w, h};
}

TEST(MemberPhotoCommands, PicturesAreCheckedAndShrunkIntoTheBox) {
  PhotoDesk d;
  // The larger pictures are scaled to a width of 800 with their proportions kept: 1600 x 400 is
  // halved to 800 x 200, and 4000 x 3000 becomes 800 x 600. The 500 x 300 picture already fits and
  // is not enlarged.
  struct Fit {
    fx::Bytes bytes;
    std::pair<int, int> stored;
  };
  for (auto const& k : std::vector<Fit>{{fx::png(1600, 400, {9, 9, 9}), {800, 200}},
                                        {fx::jpeg(500, 300, {9, 9, 9}), {500, 300}},
                                        {fx::png(4000, 3000, {9, 9, 9}), {800, 600}}}) {
    auto const r = d.upload("p.png", "image/png", k.bytes);
    ASSERT_TRUE(r.is_array() && r.size() == 3) << r;
    EXPECT_EQ(r[0], r[2].get<std::string>() + ".webp");
    EXPECT_EQ(r[1], "image/webp");
    EXPECT_EQ(size_of(d.dir() / r[0].get<std::string>()), k.stored);
  }
  EXPECT_EQ(d.photo_files(), 3u);

  // These bytes are sent three times under two names but add one file, since the name on disk
  // comes from the checksum. With the GIF that makes 3 + 1 + 1 = 5 files.
  auto const small = fx::png(20, 20, {200, 0, 0});
  auto const first = d.upload("face.png", Json(), small);
  EXPECT_EQ(d.upload("face.png", Json(), small), first);
  EXPECT_TRUE(d.upload("FACE.JPG", Json(), small).is_array());   // the content is decoded, not the name
  EXPECT_TRUE(d.upload("x.gif", "application/octet-stream", fx::gif(5, 5, {1, 2, 3})).is_array());
  EXPECT_EQ(d.photo_files(), 5u);
  struct Refused {
    char const* name;
    std::string file_name;
    Json mime;
    fx::Bytes bytes;
    char const* code;
  };
  // The rows refused for their type carry a valid picture, so only the name or type can be the
  // cause. The rows that fail conversion have an accepted type and bad content, including headers
  // that claim a huge size.
  Refused const refused[] = {
      {"svg type wins over a png name", "x.png", "image/svg+xml", small, "memberPhotoInvalidType"},
      {"icon", "x.ico", Json(), small, "memberPhotoInvalidType"},
      {"no extension", "face", Json(), small, "memberPhotoInvalidType"},
      {"a leading dot only", ".png", "text/plain", small, "memberPhotoInvalidType"},
      {"no picture", "x.png", "image/png", fx::Bytes{'n', 'o'}, "memberPhotoConvertFailed"},
      {"zero bytes", "x.png", "image/png", fx::Bytes{}, "memberPhotoConvertFailed"},
      {"a header claiming 50,000 x 50,000", "x.png", "image/png", fx::png_claiming(50000, 50000),
       "memberPhotoConvertFailed"},
      {"a GIF screen claiming 50,000 x 50,000", "x.gif", Json(), fx::gif_claiming(50000, 50000),
       "memberPhotoConvertFailed"},
  };
  for (auto const& c : refused) EXPECT_EQ(d.upload(c.file_name, c.mime, c.bytes), c.code) << c.name;
  // A refused upload must leave nothing behind in the folder, so the count is still the five from
  // above.
  EXPECT_EQ(d.photo_files(), 5u);
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM members WHERE photo_asset_id IS NOT NULL"), 0);
}

TEST(MemberPhotoCommands, AFileGoesWithItsLastReference) {
  PhotoDesk d;
  auto const ann = d.add_member("ann");
  auto const bob = d.add_member("bob");
  auto const red = d.upload("r.png", Json(), fx::png(8, 8, {255, 0, 0}));
  auto const blue = d.upload("b.png", Json(), fx::png(8, 8, {0, 0, 255}));
  std::string const red_id = red[0], blue_id = blue[0];

  // Spaces around the id are trimmed before it is stored, otherwise the column would not match the
  // file name.
  auto padded = red;
  padded[0] = "  " + red_id + " ";
  EXPECT_EQ(d.set(ann, padded), true);
  EXPECT_EQ(d.stored_id(ann), red_id);
  EXPECT_EQ(d.set(ann, red), true);  // the same picture again deletes nothing
  EXPECT_TRUE(fs::exists(d.dir() / red_id));
  EXPECT_EQ(d.set(bob, red), true);
  EXPECT_EQ(d.call("clear_member_photo", {{"memberId", ann}}), true);
  EXPECT_TRUE(fs::exists(d.dir() / red_id));  // bob still shows it
  // Ann was cleared and Bob now moves to blue, so red loses its last holder and its file is
  // deleted. Blue had no holder until now and was not removed by the earlier changes.
  EXPECT_EQ(d.set(bob, blue), true);
  EXPECT_FALSE(fs::exists(d.dir() / red_id));
  EXPECT_EQ(d.count("SELECT COUNT(*) FROM members WHERE photo_asset_mime = 'image/webp'"), 1);

  // Only the id is changed, so the refusal is about the id alone. Blank ids, either kind of slash
  // and any double dot are refused, even in "a..b", which has no separator.
  for (auto const* bad : {"../x", "", "  ", "a/b.webp", "a\\b.webp", "a..b"}) {
    auto photo = blue;
    photo[0] = bad;
    EXPECT_EQ(d.set(ann, photo), "invalidAssetId") << bad;
  }
  // Attaching to an unknown member is an error, while clearing one succeeds because there is
  // nothing to remove.
  EXPECT_EQ(d.set("no-such-member", blue), "memberNotFound");
  EXPECT_EQ(d.call("clear_member_photo", {{"memberId", "no-such-member"}}), true);

  auto const shown = d.call("get_member_photo_preview_path", {{"assetId", " " + blue_id}});
  EXPECT_EQ(shown, (d.dir() / blue_id).string());
  // A well-formed id whose file is gone gets a different code from a malformed one.
  EXPECT_EQ(d.call("get_member_photo_preview_path", {{"assetId", red_id}}), "memberPhotoSourceNotFound");
  EXPECT_EQ(d.call("get_member_photo_preview_path", {{"assetId", "../x"}}), "invalidAssetId");
  EXPECT_EQ(d.call("clear_member_photo", {{"memberId", bob}}), true);
  EXPECT_FALSE(fs::exists(d.dir() / blue_id));
  EXPECT_TRUE(fs::is_directory(d.dir()));  // the member folders beside the photos are untouched

  // Member view alone does not allow any of the three changes. Clearing Ann would otherwise answer
  // true even with no photo set, so the refusal comes from the role.
  auto const reader = d.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  d.sign_in(d.add_cashier("reader", rt::Role{reader}));
  EXPECT_EQ(d.upload("r.png", Json(), fx::png(8, 8, {255, 0, 0})), "cashierPermissionDenied");
  EXPECT_EQ(d.set(ann, red), "cashierPermissionDenied");
  EXPECT_EQ(d.call("clear_member_photo", {{"memberId", ann}}), "cashierPermissionDenied");
}

}  // namespace
