#pragma once
// The process-wide lock of the money scale. It guards no data: every
// operation that computes and writes money amounts holds it shared for its
// whole run; the settings load, the settings save and the change of the
// money scale hold it exclusively, so a change of scale never overlaps a
// money write and settings read-modify-writes never interleave.
//
// Lock order: this lock first, then the live settings for short copies only.
// Waiting for it never fails.

#include <variant>

namespace veradazud_server::sync {
template <class T>
class AsyncRwLock;
}

namespace veradazud_server::money {

using MoneyScaleLock = sync::AsyncRwLock<std::monostate>;

// MONEY_SCALE_TRANSITION_LOCK: created on first use, never destroyed.
MoneyScaleLock& money_scale_transition_lock();

}  // namespace veradazud_server::money
