// Trimming an oversized log for shipping, and the orders of the lists of log
// days and stations that the window shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "veradazud_types/types/client_logs/records.hpp"

namespace cl = veradazud_types::types::client_logs;

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File file_of(std::string const& content) {
  File f(std::tmpfile(), &std::fclose);
  EXPECT_TRUE(f);
  EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f.get()), content.size());
  std::fflush(f.get());
  return f;
}

std::string trimmed(std::string const& content) {
  auto f = file_of(content);
  auto r = cl::trim_oversized_log(f.get(), content.size());
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::string(r->begin(), r->end()) : std::string();
}

std::string marker(std::uint64_t n) { return "[log trimmed: " + std::to_string(n) + " bytes omitted]\n"; }

// Numbered lines of 37 bytes: 65,536 is not a multiple, so the head ends mid-line.
std::string numbered_lines(std::size_t size) {
  std::string s;
  s.reserve(size + 64);
  for (std::size_t i = 0; s.size() < size; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%010zu some log text here ....\n", i);
    s += line;
  }
  s.resize(size);
  return s;
}

TEST(TrimOversizedLog, HeadAndTailAroundTheMarker) {
  std::string const log = numbered_lines(5000000);
  ASSERT_NE(log[65535], '\n');
  auto const out = trimmed(log);
  std::size_t const head = log.rfind('\n', 65535) + 1;
  std::size_t const tail_from = log.size() - (1048448 - head);
  std::size_t const tail = log.find('\n', tail_from) + 1;
  ASSERT_GT(tail, tail_from);
  EXPECT_EQ(out, log.substr(0, head) + marker(tail - head) + log.substr(tail));
  EXPECT_EQ(out.substr(head, 14), "[log trimmed: ");
  // What follows the marker is a whole line of the file.
  EXPECT_EQ(out.substr(head + marker(tail - head).size(), 10), log.substr(tail, 10));
  EXPECT_EQ(log[tail - 1], '\n');
  EXPECT_LE(out.size(), 1048576u);
}

TEST(TrimOversizedLog, TheCases) {
  // A head without a line feed: all 65,536 bytes and one added line feed;
  // the marker counts the file's bytes that are left out.
  {
    std::string const log = std::string(70000, 'x') + "\n" + numbered_lines(2000000);
    auto const out = trimmed(log);
    std::size_t const tail_from = log.size() - (1048448 - 65537);
    std::size_t const tail = log.find('\n', tail_from) + 1;
    EXPECT_EQ(out, std::string(65536, 'x') + "\n" + marker(tail - 65536) + log.substr(tail));
  }
  // A tail whose only line feed is its last byte stays whole; 3,000,000 bytes
  // left out stand between the two texts of a line of its own.
  {
    std::string const head = std::string(65535, 'a') + "\n";
    std::string const middle = numbered_lines(3000000);
    std::string const tail = std::string(1048448 - 65536 - 1, 'b') + "\n";
    auto const out = trimmed(head + middle + tail);
    EXPECT_EQ(out, head + marker(3000000) + tail);
    EXPECT_EQ(out.substr(65536, 37), "[log trimmed: 3000000 bytes omitted]\n");
  }
  // The first line feed of the tail at its first byte: the rest follows.
  {
    std::string const head = std::string(65535, 'a') + "\n";
    std::string const tail = "\n" + std::string(1048448 - 65536 - 1, 'c');
    auto const out = trimmed(head + std::string(3000000, 'm') + tail);
    EXPECT_EQ(out, head + marker(3000001) + tail.substr(1));
  }
  // A file shorter than the head is a read error, and so is a size larger
  // than the file.
  {
    auto f = file_of(std::string(1000, '\n'));
    EXPECT_FALSE(cl::trim_oversized_log(f.get(), 1000));
    auto g = file_of(std::string(70000, '\n'));
    EXPECT_FALSE(cl::trim_oversized_log(g.get(), 2000000));
  }
}

TEST(DiagnosticLogLists, Orders) {
  std::vector<cl::DiagnosticLogDay> days{{"2024-05-01", 1}, {"2024-05-03", std::nullopt}, {"2024-05-02", 2},
                                         {"2024-05-03", 3}};
  cl::sort_log_days_newest_first(days);
  std::vector<cl::DiagnosticLogDay> const newest{{"2024-05-03", std::nullopt}, {"2024-05-03", 3}, {"2024-05-02", 2},
                                                 {"2024-05-01", 1}};
  EXPECT_EQ(days, newest);

  std::vector<cl::DiagnosticLogClient> stations{
      {"m1", "beta", "", true}, {"m2", "Alpha", "", true}, {"m3", "alpha2", "", false},
      {"m4", "\xC3\x84rger", "", true}, {"m5", "\xC3\xA4rger", "", true}, {"m6", "b", "", true}, {"m7", "B", "", true}};
  cl::sort_log_clients_by_name(stations);
  std::vector<std::string> names;
  for (auto const& s : stations) names.push_back(s.mac);
  // Alpha, alpha2, b and B (kept in order), beta, then the two names with an
  // umlaut (equal in lower case, kept in order).
  EXPECT_EQ(names, (std::vector<std::string>{"m2", "m3", "m6", "m7", "m1", "m4", "m5"}));
}

}  // namespace
