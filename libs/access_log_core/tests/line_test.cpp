// The access-log line: what an entry becomes, which day it belongs to, and
// how a line reads back.

#include "veradazud_access_log_core/line.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"
#include "veradazud_access_log_core/store.hpp"

namespace {

using namespace veradazud_access_log_core::line;
using access_log_test::ScopedTz;
using access_log_test::split_tabs;

// Member, session, remote address, ports, protocol, domain and process keep their defaults. The
// expected lines below show them as empty fields and two zero ports.
Entry device_up(std::int64_t ts) {
  Entry e;
  e.timestamp = ts;
  e.kind = EventKind::DeviceUp;
  e.local_ip = "192.168.1.20";
  e.mac = "aa:bb:cc:dd:ee:ff";
  e.hostname = "PC-01";
  e.public_ip = "203.0.113.5";
  return e;
}

// Adds the fields device_up leaves out, so that all 16 columns of the line hold a value.
Entry connection(std::int64_t ts) {
  Entry e = device_up(ts);
  e.kind = EventKind::Connection;
  e.member_id = "m-7";
  e.member_name = "Ann Lee";
  e.session_id = "42";
  e.remote_ip = "93.184.216.34";
  e.remote_port = 443;
  e.local_port = 51000;
  e.protocol = "TCP";
  e.domain = "example.com";
  e.process = "browser.exe";
  return e;
}

// These texts are what stored lines contain, so changing one would stop older lines from being
// read. Matching is case-sensitive.
TEST(AccessLogLine, KindTextsAreExactAndOrdered) {
  EXPECT_EQ(line_text(EventKind::DeviceUp), "DEVICE_UP");
  EXPECT_EQ(line_text(EventKind::DeviceDown), "DEVICE_DOWN");
  EXPECT_EQ(line_text(EventKind::SessionStart), "SESSION_START");
  EXPECT_EQ(line_text(EventKind::SessionEnd), "SESSION_END");
  EXPECT_EQ(line_text(EventKind::Connection), "CONNECTION");
  // Pins the position of the last kind, so inserting one before it fails here.
  EXPECT_EQ(static_cast<int>(EventKind::Connection), 4);
  EXPECT_EQ(kind_from_line_text("SESSION_END"), EventKind::SessionEnd);
  EXPECT_EQ(kind_from_line_text("session_end"), std::nullopt);
}

TEST(AccessLogLine, EntryToLineTableOfCases) {
  // The sign in Etc zone names is reversed: GMT-3 lies three hours ahead of UTC.
  ScopedTz const tz("Etc/GMT-3");  // UTC+3 all year
  Entry tab_name = device_up(0);
  tab_name.kind = EventKind::SessionStart;
  // Each control character becomes one space and nothing is trimmed, so the trailing line feed
  // leaves "Ann Lee " with a space at the end. A tab left in place would add a column.
  tab_name.member_name = "Ann\tLee\n";
  tab_name.session_id = "s\r1";
  // Three hours and one second before 1970 in UTC. With the +3 hour offset that is one second
  // before local midnight, 1969-12-31T23:59:59.
  Entry negative = device_up(-10801);
  negative.kind = EventKind::DeviceDown;
  Entry hidden = device_up(1772708829);
  hidden.hostname = "PC\u200B-\u202E01";  // zero-width space, right-to-left override
  hidden.kind = EventKind::SessionEnd;

  // In the year 10000 case, 253402297200 is 23:00 UTC on 9999-12-31. The offset moves it to 02:00
  // on the next day, so the sign depends on the local year and not the UTC one.
  struct Case {
    char const* what;
    Entry entry;
    std::string line;
  } const cases[] = {
      {"tab and line feed in a value become spaces", tab_name,
       "0\t1970-01-01T03:00:00+0300\tSESSION_START\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC-01\t\tAnn Lee \ts 1\t\t0\t0\t\t"
       "203.0.113.5\t\t"},
      {"every field of a connection", connection(1772708829),
       "1772708829\t2026-03-05T14:07:09+0300\tCONNECTION\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC-01\tm-7\tAnn Lee\t42\t"
       "93.184.216.34\t443\t51000\tTCP\t203.0.113.5\texample.com\tbrowser.exe"},
      {"negative time keeps its sign", negative,
       "-10801\t1969-12-31T23:59:59+0300\tDEVICE_DOWN\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC-01\t\t\t\t\t0\t0\t\t"
       "203.0.113.5\t\t"},
      {"invisible format characters become spaces", hidden,
       "1772708829\t2026-03-05T14:07:09+0300\tSESSION_END\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC - 01\t\t\t\t\t0\t0\t\t"
       "203.0.113.5\t\t"},
      {"a year past 9999 carries a sign", device_up(253402297200),
       "253402297200\t+10000-01-01T02:00:00+0300\tDEVICE_UP\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC-01\t\t\t\t\t0\t0\t\t"
       "203.0.113.5\t\t"},
      {"beyond the calendar range the local time is empty", device_up(std::numeric_limits<std::int64_t>::max()),
       "9223372036854775807\t\tDEVICE_UP\t192.168.1.20\taa:bb:cc:dd:ee:ff\tPC-01\t\t\t\t\t0\t0\t\t203.0.113.5\t\t"},
  };
  for (auto const& c : cases) {
    auto const line = c.entry.to_line();
    EXPECT_EQ(line, c.line) << c.what;
    // Empty fields at the end still count, so a line without domain and process must keep its last
    // tabs.
    EXPECT_EQ(split_tabs(line).size(), 16u) << c.what;
  }
}

TEST(AccessLogLine, CalendarRangeEdges) {
  ScopedTz const tz("UTC");
  // The cases at each end of the range are one second apart: the last time that still formats and
  // the first that gives an empty field. Year 1 shows that short years are padded to four digits
  // without a sign.
  struct Case {
    std::int64_t ts;
    std::string field1;
  } const cases[] = {
      {8210298412799, "+262143-12-31T23:59:59+0000"},
      {8210298412800, ""},
      {-8334632851200, "-262144-01-01T00:00:00+0000"},
      {-8334632851201, ""},
      {std::numeric_limits<std::int64_t>::min(), ""},
      {-62135596800, "0001-01-01T00:00:00+0000"},
  };
  for (auto const& c : cases) EXPECT_EQ(split_tabs(device_up(c.ts).to_line())[1], c.field1) << c.ts;
}

TEST(AccessLogLine, DayKeyFollowsLocalDate) {
  // One instant, 1772749800, falls on two dates depending on the zone. The first Berlin case is
  // 00:30 on 1 July only with the summer offset; with the winter one it would be 23:30 on 30 June.
  struct Case {
    char const* zone;
    std::int64_t ts;
    std::string day;
  } const cases[] = {
      {"Etc/GMT-3", 0, "1970-01-01"},
      {"Etc/GMT-3", 1772749800, "2026-03-06"},  // 22:30 UTC on 5 March
      {"UTC", 1772749800, "2026-03-05"},
      {"America/New_York", 1772749800, "2026-03-05"},
      {"Etc/GMT+3", 0, "1969-12-31"},
      // Summer time (+0200): 22:30 UTC on 30 June is already 1 July in Berlin.
      {"Europe/Berlin", 1782858600, "2026-07-01"},
      {"Europe/Berlin", 1782858600 - 3600, "2026-06-30"},
  };
  for (auto const& c : cases) {
    // The zone must be set before day() runs, because the date is worked out from local time.
    ScopedTz const tz(c.zone);
    EXPECT_EQ(device_up(c.ts).day(), c.day) << c.zone << " " << c.ts;
  }
}

// Such a time has no local date, yet the line still needs a day's file to go to. Comparing with
// today_key() in the same zone lets the test run on any date.
TEST(AccessLogLine, DayOutsideCalendarIsToday) {
  ScopedTz const tz("Etc/GMT-3");
  auto const e = device_up(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(e.day(), veradazud_access_log_core::store::today_key());
}

TEST(AccessLogLine, ParseLineTableOfCases) {
  // Ends after the public address without a tab, so each case adds its own separators and fields.
  std::string const base_14 = "1772708829\tlocal\tCONNECTION\t10.0.0.2\tmac\thost\tmid\tname\tsid\t1.1.1.1\t53\t5353\tUDP\tpub";
  // In these cases only a short line or an unknown kind is rejected. A bad number never drops the
  // record; it reads as 0.
  struct Case {
    char const* what;
    std::string line;
    bool parsed;
    std::int64_t ts = 0;
    // Ports out of range must give 0 and not wrap: 70000 cut to 16 bits would be 4464. A leading
    // plus and leading zeros are accepted, so "0080" is 80.
    std::uint16_t remote_port = 0;
    std::uint16_t local_port = 0;
    std::string domain = {};
    std::string process = {};
  } const cases[] = {
      {"13 fields: no record", "1\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th", false},
      {"14 fields: no domain, no process", base_14, true, 1772708829, 53, 5353},
      {"15 fields: no process", base_14 + "\tdns.google", true, 1772708829, 53, 5353, "dns.google"},
      {"16 fields", base_14 + "\tdns.google\tsvc.exe", true, 1772708829, 53, 5353, "dns.google", "svc.exe"},
      {"17 fields read as the first 16", base_14 + "\tdns.google\tsvc.exe\textra", true, 1772708829, 53, 5353,
       "dns.google", "svc.exe"},
      {"kind in lower case", "1\tx\tconnection\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", false},
      {"kind with a trailing space", "1\tx\tCONNECTION \ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", false},
      {"letters in the time read as 0", "12ab\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 0, 1, 2},
      {"leading minus", "-300\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, -300, 1, 2},
      {"leading plus", "+300\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 300, 1, 2},
      {"empty time", "\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 0, 1, 2},
      {"lone sign", "-\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 0, 1, 2},
      {"time beyond 64 bits", "9223372036854775808\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 0, 1, 2},
      {"most negative time", "-9223372036854775808\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true,
       std::numeric_limits<std::int64_t>::min(), 1, 2},
      {"space before the time", " 5\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t1\t2\th\ti", true, 0, 1, 2},
      {"ports 70000 and -1 read as 0", "1\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t70000\t-1\th\ti", true, 1, 0, 0},
      {"port with a plus", "1\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t+8080\t65535\th\ti", true, 1, 8080, 65535},
      {"port 65536", "1\tx\tDEVICE_UP\ta\tb\tc\td\te\tf\tg\t65536\t0080\th\ti", true, 1, 0, 80},
  };
  for (auto const& c : cases) {
    auto const r = parse_line(c.line, 9);
    // An assertion and not an expectation, because the checks below read through the result.
    // Rejected lines have nothing more to compare.
    ASSERT_EQ(r.has_value(), c.parsed) << c.what;
    if (!r) continue;
    EXPECT_EQ(r->timestamp, c.ts) << c.what;
    EXPECT_EQ(r->remote_port, c.remote_port) << c.what;
    EXPECT_EQ(r->local_port, c.local_port) << c.what;
    EXPECT_EQ(r->domain, c.domain) << c.what;
    EXPECT_EQ(r->process, c.process) << c.what;
    // raw holds the whole input, including the 17th field that no member receives.
    EXPECT_EQ(r->raw, c.line) << c.what;
    // The 9 passed in above must come back unchanged; the parser does not count lines itself.
    EXPECT_EQ(r->line, 9u) << c.what;
  }
}

TEST(AccessLogLine, TextFieldsAreCopiedUnchanged) {
  // No trimming and no unescaping on read; field 1 does not matter.
  std::string const line =
      "5\tanything at all\tSESSION_START\t ip \t\\t\thost name\tm\\n\tZoë\t\t::1\t0\t0\t tcp\t\t\t";
  auto const r = parse_line(line, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, EventKind::SessionStart);
  EXPECT_EQ(r->local_ip, " ip ");
  // The input holds a backslash followed by the letter t, not a tab, and comes back as those two
  // characters.
  EXPECT_EQ(r->mac, "\\t");
  EXPECT_EQ(r->hostname, "host name");
  EXPECT_EQ(r->member_id, "m\\n");
  EXPECT_EQ(r->member_name, "Zoë");
  // Two tabs in a row mean an empty field. If they were merged, every later field would move one
  // place to the left.
  EXPECT_EQ(r->session_id, "");
  EXPECT_EQ(r->remote_ip, "::1");
  EXPECT_EQ(r->protocol, " tcp");
  EXPECT_EQ(r->public_ip, "");
  EXPECT_EQ(r->domain, "");
  EXPECT_EQ(r->process, "");
}

// Sends entries through to_line and parse_line. Host and member names are left out of the loop
// because writing may alter them; the dirty entry's names are checked at the end.
TEST(AccessLogLine, WrittenLinesReadBack) {
  ScopedTz const tz("Etc/GMT-3");
  Entry dirty = connection(1772708829);
  dirty.member_name = "Ann\tLee\n";
  dirty.hostname = "Zoë's\u2028PC";
  // The entry keeps its remote address, ports and domain, so the loop also shows that these are
  // written for a kind other than Connection.
  dirty.kind = EventKind::SessionEnd;
  Entry const entries[] = {device_up(0), connection(1772708829), dirty, connection(-1)};
  std::uint64_t index = 0;
  for (auto const& e : entries) {
    auto const line = e.to_line();
    auto const r = parse_line(line, index);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->timestamp, e.timestamp);
    EXPECT_EQ(r->kind, e.kind);
    EXPECT_EQ(r->local_ip, e.local_ip);
    EXPECT_EQ(r->mac, e.mac);
    EXPECT_EQ(r->member_id, e.member_id);
    EXPECT_EQ(r->session_id, e.session_id);
    EXPECT_EQ(r->remote_ip, e.remote_ip);
    EXPECT_EQ(r->remote_port, e.remote_port);
    EXPECT_EQ(r->local_port, e.local_port);
    EXPECT_EQ(r->protocol, e.protocol);
    EXPECT_EQ(r->public_ip, e.public_ip);
    EXPECT_EQ(r->domain, e.domain);
    EXPECT_EQ(r->process, e.process);
    EXPECT_EQ(r->raw, line);
    EXPECT_EQ(r->line, index);
    ++index;
  }
  // Cleaning happens on write, so what reads back is the cleaned text: the tab, the line feed and
  // U+2028 are each one space.
  auto const r = parse_line(dirty.to_line(), 0);
  EXPECT_EQ(r->member_name, "Ann Lee ");
  EXPECT_EQ(r->hostname, "Zoë's PC");
}

}  // namespace
