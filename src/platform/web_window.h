#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/app_handle.h"

namespace platform {

// How a web window is built; every option not named keeps its default.
struct WindowDefinition {
  std::string label;
  std::string page;  // a packaged page, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool centered = true;
};

class WebRuntime;

// A GtkWindow holding one WebKitWebView. GUI thread only.
class WebWindow {
 public:
  using EventHook = std::function<void(const WindowEvent&)>;

  WebWindow(WebRuntime& runtime, const WindowDefinition& definition, WebKitWebView* related,
            GdkPixbuf* icon, const std::string& prelude, EventHook hook);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow();

  const std::string& label() const { return label_; }
  WebKitWebView* view() const { return view_; }
  bool alive() const { return window_ != nullptr; }

  void unminimize();
  void show();
  void hide();
  void center();
  void focus();
  bool is_visible() const;
  double scale_factor() const;
  void set_inner_size(uint32_t width, uint32_t height);
  void deliver_event(const std::string& json_text);

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);

  void hold_size(int width, int height);

  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventHook hook_;
  bool shown_once_ = false;
  bool fixed_size_ = false;
};

}  // namespace platform
