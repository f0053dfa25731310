#pragma once
// A field of an update form that can also remove the stored value: it holds
// nothing (leave the stored value as it is), the cleared state (remove it), or
// a value (replace it). Read from JSON, an absent key gives nothing, null the
// cleared state and any other value is read as T.

#include <optional>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_types::types::client_menu {

template <class T>
class Clearable {
 public:
  Clearable() = default;
  Clearable(T v) : given_(true), value_(std::move(v)) {}  // NOLINT: implicit on purpose
  static Clearable cleared() {
    Clearable c;
    c.given_ = true;
    return c;
  }

  // The field was given, as a value or as cleared.
  bool given() const { return given_; }
  bool is_cleared() const { return given_ && !value_; }
  // The new value when one was given; nothing when cleared or not given.
  std::optional<T> const& value() const { return value_; }

  bool operator==(Clearable const&) const = default;

 private:
  bool given_ = false;
  std::optional<T> value_;
};

// Defined for the value types the forms use (texts, floats, 32-bit integers).
template <class T>
[[nodiscard]] veradazud_types::Result<void> vz_json_decode(nlohmann::json const& in, Clearable<T>& out);

}  // namespace veradazud_types::types::client_menu
