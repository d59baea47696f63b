#pragma once

#include <cassert>
#include <system_error>
#include <utility>
#include <variant>

namespace testrun {

// The value of an I/O step that worked, or the error of one that did not; never both.
template <class T>
class IoResult {
 public:
  IoResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  // `error` must be set: an empty code would be a value that is missing.
  IoResult(std::error_code error) : state_(std::in_place_index<1>, error) { assert(error); }

  bool has_value() const noexcept { return state_.index() == 0; }
  // The error, or an empty code when there is a value.
  std::error_code error() const noexcept {
    return has_value() ? std::error_code() : std::get<1>(state_);
  }
  // Only when has_value().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

 private:
  std::variant<T, std::error_code> state_;
};

}  // namespace testrun
