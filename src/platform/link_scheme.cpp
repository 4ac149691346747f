/*
 * Ties link schemes to this program in both directions. Registering writes a desktop entry that
 * claims the configured schemes, then has GIO make that entry the default for one of them. When
 * the desktop later launches the program with a link, link_from_launch picks the link out of the
 * arguments.
 */
#include "platform/link_scheme.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "base/atomic_file.h"
#include "base/desktop_entry.h"
#include "base/dirs.h"
#include "base/url_parser.h"
#include "platform/owned.h"

namespace platform {

std::optional<std::string> link_from_launch(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& schemes) {
  if (arguments.size() != 2) return std::nullopt;
  auto url = base::parse_url(arguments[1]);
  if (!url) return std::nullopt;
  for (const auto& scheme : schemes) {
    // The match is exact, and the URL Standard lower-cases schemes in parsing, so configured
    // schemes must be lower case.
    if (url->scheme == scheme) return url->href;
  }
  return std::nullopt;
}

LinkSchemes::LinkSchemes(base::DesktopApp app, std::vector<std::string> schemes)
    : app_(std::move(app)), schemes_(std::move(schemes)) {}

std::optional<std::filesystem::path> LinkSchemes::entry_path() const {
  auto dir = base::data_dir("applications");
  if (!dir) return std::nullopt;
  return *dir / (app_.id + ".desktop");
}

base::Status LinkSchemes::register_with_desktop(const std::string& scheme) {
  auto path = entry_path();
  if (!path) return base::Status::failure("no applications folder");
  auto executable = app_.executable.empty() ? base::executable_path() : app_.executable;
  if (!executable) return base::Status::failure("the executable's path is unknown");

  std::string mime_types;
  // Schemes `a` and `b` give `x-scheme-handler/a;x-scheme-handler/b;`. The whole file is rewritten
  // on each call, so listing them all keeps earlier registrations claimed.
  for (const auto& s : schemes_) mime_types += "x-scheme-handler/" + s + ";";
  // The desktop puts the link in place of %u, which yields the two arguments link_from_launch
  // expects. It is added after the quoting so that it stays a field code.
  std::string text =
      "[Desktop Entry]\nType=Application\nName=" + base::escape_entry_value(app_.name) +
      "\nExec=" + base::escape_entry_value(base::exec_argument(executable->string())) +
      " %u\nTerminal=false\nNoDisplay=true\nMimeType=" + mime_types + "\n";
  if (auto written = base::write_file_atomic(*path, text, base::kDesktopEntryMode); !written) {
    return base::Status::failure(path->string() + ": " + written.error());
  }
  // Earlier versions wrote the entry as <id>-handler.desktop: one entry claims the scheme.
  std::error_code ignored;
  std::filesystem::remove(path->parent_path() / (app_.id + "-handler.desktop"), ignored);

  // By file name: a lookup by id can miss an entry written a moment ago.
  Owned<GDesktopAppInfo, g_object_unref> info(g_desktop_app_info_new_from_filename(path->c_str()));
  if (!info) return base::Status::failure(path->string() + ": not a valid desktop entry");
  Owned<GError, g_error_free> error;
  std::string type = "x-scheme-handler/" + scheme;
  // `scheme` should be one of the configured ones, since the entry claims no others.
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), out(error))) {
    return base::Status::failure(message_of(error, "cannot set the default handler"));
  }
  return base::Status::success();
}

std::optional<std::string> LinkSchemes::take_launch_link(
    const std::vector<std::string>& arguments) const {
  return link_from_launch(arguments, schemes_);
}

}  // namespace platform
