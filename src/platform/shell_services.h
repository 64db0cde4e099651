// The shell's own services the page reaches besides the commands: dialogs, the URL opener, the
// version, and the slots the program fills for the updater, restart and exit.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call.h"
#include "util/result.h"

namespace tarn_agent::platform {

inline constexpr std::string_view kAppVersion = "0.15.0";

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "mp3"
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;  // pick a folder, else a file
  std::vector<FileFilter> filters;
};

enum class MessageKind { kInfo, kWarning, kError };

struct MessageDialogOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::kInfo;
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
};

// Native dialogs. Called on the shell's thread; each `done` is called exactly once, on that
// thread, possibly before the call returns.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // One folder or one file; nothing when cancelled.
  virtual void open(const OpenDialogOptions& options,
                    std::function<void(std::optional<std::string>)> done) = 0;
  // Two buttons; the label of the pressed one (closing the dialog presses cancel).
  virtual void message(const MessageDialogOptions& options,
                       std::function<void(std::string)> done) = 0;
};

// Answers dialogs from a list given in advance, in order: a text (a path, or a button label) or
// null (cancel). When the list runs out, open answers nothing and message the cancel label.
class ScriptedDialogs : public Dialogs {
 public:
  explicit ScriptedDialogs(std::vector<std::optional<std::string>> answers);
  void open(const OpenDialogOptions& options,
            std::function<void(std::optional<std::string>)> done) override;
  void message(const MessageDialogOptions& options, std::function<void(std::string)> done) override;

 private:
  std::optional<std::optional<std::string>> next();
  std::vector<std::optional<std::string>> answers_;
  std::size_t next_ = 0;
};

// Reads the answers of ScriptedDialogs from a JSON text: an array of strings and nulls.
zor_core::Result<std::vector<std::optional<std::string>>, std::string> read_dialog_answers(
    std::string_view json_text);

// Hands an http, https, mailto or tel URL to `opener` (xdg-open) as its one argument, never
// through a shell, without waiting for it. Errors: the URL is not one of those, or the opener
// cannot be started.
zor_core::Result<void, std::string> open_url_with(std::string_view opener, std::string_view url);

// What the page's `shell` calls reach. Empty slots answer "{service} is not available"; restart
// and exit fall back to the application handle.
struct ShellServices {
  Dialogs* dialogs = nullptr;
  std::function<zor_core::Result<void, std::string>(std::string_view url)> open_url =
      [](std::string_view url) { return open_url_with("xdg-open", url); };
  // Replies with the available update {version, body, currentVersion, date} or null.
  std::function<void(ipc::ReplySender reply)> check_update;
  // Downloads and installs; `progress` sends one event object to the calling page.
  std::function<void(std::function<void(nlohmann::ordered_json)> progress, ipc::ReplySender reply)>
      install_update;
  std::function<void()> restart;
  std::function<void(int code)> exit;
};

}  // namespace tarn_agent::platform
