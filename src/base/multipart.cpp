/*
 * Collects fields and files as parts and joins them, in the order they were added, into one
 * request body. The boundary is drawn once at construction and used by both content_type() and
 * encode(), so header and body agree. Part bytes go in unscanned: only the boundary's randomness
 * keeps it from occurring in them.
 */
#include "base/multipart.h"

#include <cinttypes>
#include <cstdio>
#include <random>

namespace base {

namespace {

// Quotes a parameter value; names here are our own, but a quote or line
// break must never end the header early.
std::string quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

MultipartForm::MultipartForm() {
  std::random_device device;
  // Four groups of 16 digits, three dashes and the closing zero make exactly 68.
  char text[4 * 17];
  uint64_t n[4];
  // Widened before the shift, or the first draw's 32 bits would be lost.
  for (auto& value : n) value = uint64_t(device()) << 32 | device();
  std::snprintf(text, sizeof text, "%016" PRIx64 "-%016" PRIx64 "-%016" PRIx64 "-%016" PRIx64, n[0],
                n[1], n[2], n[3]);
  boundary_ = text;
}

void MultipartForm::add_text(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::nullopt, std::nullopt, std::move(value)});
}

void MultipartForm::add_file(std::string name, std::string file_name, std::string content_type,
                             std::string bytes) {
  parts_.push_back(
      {std::move(name), std::move(file_name), std::move(content_type), std::move(bytes)});
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::encode() const {
  if (parts_.empty()) return {};
  std::string out;
  for (const auto& part : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += "Content-Disposition: form-data; name=" + quoted(part.name);
    if (part.file_name) out += "; filename=" + quoted(*part.file_name);
    out += "\r\n";
    if (part.content_type) out += "Content-Type: " + *part.content_type + "\r\n";
    // The empty line ends the part's headers, with or without a Content-Type.
    out += "\r\n";
    out += part.bytes;
    // This line break belongs to the next delimiter, not to the part's data.
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

}  // namespace base
