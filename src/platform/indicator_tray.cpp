#include "platform/indicator_tray.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

#include "platform/indicator_library.h"
#include "platform/owned.h"
#include "platform/tray_icon.h"
#include "platform/tray_picture_files.h"

namespace platform {

namespace {

using MenuHandler = std::function<void(const std::string&)>;

struct ItemData {
  std::shared_ptr<MenuHandler> handler;
  std::string id;
};

bool same_picture(const RgbaPicture& a, const RgbaPicture& b) {
  return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

bool same_menu(const TrayMenu& a, const TrayMenu& b) {
  return std::equal(a.items.begin(), a.items.end(), b.items.begin(), b.items.end(),
                    [](const TrayMenuItem& x, const TrayMenuItem& y) {
                      return x.id == y.id && x.text == y.text && x.enabled == y.enabled;
                    });
}

class IndicatorTray final : public TrayIcon {
 public:
  IndicatorTray(const IndicatorApi& api, TrayOptions options)
      : api_(api),
        id_(std::move(options.id)),
        tooltip_(std::move(options.tooltip)),
        on_menu_(std::make_shared<MenuHandler>(std::move(options.on_menu))),
        on_event_(std::move(options.on_event)),
        pictures_(std::move(options.picture_dir_name)) {
    const std::string& desktop_id = options.desktop_id.empty() ? id_ : options.desktop_id;
    indicator_.reset(
        api_.indicator_new(desktop_id.c_str(), "", IndicatorApi::kCategoryApplicationStatus));
  }

  ~IndicatorTray() override {
    // The indicator lets go of the menu; then our own reference goes.
    indicator_.reset();
    menu_.reset();
  }

  bool valid() const { return static_cast<bool>(indicator_); }

  const std::string& id() const override { return id_; }

  // The page repaints the tray every minute; an unchanged picture or menu is
  // not written and reloaded again.
  bool set_icon(const RgbaPicture& picture) override {
    if (shown_picture_ && same_picture(*shown_picture_, picture)) return true;
    auto file = pictures_.write(picture);
    if (!file) return false;
    // Named by its absolute path, not as an icon in a theme folder: the fallback status
    // icon of XEmbed trays then loads the file at once (GTK's icon theme rescans its
    // folders only every few seconds and shows a missing-image picture meanwhile), and
    // the library never walks GTK's icon search path, which it reads past the end of.
    api_.set_icon_full(indicator_.get(), file->c_str(), "");
    shown_picture_ = picture;
    return true;
  }

  // Indicators show no tooltip; it is kept for whoever asks.
  bool set_tooltip(const std::string& text) override {
    tooltip_ = text;
    return true;
  }

  bool set_menu(const TrayMenu& menu) override {
    if (menu_ && same_menu(shown_menu_, menu)) return true;
    GtkWidget* widget = gtk_menu_new();
    if (!widget) return false;
    Owned<GtkWidget, g_object_unref> fresh(GTK_WIDGET(g_object_ref_sink(widget)));
    for (const auto& item : menu.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* item_data = static_cast<ItemData*>(data);
            if (*item_data->handler) (*item_data->handler)(item_data->id);
          }),
          new ItemData{on_menu_, item.id},
          +[](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(fresh.get()), entry);
    }
    gtk_widget_show_all(fresh.get());
    api_.set_menu(indicator_.get(), GTK_MENU(fresh.get()));
    std::swap(menu_, fresh);  // the old menu's last reference goes with `fresh`
    shown_menu_ = menu;
    return true;
  }

  void activate() { api_.set_status(indicator_.get(), IndicatorApi::kStatusActive); }

 private:
  const IndicatorApi& api_;
  std::string id_;
  std::string tooltip_;
  std::shared_ptr<MenuHandler> on_menu_;
  // Indicators deliver no clicks on the icon; kept so the interface stays whole.
  std::function<void(const TrayEvent&)> on_event_;
  TrayPictureFiles pictures_;
  Owned<GObject, g_object_unref> indicator_;
  Owned<GtkWidget, g_object_unref> menu_;
  TrayMenu shown_menu_;
  std::optional<RgbaPicture> shown_picture_;
};

}  // namespace

base::Result<std::shared_ptr<TrayIcon>> create_indicator_tray(TrayOptions options) {
  using R = base::Result<std::shared_ptr<TrayIcon>>;
  auto api = load_indicator_api();
  if (!api) return R::failure(api);
  if (options.id.empty()) return R::failure("tray icon without an id");
  std::optional<RgbaPicture> icon = std::move(options.icon);
  TrayMenu menu = options.menu;
  auto tray = std::make_shared<IndicatorTray>(*api.value(), std::move(options));
  if (!tray->valid()) return R::failure("the indicator could not be created");
  // A picture that cannot be written leaves the tray without one until the next.
  if (icon && icon->well_formed()) tray->set_icon(*icon);
  if (!tray->set_menu(menu)) return R::failure("the tray menu could not be built");
  tray->activate();
  return std::shared_ptr<TrayIcon>(tray);
}

}  // namespace platform
