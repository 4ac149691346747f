#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/packaged_files.h"
#include "base/result.h"
#include "platform/app_handle.h"
#include "platform/invocation.h"
#include "platform/owned.h"
#include "platform/responder.h"
#include "platform/rgba_picture.h"
#include "platform/web_window.h"
#include "platform/window_event.h"

namespace platform {

class WebRuntime;

struct AppConfig {
  std::string identifier;  // also the single-instance bus name
  std::string product_name;
  WindowDefinition main_window;
  const base::PackedTable* files = nullptr;
  std::vector<std::string> link_schemes;
  std::optional<RgbaPicture> default_icon;
  // Script run in every page before the page's own scripts.
  std::string page_prelude;
  // Off only for tests that run several applications side by side.
  bool single_instance = true;
};

class Application;

// Why the start-up ended, for the caller of run() to report.
struct StartupFailure {
  enum class Stage {
    toolkit,      // the windowing toolkit cannot start
    application,  // the single instance or the main window cannot be set up
    setup_hook,   // the setup hook failed
  };
  Stage stage;
  std::string cause;
  base::ErrorKind kind = base::ErrorKind::failed;
};

struct AppHooks {
  // Starts the services of the primary instance, before any window exists.
  std::function<void(Application&)> start_services;
  // Runs once the loop is ready and the main window exists; a failure ends the start-up.
  std::function<base::Status(Application&)> setup;
  std::function<void(AppHandle&, const WindowEvent&)> window_event;
  // Returns false when the name is none of the program's commands.
  std::function<bool(AppHandle&, Invocation)> command;
  std::function<void(AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
      second_launch;
};

// The platform layer's application: single instance over the session bus, the web windows and
// their bridge, managed state, the hooks and the orderly exit.
class Application final : public AppHandle {
 public:
  Application(AppConfig config, AppHooks hooks);
  ~Application() override;

  // Catches SIGTERM, SIGINT and SIGHUP from now on (call it first thing in
  // main): each ends the program in order, as the tray's quit does. One that
  // comes before the first instance has started ends it as it would start.
  static void catch_end_signals();

  // Initialises the toolkit and runs the loop; returns the exit status. A launch
  // while another instance runs hands over its arguments and returns 0. The
  // tray's quit, SIGTERM, SIGINT and SIGHUP end the loop alike; afterwards
  // nothing is posted to the GUI thread any more. A start-up that fails writes nothing:
  // it answers 1 and leaves the reason in startup_failure().
  int run(int argc, char** argv);
  const std::optional<StartupFailure>& startup_failure() const { return startup_failure_; }

  // GUI thread only: builds a further web window that shares the main window's web process.
  base::Status create_window(const WindowDefinition& definition);
  const AppConfig& config() const { return config_; }

  bool has_window(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool center(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool set_activation_token(std::string_view label, const std::string& token) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  bool set_inner_size(std::string_view label, uint32_t width, uint32_t height) override;
  bool emit(const std::string& event, const base::Json& payload,
            std::optional<std::string> target = std::nullopt) override;
  void exit(int code) override;
  void post(std::function<void()> job) override;

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static gboolean on_end_signal(gpointer);
  bool start_primary();
  void on_page_message(const std::string& label, const std::string& message,
                       const std::shared_ptr<Responder>& responder);
  WebWindow* find(std::string_view label);
  bool with_window(std::string_view label, std::function<void(WebWindow&)> fn);

  AppConfig config_;
  AppHooks hooks_;
  Owned<GtkApplication, g_object_unref> app_;
  Owned<GdkPixbuf, g_object_unref> icon_;
  std::unique_ptr<WebRuntime> runtime_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  bool started_ = false;
  bool ending_ = false;  // an exit was asked for: no new commands
  int exit_code_ = 0;
  std::optional<StartupFailure> startup_failure_;
};

}  // namespace platform
