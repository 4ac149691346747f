#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace shell {

// Reads a command's named arguments strictly by type. Read them in the
// command table's order: the first failure is kept and every later read
// answers nothing, so `error()` names the first bad argument.
class ArgReader {
 public:
  ArgReader(const std::string& command, const base::Json& args);

  std::optional<std::string> string(const char* key);
  std::optional<bool> boolean(const char* key);
  std::optional<uint32_t> u32(const char* key);
  std::optional<uint64_t> u64(const char* key);
  std::optional<double> number(const char* key);
  std::optional<std::vector<uint8_t>> bytes(const char* key);
  std::optional<std::vector<std::string>> strings(const char* key);

  // Optional arguments: missing or null is a decoded "none" (the outer
  // optional is set); only a present value of the wrong type fails.
  std::optional<std::optional<std::string>> optional_string(const char* key);
  std::optional<std::optional<base::Json>> optional_json(const char* key);

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // The value of `key`, or nothing after recording why it cannot be read.
  const base::Json* required(const char* key);
  bool absent(const char* key) const;
  void fail(const char* key, const std::string& reason);
  void wrong_type(const char* key, const base::Json& value, const char* expected);

  const std::string& command_;
  const base::Json& args_;
  std::string error_;
};

}  // namespace shell
