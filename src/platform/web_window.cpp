#include "platform/web_window.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cmath>

#include "platform/bridge_script.h"
#include "platform/trace.h"
#include "platform/web_runtime.h"

namespace platform {
namespace {

constexpr const char* kPendingUri = "pending-uri";

void load_after_related(WebKitWebView* related, WebKitLoadEvent event, gpointer view_ptr) {
  if (event != WEBKIT_LOAD_FINISHED) return;  // also comes after a failed load
  g_signal_handlers_disconnect_by_func(related, gpointer(load_after_related), view_ptr);
  auto* view = WEBKIT_WEB_VIEW(view_ptr);
  Owned<char, g_free> uri(static_cast<char*>(g_object_steal_data(G_OBJECT(view), kPendingUri)));
  if (uri) webkit_web_view_load_uri(view, uri.get());
}

bool on_wayland(GtkWidget* widget) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget));
#else
  (void)widget;
  return false;
#endif
}

// The monitor that holds the pointer, as launcher windows open where the user is;
// without a pointer, the primary monitor, or the first.
GdkMonitor* monitor_for_centring(GdkDisplay* display) {
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) return monitor;
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  return gdk_display_get_monitor(display, 0);
}

}  // namespace

Owned<cairo_region_t, cairo_region_destroy> card_region(const CardShape& card, int width,
                                                        int height) {
  Owned<cairo_region_t, cairo_region_destroy> region(cairo_region_create());
  const int x = card.left;
  const int y = card.top;
  const int w = width - card.left - card.right;
  const int h = height - card.top - card.bottom;
  if (w <= 0 || h <= 0) return region;
  const int r = std::clamp(card.radius, 0, std::min(w, h) / 2);
  // Corner rows are cut where a pixel's centre lies outside the corner's circle.
  for (int row = 0; row < r; ++row) {
    const double dy = r - row - 0.5;
    const int inset = int(std::lround(r - std::sqrt(double(r) * r - dy * dy)));
    const cairo_rectangle_int_t top{x + inset, y + row, w - 2 * inset, 1};
    const cairo_rectangle_int_t bottom{x + inset, y + h - 1 - row, w - 2 * inset, 1};
    cairo_region_union_rectangle(region.get(), &top);
    cairo_region_union_rectangle(region.get(), &bottom);
  }
  const cairo_rectangle_int_t middle{x, y + r, w, h - 2 * r};
  cairo_region_union_rectangle(region.get(), &middle);
  return region;
}

WebWindow::WebWindow(WebRuntime& runtime, const WindowDefinition& definition,
                     WebKitWebView* related, GdkPixbuf* icon, const std::string& prelude,
                     EventHook hook)
    : label_(definition.label), hook_(std::move(hook)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, definition.title.c_str());
  gtk_window_set_default_size(window, definition.width, definition.height);
  // A fixed size is held by equal minimum and maximum hints: a non-resizable
  // GtkWindow sizes itself from the web view's request and ignores resizes.
  fixed_size_ = !definition.resizable;
  if (fixed_size_) hold_size(definition.width, definition.height);
  if (definition.min_size) {
    GdkGeometry hints{};
    hints.min_width = definition.min_size->first;
    hints.min_height = definition.min_size->second;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(window, definition.decorations);
  gtk_window_set_keep_above(window, definition.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, definition.skip_taskbar);
  if (definition.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (icon) gtk_window_set_icon(window, icon);
  if (definition.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  view_ = runtime.create_view(label_, related, prelude);
  if (definition.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  card_shape_ = definition.card_shape;
  if (card_shape_) {
    g_signal_connect(window_, "size-allocate", G_CALLBACK(&WebWindow::on_size_allocate), this);
    screen_ = gtk_widget_get_screen(window_);
    g_signal_connect(screen_, "composited-changed", G_CALLBACK(&WebWindow::on_composited_changed),
                     this);
  }
  // A window that was never shown has no size, and its page would lay out in a view
  // of none: realising it gives the view the window's size, so what the page measures
  // while hidden (the quick entry fits the window to its card) holds once shown.
  gtk_widget_realize(window_);
  // Realising allocated the window: its first shape comes from that allocation.
  if (card_shape_) {
    update_shape(gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_));
    // The see-through margin is the card's own shadow: compositors that read this
    // (picom's usual rules, xfwm4) then draw none around the window's whole rectangle,
    // and window managers snap and maximise by the card. Not on Wayland: there GTK grows
    // the surface by the shadow, and the page would be laid out wider than its card.
    if (!on_wayland(window_)) {
      gdk_window_set_shadow_width(gtk_widget_get_window(window_), card_shape_->left,
                                  card_shape_->right, card_shape_->top, card_shape_->bottom);
    }
  }

  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);

#ifdef TOLVERA_TRACE
  auto on_load = +[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    static const char* const names[] = {"load started", "load redirected", "load committed",
                                        "load finished"};
    TOLVERA_MARK(names[event], webkit_web_view_get_uri(view));
  };
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), nullptr);
#endif
  const std::string uri = std::string(kAppOrigin) + "/" + definition.page;
  // Views that share a web process share its one thread: a second page waits
  // until the first has loaded, so that the first shows and asks sooner.
  if (related && webkit_web_view_is_loading(related)) {
    g_object_set_data_full(G_OBJECT(view_), kPendingUri, g_strdup(uri.c_str()), g_free);
    g_signal_connect_object(related, "load-changed", G_CALLBACK(load_after_related), view_,
                            GConnectFlags(0));
  } else {
    webkit_web_view_load_uri(view_, uri.c_str());
  }
}

WebWindow::~WebWindow() {
  // The screen outlives the window, also one that the window manager closed.
  if (screen_) g_signal_handlers_disconnect_by_data(screen_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  bool prevented = false;
  if (self->hook_) {
    self->hook_(WindowEvent{self->label_, WindowEventKind::CloseRequested,
                            [&prevented] { prevented = true; }});
  }
  return prevented;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  self->window_ = nullptr;
  self->view_ = nullptr;
  if (self->hook_) self->hook_(WindowEvent{self->label_, WindowEventKind::Destroyed, {}});
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (self->hook_) self->hook_(WindowEvent{self->label_, WindowEventKind::Focused, {}});
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (self->hook_) self->hook_(WindowEvent{self->label_, WindowEventKind::Unfocused, {}});
  return FALSE;
}

void WebWindow::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self_ptr) {
  static_cast<WebWindow*>(self_ptr)->update_shape(allocation->width, allocation->height);
}

void WebWindow::on_composited_changed(GdkScreen*, gpointer self_ptr) {
  auto* self = static_cast<WebWindow*>(self_ptr);
  if (!self->window_) return;
  self->update_shape(gtk_widget_get_allocated_width(self->window_),
                     gtk_widget_get_allocated_height(self->window_));
}

void WebWindow::update_shape(int width, int height) {
  if (!window_ || !card_shape_) return;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
  const auto wanted = std::make_tuple(width, height, composited);
  if (shaped_for_ == wanted) return;
  shaped_for_ = wanted;
  if (composited) {
    // The compositor blends the see-through margin: the window keeps its whole area.
    gtk_widget_shape_combine_region(window_, nullptr);
    gtk_widget_input_shape_combine_region(window_, nullptr);
    return;
  }
  const auto region = card_region(*card_shape_, width, height);
  gtk_widget_shape_combine_region(window_, region.get());
  gtk_widget_input_shape_combine_region(window_, region.get());
}

void WebWindow::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}

void WebWindow::show() {
  if (!window_) return;
  gtk_widget_show(window_);
}

void WebWindow::hide() {
  if (window_) gtk_widget_hide(window_);
}

void WebWindow::center() {
  if (!window_) return;
  GtkWindow* window = GTK_WINDOW(window_);
  GdkMonitor* monitor = monitor_for_centring(gtk_widget_get_display(window_));
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  const int x = area.x + (area.width - width) / 2;
  const int y = area.y + (area.height - height) / 2;
  // From here on the window is placed by us: GTK's own centring would put its first
  // showing on the primary monitor instead.
  gtk_window_set_position(window, GTK_WIN_POS_NONE);
  gtk_window_move(window, x, y);
  // GTK drops a move to the position it asked for last, also once the window manager
  // or the user has moved the window since: the GDK window is moved as well, so the
  // request reaches the server (and the window manager) every time.
  if (GdkWindow* gdk_window = gtk_widget_get_window(window_)) gdk_window_move(gdk_window, x, y);
}

void WebWindow::focus() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void WebWindow::set_activation_token(const std::string& token) {
  if (!window_) return;
#ifdef GDK_WINDOWING_WAYLAND
  // GDK's Wayland focus request (xdg-activation) takes the display's token.
  if (on_wayland(window_)) {
    gdk_wayland_display_set_startup_notification_id(gtk_widget_get_display(window_), token.c_str());
    return;
  }
#endif
  gtk_window_set_startup_id(GTK_WINDOW(window_), token.c_str());
}

bool WebWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

double WebWindow::scale_factor() const {
  return window_ ? gtk_widget_get_scale_factor(window_) : 1.0;
}

void WebWindow::set_inner_size(uint32_t width, uint32_t height) {
  if (!window_) return;
  // GTK 3 on X11 scales by whole numbers: logical size is physical ÷ scale, rounded up.
  const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
  const int logical_width = int((uint64_t(width) + scale - 1) / scale);
  const int logical_height = int((uint64_t(height) + scale - 1) / scale);
  if (fixed_size_) hold_size(logical_width, logical_height);
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, logical_width), std::max(1, logical_height));
}

void WebWindow::hold_size(int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = std::max(1, width);
  hints.min_height = hints.max_height = std::max(1, height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void WebWindow::deliver_event(const std::string& json_text) {
  if (!view_) return;
  const std::string script =
      "window.__bridge_deliver && window.__bridge_deliver(" + base::Json(json_text).dump() + ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace platform
