#pragma once
// Turning "settings.json" into the live settings, at every start and on the
// window's request: the money-scale recovery first brings the file in line
// with the database, then the file is read leniently (invalid values
// repaired), migrated, given regional defaults, written back when a change
// must survive the next start, and installed as the live settings.
//
// What the load does with a file it cannot use:
//   - missing: a new default document is written (only when the database has
//     no money scale yet; otherwise the recovery refuses first);
//   - not JSON, or unreadable (no permission, not UTF-8, not a file): the
//     default document is returned, the file is left as it is and the live
//     settings keep what they hold; it is never replaced by the defaults,
//     neither here nor by any later writer of the process until a load reads
//     it again (see hold_unreadable_file).

#include <boost/asio/awaitable.hpp>

#include "settings/context.hpp"

namespace VeradAzud::settings {

// Holds the money-scale lock exclusively for its whole run. Errors: the
// recovery's (e.g. "fractionDigitsRecoveryFailed"), a failed first write of a
// new file, the database's refusal of the new file's scale, or a failed write
// that the file needed (a missing connection key).
boost::asio::awaitable<Result<Settings>> load_settings(ServiceContext const& ctx);

}  // namespace VeradAzud::settings
