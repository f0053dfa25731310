#pragma once
// The administrator's change of the number of money fraction digits: every
// stored amount, the money fields of the settings and the live money state
// move to the new scale together, or nothing changes. A dry run only answers
// whether the database can be rescaled without losing a digit.
//
// Everything that could refuse is checked before anything changes; one
// crash-safe commit then moves the database, the live settings and the file,
// and the recovery markers it leaves are removed only when everything is at
// the new scale (a later start or change finishes the job otherwise).

#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "settings/context.hpp"

namespace VeradAzud::settings {

// The points between the steps at which a test can stop the process.
enum class ChangeStep { Recovered, FileAgreesWithFrom, DatabaseCommitted, LiveReplaced, FileWritten, MarkersCleared };

// The new document, or the current one for a dry run or an unchanged digit
// count. Refusals: "fractionDigitsOutOfRange" (9 or more, before anything
// else), the access check's code, the recovery's text,
// "fractionDigitsChangeWouldRound", "fractionDigitsChangeOverflow",
// "fractionDigitsChangeFailed", a file or database error; and
// "fractionDigitsRuntimeRecoveryFailed" when the change committed but some
// runtime state could not follow (the markers then remain).
boost::asio::awaitable<Result<Settings>> change_pricing_fraction_digits(ServiceContext const& ctx,
                                                                       std::uint8_t new_digits, bool dry_run,
                                                                       std::function<void(ChangeStep)> hook = {});

}  // namespace VeradAzud::settings
