#include "startup/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/desktop_entry.h"
#include "config/configuration.h"
#include "platform/autostart.h"
#include "platform/desktop_shortcuts.h"
#include "platform/gui_thread.h"
#include "platform/http.h"
#include "platform/link_scheme.h"
#include "platform/tray_icon.h"
#include "platform/url_opener_gio.h"
#include "session/session.h"
#include "shell/dispatcher.h"
#include "shell/prefs.h"
#include "shell/second_launch.h"
#include "shell/tray_commands.h"
#include "shell/window_events.h"
#include "startup/setup.h"

namespace startup {
namespace {

constexpr size_t kConfigStack = size_t{8} * 1024 * 1024;

// Builds the packaged configuration on a thread of its own with an 8 MiB stack.
std::optional<platform::AppConfig> build_configuration() {
  struct Job {
    std::optional<platform::AppConfig> config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  const int error = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        static_cast<Job*>(data)->config = config::packaged_configuration();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

// The services of the primary instance; a later launch only hands over its arguments.
void start_services(platform::Application& app) {
  const base::DesktopApp desktop{app.config().identifier, app.config().product_name, {}};
  app.manage(std::make_shared<platform::LinkSchemes>(desktop, app.config().link_schemes));
  app.manage<platform::UrlOpener>(std::make_shared<platform::GioUrlOpener>());
  app.manage<platform::LoginStart>(
      std::make_shared<platform::AutostartEntry>(desktop, std::vector<std::string>{"--hidden"}));
  platform::AppHandle* handle = &app;
  // An X11 press comes on the grab's own thread: the GUI thread does the
  // toggle, and the grab thread never waits for it. The GUI queue rather than
  // the app's post: the grab outlives the app object while it is torn down,
  // and the queue drops presses once the loop has ended.
  std::vector<platform::ShortcutDescription> described{
      {shell::kQuickShortcut, shell::kQuickShortcutId, shell::kTrayQuickLabel}};
  app.manage<platform::GlobalShortcuts>(std::make_shared<platform::DesktopShortcuts>(
      app.config().identifier, std::move(described),
      [handle](const platform::Shortcut& shortcut, platform::ShortcutState state,
               const std::string& token) {
        platform::post_to_gui([handle, shortcut, state, token] {
          shell::on_shortcut(*handle, shortcut, state, token);
        });
      }));
  app.manage(std::make_shared<platform::Trays>());
}

// The one report of a start-up that failed inside the application.
void report(const platform::StartupFailure& failure) {
  using Stage = platform::StartupFailure::Stage;
  const char* cause = failure.cause.c_str();
  switch (failure.stage) {
    case Stage::toolkit:
      std::fprintf(stderr, "Failed to initialize gtk backend!: %s\n", cause);
      break;
    case Stage::application:
      std::fprintf(stderr, "error while running %s: %s\n",
                   std::string(base::kIdentity.product_name).c_str(), cause);
      break;
    case Stage::setup_hook:
      // A missing tray library is reported as it is, not as a setup failure.
      if (failure.kind == base::ErrorKind::missing_library) {
        std::fprintf(stderr, "%s\n", cause);
      } else {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     cause);
      }
      break;
  }
}

}  // namespace

bool hidden_flag(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] && std::strcmp(argv[i], "--hidden") == 0) return true;
  }
  return false;
}

int run(int argc, char** argv) {
  const bool hidden = hidden_flag(argc, argv);

  auto created = session::make_http_client();
  if (!created) {
    std::fprintf(stderr, "http client: %s\n", created.error().c_str());
    return 1;
  }
  auto session = std::make_shared<session::Session>(std::move(created.value()));

  std::optional<platform::AppConfig> configuration = build_configuration();
  if (!configuration) return 1;

  platform::AppHooks hooks;
  hooks.start_services = [](platform::Application& app) { start_services(app); };
  hooks.second_launch = shell::handle_second_launch;
  hooks.command = [](platform::AppHandle& app, const platform::Invocation& invocation) {
    return shell::invoke_handler(app, invocation);
  };
  hooks.setup = [hidden](platform::Application& app) { return setup(app, hidden); };
  hooks.window_event = shell::hide_main_on_close;
  auto app = std::make_unique<platform::Application>(std::move(*configuration), std::move(hooks));
  app->manage(session);
  const int status = app->run(argc, argv);
  if (const auto& failure = app->startup_failure()) report(*failure);
  // The loop has ended (tray quit, SIGTERM, SIGINT): end the waits and the
  // transfers while the windows and Session still exist; then the application's
  // state goes (key grab, tray and its pictures), and Session last.
  session->shutdown();
  app.reset();
  return status;
}

}  // namespace startup
