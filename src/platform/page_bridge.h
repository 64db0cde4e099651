// The page's calls, as every transport hands them over: one JSON message text per call,
// {"name", "args"} or {"name", "bytes": [0..255, ...]}, answered once with the envelope
// {"ok": value} or {"error": text, "code": ...} (reply_envelope). Names beginning with "shell:" are
// the shell's own services (events, dialogs, opener, version, updater, restart, exit); every other
// call goes to the command handler, and one it does not handle is rejected with "Command {name} not
// found". A message that does not read is dropped with a WARN and never answered. handle_message
// runs on the transport's thread (dialogs need it); replies may come from any.
#pragma once

#include <memory>
#include <string_view>

#include "ipc/call.h"
#include "platform/event_hub.h"
#include "platform/shell_services.h"

namespace tarn_agent::platform {

inline constexpr std::string_view kShellPrefix = "shell:";
// Sent to the calling page while an update downloads.
inline constexpr std::string_view kUpdateProgressEvent = "shell:update-progress";

class PageBridge {
 public:
  PageBridge(std::shared_ptr<EventHub> hub, std::shared_ptr<ipc::AppHandle> app,
             ipc::CommandHandler handler, ShellServices services);

  // `reply_sink` gets the call's envelope once, from any thread. False when the message was
  // dropped: its sink is never called.
  using ReplySink = std::function<void(std::string envelope)>;
  bool handle_message(PageId page, std::string_view text, ReplySink reply_sink);

  EventHub& hub() { return *hub_; }
  const std::shared_ptr<ipc::AppHandle>& app() const { return app_; }

 private:
  void shell_call(PageId page, std::string_view name, const nlohmann::json& args,
                  ipc::ReplySender reply);

  std::shared_ptr<EventHub> hub_;
  std::shared_ptr<ipc::AppHandle> app_;
  ipc::CommandHandler handler_;
  ShellServices services_;
};

// {"ok":value}, or {"error":"text"} followed by "code" ("refused" or "fault") when a command
// rejected the call.
std::string reply_envelope(const ipc::CallReply& reply);

}  // namespace tarn_agent::platform
