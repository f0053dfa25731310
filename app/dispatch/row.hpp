#pragma once
// Building rows of the command table. A handler has one uniform shape: it
// takes the call context first, then its parameters already read, in declared
// order, and returns Result<Json> (or an awaitable of it for handlers that
// wait); it decodes nothing by hand.
//
//   Result<Json> get_thing(Ctx&, std::string mac, std::optional<bool> refund);
//   CommandRow const ROWS[] = {
//       async_row<get_thing>("get_thing", arg<std::string>("mac"), opt<bool>("refund")),
//   };
//
// Parameters: arg<T>(key) a required JSON argument; opt<T>(key) an optional
// one (absent or null gives nothing); shared<T>(key) a registered shared
// object (STATE for the AppState); channel(key) a channel the page created.
// The first failing parameter in declared order ends the call with its error.

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "dispatch/table.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_types/json_codec.hpp"

namespace VeradAzud::dispatch {

template <class T>
struct ArgParam {
  std::string_view key;
  using value_type = T;
};
template <class T>
struct OptParam {
  std::string_view key;
  using value_type = std::optional<T>;
};
template <class T>
struct SharedParam {
  std::string_view key;
  using value_type = std::shared_ptr<T>;
};

// A channel the page created and named "__CHANNEL__:" followed by its number;
// messages sent over it arrive at the page in order.
class Channel {
 public:
  Channel() = default;
  Channel(App* app, std::string window, std::uint64_t id) : app_(app), window_(std::move(window)), id_(id) {}
  std::uint64_t id() const { return id_; }
  void send(std::vector<std::uint8_t> bytes) const {
    if (app_) app_->send_channel(window_, id_, std::move(bytes));
  }

 private:
  App* app_ = nullptr;
  std::string window_;
  std::uint64_t id_ = 0;
};

struct ChannelParam {
  std::string_view key;
  using value_type = Channel;
};

template <class T>
constexpr ArgParam<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr OptParam<T> opt(std::string_view key) {
  return {key};
}
template <class T>
constexpr SharedParam<T> shared(std::string_view key) {
  return {key};
}
constexpr ChannelParam channel(std::string_view key) { return {key}; }
inline constexpr SharedParam<veradazud_server::state::AppState> STATE{"state"};

// A handler's success value. (A Result<Json> cannot be made from a Json
// directly: a Json also converts to the error text.)
inline veradazud_types::Result<Json> ok(Json value) { return {boost::system::in_place_value, std::move(value)}; }

// A sorted value (nlohmann::json) handed over as a reply would reach the
// window with its keys alphabetised, so it is refused here: encode records
// with dispatch::to_json below and build replies as Json. Where a sorted
// value is meant (a document whose order is not known), say so with
// ok(Json(value)).
template <class T>
  requires std::same_as<std::remove_cvref_t<T>, nlohmann::json>
veradazud_types::Result<Json> ok(T&&) = delete;

// A value's JSON for a reply: a record's keys in its field order.
template <class J = Json, class T>
J to_json(T const& v) {
  return veradazud_types::json_codec::to_json<J>(v);
}

// ---- reading one parameter -----------------------------------------------------

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
std::string missing_state(std::string_view key, std::string_view command);
// The argument's JSON value, nothing when absent, or the raw-body error.
veradazud_types::Result<ArgJson const*> find_json(std::string_view key, Input const& in);
// Reads "__CHANNEL__:<n>".
veradazud_types::Result<std::uint64_t> parse_channel_id(ArgJson const& v);

template <class T>
bool read_param(ArgParam<T> const& p, Input const& in, Ctx&, std::optional<T>& out, std::string& err) {
  auto const found = find_json(p.key, in);
  if (!found) {
    err = invalid_args(p.key, in.name, found.error());
    return false;
  }
  if (!*found) {
    err = invalid_args(p.key, in.name, "command " + in.name + " missing required key " + std::string(p.key));
    return false;
  }
  T v{};
  if (auto r = veradazud_types::json_codec::decode(**found, v); !r) {
    err = invalid_args(p.key, in.name, r.error());
    return false;
  }
  out = std::move(v);
  return true;
}

template <class T>
bool read_param(OptParam<T> const& p, Input const& in, Ctx&, std::optional<std::optional<T>>& out, std::string& err) {
  auto const found = find_json(p.key, in);
  if (!found) {
    err = invalid_args(p.key, in.name, found.error());
    return false;
  }
  if (!*found || (*found)->is_null()) {
    out = std::optional<T>{};
    return true;
  }
  T v{};
  if (auto r = veradazud_types::json_codec::decode(**found, v); !r) {
    err = invalid_args(p.key, in.name, r.error());
    return false;
  }
  out = std::optional<T>(std::move(v));
  return true;
}

template <class T>
bool read_param(SharedParam<T> const& p, Input const& in, Ctx&, std::optional<std::shared_ptr<T>>& out,
                std::string& err) {
  auto v = in.managed.try_get<T>();
  if (!v) {
    err = missing_state(p.key, in.name);
    return false;
  }
  out = std::move(v);
  return true;
}

inline bool read_param(ChannelParam const& p, Input const& in, Ctx& ctx, std::optional<Channel>& out,
                        std::string& err) {
  auto const found = find_json(p.key, in);
  if (!found) {
    err = invalid_args(p.key, in.name, found.error());
    return false;
  }
  if (!*found) {
    err = invalid_args(p.key, in.name, "command " + in.name + " missing required key " + std::string(p.key));
    return false;
  }
  auto const id = parse_channel_id(**found);
  if (!id) {
    err = invalid_args(p.key, in.name, id.error());
    return false;
  }
  out = Channel(&ctx.app, ctx.window, *id);
  return true;
}

// ---- adapting handlers ---------------------------------------------------------------

namespace detail {

template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};

inline Outcome to_outcome(veradazud_types::Result<Json> r) {
  if (r) return Outcome{boost::system::in_place_value, std::move(*r)};
  return Outcome{veradazud_types::in_error, Json(r.error())};
}
inline Outcome to_outcome(Outcome r) { return r; }

template <class... P>
using Slots = std::tuple<std::optional<typename P::value_type>...>;

template <class... P>
bool read_all(std::tuple<P...> const& params, Input const& in, Ctx& ctx, Slots<P...>& out, std::string& err) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_param(std::get<I>(params), in, ctx, std::get<I>(out), err) && ...);
  }(std::index_sequence_for<P...>{});
}

template <auto Fn, class... P>
decltype(auto) call(Ctx& ctx, Slots<P...>& slots) {
  return std::apply([&](auto&... v) -> decltype(auto) { return Fn(ctx, std::move(*v)...); }, slots);
}

}  // namespace detail

template <auto Fn, class... P>
CommandRow sync_row(std::string_view name, P... params) {
  CommandRow row;
  row.name = name;
  row.mode = Mode::Sync;
  row.run_sync = [params = std::tuple<P...>(params...)](Ctx& ctx, Input const& in) -> Outcome {
    detail::Slots<P...> slots;
    std::string err;
    if (!detail::read_all(params, in, ctx, slots, err)) return Outcome{veradazud_types::in_error, Json(err)};
    return detail::to_outcome(detail::call<Fn, P...>(ctx, slots));
  };
  return row;
}

template <auto Fn, class... P>
CommandRow async_row(std::string_view name, P... params) {
  CommandRow row;
  row.name = name;
  row.mode = Mode::Async;
  row.run_async = [params = std::tuple<P...>(params...)](Ctx& ctx, Input const& in) -> boost::asio::awaitable<Outcome> {
    detail::Slots<P...> slots;
    std::string err;
    if (!detail::read_all(params, in, ctx, slots, err)) co_return Outcome{veradazud_types::in_error, Json(err)};
    using R = decltype(detail::call<Fn, P...>(ctx, slots));
    if constexpr (detail::is_awaitable<R>::value) {
      co_return detail::to_outcome(co_await detail::call<Fn, P...>(ctx, slots));
    } else {
      co_return detail::to_outcome(detail::call<Fn, P...>(ctx, slots));
    }
  };
  return row;
}

}  // namespace VeradAzud::dispatch
