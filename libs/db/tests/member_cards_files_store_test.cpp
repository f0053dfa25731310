// The card store's member side and the member-file rows: assignment from
// stock and its refusals, release and status, deletion only of cards never in
// circulation, the list's search and limit, and file rows scoped by member.

#include <gtest/gtest.h>

#include "store_fixtures.hpp"
#include "veradazud_db/member_cards/queries.hpp"
#include "veradazud_db/members/member_files.hpp"

namespace {

using namespace vz_test;
namespace cards = veradazud_db::member_cards::queries;
namespace mf = veradazud_db::members::member_files;

// Turns a result into one comparable string, "ok" or the error, so that a refusal can be checked
// in a single line.
template <class T>
std::string error_of(veradazud_types::Result<T> const& r) {
  return r ? std::string("ok") : r.error();
}

TEST(MemberCardStore, AssignmentsAndTheirRefusals) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-a");
  add_member_row(c, "m-b");
  add_cashier_row(c, "s-1");

  ASSERT_TRUE(cards::add_to_stock(c, "AB12CD34", std::string("box 1"), std::string("s-1")));
  // The same number in lower case must meet the stored card, so letter case does not make a second
  // card.
  EXPECT_EQ(error_of(cards::add_to_stock(c, "ab12cd34", std::nullopt, std::nullopt)), "cardAlreadyInStock");
  // With false as the fourth argument an unknown number is refused, and the lookup that follows
  // shows that the refused call left no card behind.
  EXPECT_EQ(error_of(cards::assign_to_member(c, "FFFF0000", "m-a", false, std::nullopt)), "cardNotInStock");
  EXPECT_FALSE(cards::get_by_uid(c, "FFFF0000")->has_value());

  auto const first = cards::assign_to_member(c, "AB12CD34", "m-a", false, std::string("s-1"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->status, "assigned");
  EXPECT_EQ(first->member_name, "m-a");
  // Same member: unchanged, nothing written.
  must(c.exec("UPDATE member_cards SET assigned_at = 1"));
  // The time was set to 1 just before, so a call that wrote the assignment again would show up as
  // a different value.
  auto const same = cards::assign_to_member(c, "AB12CD34", "m-a", false, std::nullopt);
  EXPECT_EQ(same->assigned_at, 1);
  EXPECT_EQ(error_of(cards::assign_to_member(c, "AB12CD34", "m-b", false, std::nullopt)), "cardAlreadyAssigned");
  // For a card that is out with a member the refusal differs from the one for a card lying in
  // stock, as checked above.
  EXPECT_EQ(error_of(cards::add_to_stock(c, "AB12CD34", std::nullopt, std::nullopt)), "cardAlreadyAssigned");

  // A deleted member leaves the card assigned without a holder: it can be
  // given again without a return to stock.
  must(c.exec("DELETE FROM members WHERE id = 'm-a'"));
  // This passes although m-b was refused a moment ago: what blocks an assignment is another
  // holder, not the assigned status by itself.
  auto const regiven = cards::assign_to_member(c, "AB12CD34", "m-b", false, std::nullopt);
  ASSERT_TRUE(regiven) << regiven.error();
  EXPECT_EQ(regiven->member_id, "m-b");

  // Unknown numbers allowed: stock then assigned in one call.
  auto const fresh = cards::assign_to_member(c, "FFFF0000", "m-b", true, std::nullopt);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(fresh->status, "assigned");

  // Lost keeps the holder; release refuses; set_status brings it back.
  auto const id = regiven->id;
  EXPECT_EQ(cards::set_status(c, id, "lost")->member_id, "m-b");
  EXPECT_EQ(error_of(cards::release(c, id)), "cardReportedLost");
  // Even the present holder is refused while the card is lost, whereas repeating an assignment was
  // harmless before.
  EXPECT_EQ(error_of(cards::assign_to_member(c, "AB12CD34", "m-b", false, std::nullopt)), "cardReportedLost");
  // Assigned cannot be set by this call, which names no member; assign_to_member is the way to
  // that status.
  EXPECT_EQ(error_of(cards::set_status(c, id, "assigned")), "cardStatusInvalid");
  EXPECT_EQ(error_of(cards::set_status(c, 999, "lost")), "cardNotFound");
  auto const back = cards::set_status(c, id, "in_stock");
  EXPECT_EQ(back->status, "in_stock");
  EXPECT_FALSE(back->member_id);
  // Going back to stock drops the member but keeps the time of assignment, so the card still shows
  // that it was once given out. The deletion refused next concerns this same card.
  EXPECT_TRUE(back->assigned_at.has_value());

  // Deletion only of a card never assigned and never used.
  EXPECT_EQ(error_of(cards::delete_card(c, id)), "cardWasInCirculation");
  EXPECT_EQ(error_of(cards::delete_card(c, 999)), "cardNotFound");
  auto const spare = cards::add_to_stock(c, "99990000", std::nullopt, std::nullopt);
  EXPECT_TRUE(cards::delete_card(c, spare->id));

  // The spare card is gone, so two remain: AB12CD34 back in stock and FFFF0000 assigned to m-b.
  auto const counts = cards::stats(c);
  EXPECT_EQ(counts->total, 2);
  EXPECT_EQ(counts->in_stock, 1);
  EXPECT_EQ(counts->assigned, 1);
}

TEST(MemberCardStore, ListSearchesLiterallyAndStopsAtItsLimit) {
  SettlementDb db;
  auto& c = db.c();
  // The first number contains the LIKE wildcards and a backslash. The second is shaped so that an
  // unescaped _B% would find it as well, through XB, and the search would then return two cards.
  must(c.exec("INSERT INTO member_cards (uid, label, ever_staff) VALUES ('A_B%C\\D1', 'x', 0), ('AXBYCZD1', 'y', 0), "
              "('STAFF001', 'desk', 1)"));
  // Joins the numbers found into one string, with a comma after each.
  auto uids = [&](std::optional<std::string> search, bool staff) {
    std::string out;
    for (auto const& k : *cards::list(c, std::nullopt, search, staff)) out += k.uid + ",";
    return out;
  };
  EXPECT_EQ(uids(std::string("_B%"), true), "A_B%C\\D1,");
  EXPECT_EQ(uids(std::string("C\\D"), true), "A_B%C\\D1,");
  EXPECT_EQ(uids(std::string("staff"), true), "STAFF001,");
  // Without the staff flag a staff card is not found by its number, though the next check still
  // finds it by its label. The flag therefore limits what the search may match, not which cards
  // are listed.
  EXPECT_EQ(uids(std::string("staff"), false), "");
  EXPECT_EQ(uids(std::string("desk"), false), "STAFF001,");
  // A blank search filters nothing: three numbers of eight characters, each with a comma, make 27.
  EXPECT_EQ(uids(std::string("  "), false).size(), 27u);
  must(c.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
              "INSERT INTO member_cards (uid) SELECT printf('N%07d', i) FROM n"));
  // The 600 new cards and the three earlier ones exceed the limit, so exactly 500 come back.
  EXPECT_EQ(cards::list(c, std::string("in_stock"), std::nullopt, true)->size(), 500u);
  EXPECT_TRUE(cards::list(c, std::string("lost"), std::nullopt, true)->empty());
}

TEST(MemberFileStore, RowsAreScopedByMember) {
  SettlementDb db;
  auto& c = db.c();
  add_member_row(c, "m-a");
  add_member_row(c, "m-b");
  // Has the length of a SHA-256 digest in hex; the value "short" further down is refused for its
  // digest.
  std::string const digest(64, 'a');
  EXPECT_EQ(error_of(mf::list_member_files(c, "nobody")), "memberNotFound");
  EXPECT_EQ(error_of(mf::insert_member_file(c, {"nobody", "t", "text/plain", 1, "", digest, "s0", "o0"})),
            "memberNotFound");
  // This size is one more than a signed 64-bit column can hold, so it must be refused and not wrap
  // round to a negative number.
  EXPECT_EQ(error_of(mf::insert_member_file(c, {"m-a", "t", "text/plain", std::uint64_t{1} << 63, "", digest, "s0",
                                                "o0"})),
            "memberFileTooLarge");
  auto const f = mf::insert_member_file(c, {"m-a", "Scan", "application/pdf", 10, "d", digest, "s1", "Scan.pdf"});
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->id.size(), 36u);
  EXPECT_EQ(mf::get_member_file(c, "m-a", f->id)->disk_name, "Scan.pdf");
  // The file exists, but under m-a. Reading, renaming and deleting all need the matching member,
  // not just the file id.
  EXPECT_EQ(error_of(mf::get_member_file(c, "m-b", f->id)), "memberFileNotFound");
  EXPECT_EQ(error_of(mf::update_member_file(c, "m-b", f->id, "x", "")), "memberFileNotFound");
  EXPECT_EQ(error_of(mf::delete_member_file_record(c, "m-b", f->id)), "memberFileNotFound");
  // A bad digest is the database's refusal; nothing is written.
  EXPECT_NE(error_of(mf::insert_member_file(c, {"m-a", "t", "text/plain", 1, "", "short", "s2", "o2"})), "ok");

  // Old rows without an original name point at the storage name; a negative
  // size written by another tool lists as 0.
  must(c.exec("INSERT INTO member_files (id, member_id, file_name, mime_type, size_bytes, sha256, storage_name, "
              "created_at) VALUES ('old', 'm-a', 'Old', 'text/plain', 0, ?1, 'abc.txt', 1)",
              digest));
  // The table's own check would reject a negative size, so checks are switched off for this one
  // update and on again straight after.
  must(c.exec("PRAGMA ignore_check_constraints = ON"));
  must(c.exec("UPDATE member_files SET size_bytes = -5 WHERE id = 'old'"));
  must(c.exec("PRAGMA ignore_check_constraints = OFF"));
  EXPECT_EQ(mf::get_member_file(c, "m-a", "old")->disk_name, "abc.txt");
  auto const listed = mf::list_member_files(c, "m-a");
  ASSERT_EQ(listed->size(), 2u);
  // The old row carries a creation time of 1 and comes last, so the list runs from newest to
  // oldest.
  EXPECT_EQ(listed->back().id, "old");
  EXPECT_EQ(listed->back().size_bytes, 0u);

  // Setting the time to 0 makes the new stamp visible even when the rename happens within the same
  // second as the insert.
  must(c.exec("UPDATE member_files SET updated_at = 0"));
  auto const renamed = mf::update_member_file(c, "m-a", f->id, "Passport", "front");
  EXPECT_EQ(renamed->file_name, "Passport");
  EXPECT_GT(renamed->updated_at, 0);
  // Renaming changes the name shown, while the name on disk stays as it was uploaded.
  EXPECT_EQ(mf::get_member_file(c, "m-a", f->id)->disk_name, "Scan.pdf");
  must(c.exec("DELETE FROM members WHERE id = 'm-a'"));
  // Deleting the member takes both of its file rows along.
  EXPECT_EQ(int_of(c, "SELECT COUNT(*) FROM member_files"), 0);
}

}  // namespace
