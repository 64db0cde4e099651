// The desktop shell of the running program: the generated configuration, the main window's
// behaviour (closing hides it while a StatusNotifier host shows the tray icon and otherwise
// quits as the tray's quit does; gaining the focus stops a notification sound), show_main_window,
// a second start's hand-over, the tray and its menu. Main thread only, except
// build_shell_config_or_exit (any thread).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.h"
#include "platform/main_window.h"
#include "platform/page_assets.h"
#include "platform/tray.h"
#include "util/result.h"

namespace tarn_agent::platform {

inline constexpr std::string_view kProductName = "tarn-agent";
inline constexpr std::string_view kConfigPanicked =
    "the generated configuration panicked during creation";

// The shell's configuration, fixed when the program is built.
struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_label;
  std::string window_title;
  std::string index_uri;
  int width = 0;
  int height = 0;
  std::string csp;
  std::shared_ptr<const AssetSource> assets;
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
};

// Builds the configuration from the packed page and the application configuration. Throws
// std::runtime_error when the packed page has no index.html (a broken build).
ShellConfig build_shell_config();
// The same, where a throw writes kConfigPanicked and its text to standard error and ends the
// process with code 101.
ShellConfig build_shell_config_or_exit();

class DesktopShell {
 public:
  // Builds the main window (hidden) on the bridge; `app` gets stop_sound on focus and the
  // tray's quit and restart.
  DesktopShell(PageBridge& bridge, const ShellConfig& config, std::shared_ptr<ipc::AppHandle> app,
               MainWindowOptions options = {});
  // The same around a window built earlier, which it attaches to the bridge.
  DesktopShell(std::unique_ptr<MainWindow> window, PageBridge& bridge,
               std::shared_ptr<ipc::AppHandle> app);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  MainWindow& window() { return *window_; }

  // Shows the window, un-minimises it and gives it the focus, in this order.
  void show_main_window();
  // A later start of the program: its arguments and folder are logged and otherwise ignored;
  // the window comes forward.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // The tray menu: "show" brings the window forward, "restart" and "quit" go to the app handle;
  // any other id does nothing.
  void on_tray_menu_event(std::string_view id);

  // The tray, with the window's default icon set from the same file. The error is fatal for
  // the caller (no icon, no menu, no indicator).
  zor_core::Result<void, std::string> create_tray();
  Tray* tray() { return tray_.get(); }

 private:
  std::shared_ptr<ipc::AppHandle> app_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<Tray> tray_;
};

}  // namespace tarn_agent::platform
