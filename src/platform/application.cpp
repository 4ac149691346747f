#include "platform/application.h"

#include <glib-unix.h>
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/dirs.h"
#include "platform/color_scheme.h"
#include "platform/gui_thread.h"
#include "platform/trace.h"
#include "platform/web_runtime.h"

namespace platform {
namespace {

// As deep as a reply may nest. Copying and writing a value recurse once per
// level, so a page's call nested far deeper would overflow the stack.
constexpr size_t kMaxArgsDepth = 512;

// Walks without recursion: the value may be nested deeper than the stack allows.
bool nested_deeper_than(const base::Json& value, size_t limit) {
  std::vector<std::pair<const base::Json*, size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > limit) return true;
    for (const base::Json& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

// An ending signal that lands while the display is being opened must not fail
// the opening: it is held until the toolkit is up, then ends the program in
// order. Threads the toolkit starts meanwhile keep it held, which leaves it to
// the main thread.
bool init_toolkit(int* argc, char*** argv) {
  sigset_t ending;
  sigset_t previous;
  sigemptyset(&ending);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  const bool up = gtk_init_check(argc, argv);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return up;
}

// GtkApplication parses the command line with the toolkit's option group, which takes
// the toolkit's options (--class, --name, --gtk-module…) out of the list it hands to the
// primary instance. The toolkit has its options from gtk_init_check already; this
// subclass parses as a plain GApplication does, so a later launch's argument list
// reaches the primary as the process received it.
GType forwarding_application_type() {
  static const GType type = [] {
    GTypeQuery parent;
    g_type_query(GTK_TYPE_APPLICATION, &parent);
    return g_type_register_static_simple(
        GTK_TYPE_APPLICATION, "PlatformForwardingApplication", guint(parent.class_size),
        +[](gpointer klass, gpointer) {
          G_APPLICATION_CLASS(klass)->local_command_line =
              +[](GApplication* app, gchar*** arguments, int* exit_status) -> gboolean {
            auto* plain = static_cast<GApplicationClass*>(g_type_class_peek(G_TYPE_APPLICATION));
            return plain->local_command_line(app, arguments, exit_status);
          };
        },
        guint(parent.instance_size), nullptr, GTypeFlags(0));
  }();
  return type;
}

}  // namespace

Application::Application(AppConfig config, AppHooks hooks)
    : config_(std::move(config)), hooks_(std::move(hooks)) {}

Application::~Application() {
  windows_.clear();
  runtime_.reset();
}

namespace {

// Set on the GUI thread by an ending signal; the application that runs, if any.
bool end_requested = false;
Application* running_app = nullptr;

}  // namespace

void Application::catch_end_signals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // GLib turns the signal into an event of the main loop: nothing runs inside
  // the handler, and one that comes before the loop waits for it.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal, &Application::on_end_signal, nullptr);
  }
}

gboolean Application::on_end_signal(gpointer) {
  end_requested = true;
  if (running_app && running_app->started_) running_app->exit(0);
  return G_SOURCE_CONTINUE;
}

int Application::run(int argc, char** argv) {
  mark_gui_thread();
  catch_end_signals();
  running_app = this;
  struct Leaving {
    ~Leaving() { running_app = nullptr; }
  } leaving;
  // The toolkit takes out the options it knows (--display, --class, --g-fatal-warnings…)
  // from a copy: the launch's own list goes on unchanged.
  std::vector<char*> toolkit_argv(argv, argv + argc);
  toolkit_argv.push_back(nullptr);
  int toolkit_argc = argc;
  char** toolkit_args = toolkit_argv.data();
  TOLVERA_MARK("gtk_init");
  if (!init_toolkit(&toolkit_argc, &toolkit_args)) {
    const char* display = g_getenv("DISPLAY");
    startup_failure_ =
        StartupFailure{StartupFailure::Stage::toolkit,
                       std::string("cannot open display ") + (display ? display : "(unset)")};
    return 1;
  }
  const auto flags = GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE |
                                       (config_.single_instance ? 0 : G_APPLICATION_NON_UNIQUE));
  app_.reset(GTK_APPLICATION(g_object_new(forwarding_application_type(), "application-id",
                                          config_.identifier.c_str(), "flags", flags, nullptr)));
  g_set_application_name(config_.product_name.c_str());
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(&Application::on_command_line), this);

  TOLVERA_MARK("register");
  Owned<GError, g_error_free> error;
  if (!g_application_register(G_APPLICATION(app_.get()), nullptr, out(error))) {
    startup_failure_ = StartupFailure{StartupFailure::Stage::application, message_of(error)};
    return 1;
  }
  // A remote instance only forwards its command line; the primary answers 0.
  const bool remote = g_application_get_is_remote(G_APPLICATION(app_.get()));
  TOLVERA_MARK("registered");
  const int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  // From here on no job reaches the toolkit: workers that answer late find
  // their answers dropped.
  close_gui_queue();
  return remote ? status : exit_code_;
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self_ptr) {
  auto* self = static_cast<Application*>(self_ptr);
  if (!self->started_) {
    self->started_ = true;
    // Asked to end before anything was built: nothing to build.
    if (end_requested) return 0;
    if (!self->start_primary()) return 1;
    return 0;
  }
  int argc = 0;
  Owned<char*, g_strfreev> argv(g_application_command_line_get_arguments(line, &argc));
  std::vector<std::string> args(argv.get(), argv.get() + argc);
  const char* cwd = g_application_command_line_get_cwd(line);
  if (self->hooks_.second_launch) self->hooks_.second_launch(*self, args, cwd ? cwd : "");
  return 0;
}

bool Application::start_primary() {
  // The program lives in the tray; hidden windows must not end it.
  g_application_hold(G_APPLICATION(app_.get()));
  follow_desktop_color_scheme();

  if (config_.default_icon && config_.default_icon->well_formed()) {
    const RgbaPicture& image = *config_.default_icon;
    Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    icon_.reset(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                          int(image.width), int(image.height),
                                          int(image.width) * 4));
  }

  // Local storage lives with the program's other data, so both pages share it
  // across starts; without a data directory it lasts for this run only.
  std::optional<std::filesystem::path> data = base::data_dir(config_.identifier);
  const std::filesystem::path cache =
      std::filesystem::path(g_get_user_cache_dir()) / config_.identifier;
  runtime_ = std::make_unique<WebRuntime>(
      *config_.files, data ? std::optional((*data / "webview").string()) : std::nullopt,
      cache.string(),
      [this](const std::string& label, const std::string& message,
             const std::shared_ptr<Responder>& responder) {
        on_page_message(label, message, responder);
      });

  TOLVERA_MARK("runtime");
  if (hooks_.start_services) hooks_.start_services(*this);
  TOLVERA_MARK("services");
  if (auto created = create_window(config_.main_window); !created) {
    startup_failure_ = StartupFailure{StartupFailure::Stage::application, created.error()};
    exit(1);
    return false;
  }
  TOLVERA_MARK("main window");
  if (hooks_.setup) {
    if (auto done = hooks_.setup(*this); !done) {
      startup_failure_ =
          StartupFailure{StartupFailure::Stage::setup_hook, done.error(), done.kind()};
      exit(1);
      return false;
    }
  }
  TOLVERA_MARK("setup done");
  return true;
}

base::Status Application::create_window(const WindowDefinition& definition) {
  if (!runtime_) return base::Status::failure("the application is not running");
  if (find(definition.label)) {
    return base::Status::failure("a window labelled " + definition.label + " already exists");
  }
  WebKitWebView* related = nullptr;
  if (WebWindow* main = find(config_.main_window.label)) related = main->view();
  auto window = std::make_unique<WebWindow>(*runtime_, definition, related, icon_.get(),
                                            config_.page_prelude, [this](const WindowEvent& event) {
                                              if (hooks_.window_event)
                                                hooks_.window_event(*this, event);
                                            });
  windows_[definition.label] = std::move(window);
  return base::Status::success();
}

void Application::on_page_message(const std::string& label, const std::string& message,
                                  const std::shared_ptr<Responder>& responder) {
  if (ending_) return;  // the page's call is dropped with the responder
  base::Json request = base::Json::parse(message, nullptr, false);
  if (!request.is_object()) {
    responder->reject("invalid bridge message");
    return;
  }
  // Checked before anything is copied out of the message.
  for (const char* part : {"args", "payload"}) {
    auto it = request.find(part);
    if (it == request.end() || !nested_deeper_than(*it, kMaxArgsDepth)) continue;
    auto cmd = request.find("cmd");
    responder->reject(cmd != request.end() && cmd->is_string()
                          ? "invalid args for command " + cmd->get<std::string>() +
                                ": nested deeper than 512 levels"
                          : std::string("invalid bridge message"));
    return;
  }
  const std::string kind = request.value("kind", "");
  if (kind == "emit" && request.contains("event") && request["event"].is_string()) {
    emit(request["event"].get<std::string>(), request.value("payload", base::Json(nullptr)));
    responder->resolve(nullptr);
    return;
  }
  if (kind != "invoke" || !request.contains("cmd") || !request["cmd"].is_string()) {
    responder->reject("invalid bridge message");
    return;
  }
  Invocation invocation{request["cmd"].get<std::string>(),
                        request.value("args", base::Json::object()), label, responder};
  if (!invocation.args.is_object()) {
    responder->reject("invalid args for command " + invocation.name + ": expected an object");
    return;
  }
  const std::string name = invocation.name;
  if (!hooks_.command || !hooks_.command(*this, std::move(invocation))) {
    responder->reject("command " + name + " not found");
  }
}

WebWindow* Application::find(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second.get();
}

bool Application::with_window(std::string_view label, std::function<void(WebWindow&)> fn) {
  std::string key(label);
  return run_on_gui<bool>([this, key, &fn] {
    WebWindow* window = find(key);
    if (!window) return false;
    fn(*window);
    return true;
  });
}

bool Application::has_window(std::string_view label) {
  return with_window(label, [](WebWindow&) {});
}
bool Application::unminimize(std::string_view label) {
  return with_window(label, [](WebWindow& w) { w.unminimize(); });
}
bool Application::show(std::string_view label) {
  return with_window(label, [](WebWindow& w) { w.show(); });
}
bool Application::hide(std::string_view label) {
  return with_window(label, [](WebWindow& w) { w.hide(); });
}
bool Application::center(std::string_view label) {
  return with_window(label, [](WebWindow& w) { w.center(); });
}
bool Application::focus(std::string_view label) {
  return with_window(label, [](WebWindow& w) { w.focus(); });
}

bool Application::set_activation_token(std::string_view label, const std::string& token) {
  return with_window(label, [&](WebWindow& w) { w.set_activation_token(token); });
}

std::optional<bool> Application::is_visible(std::string_view label) {
  bool visible = false;
  if (!with_window(label, [&](WebWindow& w) { visible = w.is_visible(); })) return std::nullopt;
  return visible;
}

std::optional<double> Application::scale_factor(std::string_view label) {
  double scale = 1.0;
  if (!with_window(label, [&](WebWindow& w) { scale = w.scale_factor(); })) return std::nullopt;
  return scale;
}

bool Application::set_inner_size(std::string_view label, uint32_t width, uint32_t height) {
  return with_window(label, [=](WebWindow& w) { w.set_inner_size(width, height); });
}

bool Application::emit(const std::string& event, const base::Json& payload,
                       std::optional<std::string> target) {
  const std::string text = base::Json{{"event", event}, {"payload", payload}}.dump();
  return run_on_gui<bool>([this, text, target] {
    for (auto& [label, window] : windows_) {
      if (!window->alive() || (target && label != *target)) continue;
      window->deliver_event(text);
    }
    return true;
  });
}

void Application::post(std::function<void()> job) { post_to_gui(std::move(job)); }

void Application::exit(int code) {
  post_to_gui([this, code] {
    if (ending_) return;
    ending_ = true;
    exit_code_ = code;
    g_application_release(G_APPLICATION(app_.get()));
    g_application_quit(G_APPLICATION(app_.get()));
  });
}

}  // namespace platform
