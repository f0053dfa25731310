#pragma once
// A small runtime for the access-log service tests (worker threads plus a
// blocking pool), a scratch folder, and stand-ins with the fields of the
// client link's connection batches.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace access_log_service_test {

namespace asio = boost::asio;
namespace fs = std::filesystem;

class TestRuntime {
 public:
  explicit TestRuntime(unsigned workers = 3) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    blocking_.join();
  }
  asio::any_io_executor tasks() { return io_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }

  template <class T>
  T run(asio::awaitable<T> a) {
    return asio::co_spawn(io_, std::move(a), asio::use_future).get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  asio::thread_pool blocking_{2};
  std::vector<std::thread> threads_;
};

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("vz-access-svc-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path const& path() const { return path_; }

 private:
  fs::path path_;
};

// Every line of every plain day file in the folder, days in ascending order.
inline std::vector<std::string> all_plain_lines(fs::path const& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto const& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ".log") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (auto const& f : files) {
    std::ifstream in(f, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> fields_of(std::string const& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t') out.emplace_back();
    else out.back().push_back(c);
  }
  return out;
}

// Field positions in a line.
enum Field : std::size_t {
  TIMESTAMP = 0, KIND = 2, LOCAL_IP = 3, MAC = 4, HOSTNAME = 5, MEMBER_ID = 6, MEMBER_NAME = 7, SESSION_ID = 8,
  REMOTE_IP = 9, REMOTE_PORT = 10, LOCAL_PORT = 11, PROTOCOL = 12, PUBLIC_IP = 13, DOMAIN = 14, PROCESS = 15
};

struct ConnEntryV1 {
  std::int64_t observed_at = 0;
  std::string protocol;
  std::string remote_ip;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;
};
struct ConnEntryV2 : ConnEntryV1 {
  std::string domain;
};
struct ConnEntryV3 : ConnEntryV2 {
  std::string process;
};
template <class E>
struct ConnBatch {
  std::string session_id;
  std::string mac_address;
  std::string local_ip;
  std::int64_t generated_at = 0;
  std::vector<E> entries;
};

}  // namespace access_log_service_test
