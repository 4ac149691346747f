/*
 * Reads a command's arguments by key from a JSON value and converts each to a C++ type, reporting
 * problems as text instead of throwing for a missing key or a wrong type. The typed readers fetch
 * their value through `required`, check its type and then its range. The first failure is the one
 * kept, and the readers return nothing after it, so a command can read its arguments in a row and
 * check for failure afterwards.
 */
#include "shell/args.h"

#include <limits>

namespace shell {

namespace {

// Worded to fit between "invalid type: " and ", expected ..." in the message of `wrong_type`.
const char* type_name(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::null:
      return "null";
    case base::Json::value_t::boolean:
      return "a boolean";
    case base::Json::value_t::string:
      return "a string";
    case base::Json::value_t::array:
      return "an array";
    case base::Json::value_t::object:
      return "an object";
    case base::Json::value_t::number_float:
      return "a floating-point number";
    case base::Json::value_t::number_integer:
      return value.get<int64_t>() < 0 ? "a negative integer" : "an integer";
    case base::Json::value_t::number_unsigned:
      return "an integer";
    default:
      return "an unsupported value";
  }
}

// A whole JSON number that fits in 0..max, taken without rounding.
std::optional<uint64_t> whole_in_range(const base::Json& value, uint64_t max) {
  // Tested first because `is_number_integer` is also true for unsigned numbers, and one above the
  // signed 64-bit maximum would turn negative in the other branch.
  if (value.is_number_unsigned()) {
    uint64_t n = value.get<uint64_t>();
    if (n <= max) return n;
  } else if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    // The sign is checked before the cast; -1 would otherwise become the largest 64-bit value and
    // pass as in range for `u64`.
    if (n >= 0 && uint64_t(n) <= max) return uint64_t(n);
  }
  return std::nullopt;
}

}  // namespace

ArgReader::ArgReader(const std::string& command, const base::Json& args)
    : command_(command), args_(args) {}

void ArgReader::fail(const char* key, const std::string& reason) {
  // Later failures must not replace the first message.
  if (failed()) return;
  error_ = "invalid argument `" + std::string(key) + "` of command `" + command_ + "`: " + reason;
}

void ArgReader::wrong_type(const char* key, const base::Json& value, const char* expected) {
  fail(key, std::string("invalid type: ") + type_name(value) + ", expected " + expected);
}

// Missing and null are the same here, and arguments that are no object count as having no keys at
// all.
bool ArgReader::absent(const char* key) const {
  if (!args_.is_object()) return true;
  auto it = args_.find(key);
  return it == args_.end() || it->is_null();
}

const base::Json* ArgReader::required(const char* key) {
  if (failed()) return nullptr;
  if (args_.is_object()) {
    auto it = args_.find(key);
    // A null is handed on as present, so a reader reports "invalid type: null" rather than a
    // missing key. The pointer leads into `args_`.
    if (it != args_.end()) return &*it;
  }
  fail(key, "command " + command_ + " missing required key " + key);
  return nullptr;
}

std::optional<std::string> ArgReader::string(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    wrong_type(key, *value, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<bool> ArgReader::boolean(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    wrong_type(key, *value, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<uint32_t> ArgReader::u32(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  // Floats are refused by type even when whole, so 5.0 fails as "a floating-point number".
  // Integers out of range, such as -1 or 4294967296, get the "invalid value" message below.
  if (!value->is_number() || value->is_number_float()) {
    wrong_type(key, *value, "an unsigned 32-bit integer");
    return std::nullopt;
  }
  auto n = whole_in_range(*value, std::numeric_limits<uint32_t>::max());
  if (!n) {
    fail(key, "invalid value: " + value->dump() + ", expected an unsigned 32-bit integer");
    return std::nullopt;
  }
  return uint32_t(*n);
}

std::optional<uint64_t> ArgReader::u64(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_number() || value->is_number_float()) {
    wrong_type(key, *value, "an unsigned 64-bit integer");
    return std::nullopt;
  }
  auto n = whole_in_range(*value, std::numeric_limits<uint64_t>::max());
  // Every unsigned value fits the maximum, so only a negative integer fails here.
  if (!n) {
    fail(key, "invalid value: " + value->dump() + ", expected an unsigned 64-bit integer");
    return std::nullopt;
  }
  return *n;
}

std::optional<double> ArgReader::number(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_number()) {
    wrong_type(key, *value, "a number");
    return std::nullopt;
  }
  // Integers are accepted too, but beyond 2^53 they may round: 9007199254740993 becomes
  // 9007199254740992.
  return value->get<double>();
}

std::optional<std::vector<uint8_t>> ArgReader::bytes(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    wrong_type(key, *value, "a list of bytes");
    return std::nullopt;
  }
  std::vector<uint8_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    // Items that are not numbers also yield nothing from `whole_in_range` and share the message
    // below. One bad item fails the whole list: [1, 256] returns no bytes, while an empty list is
    // valid.
    auto n = item.is_number_float() ? std::nullopt : whole_in_range(item, 255);
    if (!n) {
      fail(key, "invalid value: " + item.dump() + ", expected a byte (0 to 255)");
      return std::nullopt;
    }
    out.push_back(uint8_t(*n));
  }
  return out;
}

std::optional<std::vector<std::string>> ArgReader::strings(const char* key) {
  const auto* value = required(key);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    wrong_type(key, *value, "a list of strings");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      wrong_type(key, item, "a string in the list");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The outer optional is empty on failure, the inner one when the argument is missing or null;
// callers must test the outer one first.
std::optional<std::optional<std::string>> ArgReader::optional_string(const char* key) {
  // Needed before the absence test, or a missing key after an earlier failure would look like a
  // successful read.
  if (failed()) return std::nullopt;
  if (absent(key)) return std::optional<std::string>();
  auto value = string(key);
  if (!value) return std::nullopt;
  return std::optional<std::string>(std::move(*value));
}

std::optional<std::optional<base::Json>> ArgReader::optional_json(const char* key) {
  if (failed()) return std::nullopt;
  if (absent(key)) return std::optional<base::Json>();
  // `at` finds the key, because `absent` has just shown that `args_` is an object holding it with
  // a value other than null.
  return std::optional<base::Json>(args_.at(key));
}

}  // namespace shell
