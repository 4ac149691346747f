// Arbitrary JSON as the named arguments of every command: the reader must
// never crash, and each decode must agree with the argument types as they are
// written out here, independently of the reader: either every value comes back
// with its type and range, or the first bad key is rejected with a message that
// names it and the command.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/sign_in.h"
#include "shell/args.h"

namespace {

using base::Json;

enum class Type { String, Boolean, U32, U64, Number, Bytes, Strings, OptionalString, AnyJson };

struct Arg {
  const char* key;
  Type type;
};

struct Command {
  const char* name;
  std::vector<Arg> args;  // in the dispatcher's decoding order
};

const std::vector<Command> kCommands = {
    {"api", {{"method", Type::String}, {"path", Type::String}, {"body", Type::AnyJson}}},
    {"photo", {{"id", Type::U64}}},
    {"chat_send", {{"body", Type::String}, {"photo", Type::OptionalString}}},
    {"web_sign_in", {{"via", Type::String}}},
    {"device_name", {}},
    {"set_token", {{"token", Type::OptionalString}}},
    {"has_token", {}},
    {"set_lang", {{"lang", Type::String}}},
    {"open_url", {{"url", Type::String}}},
    {"cancel_sign_in", {}},
    {"show_main", {}},
    {"quick_hide", {}},
    {"quick_size", {{"height", Type::Number}}},
    {"prefs", {}},
    {"set_pref", {{"name", Type::String}, {"on", Type::Boolean}}},
    {"tray_update",
     {{"rgba", Type::Bytes},
      {"size", Type::U32},
      {"tooltip", Type::String},
      {"labels", Type::Strings}}},
};

[[noreturn]] void fault(const Command& command, const Arg& arg, const char* what,
                        const std::string& detail = "") {
  std::fprintf(stderr, "%s.%s: %s %s\n", command.name, arg.key, what, detail.c_str());
  std::abort();
}

// A whole number by its written form: digits only, no sign, no fraction, no
// exponent, and not above `max_text` (the type's largest value).
bool whole_within(const Json& value, std::string_view max_text) {
  if (!value.is_number()) return false;
  std::string text = value.dump();
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  if (text.size() != max_text.size()) return text.size() < max_text.size();
  return text <= max_text;
}

constexpr std::string_view kU32Max = "4294967295";
constexpr std::string_view kU64Max = "18446744073709551615";

// Whether the rules accept `value` (nullptr: the key is missing) for `type`.
bool acceptable(const Json* value, Type type) {
  bool none = !value || value->is_null();
  switch (type) {
    case Type::OptionalString:
      return none || value->is_string();
    case Type::AnyJson:
      return true;
    default:
      break;
  }
  if (!value) return false;
  switch (type) {
    case Type::String:
      return value->is_string();
    case Type::Boolean:
      return value->is_boolean();
    case Type::U32:
      return whole_within(*value, kU32Max);
    case Type::U64:
      return whole_within(*value, kU64Max);
    case Type::Number:
      return value->is_number();
    case Type::Bytes:
      if (!value->is_array()) return false;
      for (const auto& item : *value) {
        if (!whole_within(item, "255")) return false;
      }
      return true;
    case Type::Strings:
      if (!value->is_array()) return false;
      for (const auto& item : *value) {
        if (!item.is_string()) return false;
      }
      return true;
    default:
      return false;
  }
}

// Reads `arg` and, when the read answers a value, checks that it is the
// argument's own value. Returns whether the read answered a value.
bool read_and_compare(shell::ArgReader& reader, const Command& command, const Arg& arg,
                      const Json* value) {
  auto same = [&](bool equal) {
    if (!equal) fault(command, arg, "decoded value differs from", value->dump());
    return true;
  };
  // A required argument that is missing must not come back at all.
  bool required = arg.type != Type::OptionalString && arg.type != Type::AnyJson;
  if (required && !value) {
    static const Json missing;
    value = &missing;
  }
  switch (arg.type) {
    case Type::String: {
      auto got = reader.string(arg.key);
      return got && same(value->is_string() && *got == value->get<std::string>());
    }
    case Type::Boolean: {
      auto got = reader.boolean(arg.key);
      return got && same(value->is_boolean() && *got == value->get<bool>());
    }
    case Type::U32: {
      auto got = reader.u32(arg.key);
      return got && same(std::to_string(*got) == value->dump());
    }
    case Type::U64: {
      auto got = reader.u64(arg.key);
      return got && same(std::to_string(*got) == value->dump());
    }
    case Type::Number: {
      auto got = reader.number(arg.key);
      return got && same(value->is_number() && *got == value->get<double>());
    }
    case Type::Bytes: {
      auto got = reader.bytes(arg.key);
      if (!got) return false;
      bool equal = value->is_array() && got->size() == value->size();
      for (size_t i = 0; equal && i < got->size(); ++i) {
        equal = std::to_string((*got)[i]) == (*value)[i].dump();
      }
      return same(equal);
    }
    case Type::Strings: {
      auto got = reader.strings(arg.key);
      if (!got) return false;
      bool equal = value->is_array() && got->size() == value->size();
      for (size_t i = 0; equal && i < got->size(); ++i) {
        equal = (*value)[i].is_string() && (*got)[i] == (*value)[i].get<std::string>();
      }
      return same(equal);
    }
    case Type::OptionalString: {
      auto got = reader.optional_string(arg.key);
      if (!got) return false;
      if (!value || value->is_null()) return same(!got->has_value());
      return same(*got && value->is_string() && **got == value->get<std::string>());
    }
    case Type::AnyJson: {
      auto got = reader.optional_json(arg.key);
      if (!got) return false;
      if (!value || value->is_null()) return same(!got->has_value());
      return same(*got && **got == *value);
    }
  }
  return false;
}

void decode(const Command& command, const Json& args) {
  // The reader keeps a reference to the name, as it does to the invocation's.
  const std::string name_text = command.name;
  shell::ArgReader reader(name_text, args);
  const Arg* first_bad = nullptr;
  for (const auto& arg : command.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    bool expected = !first_bad && acceptable(value, arg.type);
    bool answered = read_and_compare(reader, command, arg, value);
    if (answered != expected) {
      fault(command, arg, answered ? "accepted" : "refused", value ? value->dump() : "(missing)");
    }
    if (!expected && !first_bad) first_bad = &arg;
    if (reader.failed() != (first_bad != nullptr)) fault(command, arg, "failure state is wrong");
  }
  if (!first_bad) return;
  const std::string& error = reader.error();
  std::string key = "`" + std::string(first_bad->key) + "`";
  std::string name = "`" + std::string(command.name) + "`";
  if (error.find(key) == std::string::npos || error.find(name) == std::string::npos) {
    fault(command, *first_bad, "message lacks key or command:", error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json args = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  // The bridge refuses a message that is not JSON before any command sees it.
  if (args.is_discarded()) return -1;
  for (const auto& command : kCommands) decode(command, args);
  return 0;
}
