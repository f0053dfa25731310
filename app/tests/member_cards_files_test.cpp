// Member cards and member files end to end through the dispatcher, on a real
// database file: the card's life from stock to a member and back with the
// masks a non-administrator sees, and attached files copied, hashed, listed,
// retitled and deleted with the undo of a failed database step.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/menu/asset_ids.hpp"
#include "commands/stations/hwid_bans.hpp"
#include "commands/members/member_file_storage.hpp"
#include "money_app_support.hpp"
#include "veradazud_db/members/queries.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

using money_app_test::Json;
using money_app_test::MoneyApp;
namespace fs = std::filesystem;
namespace gen = veradazud_types::types::general;
namespace rt = veradazud_types::types::general::cashier_role_type;
namespace mq = veradazud_db::members::queries;
namespace st = veradazud_types::types::settings;
namespace cmd = VeradAzud::commands;

// Swaps the card mode in the process-wide settings for as long as the object lives. The whole
// snapshot is put back in the destructor, so the mode is restored even when a failed ASSERT leaves
// the test early, and any other setting changed meanwhile is rolled back too.
class CardModeScope {
 public:
  explicit CardModeScope(st::MemberCardMode mode) : saved_(st::global_settings()->snapshot()) {
    // Works on a copy, because saved_ must keep the old mode for the destructor.
    auto s = saved_;
    s.member_cards.mode = mode;
    st::global_settings()->replace(std::move(s));
  }
  ~CardModeScope() { st::global_settings()->replace(saved_); }

 private:
  st::Settings saved_;
};

struct MemberApp : MoneyApp {
  // The base is built first, so home exists by the time the paths are pointed at it. The paths are
  // reached through a free function, not through the object, so each new MemberApp has to set them
  // again.
  MemberApp() { veradazud_server::models::app_paths::init(home.install_root(), {}); }
  // Writes through the query layer instead of the dispatcher, so it needs no signed-in cashier and
  // checks no rights. The result is dereferenced without a check, so the username has to be free.
  // Returns the new member's id.
  std::string add(std::string username, std::string email = "", std::string mobile = "") {
    gen::Member m;
    m.username = username;
    m.plain_password = "pw";
    m.display_name = username;
    m.email = std::move(email);
    m.mobile = std::move(mobile);
    auto c = state->db->get_conn();
    return *mq::add_member(*c, m);
  }
  std::int64_t n(std::string const& sql) { return count(sql.c_str()); }
  fs::path members_dir() const { return veradazud_server::models::app_paths::paths()->members_dir; }
};

TEST(MemberCards, StockAssignLookupRelease) {
  MemberApp m;
  // Both roles share 0x1. The reader holds nothing else, which is enough for the look-up further
  // down but not for adding to stock.
  auto const desk = m.add_role("Desk", [](gen::CashierRole& r) { r.member_mask = 0x1 | 0x2 | 0x4 | 0x1000; });
  auto const reader = m.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  auto const clerk = m.add_cashier("clerk", rt::Role{desk});
  auto const look = m.add_cashier("look", rt::Role{reader});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  auto const ann = m.add("ann", "ann@x.com", "+1 555 123 4567");
  auto const bob = m.add("bob");

  // Has to run before the first sign_in: with nobody signed in, the answer is cashierRequired
  // instead of a missing right.
  EXPECT_EQ(m.call("member_cards_stats"), "cashierRequired");
  m.sign_in(look);
  EXPECT_EQ(m.call("member_card_add_to_stock", {{"uid", "A1B2C3D4"}}), "cashierPermissionDenied");

  m.sign_in(clerk);
  // A refusal comes back as a plain string in the same Json as a normal answer, so ok is what
  // tells the two apart where a result is expected.
  bool ok = false;
  auto const stocked = m.call("member_card_add_to_stock", {{"uid", "a1:b2:c3:d4"}, {"label", "  batch 7  "}}, &ok);
  ASSERT_TRUE(ok) << stocked;
  // Separators are dropped and letters upper-cased before storing, so a1:b2:c3:d4 becomes
  // A1B2C3D4. The label loses its outer blanks.
  EXPECT_EQ(stocked["uid"], "A1B2C3D4");
  EXPECT_EQ(stocked["status"], "in_stock");
  EXPECT_EQ(stocked["label"], "batch 7");
  // The lower-case spelling normalises to the stocked number and so counts as a duplicate. The
  // next one has seven digits and is refused as a number before stock matters.
  EXPECT_EQ(m.call("member_card_add_to_stock", {{"uid", "a1b2c3d4"}}), "cardAlreadyInStock");
  EXPECT_EQ(m.call("member_card_add_to_stock", {{"uid", "a1b2c3d"}}), "cardUidInvalid");
  // The filter is matched by exact spelling, and an empty string is an error, not a way to ask for
  // all cards.
  EXPECT_EQ(m.call("member_cards_list", {{"status", "Lost"}}), "cardStatusInvalid");
  EXPECT_EQ(m.call("member_cards_list", {{"status", ""}}), "cardStatusInvalid");

  // An unknown number under stock_only changes nothing; under any_card it
  // enters stock and is assigned in the same call.
  {
    CardModeScope stock(st::MemberCardMode::StockOnly);
    EXPECT_EQ(m.call("member_card_assign", {{"uid", "FFFF0000"}, {"memberId", ann}}), "cardNotInStock");
    // Still just A1B2C3D4: the refused number was not slipped into stock on the way.
    EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_cards"), 1);
    auto const given = m.call("member_card_assign", {{"uid", "A1B2C3D4"}, {"memberId", ann}}, &ok);
    ASSERT_TRUE(ok) << given;
    EXPECT_EQ(given["status"], "assigned");
    EXPECT_EQ(given["member_id"], ann);
    // The same member again: unchanged, logged again.
    auto const again = m.call("member_card_assign", {{"uid", "a1b2c3d4"}, {"memberId", ann}});
    // Repeating the assignment must not move the time at which the member got the card.
    EXPECT_EQ(again["assigned_at"], given["assigned_at"]);
    EXPECT_EQ(m.call("member_card_assign", {{"uid", "A1B2C3D4"}, {"memberId", bob}}), "cardAlreadyAssigned");
  }
  {
    // The stock_only scope has ended and restored the settings, so this one saves the same
    // starting state.
    CardModeScope any(st::MemberCardMode::AnyCard);
    auto const fresh = m.call("member_card_assign", {{"uid", "ffff0000"}, {"memberId", bob}}, &ok);
    ASSERT_TRUE(ok) << fresh;
    EXPECT_EQ(fresh["status"], "assigned");
    EXPECT_EQ(fresh["member_id"], bob);
    // any_card widens which numbers are accepted; it does not take a card away from the member who
    // holds it.
    EXPECT_EQ(m.call("member_card_assign", {{"uid", "FFFF0000"}, {"memberId", ann}}), "cardAlreadyAssigned");
  }
  // One entry for the first assignment to ann and one for the repeat. The refused attempt for bob
  // would carry the same tail, so a count of 2 also shows that refusals are not logged. The
  // message holds just the last four characters of the number.
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM logs WHERE action = 'memberCardAssigned' AND message = 'uid=...C3D4'"), 2);

  // The look-up names the member; e-mail and mobile are masked for a
  // cashier without the bits to see them, whole for the administrator.
  m.sign_in(look);
  // Dashes are stripped like colons, so this finds A1B2C3D4 as well.
  auto const holder = m.call("member_card_lookup_member", {{"uid", "a1-b2-c3-d4"}}, &ok);
  ASSERT_TRUE(ok) << holder;
  EXPECT_EQ(holder["kind"], "member");
  EXPECT_EQ(holder["member"]["id"], ann);
  // The mask keeps the first character and the domain of an e-mail, and the last four digits of a
  // phone number.
  EXPECT_EQ(holder["member"]["email"], "a***@x.com");
  EXPECT_EQ(holder["member"]["mobile"], "***4567");
  m.sign_in(boss);
  auto const whole = m.call("member_card_lookup_member", {{"uid", "A1B2C3D4"}});
  EXPECT_EQ(whole["member"]["email"], "ann@x.com");
  EXPECT_EQ(whole["member"]["mobile"], "+1 555 123 4567");
  // Well formed but unknown, hence cardNotFound. A known card without a holder answers
  // cardNotAssigned instead, as seen after the release below.
  EXPECT_EQ(m.call("member_card_lookup_member", {{"uid", "00000000"}}), "cardNotFound");

  auto const counts = m.call("member_cards_stats");
  // Both A1B2C3D4 and FFFF0000 are assigned by now. The whole object is compared, so an added or
  // missing key fails too.
  EXPECT_EQ(counts, (Json{{"total", 2}, {"in_stock", 0}, {"assigned", 2}, {"lost", 0}, {"disabled", 0}}));
  EXPECT_EQ(m.call("member_cards_for_member", {{"memberId", ann}}).size(), 1u);
  // An unknown member gives an empty list here, not an error.
  EXPECT_EQ(m.call("member_cards_for_member", {{"memberId", "nobody"}}), Json::array());

  // Release, then the card was in circulation and cannot be deleted.
  m.sign_in(clerk);
  auto const id = stocked["id"].get<std::int64_t>();
  auto const released = m.call("member_card_release", {{"id", id}}, &ok);
  ASSERT_TRUE(ok) << released;
  // Release clears the holder but stamps released_at, so the row still shows that the card was
  // once given out.
  EXPECT_EQ(released["status"], "in_stock");
  EXPECT_TRUE(released["member_id"].is_null());
  EXPECT_FALSE(released["released_at"].is_null());
  EXPECT_EQ(m.call("member_card_lookup_member", {{"uid", "A1B2C3D4"}}), "cardNotAssigned");
  // The status is in_stock again, yet the delete is refused, so status alone does not decide it.
  // The spare card at the end, which was never assigned, can go.
  EXPECT_EQ(m.call("member_card_delete", {{"id", id}}), "cardWasInCirculation");
  EXPECT_EQ(m.call("member_card_delete", {{"id", 9999}}), "cardNotFound");

  // Lost: release refuses, set_status brings it back; "assigned" is refused.
  EXPECT_EQ(m.call("member_card_set_status", {{"id", id}, {"status", "lost"}})["status"], "lost");
  EXPECT_EQ(m.call("member_card_release", {{"id", id}}), "cardReportedLost");
  EXPECT_EQ(m.call("member_card_assign", {{"uid", "A1B2C3D4"}, {"memberId", ann}}), "cardReportedLost");
  // The call names no member, so setting "assigned" by hand would leave a card without a holder;
  // member_card_assign is the way there.
  EXPECT_EQ(m.call("member_card_set_status", {{"id", id}, {"status", "assigned"}}), "cardStatusInvalid");
  EXPECT_EQ(m.call("member_card_set_status", {{"id", 9999}, {"status", "lost"}}), "cardNotFound");
  EXPECT_EQ(m.call("member_card_set_status", {{"id", id}, {"status", "in_stock"}})["status"], "in_stock");
  // The new status is part of the message, so the earlier change to lost is not counted here.
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM logs WHERE action = 'memberCardStatusChanged' AND "
                "message = 'uid=...C3D4;status=in_stock'"),
            1);

  // Label: blanks clear it; an unknown id answers null and logs the bare mask.
  EXPECT_TRUE(m.call("member_card_update_label", {{"id", id}, {"label", "  "}}).is_null());
  // Two rows: A1B2C3D4, just cleared, and FFFF0000, which was assigned without ever getting a
  // label.
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_cards WHERE label IS NULL"), 2);
  EXPECT_TRUE(m.call("member_card_update_label", {{"id", 9999}, {"label", "x"}}).is_null());
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM logs WHERE action = 'memberCardLabelUpdated' AND message = 'uid=...'"), 1);

  // A fresh stock card goes.
  auto const spare = m.call("member_card_add_to_stock", {{"uid", "12345678"}});
  EXPECT_TRUE(m.call("member_card_delete", {{"id", spare["id"]}}).is_null());
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_cards WHERE uid = '12345678'"), 0);
}

TEST(MemberCards, StaffCardNumbersStayHiddenFromNonAdmins) {
  MemberApp m;
  // All sixteen low bits are set, so the refusals below come from not being an administrator and
  // not from a missing bit.
  auto const desk = m.add_role("Desk", [](gen::CashierRole& r) { r.member_mask = 0xFFFF; });
  auto const clerk = m.add_cashier("clerk", rt::Role{desk});
  auto const boss = m.add_cashier("boss", rt::Admin{});
  m.sign_in(boss);
  // Stays on for the whole test, since the staff number is handed out without being put into stock
  // first.
  CardModeScope any(st::MemberCardMode::AnyCard);
  bool ok = false;
  auto const staff = m.call("cashier_card_assign", {{"uid", "CAFE5678BEEF"}, {"cashierId", clerk}}, &ok);
  ASSERT_TRUE(ok) << staff;
  auto const id = staff["id"].get<std::int64_t>();
  {
    auto c = m.state->db->get_conn();
    // Inserted with SQL because a uid holding "%" is not a card number. Both rows contain 50, one
    // in front of a real percent sign and one not, which the search for "50%" has to tell apart.
    ASSERT_TRUE(c->exec("INSERT INTO member_cards (uid, label) VALUES ('AAAA50%X', 'fifty 50% off'), "
                        "('BBBB5000', 'plain')"));
  }

  m.sign_in(clerk);
  // While a cashier holds the card, release and status change both ask for an administrator,
  // whatever the member mask says.
  EXPECT_EQ(m.call("member_card_release", {{"id", id}}), "adminRequired");
  EXPECT_EQ(m.call("member_card_set_status", {{"id", id}, {"status", "lost"}}), "adminRequired");
  m.sign_in(boss);
  EXPECT_EQ(m.call("member_card_release", {{"id", id}})["uid"], "CAFE5678BEEF");
  EXPECT_EQ(m.call("member_card_update_label", {{"id", id}, {"label", "front desk"}}), nullptr);

  // Back in stock, the number stays masked and cannot be probed by a
  // non-admin; the label still finds it.
  m.sign_in(clerk);
  auto const listed = m.call("member_cards_list", {{"search", "   "}});
  // The staff card and the two inserted rows: a search of blanks filters nothing.
  ASSERT_EQ(listed.size(), 3u);
  // Looks the staff card up by id, so the test does not depend on the order of the list.
  for (auto const& c : listed) {
    if (c["id"] == id) EXPECT_EQ(c["uid"], "...BEEF");
  }
  // The hidden number gives an empty list instead of a refusal, so the answer does not reveal that
  // such a card exists.
  EXPECT_EQ(m.call("member_cards_list", {{"search", "cafe"}}), Json::array());
  EXPECT_EQ(m.call("member_cards_list", {{"search", "front"}})[0]["uid"], "...BEEF");
  // "%" matches itself.
  auto const percent = m.call("member_cards_list", {{"search", "50%"}});
  // Read as a LIKE wildcard, "50%" would also match BBBB5000 and give two rows. One row shows that
  // it is taken literally.
  ASSERT_EQ(percent.size(), 1u);
  EXPECT_EQ(percent[0]["label"], "fifty 50% off");
  m.sign_in(boss);
  // For an administrator the number is searchable again, in either case and together with a status
  // filter. ever_staff stays true although the card is back in stock.
  auto const found = m.call("member_cards_list", {{"search", "cafe"}, {"status", "in_stock"}});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["uid"], "CAFE5678BEEF");
  EXPECT_EQ(found[0]["ever_staff"], true);
}

// ---- files -------------------------------------------------------------------------------

TEST(MemberFileStorage, NamesAndAssetIds) {
  struct Ext {
    std::string source, suffix;
  };
  // The suffix is lower-cased. It is dropped when the dot comes first or last, when there is no
  // dot, when it holds an underscore, and when it is 17 letters long.
  for (auto const& k : std::vector<Ext>{{"/tmp/Contract 2024.PDF", ".pdf"},
                                        {"/tmp/.profile", ""},
                                        {"/tmp/README", ""},
                                        {"/tmp/notes.", ""},
                                        {"/tmp/backup.tar_gz", ""},
                                        {"/tmp/a." + std::string(17, 'x'), ""}}) {
    auto const name = cmd::member_file_storage_name(k.source);
    // A stem of 32 characters plus the suffix: 36 for the PDF, 32 for the other rows.
    EXPECT_EQ(name.size(), 32 + k.suffix.size()) << k.source;
    EXPECT_EQ(name.substr(32), k.suffix) << k.source;
  }
  EXPECT_EQ(*cmd::member_file_original_name("/tmp/Contract 2024.PDF"), "Contract 2024.PDF");
  EXPECT_EQ(*cmd::member_file_original_name("/tmp/.profile"), ".profile");
  // Three sources without a usable name: "..", a trailing slash that leaves the last part empty,
  // and a byte that is not valid UTF-8.
  EXPECT_FALSE(cmd::member_file_original_name("/tmp/x/.."));
  EXPECT_FALSE(cmd::member_file_original_name("/tmp/x/"));
  EXPECT_FALSE(cmd::member_file_original_name("/tmp/bad\xFF"));
  // None of these paths is created here; the type follows from the extension alone, in either
  // case, with a generic fallback.
  EXPECT_EQ(cmd::member_file_mime_type("/a/scan.PDF"), "application/pdf");
  EXPECT_EQ(cmd::member_file_mime_type("/a/README"), "application/octet-stream");

  // Path separators, "..", inner blanks and non-ASCII letters are all refused. Outer blanks are
  // trimmed instead, as the last check shows.
  for (auto const* bad : {"", "   ", "../x", "a/b", "a\\b", "a..b", "a b", "caf\xC3\xA9"}) {
    EXPECT_EQ(cmd::sanitize_asset_id(bad).error(), "invalidAssetId") << bad;
  }
  EXPECT_EQ(*cmd::sanitize_asset_id("  ab-1_2.webp "), "ab-1_2.webp");
}

TEST(MemberFiles, AddListUpdateDelete) {
  MemberApp m;
  // 0x8 is the one bit the two roles differ in: the clerk can add, retitle and delete files, the
  // reader can just list them.
  auto const clerk_role = m.add_role("Clerk", [](gen::CashierRole& r) { r.member_mask = 0x1 | 0x8; });
  auto const reader_role = m.add_role("Reader", [](gen::CashierRole& r) { r.member_mask = 0x1; });
  auto const clerk = m.add_cashier("clerk", rt::Role{clerk_role});
  auto const reader = m.add_cashier("reader", rt::Role{reader_role});
  auto const ann = m.add("ann");
  auto const bob = m.add("bob");
  auto const src = fs::path(m.home.install_root()) / "picked";
  fs::create_directories(src);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // command reads them. The second file is created empty on purpose.
  std::ofstream(src / "Scan 1.PDF") << "abc";
  std::ofstream(src / "other.txt") << "";

  m.sign_in(reader);
  Json const add_args{{"memberId", ann}, {"sourcePath", (src / "Scan 1.PDF").string()}, {"title", " ID "},
                      {"description", " front "}};
  EXPECT_EQ(m.call("add_member_file", add_args), "cashierPermissionDenied");
  m.sign_in(clerk);
  bool ok = false;
  auto const added = m.call("add_member_file", add_args, &ok);
  ASSERT_TRUE(ok) << added;
  // file_name carries the trimmed title, not the name on disk, which is checked separately below.
  EXPECT_EQ(added["file_name"], "ID");
  EXPECT_EQ(added["description"], "front");
  EXPECT_EQ(added["mime_type"], "application/pdf");
  EXPECT_EQ(added["size_bytes"], 3);
  // The well-known SHA-256 of "abc", so the hash covers exactly the three bytes of content.
  EXPECT_EQ(added["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(added.contains("storage_name"));
  // The copy keeps the name of the source, including its case and its blank. That is why a second
  // file of the same name collides.
  auto const stored = m.members_dir() / ann / "files" / "Scan 1.PDF";
  EXPECT_TRUE(fs::exists(stored));
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM logs WHERE action = 'memberFileAdded' AND message = "
                "'memberFileAddedByCashier' AND member_id = '" + ann + "'"),
            1);

  // The same name again keeps the first file and adds no row.
  std::ofstream(src / "Scan 1.PDF") << "changed";
  EXPECT_EQ(m.call("add_member_file", add_args), "memberFileAlreadyExists");
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_files"), 1);
  {
    std::ifstream in(stored);
    std::string body((std::istreambuf_iterator<char>(in)), {});
    // The source holds "changed" by now, so "abc" proves that the first copy was not overwritten.
    EXPECT_EQ(body, "abc");
  }

  // Refusals, in the order of the steps; nothing is written for any of them.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  struct Bad {
    std::string member, source, title, answer;
  };
  // The answers show the order of the checks. The first row also has an empty title, yet the
  // member is reported. The last row goes through a folder that does not exist, yet the name is
  // reported. The pipe has to be recognised by its type: opening one for reading without a writer
  // would block the test.
  for (auto const& k : std::vector<Bad>{
           {"nobody", (src / "other.txt").string(), "", "memberNotFound"},
           {ann, (src / "other.txt").string(), "   ", "memberFileNameRequired"},
           {ann, (src / "other.txt").string(), "a\xFF", "invalidText"},
           {ann, (src / "missing.txt").string(), "x", "memberFileSourceNotFound"},
           {ann, src.string(), "x", "memberFileSourceNotAFile"},
           {ann, (src / "pipe").string(), "x", "memberFileSourceNotAFile"},
           {ann, (src / "x" / "..").string(), "x", "memberFileSourceNameInvalid"},
       }) {
    EXPECT_EQ(m.call("add_member_file",
                     {{"memberId", k.member}, {"sourcePath", k.source}, {"title", k.title}, {"description", ""}}),
              k.answer)
        << k.source;
  }
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_files"), 1);
  EXPECT_FALSE(fs::exists(m.members_dir() / ann / "files" / "pipe"));

  // A failed insert removes its copy: the row cannot be written because a
  // trigger refuses it.
  {
    // SQLite keeps a TEMP trigger on the connection that made it, so the test relies on the
    // command getting this same connection. The block gives it back before the call.
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute("CREATE TEMP TRIGGER no_files BEFORE INSERT ON member_files "
                           "BEGIN SELECT RAISE(ABORT, 'files are frozen'); END"));
  }
  EXPECT_EQ(m.call("add_member_file", {{"memberId", ann},
                                       {"sourcePath", (src / "other.txt").string()},
                                       {"title", "Other"},
                                       {"description", ""}}),
            "files are frozen");
  // With no copy left behind, the same source can be added once the trigger is gone.
  EXPECT_FALSE(fs::exists(m.members_dir() / ann / "files" / "other.txt"));
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute("DROP TRIGGER no_files"));
  }
  // An overlong title or description is cut, not refused: 300 characters become 255 and 2001
  // become 2000.
  auto const empty = m.call("add_member_file", {{"memberId", ann},
                                                {"sourcePath", (src / "other.txt").string()},
                                                {"title", std::string(300, 't')},
                                                {"description", std::string(2001, 'd')}},
                            &ok);
  ASSERT_TRUE(ok) << empty;
  EXPECT_EQ(empty["size_bytes"], 0);
  // The well-known SHA-256 of empty input; a file of zero bytes is accepted like any other.
  EXPECT_EQ(empty["sha256"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty["mime_type"], "text/plain");
  EXPECT_EQ(empty["file_name"].get<std::string>().size(), 255u);
  EXPECT_EQ(empty["description"].get<std::string>().size(), 2000u);

  m.sign_in(reader);
  EXPECT_EQ(m.call("list_member_files", {{"memberId", ann}}).size(), 2u);
  EXPECT_EQ(m.call("list_member_files", {{"memberId", bob}}), Json::array());
  EXPECT_EQ(m.call("list_member_files", {{"memberId", "nobody"}}), "memberNotFound");

  m.sign_in(clerk);
  auto const file_id = added["id"].get<std::string>();
  // The file exists but belongs to ann, so it is not found under bob.
  EXPECT_EQ(m.call("update_member_file", {{"memberId", bob}, {"fileId", file_id}, {"title", "x"}, {"description", ""}}),
            "memberFileNotFound");
  auto const renamed = m.call(
      "update_member_file", {{"memberId", ann}, {"fileId", " " + file_id + " "}, {"title", " Passport "}, {"description", "d"}});
  // Both the id and the title were sent with outer blanks. Retitling touches the row alone: the
  // hash is the same, and the file is still at its old path when the delete below is tried.
  EXPECT_EQ(renamed["file_name"], "Passport");
  EXPECT_EQ(renamed["sha256"], added["sha256"]);

  // Delete: a failing row delete puts the file back; a successful one
  // removes it and leaves no tombstone.
  EXPECT_EQ(m.call("delete_member_file", {{"memberId", bob}, {"fileId", file_id}}), "memberFileNotFound");
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute("CREATE TEMP TRIGGER keep_files BEFORE DELETE ON member_files "
                           "BEGIN SELECT RAISE(ABORT, 'files are kept'); END"));
  }
  EXPECT_EQ(m.call("delete_member_file", {{"memberId", ann}, {"fileId", file_id}}), "files are kept");
  // The refused row delete must not cost the file, or the surviving row would point at nothing.
  EXPECT_TRUE(fs::exists(stored));
  {
    auto c = m.state->db->get_conn();
    ASSERT_TRUE(c->execute("DROP TRIGGER keep_files"));
  }
  EXPECT_TRUE(m.call("delete_member_file", {{"memberId", ann}, {"fileId", file_id}}).is_null());
  EXPECT_FALSE(fs::exists(stored));
  std::size_t left = 0;
  for (auto const& e : fs::directory_iterator(stored.parent_path())) {
    // rfind with position 0 tests for a prefix, here the name a file carries while its deletion is
    // still undecided.
    EXPECT_EQ(e.path().filename().string().rfind(".delete-", 0), std::string::npos);
    ++left;
  }
  // The one left is other.txt.
  EXPECT_EQ(left, 1u);
  // A row whose file is gone is deleted all the same.
  fs::remove(m.members_dir() / ann / "files" / "other.txt");
  EXPECT_TRUE(m.call("delete_member_file", {{"memberId", ann}, {"fileId", empty["id"]}}).is_null());
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_files"), 0);
  // One entry for each successful delete. The attempt through bob and the one stopped by the
  // trigger are not logged.
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM logs WHERE action = 'memberFileDeleted'"), 2);

  // Deleting the member takes its files folder along.
  auto const again = m.call("add_member_file", add_args, &ok);
  // The same name is accepted again, because the delete above freed it.
  ASSERT_TRUE(ok) << again;
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("delete_member", {{"id", ann}}), ann);
  EXPECT_FALSE(fs::exists(m.members_dir() / ann));
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM member_files"), 0);
}

// ---- banned machines -------------------------------------------------------------------

TEST(HwidBans, BanByHashAndByMacThenLift) {
  MemberApp m;
  // Bans are governed by log_mask and not by member_mask. The viewer's single bit is not enough to
  // add one.
  auto const viewer = m.add_role("Viewer", [](gen::CashierRole& r) { r.log_mask = 0x1; });
  auto const guard = m.add_role("Guard", [](gen::CashierRole& r) { r.log_mask = 0x1 | 0x1000 | 0x400; });
  auto const v = m.add_cashier("viewer", rt::Role{viewer});
  auto const g = m.add_cashier("guard", rt::Role{guard});
  auto const ann = m.add("ann");
  EXPECT_EQ(m.call("list_hwid_bans"), "cashierRequired");
  m.sign_in(v);
  EXPECT_EQ(m.call("add_hwid_ban", {{"hwidHash", "h"}, {"reason", "r"}}), "cashierPermissionDenied");
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM cheat_hwid_blacklist"), 0);

  m.sign_in(g);
  EXPECT_EQ(m.call("list_hwid_bans"), Json::array());
  // The hash is the SHA-256 of the text as lower-case hex, the same digest as for the file holding
  // "abc" above.
  EXPECT_EQ(cmd::station_hwid_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  bool ok = false;
  auto const hash = m.call("add_hwid_ban_by_mac", {{"mac", "AA:BB:CC:00:11:22"},
                                                   {"reason", "aimbot"},
                                                   {"originalMemberId", ann},
                                                   {"sampleHostname", "PC-7"},
                                                   {"note", "first"}},
                           &ok);
  ASSERT_TRUE(ok) << hash;
  // The address is hashed exactly as typed. Lower case gives another hash, so callers must keep to
  // one spelling or a ban will not match.
  EXPECT_EQ(hash, cmd::station_hwid_hash("AA:BB:CC:00:11:22"));
  EXPECT_NE(hash, cmd::station_hwid_hash("aa:bb:cc:00:11:22"));
  auto const first = m.call("list_hwid_bans");
  ASSERT_EQ(first.size(), 1u);
  // The server fills in the address it hashed and takes banned_by from the signed-in cashier, not
  // from the arguments.
  EXPECT_EQ(first[0]["sample_mac"], "AA:BB:CC:00:11:22");
  EXPECT_EQ(first[0]["banned_by"], g);
  EXPECT_EQ(first[0]["original_member_id"], ann);

  // A second ban of the listed hash renews it in place: the first listing
  // time stays, left-out optional fields are cleared.
  {
    auto c = m.state->db->get_conn();
    // Sets the time to a value no clock would give now, so a renewal that stamped the row afresh
    // would show.
    ASSERT_TRUE(c->exec("UPDATE cheat_hwid_blacklist SET created_at = 100"));
  }
  EXPECT_TRUE(m.call("add_hwid_ban", {{"hwidHash", hash}, {"reason", "wallhack"}}).is_null());
  auto const renewed = m.call("list_hwid_bans");
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0]["created_at"], 100);
  EXPECT_EQ(renewed[0]["reason"], "wallhack");
  EXPECT_TRUE(renewed[0]["note"].is_null());
  EXPECT_TRUE(renewed[0]["sample_mac"].is_null());
  EXPECT_TRUE(m.call("add_hwid_ban", {{"hwidHash", ""}, {"reason", "empty"}}).is_null());
  EXPECT_EQ(m.call("list_hwid_bans").size(), 2u);

  // Deleting the member keeps the ban without the reference.
  m.sign_in(m.add_cashier("boss", rt::Admin{}));
  EXPECT_EQ(m.call("delete_member", {{"id", ann}}), ann);
  EXPECT_EQ(m.n("SELECT COUNT(*) FROM cheat_hwid_blacklist WHERE original_member_id IS NULL"), 2);
  // The answer says whether a row was removed, so lifting the same ban twice is no error.
  EXPECT_EQ(m.call("remove_hwid_ban", {{"hwidHash", hash}}), true);
  EXPECT_EQ(m.call("remove_hwid_ban", {{"hwidHash", hash}}), false);
  EXPECT_EQ(m.call("list_hwid_bans").size(), 1u);
}

}  // namespace
