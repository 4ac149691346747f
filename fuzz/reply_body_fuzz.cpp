// Arbitrary bytes as the body of a service answer. Turning it into `data` and
// writing that for the page must never throw; the text written is compact,
// parses again, has every object's keys in ascending byte order and writes
// back to itself; white space around the body changes nothing.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "session/request.h"

namespace {

using base::Json;

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: [%.*s]\n", what, int(text.size()), text.data());
  std::abort();
}

bool byte_less(const std::string& a, const std::string& b) {
  int order = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return order < 0 || (order == 0 && a.size() < b.size());
}

// Walks the written text itself, so the order checked is the order on the
// wire, not the order of the map the writer started from.
struct KeyOrder : nlohmann::json_sax<Json> {
  std::vector<std::string> last;  // per open object; "" before its first key
  std::vector<bool> has_key;
  bool sorted = true;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    last.emplace_back();
    has_key.push_back(false);
    return true;
  }
  bool key(string_t& key) override {
    if (has_key.back() && !byte_less(last.back(), key)) sorted = false;
    last.back() = key;
    has_key.back() = true;
    return true;
  }
  bool end_object() override {
    last.pop_back();
    has_key.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

// No white space outside strings.
bool compact(std::string_view text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

void check(std::string_view body) {
  const Json data = session::reply_data(body);
  const std::string text = session::compact_json(data);
  if (data.is_discarded()) fault("data left discarded", body);
  if (!compact(text)) fault("written text is not compact", text);
  // The bridge answers the page with the strict writer.
  if (data.dump() != text) fault("strict writer differs", text);

  KeyOrder order;
  if (!Json::sax_parse(text, &order)) fault("written text does not parse", text);
  if (!order.sorted) fault("object keys out of byte order", text);
  const Json again = Json::parse(text);
  if (session::compact_json(again) != text) fault("writing is not stable", text);

  // A byte order mark is only taken at the very start, so keep it there.
  if (body.starts_with("\xEF\xBB\xBF")) return;
  std::string padded = " \t\r\n" + std::string(body) + "\n ";
  if (session::compact_json(session::reply_data(padded)) != text) {
    fault("white space around the body changed it", body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    check(body);
  } catch (const std::exception& error) {
    fault(error.what(), body);
  }
  return 0;
}
