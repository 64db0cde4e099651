// The window "main": a GTK window ("tarn-agent", 1000 x 680) holding one web view on
// tarn://app/index.html, that document loaded from the page's files (index_document in
// page_assets.h) and every file it asks for served by the view's scheme (app_scheme.h); it
// navigates nowhere else (page_policy.h: clicked web, e-mail and telephone links go to the opener);
// its top frame gets the bridge script, and its messages go to the bridge only while it shows a
// tarn://app/ page (any other message is dropped unanswered, with a WARN). Events are queued in
// order and reach the view at most once a frame, once the page has run the last call, the oldest
// queued (up to kEventBatchBytes of names and payloads, at least one event) in one call of
// window.__tarnBridge.deliverAll with their list as a function argument, never as script text;
// a reply waits until the events posted before it went, and follows them.
// Create, use and destroy on the GTK main thread; the bridge's replies and events may come from
// any thread and are carried to it through the default main context.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/page_assets.h"
#include "platform/page_bridge.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tarn_agent::platform {

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "tarn-agent";
inline constexpr int kWindowWidth = 1000;
inline constexpr int kWindowHeight = 680;
// What one call of events carries at most: a fast answer's backlog (a mebibyte is some 6 MB of
// token events) goes over several frames, each call a few milliseconds of the page's time.
inline constexpr std::size_t kEventBatchBytes = 256 * 1024;

// The page's background (its --bg, ui/src/styles.css) in the settings' theme: "light", or the
// dark one for any other value.
std::string_view page_background(std::string_view theme);

struct MainWindowOptions {
  // Where the view keeps its storage (the page's local storage); nothing keeps it in memory only.
  std::optional<std::filesystem::path> web_data_dir;
  // Hands clicked links to the system; defaults to open_url_with("xdg-open", ...).
  std::function<void(std::string_view url)> open_link;
};

class MainWindow {
 public:
  // Builds the window (not shown) and starts loading the page; the page's messages and events
  // wait for attach, which must come before the main loop runs. The assets must outlive the
  // window.
  explicit MainWindow(const AssetSource& assets, MainWindowOptions options = {});
  // The same, attached to the bridge at once.
  MainWindow(PageBridge& bridge, const AssetSource& assets, MainWindowOptions options = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // From now on the page's messages go to the bridge and its events reach the view. Once only;
  // the bridge must outlive the window.
  void attach(PageBridge& bridge);

  // Adds a style sheet, at the user's level, to the app's pages, the one loading and those after
  // it: the page's own rules win over it.
  void add_style_sheet(std::string_view css);

  // The colour (CSS syntax) of the window and of the view until the page paints: the page's own
  // background, so the first frame is not a grey or white one.
  void set_background(std::string_view colour);

  GtkWindow* window() const;
  WebKitWebView* view() const;
  void show();

  // Loads a URI the navigation policy refuses, once (tests of what a foreign page can do).
  void load_uri_for_testing(std::string_view uri);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tarn_agent::platform
