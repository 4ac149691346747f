#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base {

// A value or the text of what went wrong. Used where a caller may report or
// ignore a failure; exceptions stay for programming faults.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string message) {   // NOLINT(performance-unnecessary-value-param)
    Result result;
    result.error_ = std::move(message);
    return result;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T* operator->() { return &*value_; }
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

// Success or a failure text, for operations without a value.
struct Status {
  static Status success() { return Status{}; }
  static Status failure(std::string message) { return Status{std::move(message), false}; }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

  std::string error_;
  bool ok_ = true;
};

}  // namespace base
