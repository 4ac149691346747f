#pragma once

#include <optional>
#include <string>
#include <vector>

namespace base {

// A multipart/form-data body (RFC 7578), built in memory so its length is
// known before sending.
class MultipartForm {
 public:
  // Draws a fresh boundary: four random 64-bit numbers in hexadecimal.
  MultipartForm();

  void add_text(std::string name, std::string value);
  void add_file(std::string name, std::string file_name, std::string content_type,
                std::string bytes);

  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  // The encoded form; empty when it holds no part.
  std::string encode() const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string bytes;
  };

  std::string boundary_;
  std::vector<Part> parts_;
};

}  // namespace base
