#pragma once
// Shared between the store's source files.

#include <mutex>
#include <string>
#include <string_view>

#include "veradazud_access_log_core/store.hpp"

namespace veradazud_access_log_core::store::detail {

// Held while a day is appended to, sealed, compressed or removed. One lock
// for the process: days are sealed rarely and each seal is short next to the
// six hours between passes, while two folders are never busy at once.
std::mutex& folder_lock();

// The same operations for a caller that holds folder_lock().
[[nodiscard]] IoResult<void> seal_day_locked(fs::path const& dir, std::string_view day,
                                             SharedSealSigner const& signer);
[[nodiscard]] IoResult<void> compress_day_locked(fs::path const& dir, std::string_view day);

// Prints "[access-log] seal D failed: ..." to standard error.
void report_seal_failure(std::string_view day, std::string_view error);

// A day that has a seal or a compressed file: its content is fixed.
bool day_is_closed(fs::path const& dir, std::string_view day);

// The key of the day after `day`; `day` itself when it does not parse.
std::string next_day_key(std::string const& day);

}  // namespace veradazud_access_log_core::store::detail
