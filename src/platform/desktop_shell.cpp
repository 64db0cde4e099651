/*
 * Gathers the program's fixed settings and ties the main window, the tray and the application
 * handle together. Window signals and tray menu choices arrive as callbacks holding a raw pointer
 * to the shell, which then acts on the window or passes the request to the application handle. The
 * tray is optional until create_tray succeeds, and closing the window depends on its state.
 */
#include "platform/desktop_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <utility>

#include "infra/app_config.h"
#include "infra/data_paths.h"
#include "infra/fatal.h"
#include "platform/page_policy.h"
#include "platform/update_service.h"
#include "util/json_write.h"
#include "util/log.h"

namespace tarn_agent::platform {
namespace {

constexpr const char* kTarget = "tarn_agent::platform::desktop_shell";

}  // namespace

ShellConfig build_shell_config() {
  ShellConfig config;
  config.product_name = std::string(kProductName);
  config.version = infra::app_version();
  config.identifier = std::string(infra::kAppIdentifier);
  config.window_label = std::string(kWindowLabel);
  config.window_title = std::string(kWindowTitle);
  config.index_uri = std::string(kAppIndexUri);
  config.width = kWindowWidth;
  config.height = kWindowHeight;
  config.csp = std::string(kPageCsp);
  auto assets = std::make_shared<EmbeddedAssets>();
  // Looking up the start page here makes a missing one fail at configuration time, before a window
  // exists to load it.
  if (!assets->find("index.html")) {
    throw std::runtime_error("the packed page has no index.html");
  }
  config.assets = std::move(assets);
  infra::updater::UpdaterConfig updater = updater_config_from(infra::app_config());
  config.updater_endpoints = std::move(updater.endpoints);
  config.updater_pubkey = std::move(updater.pubkey);
  return config;
}

ShellConfig build_shell_config_or_exit() {
  std::string panic;
  try {
    return build_shell_config();
  } catch (const std::exception& e) {
    panic = e.what();
  } catch (...) {
    panic = "unknown error";
  }
  // No return follows, so this relies on infra::fatal not coming back.
  infra::fatal(fmt::format("{}: {}", kConfigPanicked, panic));
}

// The window gets a plain reference to the assets, not a share in their ownership, so
// config.assets must not be null.
DesktopShell::DesktopShell(PageBridge& bridge, const ShellConfig& config,
                           std::shared_ptr<ipc::AppHandle> app, MainWindowOptions options)
    : DesktopShell(std::make_unique<MainWindow>(*config.assets, std::move(options)), bridge,
                   std::move(app)) {}

DesktopShell::DesktopShell(std::unique_ptr<MainWindow> window, PageBridge& bridge,
                           std::shared_ptr<ipc::AppHandle> app)
    : app_(std::move(app)), window_(std::move(window)) {
  window_->attach(bridge);
  GtkWidget* widget = GTK_WIDGET(window_->window());
  // Closing hides while a tray icon is shown to bring the window back; without a StatusNotifier
  // host (asked at each close: one may come or go) a hidden window would leave the program
  // running out of reach, so closing quits as the tray's quit does.
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) {
                     auto* self = static_cast<DesktopShell*>(data);
                     // Before create_tray has succeeded tray_ is null, so closing the window
                     // quits.
                     if (self->tray_ && self->tray_->connected()) {
                       gtk_widget_hide(w);
                     } else {
                       self->on_tray_menu_event("quit");
                     }
                     // TRUE stops GTK's default handling, which would destroy the window that
                     // window_ still manages.
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     static_cast<DesktopShell*>(data)->app_->stop_sound();
                     // FALSE lets GTK go on with its own focus handling.
                     return FALSE;
                   }),
                   this);
}

DesktopShell::~DesktopShell() {
  // The tray's callback captures this shell, so the tray goes first. The window is destroyed only
  // after this body, and without the disconnect a signal it emitted then would reach a shell
  // already being torn down.
  tray_.reset();
  g_signal_handlers_disconnect_by_data(window_->window(), this);
}

void DesktopShell::show_main_window() {
  GtkWindow* window = window_->window();
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void DesktopShell::on_second_instance(const std::vector<std::string>& args,
                                      const std::string& cwd) {
  // The arguments are logged as one JSON array, which keeps their boundaries visible even when
  // they contain spaces.
  zor_core::log::info(
      kTarget, "second start handed over",
      {zor_core::log::text("args", zor_core::json::write_compact(nlohmann::json(args))),
       zor_core::log::text("cwd", cwd)});
  show_main_window();
}

void DesktopShell::on_tray_menu_event(std::string_view id) {
  if (id == "show") {
    show_main_window();
  } else if (id == "restart") {
    app_->restart();
  } else if (id == "quit") {
    app_->exit(0);
  }
}

// Each step returns early on failure, and tray_ is assigned last, so a failed call leaves any
// earlier tray in place. The window icon may already have been changed by then.
zor_core::Result<void, std::string> DesktopShell::create_tray() {
  auto icon = app_icon_file();
  if (!icon) return "no default window icon: " + icon.error();
  GError* error = nullptr;
  if (!gtk_window_set_default_icon_from_file(icon->c_str(), &error)) {
    std::string text = error != nullptr ? error->message : "unreadable";
    if (error != nullptr) g_error_free(error);
    return "no default window icon: " + text;
  }
  auto tray = Tray::create(*icon, [this](std::string_view id) { on_tray_menu_event(id); });
  if (!tray) return tray.error();
  tray_ = std::move(*tray);
  return {};
}

}  // namespace tarn_agent::platform
