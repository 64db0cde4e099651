// The page's calls, as every transport hands them over: one JSON message text per call,
// {"name", "args"} or {"name", "bytes": [0..255, ...]}, answered once with the envelope
// {"ok": value} or {"error": text}. Names beginning with "shell:" are the shell's own services
// (events, dialogs, opener, version, updater, restart, exit); every other call goes to the
// command handler, and one it does not handle is rejected with "Command {name} not found".
// A message that does not read is dropped with a WARN and never answered.
// handle_message runs on the transport's thread (dialogs need it); replies may come from any.
#pragma once

#include <memory>
#include <string_view>

#include "platform/call.h"
#include "platform/event_hub.h"
#include "platform/shell_services.h"

namespace tarn_agent::platform {

inline constexpr std::string_view kShellPrefix = "shell:";
// Sent to the calling page while an update downloads.
inline constexpr std::string_view kUpdateProgressEvent = "shell:update-progress";

class PageBridge {
 public:
  PageBridge(std::shared_ptr<EventHub> hub, std::shared_ptr<ipc::AppHandle> app,
             CommandHandler handler, ShellServices services);

  void handle_message(PageId page, std::string_view text, CallReply::Sink reply_sink);

  EventHub& hub() { return *hub_; }
  const std::shared_ptr<ipc::AppHandle>& app() const { return app_; }

 private:
  void shell_call(PageId page, std::string_view name, const nlohmann::json& args, CallReply reply);

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<ipc::AppHandle> app_;
  CommandHandler handler_;
  ShellServices services_;
};

// "Command {name} not found".
std::string command_not_found(std::string_view name);

}  // namespace tarn_agent::platform
