#include "platform/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <vector>

#include "infra/resource_files.h"
#include "util/log.h"

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::tray";
// How long the indicator may take to find a host before the WARN.
constexpr guint kHostWaitSeconds = 3;
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// New indicators made, one a wait, while a watcher is on the bus and the icon is not shown.
constexpr int kIndicatorRebuilds = 3;

}  // namespace

// The indicator learns of a watcher already on the bus and of its own bus connection from two
// replies that may come in either order; when the watcher's comes first (a busy start) the
// indicator never makes its watcher proxy and never registers. So an indicator that is not
// shown once the wait is over while a watcher owns its name is replaced by a new one.
struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items;
  std::function<void(std::string_view)> on_item;
  std::string icon_dir;
  std::string icon_name;
  GCancellable* cancel = nullptr;
  guint host_timer = 0;
  int rebuilds_left = kIndicatorRebuilds;
  bool warned = false;

  ~Impl() {
    if (host_timer != 0) g_source_remove(host_timer);
    if (cancel != nullptr) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    drop_indicator();
    if (menu != nullptr) g_object_unref(menu);
  }

  bool connected() const {
    if (indicator == nullptr) return false;
    gboolean connected = FALSE;
    g_object_get(indicator, "connected", &connected, nullptr);
    return connected != FALSE;
  }

  void warn_without_host() {
    if (warned) return;
    warned = true;
    zor_core::log::warn(kTarget, kNoTrayHostWarn);
  }

  bool build_indicator() {
    indicator =
        app_indicator_new_with_path(std::string(kIconName).c_str(), icon_name.c_str(),
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    if (indicator == nullptr) return false;
    app_indicator_set_title(indicator, std::string(kTrayTitle).c_str());
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    g_signal_connect(indicator, "connection-changed",
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       if (connected) {
                         zor_core::log::info(kTarget, "tray icon shown");
                       } else {
                         self->warn_without_host();
                       }
                     }),
                     this);
    host_timer = g_timeout_add_seconds(
        kHostWaitSeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->host_timer = 0;
          self->check_host();
          return G_SOURCE_REMOVE;
        },
        this);
    return true;
  }

  void drop_indicator() {
    if (indicator == nullptr) return;
    g_signal_handlers_disconnect_by_data(indicator, this);
    // An indicator that missed its watcher keeps a reference to itself it never drops: its
    // dispose is run here, so its objects leave the bus for the next one.
    g_object_run_dispose(G_OBJECT(indicator));
    g_object_unref(indicator);
    indicator = nullptr;
  }

  // Once the wait is over: shown, or a watcher on the bus that the indicator missed (a new one
  // then), or no watcher (the WARN; the indicator connects by itself when one comes).
  void check_host() {
    if (connected()) return;
    // The indicator's own session bus, long connected by now.
    GDBusConnection* bus =
        rebuilds_left > 0 ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
    if (bus == nullptr) {
      warn_without_host();
      return;
    }
    g_dbus_connection_call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, cancel,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr) {
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            g_error_free(error);
            if (!cancelled) static_cast<Impl*>(data)->warn_without_host();
            return;
          }
          gboolean owned = FALSE;
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
          auto* self = static_cast<Impl*>(data);
          if (self->connected()) return;
          if (!owned) {
            self->warn_without_host();
            return;
          }
          --self->rebuilds_left;
          zor_core::log::info(kTarget,
                              "the tray icon is made again: a StatusNotifier watcher is on the "
                              "bus but the icon did not register with it");
          self->drop_indicator();
          if (!self->build_indicator()) self->warn_without_host();
        },
        this);
    g_object_unref(bus);
  }
};

zor_core::Result<std::filesystem::path, std::string> app_icon_file() {
  return infra::find_resource_file(std::filesystem::path("icons") /
                                   (std::string(kIconName) + ".png"));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  for (auto& [id, item] : impl_->items) g_signal_handlers_disconnect_by_data(item, impl_.get());
}

zor_core::Result<std::unique_ptr<Tray>, std::string> Tray::create(
    const std::filesystem::path& icon_file, std::function<void(std::string_view id)> on_item) {
  auto impl = std::make_unique<Impl>();
  impl->on_item = std::move(on_item);
  impl->menu = gtk_menu_new();
  if (impl->menu == nullptr) return std::string("the tray menu could not be made");
  g_object_ref_sink(impl->menu);
  for (const TrayItem& entry : kTrayItems) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    gtk_widget_set_name(item, std::string(entry.id).c_str());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
    impl->items.emplace_back(std::string(entry.id), item);
  }
  gtk_widget_show_all(impl->menu);

  // Without a StatusNotifier host the library falls back to a legacy X tray icon, whose code
  // crashes beside the web view; the window stays reachable through a second start instead.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  klass->fallback = [](AppIndicator*) -> GtkStatusIcon* { return nullptr; };
  g_type_class_unref(klass);

  impl->cancel = g_cancellable_new();
  impl->icon_dir = icon_file.parent_path().string();
  impl->icon_name = icon_file.stem().string();
  if (!impl->build_indicator()) return std::string("the tray icon could not be made");

  Impl* raw = impl.get();
  for (auto& [id, item] : impl->items) {
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       const gchar* id = gtk_widget_get_name(GTK_WIDGET(item));
                       if (self->on_item && id != nullptr) self->on_item(id);
                     }),
                     raw);
  }
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::connected() const { return impl_->connected(); }

void Tray::activate_for_testing(std::string_view id) {
  for (auto& [item_id, item] : impl_->items) {
    if (item_id == id) gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }
}

}  // namespace tarn_agent::platform
