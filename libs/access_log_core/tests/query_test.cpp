// The access-log search over day files written by the day writer, sealed
// (compressed) days and open ones alike.

#include <gtest/gtest.h>

#include "store_support.hpp"
#include "test_support.hpp"
#include "veradazud_access_log_core/query.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace {

namespace q = veradazud_access_log_core::query;
namespace st = veradazud_access_log_core::store;
using veradazud_access_log_core::line::Entry;
using veradazud_access_log_core::line::EventKind;
using namespace access_log_test;

// Each test gets its own folder and runs in UTC, so the store's local days match the UTC days that
// day_key and entry_on compute. The time zone is declared before the folder, so it is set before
// the folder is made and restored after it is gone.
class AccessLogQuery : public ::testing::Test {
 protected:
  // Writes the entries with the day writer, then seals every day before
  // today as the service does at midnight.
  void write(std::vector<Entry> const& entries) {
    // The writer itself seals a past day when it moves on to another one. The loop below therefore
    // also meets days that are already sealed, and seal_day has to report success for those too.
    st::DayWriter w(tmp_.path());
    ASSERT_TRUE(w.write(entries));
    // The last day written is still open here; it is closed before the loop seals and compresses
    // its file.
    w.close();
    // Day keys are zero-padded with the year first, so comparing them as strings compares them as
    // dates. Today and later days stay plain files.
    for (auto const& day : st::all_days(tmp_.path()))
      if (day < st::today_key()) ASSERT_TRUE(st::seal_day(tmp_.path(), day, nullptr));
  }
  q::Page search(q::Query query) { return q::query(tmp_.path(), query); }
  // Both ends are offsets in days from today and both belong to the range: range(-2, -1) covers
  // two days. The other fields keep their defaults, which means no filter and no paging.
  static q::Query range(int from, int to) {
    q::Query query;
    query.date_from = day_key(from);
    query.date_to = day_key(to);
    return query;
  }
  static Entry at(int day, int hour, std::string host = "PC-01") {
    auto e = entry_on(day, std::move(host));
    // entry_on stamps noon, so taking off 43200 seconds gives midnight and the hours are added
    // from there: hour 9 becomes 09:00 of the same day.
    e.timestamp = e.timestamp - 43200 + hour * 3600;
    return e;
  }
  // Keeps the order of the page, so comparing the result checks the sorting as well as the
  // selection.
  static std::vector<std::string> hosts(q::Page const& p) {
    std::vector<std::string> out;
    for (auto const& r : p.items) out.push_back(r.hostname);
    return out;
  }

  ScopedTz tz_{"UTC"};
  TempDir tmp_;
};

TEST(AccessLogDays, RangesOfDayKeys) {
  struct Case {
    char const* from;
    char const* to;
    std::vector<std::string> days;
  };
  // Both ends are included, and the first row must step over the leap day of 2024. Blanks around a
  // date and single-digit months or days are accepted and come out padded. If either end is no
  // real date, or the range runs backwards, the list is empty rather than partly filled.
  Case const cases[] = {
      {"2024-02-27", "2024-03-01", {"2024-02-27", "2024-02-28", "2024-02-29", "2024-03-01"}},
      {" 2024-12-31\t", "2025-1-1", {"2024-12-31", "2025-01-01"}},
      {"2024-03-01", "2024-03-01", {"2024-03-01"}},
      {"2024-03-02", "2024-03-01", {}},
      {"2023-02-29", "2023-03-01", {}},
      {"2024-03-01", "yesterday", {}},
      {"12024-03-01", "12024-03-02", {}},
      {"2024-03-01T00:00", "2024-03-02", {}},
      {"", "", {}},
  };
  for (auto const& c : cases) EXPECT_EQ(q::days_in_range(c.from, c.to), c.days) << c.from << " .. " << c.to;
}

TEST_F(AccessLogQuery, SealedDaysAreSearchedNewestFirstAndPaged) {
  // Newest first, the four entries read noon, eleven, ten, older. An offset of 1 skips noon and a
  // limit of 2 then takes eleven and ten, while the total still counts all four matches.
  write({at(-2, 9, "older"), at(-1, 10, "ten"), at(-1, 11, "eleven"), at(-1, 12, "noon")});
  ASSERT_TRUE(fs::exists(st::compressed_path(tmp_.path(), day_key(-1))));
  ASSERT_FALSE(fs::exists(st::plain_path(tmp_.path(), day_key(-1))));

  auto query = range(-2, -1);
  query.limit = 2;
  query.offset = 1;
  auto page = search(query);
  EXPECT_EQ(hosts(page), (std::vector<std::string>{"eleven", "ten"}));
  EXPECT_EQ(page.total, 4u);
  EXPECT_EQ(page.scanned_days, 2u);
  EXPECT_EQ(page.missing_days, 0u);
  EXPECT_FALSE(page.truncated);
  // Line numbers start at 0 within the day's own file and follow the order of writing: ten is 0,
  // eleven is 1 and noon is 2.
  EXPECT_EQ(page.items[0].line, 1u);
  EXPECT_EQ(page.items[0].raw, at(-1, 11, "eleven").to_line());

  query.limit = 0;
  query.offset = 0;
  EXPECT_EQ(hosts(search(query)), (std::vector<std::string>{"noon", "eleven", "ten", "older"}));
  // An offset past the last match gives an empty page, but the total stays 4, so a caller can
  // still work out how many pages there are.
  query.offset = 10;
  page = search(query);
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total, 4u);

  // A day-range that is not a range reads nothing.
  for (auto const& [from, to] : {std::pair{day_key(-1), day_key(-2)}, std::pair{std::string("x"), day_key(-1)}}) {
    query.date_from = from;
    query.date_to = to;
    // A default page has no items and zero for every count, so the refused range must not even
    // count its days as missing.
    EXPECT_EQ(search(query), q::Page{});
  }
}

TEST_F(AccessLogQuery, ALimitOfZeroGivesPagesOf500) {
  std::vector<Entry> many;
  for (int i = 0; i < 520; ++i) many.push_back(entry_on(-1, "pc", i));
  write(many);
  auto const page = search(range(-1, -1));
  EXPECT_EQ(page.items.size(), 500u);
  EXPECT_EQ(page.total, 520u);
  EXPECT_EQ(page.items.front().line, 519u);
}

TEST_F(AccessLogQuery, ALongRangeReadsItsNewest62Days) {
  // Counting back from today, the newest 62 days end at offset -61. The entry at -70 lies inside
  // both requested ranges and would be found if they were not cut.
  write({at(-3, 8, "in range"), at(-70, 8, "too old")});
  for (auto const& [from, expect_scanned] : {std::pair{-99, 1u}, std::pair{-3650, 1u}}) {
    auto const page = search(range(from, 0));
    EXPECT_TRUE(page.truncated);
    EXPECT_EQ(page.scanned_days, expect_scanned);
    // Days without a file are counted as missing rather than skipped: one day is read, so 61 are
    // missing, however long the requested range was.
    EXPECT_EQ(page.missing_days, 62u - expect_scanned);
    EXPECT_EQ(hosts(page), std::vector<std::string>{"in range"});
  }
  // A range of centuries is cut before it is listed.
  auto query = range(0, 0);
  query.date_from = "0001-01-01";
  // Only the sum is checked, because what matters here is how many days are visited, not which of
  // them have a file.
  EXPECT_EQ(search(query).scanned_days + search(query).missing_days, 62u);
}

TEST_F(AccessLogQuery, FiltersTableOfCases) {
  // All entries of this test carry the same second, so their order can only come from their place
  // in the file: the last one written counts as the newest.
  auto conn = [](std::string host, std::string proto, std::uint16_t port, std::string domain = "") {
    auto e = entry_on(-1, std::move(host));
    e.kind = EventKind::Connection;
    e.protocol = std::move(proto);
    e.remote_ip = "203.0.113.9";
    e.remote_port = port;
    e.domain = std::move(domain);
    return e;
  };
  auto session = entry_on(-1, "desk-2");
  session.kind = EventKind::SessionStart;
  session.member_name = "Žofia Nováková";
  session.member_id = "m-7";
  // Set so that the row searching for the public address would find this entry if that field were
  // searched.
  session.public_ip = "198.51.100.1";
  write({conn("web-1", "TCP", 443, "example.org"), conn("pc-443", "UDP", 53), conn("mail", "TCP", 993),
         session, entry_on(-1, "LOBBY")});

  struct Case {
    char const* what;
    std::string text;
    std::optional<std::string> protocol;
    q::Kind kind;
    std::optional<EventKind> event;
    std::vector<std::string> hosts;  // newest first
  };
  using K = q::Kind;
  // The text 443 finds web-1 by its remote port and pc-443 by its name, although the port of
  // pc-443 is 53. As wildcards, the percent and underscore would match every entry instead of
  // none. The sessions kind also takes in the device-up entry LOBBY. Filters are combined, so
  // asking for connections with a session event finds nothing.
  Case const cases[] = {
      {"no filter", "", {}, K::All, {}, {"LOBBY", "desk-2", "mail", "pc-443", "web-1"}},
      {"port or host name", "443", {}, K::All, {}, {"pc-443", "web-1"}},
      {"capitals find lower case", "WEB-1", {}, K::All, {}, {"web-1"}},
      {"lower case finds capitals", "lobby", {}, K::All, {}, {"LOBBY"}},
      {"non-ASCII member name in another case", "  ŽOFIA NOVÁ", {}, K::All, {}, {"desk-2"}},
      {"domain", "EXAMPLE.org", {}, K::All, {}, {"web-1"}},
      {"remote address", "203.0.113.", {}, K::All, {}, {"mail", "pc-443", "web-1"}},
      {"public address is not searched", "198.51.100", {}, K::All, {}, {}},
      {"percent and underscore are plain text", "%_", {}, K::All, {}, {}},
      {"protocol in lower case", "", "tcp", K::All, {}, {"mail", "web-1"}},
      {"protocol of spaces filters nothing", "", "   ", K::Connections, {}, {"mail", "pc-443", "web-1"}},
      {"sessions kind has no connections", "", {}, K::Sessions, {}, {"LOBBY", "desk-2"}},
      {"connections with a session event", "", {}, K::Connections, EventKind::SessionStart, {}},
      {"event alone", "", {}, K::All, EventKind::DeviceUp, {"LOBBY"}},
  };
  for (auto const& c : cases) {
    auto query = range(-1, -1);
    query.query = c.text;
    query.protocol = c.protocol;
    query.kind = c.kind;
    query.event = c.event;
    auto const page = search(query);
    EXPECT_EQ(hosts(page), c.hosts) << c.what;
    EXPECT_EQ(page.total, c.hosts.size()) << c.what;
  }
}

TEST_F(AccessLogQuery, BadLinesAndBadDays) {
  auto const day = day_key(-1);
  std::string const good1 = entry_on(-1, "first").to_line();
  std::string const good2 = entry_on(-1, "second", 1).to_line();
  std::string const good3 = entry_on(-1, "after corrupt", 2).to_line();
  // Blank, malformed (too few fields) and unknown-kind lines are skipped but
  // counted; a line that is not UTF-8 ends the day.
  write_file(st::plain_path(tmp_.path(), day),
             good1 + "\n\n" + "a\tb\tDEVICE_UP\n" + "1\t\tNOT_A_KIND" + std::string(13, '\t') + "\n" + good2 +
                 "\r\n" + "bad \xff byte\n" + good3 + "\n");
  // The file is plain and has no seal although its day is past; the search reads it all the same.
  auto page = search(range(-1, -1));
  EXPECT_EQ(hosts(page), (std::vector<std::string>{"second", "first"}));
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].line, 4u);
  EXPECT_EQ(page.items[1].line, 0u);
  // The carriage return before the line feed belongs to the line end and is not part of the raw
  // text.
  EXPECT_EQ(page.items[0].raw, good2);

  // A last line without its line feed still counts.
  write_file(st::plain_path(tmp_.path(), day), good1 + "\n" + good2);
  EXPECT_EQ(search(range(-1, -1)).total, 2u);

  // A compressed day that does not decode is read as far as it goes: here
  // not at all; the day before it still counts.
  write({entry_on(-3, "kept")});
  auto const bad = day_key(-2);
  write_file(st::compressed_path(tmp_.path(), bad), "not zstd at all");
  page = search(range(-3, -2));
  EXPECT_EQ(hosts(page), std::vector<std::string>{"kept"});
  // The undecodable day counts as scanned, not missing, because its file is there even though it
  // gives no entries.
  EXPECT_EQ(page.scanned_days, 2u);
  EXPECT_EQ(page.missing_days, 0u);
}

}  // namespace
