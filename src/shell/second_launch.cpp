/*
 * Decides what a later launch of the program does with its arguments. A link taken from them is
 * wrapped as a JSON array and goes through `on_login_link`, the same path as a link-opened event,
 * where `login_code` extracts the code for the session. After that the arguments alone decide
 * which window, if any, appears.
 */
#include "shell/second_launch.h"

#include "base/url_parser.h"
#include "platform/link_scheme.h"
#include "session/session.h"
#include "shell/windows.h"

namespace shell {

namespace {

bool code_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Walks the query piece by piece at each "&"; the first "code=" piece decides.
// "?state=1&code=ab_9" gives "ab_9", while "?code=&code=ab" gives nothing. Nothing is
// percent-decoded and no "#" part is cut off, so either character in the code rejects it.
std::optional<std::string> login_code(std::string_view url) {
  if (url.substr(0, kLoginLinkPrefix.size()) != kLoginLinkPrefix) return std::nullopt;
  size_t question = url.find('?', kLoginLinkPrefix.size());
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  for (;;) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (piece.size() >= 5 && piece.substr(0, 5) == "code=") {
      std::string_view code = piece.substr(5);
      if (code.empty() || code.size() > 200) return std::nullopt;
      for (char c : code) {
        if (!code_character(c)) return std::nullopt;
      }
      return std::string(code);
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

void on_login_link(platform::AppHandle& app, const std::string& payload) {
  base::Json links = base::Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (links.is_discarded() || !links.is_array()) return;
  // All links are parsed before any code is delivered, so one bad element drops the whole payload.
  std::vector<std::string> urls;
  for (const auto& link : links) {
    if (!link.is_string()) return;
    auto parsed = base::parse_url(link.get<std::string>());
    if (!parsed) return;
    urls.push_back(parsed->href);
  }
  for (const auto& url : urls) {
    auto code = login_code(url);
    if (!code) continue;
    app.state<session::Session>().deliver_code(*code);
  }
}

void handle_second_launch(platform::AppHandle& app, const std::vector<std::string>& arguments,
                          const std::string&) {
  if (auto* links = app.try_state<platform::LinkSchemes>()) {
    if (auto link = links->take_launch_link(arguments)) {
      on_login_link(app, base::Json::array({*link}).dump());
    }
  }
  for (const auto& argument : arguments) {
    if (argument == "--quick") {
      toggle_quick_window(app);
      return;
    }
  }
  // A link argument keeps the main window down even when no valid code came out of it.
  for (const auto& argument : arguments) {
    if (argument.compare(0, kLoginLinkPrefix.size(), kLoginLinkPrefix) == 0) return;
  }
  show_main_window(app);
}

}  // namespace shell
