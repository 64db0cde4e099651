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

}  // namespace

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::pair<std::string, GtkWidget*>> items;
  std::function<void(std::string_view)> on_item;
  guint host_timer = 0;
  bool warned = false;

  void warn_without_host() {
    if (warned) return;
    warned = true;
    zor_core::log::warn(kTarget, kNoTrayHostWarn);
  }
};

zor_core::Result<std::filesystem::path, std::string> app_icon_file() {
  return infra::find_resource_file(std::filesystem::path("icons") /
                                   (std::string(kIconName) + ".png"));
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Tray::~Tray() {
  if (impl_->host_timer != 0) g_source_remove(impl_->host_timer);
  g_signal_handlers_disconnect_by_data(impl_->indicator, impl_.get());
  for (auto& [id, item] : impl_->items) g_signal_handlers_disconnect_by_data(item, impl_.get());
  g_object_unref(impl_->indicator);
  g_object_unref(impl_->menu);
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

  const std::string dir = icon_file.parent_path().string();
  const std::string name = icon_file.stem().string();
  impl->indicator =
      app_indicator_new_with_path(std::string(kIconName).c_str(), name.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (impl->indicator == nullptr) {
    g_object_unref(impl->menu);
    return std::string("the tray icon could not be made");
  }
  app_indicator_set_title(impl->indicator, std::string(kTrayTitle).c_str());
  app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);

  Impl* raw = impl.get();
  for (auto& [id, item] : impl->items) {
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       const gchar* id = gtk_widget_get_name(GTK_WIDGET(item));
                       if (self->on_item && id != nullptr) self->on_item(id);
                     }),
                     raw);
  }
  g_signal_connect(impl->indicator, "connection-changed",
                   G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     if (connected) {
                       zor_core::log::info(kTarget, "tray icon shown");
                     } else {
                       self->warn_without_host();
                     }
                   }),
                   raw);
  impl->host_timer = g_timeout_add_seconds(
      kHostWaitSeconds,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Impl*>(data);
        self->host_timer = 0;
        gboolean connected = FALSE;
        g_object_get(self->indicator, "connected", &connected, nullptr);
        if (!connected) self->warn_without_host();
        return G_SOURCE_REMOVE;
      },
      raw);
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

bool Tray::connected() const {
  gboolean connected = FALSE;
  g_object_get(impl_->indicator, "connected", &connected, nullptr);
  return connected != FALSE;
}

void Tray::activate_for_testing(std::string_view id) {
  for (auto& [item_id, item] : impl_->items) {
    if (item_id == id) gtk_menu_item_activate(GTK_MENU_ITEM(item));
  }
}

}  // namespace tarn_agent::platform
