// The log writer's queue: bounded in lines, lossy for new lines when full,
// and in order.

#include "veradazud_types/log_queue.hpp"

#include "veradazud_types/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

namespace vzlog = veradazud_types::log;

namespace {

spdlog::details::log_msg line(std::string const& text) {
  return spdlog::details::log_msg("target", spdlog::level::warn, text);
}

// The lines a sink received, without their line ends.
std::vector<std::string> lines(spdlog::sinks::ringbuffer_sink_mt& sink) {
  auto out = sink.last_formatted();
  for (auto& l : out) {
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
  }
  return out;
}

}  // namespace

TEST(LogQueue, AFullQueueDropsTheNewLineAndKeepsTheQueuedOnes) {
  auto out = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100);
  out->set_pattern("%v");
  vzlog::QueueSink q({out}, 3, /*start_writer=*/false);
  // The messages' text lives only for the call: the queue keeps its own copy.
  for (int i = 1; i <= 5; ++i) q.log(line("line " + std::to_string(i)));
  EXPECT_EQ(q.queued(), 3u);
  EXPECT_EQ(q.dropped(), 2u);
  q.start();
  q.flush();
  EXPECT_EQ(lines(*out), (std::vector<std::string>{"line 1", "line 2", "line 3"}));
  EXPECT_EQ(q.queued(), 0u);

  // Room again once written; after stop every line is dropped.
  q.log(line("line 6"));
  q.stop();
  q.log(line("line 7"));
  EXPECT_EQ(lines(*out), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 6"}));
  EXPECT_EQ(q.dropped(), 3u);
}

TEST(LogQueue, EachSinkKeepsItsOwnLevel) {
  auto all = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
  auto errors = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
  all->set_pattern("%v");
  errors->set_pattern("%v");
  errors->set_level(spdlog::level::err);
  vzlog::QueueSink q({all, errors}, 10);
  q.log(line("a warning"));
  q.log(spdlog::details::log_msg("target", spdlog::level::err, "an error"));
  q.flush();
  EXPECT_EQ(lines(*all), (std::vector<std::string>{"a warning", "an error"}));
  EXPECT_EQ(lines(*errors), std::vector<std::string>{"an error"});
}

// Before a logger is installed, what is written and what enabled() answers
// follow the library's default logger; a line below its level is not
// formatted into anything.
TEST(LogLevel, EnabledFollowsTheDefaultLoggerBeforeInstall) {
  auto const saved = spdlog::default_logger();
  auto out = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(10);
  out->set_pattern("%v");
  auto logger = std::make_shared<spdlog::logger>("level-test", out);
  spdlog::set_default_logger(logger);

  struct Case {
    spdlog::level::level_enum logger_level;
    vzlog::Level asked;
    bool written;
  };
  std::vector<Case> const cases = {
      {spdlog::level::warn, vzlog::Level::Info, false},  {spdlog::level::warn, vzlog::Level::Warn, true},
      {spdlog::level::warn, vzlog::Level::Error, true},  {spdlog::level::info, vzlog::Level::Debug, false},
      {spdlog::level::debug, vzlog::Level::Debug, true}, {spdlog::level::off, vzlog::Level::Error, false},
  };
  for (auto const& c : cases) {
    logger->set_level(c.logger_level);
    auto const before = out->last_formatted().size();
    EXPECT_EQ(vzlog::enabled(c.asked), c.written) << static_cast<int>(c.asked);
    vzlog::write(c.asked, "t", "line", {{"k", "v w"}});
    auto const got = lines(*out);
    ASSERT_EQ(got.size(), before + (c.written ? 1 : 0)) << static_cast<int>(c.asked);
    if (c.written) EXPECT_EQ(got.back(), "t: line k=\"v w\"");
  }
  spdlog::set_default_logger(saved);
}
