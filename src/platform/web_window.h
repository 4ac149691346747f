#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "platform/owned.h"
#include "platform/window_event.h"

namespace platform {

// A rounded rectangle inset from a window's edges, in logical pixels.
struct CardShape {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;
  int radius = 0;
};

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
  // For a transparent window whose page draws one card: where the screen is not
  // composited, see-through pixels show black, so the window is then cut to the card
  // (bounding and input shape), following every change of its size. Compositors are
  // told the margin around the card is the window's own shadow (_GTK_FRAME_EXTENTS),
  // so those that draw shadows leave it to the card.
  std::optional<CardShape> card_shape;
};

class WebRuntime;

// The card's area in a window of the given size, in the window's coordinates.
Owned<cairo_region_t, cairo_region_destroy> card_region(const CardShape& card, int width,
                                                        int height);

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
  void set_activation_token(const std::string& token);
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
  static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void on_composited_changed(GdkScreen*, gpointer self);
  void update_shape(int width, int height);

  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  EventHook hook_;
  bool fixed_size_ = false;
  std::optional<CardShape> card_shape_;
  GdkScreen* screen_ = nullptr;  // followed for compositing changes while shaped
  // The shape last applied: width, height, and whether the screen was composited.
  std::optional<std::tuple<int, int, bool>> shaped_for_;
};

}  // namespace platform
