#pragma once

#include <optional>
#include <string>
#include <utility>

namespace base {

// What kind of failure, for a caller that acts on it; the text says the rest.
enum class ErrorKind {
  failed,           // nothing more to tell than the text
  missing_library,  // a library the program loads at run time is not installed
};

template <typename T>
class Result;

// Success or a failure (its text and kind), for operations without a value.
// Used where a caller may report or ignore a failure; exceptions stay for
// programming faults.
class Status {
 public:
  static Status success() { return Status{}; }
  static Status failure(std::string message, ErrorKind kind = ErrorKind::failed) {
    Status status;
    status.ok_ = false;
    status.error_ = std::move(message);
    status.kind_ = kind;
    return status;
  }
  // The failure of another operation, passed on.
  template <typename U>
  static Status failure(const Result<U>& failed) {
    return failure(failed.error(), failed.kind());
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }
  ErrorKind kind() const { return kind_; }

 private:
  std::string error_;
  ErrorKind kind_ = ErrorKind::failed;
  bool ok_ = true;
};

// A value or a failure (its text and kind).
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Result failure(std::string message, ErrorKind kind = ErrorKind::failed) {
    return failure(Status::failure(std::move(message), kind));
  }
  // The failure of another operation, passed on.
  template <typename U>
  static Result failure(const Result<U>& failed) {
    return failure(failed.error(), failed.kind());
  }
  static Result failure(const Status& failed) {
    Result result;
    result.failure_ = failed;
    return result;
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const std::string& error() const { return failure_.error(); }
  ErrorKind kind() const { return failure_.kind(); }

 private:
  Result() = default;
  std::optional<T> value_;
  Status failure_;
};

}  // namespace base
