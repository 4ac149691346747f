#pragma once

// Later launches of the program and the login links they carry. Called on the
// GUI thread, from the single-instance service's command-line signal.
//
// Uses `platform::LinkSchemes` from the app's managed state (when present) to
// pick the link out of the arguments, and `session::Session` for the code.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/identity.h"
#include "platform/app_handle.h"
#include "platform/link_scheme.h"

namespace shell {

inline const std::string kLoginLinkPrefix = std::string(base::kLinkScheme) + "://";

// The sign-in code of one normalised link: the first query piece starting
// "code=", when the rest is 1 to 200 of A-Z a-z 0-9 - _.
std::optional<std::string> login_code(std::string_view url);

// Link-opened event: `payload` is the text of a JSON array of URL strings.
void on_login_link(platform::AppHandle& app, const std::string& payload);

// The whole decision for a later launch: a lone link of a configured scheme
// first goes to `on_login_link`; then "--quick" toggles the quick entry, else
// the main window comes up unless an argument starts with the link prefix.
void handle_second_launch(platform::AppHandle& app, const std::vector<std::string>& arguments,
                          const std::string& working_directory);

}  // namespace shell
