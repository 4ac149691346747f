/*
 * Draws the default window icon in code. Each shape is a yes-or-no test on a point; sampling turns
 * the test into a coverage, and blending paints that share of the colour. The square, ring and
 * initial are painted in that order, each over the last.
 */
#include "config/default_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace config {
namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// Coverage of a pixel by a shape, sampled 4×4 for soft edges.
template <typename Inside>
double coverage(int x, int y, Inside inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy)
    for (int sx = 0; sx < 4; ++sx) hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
  return hits / 16.0;
}

// Colours are stored unmultiplied, hence the division by the resulting alpha: half coverage of an
// opaque colour on an empty pixel keeps the full colour and gives alpha 128.
void blend(uint8_t* px, Rgba color, double alpha) {
  if (alpha <= 0) return;
  const double a = alpha * color.a / 255.0;
  const double under = px[3] / 255.0;
  const double out = a + under * (1 - a);
  if (out <= 0) return;
  const Rgba c = color;
  const uint8_t src[3] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; ++i)
    px[i] = uint8_t(std::lround((src[i] * a + px[i] * under * (1 - a)) / out));
  px[3] = uint8_t(std::lround(out * 255));
}

}  // namespace

platform::RgbaPicture default_window_icon() {
  constexpr int n = 32;
  platform::RgbaPicture image{std::vector<uint8_t>(size_t{n} * n * 4, 0), n, n};
  const double radius = 7, ring = 9.5, ring_width = 2.6;
  auto in_square = [&](double x, double y) {
    // Distance to the inner square from 7 to 25, zero within it, so only corners are rounded: (1,
    // 1) gives 36 + 36 > 49 and is outside.
    const double dx = std::max({radius - x, 0.0, x - (n - radius)});
    const double dy = std::max({radius - y, 0.0, y - (n - radius)});
    return dx * dx + dy * dy <= radius * radius;
  };
  auto in_ring = [&](double x, double y) {
    const double d = std::hypot(x - n / 2.0, y - n / 2.0);
    return std::abs(d - ring) <= ring_width / 2;
  };
  auto in_initial = [&](double x, double y) {
    const bool bar = y >= 11 && y <= 13.5 && x >= 11.5 && x <= 20.5;
    const bool stem = x >= 14.75 && x <= 17.25 && y >= 11 && y <= 21.5;
    return bar || stem;
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      uint8_t* px = &image.rgba[size_t(y * n + x) * 4];
      blend(px, {0x33, 0x20, 0x4a, 255}, coverage(x, y, in_square));
      blend(px, {0xf5, 0xa6, 0x23, 255}, coverage(x, y, in_ring));
      blend(px, {255, 255, 255, 255}, coverage(x, y, in_initial));
    }
  }
  return image;
}

}  // namespace config
