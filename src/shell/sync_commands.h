#pragma once

// The synchronous commands' bodies. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/app_handle.h"
#include "session/session.h"

namespace shell {

// The two origins `open_url` accepts, each without a trailing "/".
struct Origins {
  std::string web;
  std::string site;
  static Origins from_build();
};

void set_lang(session::Session& session, std::string lang);
// A plain byte test for web + "/" or site + "/" at the start.
bool url_allowed(const std::string& url, const Origins& origins);
// Opens allowed addresses through the app's `platform::UrlOpener`.
void open_url(platform::AppHandle& app, const std::string& url, const Origins& origins);
// Replaces or removes the token file; a failure leaves no token in use.
base::Status set_token(session::Session& session, const std::optional<std::string>& token);
// True for a token, and for a file that is there but cannot be read now.
bool has_token(session::Session& session);
void quick_hide(platform::AppHandle& app);
// 732 x clamp(height, 140, 564), times `scale`, halves away from zero, in u32 range.
std::pair<uint32_t, uint32_t> quick_physical_size(double height, double scale);
void quick_size(platform::AppHandle& app, double height);
void cancel_sign_in(session::Session& session);

}  // namespace shell
