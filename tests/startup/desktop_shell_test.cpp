// The main window's behaviour in the running shell: closing hides it while a tray host shows the
// icon and quits without one, gaining the focus stops a sound, the tray menu's items. Runs under
// Xvfb and a private session bus (the fake StatusNotifierWatcher lives on it).
#include "platform/desktop_shell.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "ipc/app_handle.h"
#include "main_loop_wait.h"
#include "platform/event_hub.h"
#include "platform/page_bridge.h"

// The tray indicator's own request for the session bus, held back once armed: its reply then
// comes after the reply that tells it a watcher is on the bus, as on a busy start. The indicator
// library's calls reach this definition (the test exports it); the rest pass through.
namespace held_bus {
bool armed = false;
GAsyncReadyCallback callback = nullptr;
gpointer user_data = nullptr;
GObject* source = nullptr;
GAsyncResult* result = nullptr;

void release() {
  held_bus::callback(source, result, user_data);
  if (source != nullptr) g_object_unref(source);
  g_object_unref(result);
  result = nullptr;
}
}  // namespace held_bus

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer user_data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  Dl_info caller{};
  const bool indicator = dladdr(reinterpret_cast<void*>(callback), &caller) != 0 &&
                         caller.dli_fname != nullptr &&
                         std::strstr(caller.dli_fname, "appindicator") != nullptr;
  if (!held_bus::armed || !indicator) return real(type, cancellable, callback, user_data);
  held_bus::armed = false;
  held_bus::callback = callback;
  held_bus::user_data = user_data;
  real(
      type, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer) {
        held_bus::source = source != nullptr ? G_OBJECT(g_object_ref(source)) : nullptr;
        held_bus::result = G_ASYNC_RESULT(g_object_ref(result));
      },
      nullptr);
}

namespace tarn_agent::platform {
namespace desktop_shell_test {

class DesktopShellTest : public ::testing::Test {
 protected:
  DesktopShellTest()
      : hub(std::make_shared<EventHub>()),
        app(std::make_shared<ipc::RecordingAppHandle>()),
        bridge(
            hub, app, [](ipc::Call&) { return false; }, ShellServices{}) {
    config.assets = std::make_shared<MemoryAssets>(
        std::map<std::string, std::string, std::less<>>{{"index.html", "<p>x</p>"}});
    shell = std::make_unique<DesktopShell>(bridge, config, app);
    shell->show_main_window();
    EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(widget()) != FALSE; }));
  }

  GtkWidget* widget() { return GTK_WIDGET(shell->window().window()); }

  std::shared_ptr<EventHub> hub;
  std::shared_ptr<ipc::RecordingAppHandle> app;
  PageBridge bridge;
  ShellConfig config;
  std::unique_ptr<DesktopShell> shell;
};

// tests/startup/fake_watcher.py as the session bus's StatusNotifierWatcher, ended on request.
class FakeWatcher {
 public:
  FakeWatcher() {
    items_ = std::filesystem::temp_directory_path() /
             ("tray-items-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
    const std::string items = items_.string();
    const char* argv[] = {"/usr/bin/python3", FAKE_WATCHER, "serve", items.c_str(), nullptr};
    GError* error = nullptr;
    started_ = g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                             nullptr, nullptr, &pid_, &error);
    if (error != nullptr) g_error_free(error);
  }
  ~FakeWatcher() {
    stop();
    std::filesystem::remove(items_);
  }
  bool started() const { return started_; }
  const std::filesystem::path& items() const { return items_; }
  void stop() {
    if (!started_) return;
    started_ = false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
  }

 private:
  static inline int count_ = 0;
  std::filesystem::path items_;
  GPid pid_ = 0;
  bool started_ = false;
};

TEST_F(DesktopShellTest, CloseWithoutATrayQuitsAsTheTraysQuitDoes) {
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(app->exit_code(), 0);
  EXPECT_EQ(app->restarts(), 0);
}

TEST_F(DesktopShellTest, CloseWithATrayButNoHostQuits) {
  ASSERT_TRUE(shell->create_tray());
  ASSERT_FALSE(shell->tray()->connected());
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DesktopShellTest, CloseHidesWhileATrayHostShowsTheIconAndQuitsOnceItIsGone) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.started());
  ASSERT_TRUE(shell->create_tray());
  ASSERT_TRUE(run_until([&] { return shell->tray()->connected(); }));
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(widget()) == FALSE; }));
  EXPECT_FALSE(app->exit_code());

  // The host goes away later (its panel ended): the next close quits.
  shell->show_main_window();
  watcher.stop();
  ASSERT_TRUE(run_until([&] { return !shell->tray()->connected(); }));
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DesktopShellTest, AnIndicatorThatMissedAWatcherAlreadyThereIsMadeAgainAndShown) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.started());
  bool owned = false;
  const guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &owned, nullptr);
  ASSERT_TRUE(run_until([&] { return owned; }));
  g_bus_unwatch_name(watch);

  // The indicator hears of the watcher before it has its bus: it makes no watcher proxy (GLib
  // says so as a critical) and would never register.
  bool missed = false;
  const guint handler = g_log_set_handler(
      "GLib-GIO", G_LOG_LEVEL_CRITICAL,
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer flag) {
        if (g_str_has_prefix(message, "g_dbus_proxy_new")) *static_cast<bool*>(flag) = true;
      },
      &missed);
  held_bus::armed = true;
  ASSERT_TRUE(shell->create_tray());
  // The bus it asked for may come after it missed the watcher: it is held until then.
  ASSERT_TRUE(run_until([&] { return missed && held_bus::result != nullptr; }));
  g_log_remove_handler("GLib-GIO", handler);
  held_bus::release();

  ASSERT_TRUE(run_until([&] { return shell->tray()->connected(); }));
  ASSERT_TRUE(run_until([&] {
    std::error_code missing;
    return std::filesystem::file_size(watcher.items(), missing) > 0 && !missing;
  }));
  // The new indicator's menu answers on the bus.
  const std::string items = watcher.items().string();
  const char* argv[] = {"/usr/bin/python3", FAKE_WATCHER, "click", items.c_str(), "終了", nullptr};
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                            nullptr, nullptr, nullptr));
  ASSERT_TRUE(run_until([&] { return app->exit_code().has_value(); }));
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DesktopShellTest, CloseHidesAndShowBringsTheWindowBack) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.started());
  ASSERT_TRUE(shell->create_tray());
  ASSERT_TRUE(run_until([&] { return shell->tray()->connected(); }));
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(widget()) == FALSE; }));
  // The loop runs on and the window is still there to show.
  bool ran = false;
  g_idle_add(
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ran);
  EXPECT_TRUE(run_until([&] { return ran; }));
  EXPECT_FALSE(app->exit_code());

  shell->on_tray_menu_event("show");
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(widget()) != FALSE; }));
  gtk_window_close(shell->window().window());
  ASSERT_TRUE(run_until([&] { return gtk_widget_get_visible(widget()) == FALSE; }));
  shell->on_second_instance({"tarn-agent", "x"}, "/tmp");
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(widget()) != FALSE; }));
}

TEST_F(DesktopShellTest, FocusInStopsTheSoundAndFocusOutDoesNothing) {
  GdkEvent* out = gdk_event_new(GDK_FOCUS_CHANGE);
  out->focus_change.in = FALSE;
  out->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget())));
  gtk_widget_send_focus_change(widget(), out);
  gdk_event_free(out);
  EXPECT_TRUE(app->sounds().empty());

  GdkEvent* in = gdk_event_new(GDK_FOCUS_CHANGE);
  in->focus_change.in = TRUE;
  in->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget())));
  gtk_widget_send_focus_change(widget(), in);
  gdk_event_free(in);
  EXPECT_EQ(app->sounds(), std::vector<std::string>{"stop"});
}

TEST_F(DesktopShellTest, TrayItemsQuitRestartAndIgnoreOthers) {
  shell->on_tray_menu_event("other");
  EXPECT_FALSE(app->exit_code());
  EXPECT_EQ(app->restarts(), 0);
  shell->on_tray_menu_event("restart");
  EXPECT_EQ(app->restarts(), 1);
  shell->on_tray_menu_event("quit");
  EXPECT_EQ(app->exit_code(), 0);
}

TEST_F(DesktopShellTest, TrayMenuItemsReachTheHandlers) {
  ASSERT_TRUE(shell->create_tray());
  shell->tray()->activate_for_testing("quit");
  EXPECT_EQ(app->exit_code(), 0);
}

}  // namespace desktop_shell_test
}  // namespace tarn_agent::platform

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
