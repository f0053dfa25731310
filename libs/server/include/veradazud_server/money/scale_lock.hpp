#pragma once
// MONEY_SCALE_TRANSITION_LOCK: guards no data. Money-writing commands hold it
// for reading from their first step to their result; the money-scale change
// holds it for writing, so no amount is computed at one scale and stored at
// another.

#include <variant>

namespace veradazud_server::sync {
template <class T>
class AsyncRwLock;
}

namespace veradazud_server::money {

sync::AsyncRwLock<std::monostate>& money_scale_transition_lock();

}  // namespace veradazud_server::money
