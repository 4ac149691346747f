/*
 * Bodies of the synchronous commands, acting on the session, the quick window or the URL opener.
 * Those for a missing window or a refused address do nothing and report nothing.
 */
#include "shell/sync_commands.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "build_config.h"
#include "platform/url_opener.h"
#include "shell/windows.h"

namespace shell {

namespace {

constexpr double kQuickMinHeight = 140;
constexpr double kQuickMaxHeight = 564;

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined in C++. The negated test also catches NaN, for which every ordered comparison is
// false.
uint32_t to_pixels(double value) {
  double rounded = std::round(value);  // halves away from zero
  if (!(rounded > 0)) return 0;        // negatives and NaN
  if (rounded >= double(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return uint32_t(rounded);
}

}  // namespace

Origins Origins::from_build() {
  return Origins{build_config::web_origin, build_config::site_origin};
}

void set_lang(session::Session& session, std::string lang) { session.set_lang(std::move(lang)); }

// The added "/" closes the host: an address whose host merely begins with the origin's text does
// not match, nor does the bare origin without a slash.
bool url_allowed(const std::string& url, const Origins& origins) {
  return url.starts_with(origins.web + "/") || url.starts_with(origins.site + "/");
}

void open_url(platform::AppHandle& app, const std::string& url, const Origins& origins) {
  if (!url_allowed(url, origins)) return;
  // The page is answered alike whether or not a browser started.
  (void)app.state<platform::UrlOpener>().open(url);
}

base::Status set_token(session::Session& session, const std::optional<std::string>& token) {
  return session.token.write(token);
}

bool has_token(session::Session& session) {
  // A file that is there but cannot be read now still holds the account.
  return session.token.read().kind != session::StoredToken::Kind::none;
}

void quick_hide(platform::AppHandle& app) {
  if (app.has_window(kQuickLabel)) app.hide(kQuickLabel);
}

// The height is clamped in logical pixels, before scaling. A height of 1000 at scale 1.25 becomes
// 564, then 705, beside a width of 915.
std::pair<uint32_t, uint32_t> quick_physical_size(double height, double scale) {
  double logical = std::clamp(height, kQuickMinHeight, kQuickMaxHeight);
  return {to_pixels(kQuickWidth * scale), to_pixels(logical * scale)};
}

void quick_size(platform::AppHandle& app, double height) {
  if (!app.has_window(kQuickLabel)) return;
  // An unknown scale counts as 1.0, so the window is still resized.
  double scale = app.scale_factor(kQuickLabel).value_or(1.0);
  auto [width, physical_height] = quick_physical_size(height, scale);
  app.set_inner_size(kQuickLabel, width, physical_height);
}

void cancel_sign_in(session::Session& session) { session.cancel_pending(); }

}  // namespace shell
