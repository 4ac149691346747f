#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A picture as red, green, blue, alpha, 8 bits each; rows top to bottom.
struct RgbaPicture {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  bool well_formed() const {
    return width > 0 && height > 0 && rgba.size() == uint64_t(width) * height * 4;
  }
};

}  // namespace platform
