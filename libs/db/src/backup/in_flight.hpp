#pragma once
// The unfinished files this process is writing in backup folders right now.
// Only one server runs on a data folder, so an unfinished file that is not
// listed here was left by a run that was killed, and may be removed.

#include <string>

namespace veradazud_db::backup::detail {

// Marks `path` as being written for the guard's lifetime.
class InFlightFile {
 public:
  explicit InFlightFile(std::string path);
  ~InFlightFile();
  InFlightFile(InFlightFile const&) = delete;
  InFlightFile& operator=(InFlightFile const&) = delete;

 private:
  std::string path_;
};

bool is_in_flight(std::string const& path);

}  // namespace veradazud_db::backup::detail
