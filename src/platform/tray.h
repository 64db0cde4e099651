// The tray icon: an AppIndicator (StatusNotifierItem) with the icon resources/icons/tarn-agent.png,
// the title "tarn-agent" and the menu 表示 / 再起動 / 終了 (ids "show", "restart", "quit"), all
// enabled, no accelerators. An indicator has no click of its own: the menu is the way back to a
// hidden window. With no StatusNotifier host on the bus the indicator waits for one (a WARN);
// meanwhile closing the window quits (desktop_shell.h). An indicator that missed a watcher
// already on the bus is made again. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::platform {

struct TrayItem {
  std::string_view id;
  std::string_view label;
};
inline constexpr TrayItem kTrayItems[] = {
    {"show", "表示"}, {"restart", "再起動"}, {"quit", "終了"}};
inline constexpr std::string_view kTrayTitle = "tarn-agent";
inline constexpr std::string_view kIconName = "tarn-agent";
inline constexpr std::string_view kNoTrayHostWarn =
    "no StatusNotifier host on the session bus: the tray icon is not shown";

// resources/icons/tarn-agent.png beside the executable, else in the source tree it was built
// from; the error names what is missing.
zor_core::Result<std::filesystem::path, std::string> app_icon_file();

class Tray {
 public:
  // Builds the menu and the indicator; `on_item` gets the chosen item's id. The error says what
  // could not be built.
  static zor_core::Result<std::unique_ptr<Tray>, std::string> create(
      const std::filesystem::path& icon_file, std::function<void(std::string_view id)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Whether a StatusNotifier host shows the icon.
  bool connected() const;
  // Activates the menu item of that id as a click would (in-process tests).
  void activate_for_testing(std::string_view id);

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn_agent::platform
