// The script that gives a page `window.tarn` (README.md has its contract), in two transports:
// the web view's script message handler "tarn" with reply, and page-server's HTTP calls with
// server-sent events. Constant texts; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace tarn_agent::platform {

inline constexpr std::string_view kMessageHandlerName = "tarn";

// For the web view: calls go to window.webkit.messageHandlers.tarn; events arrive through
// window.__tarnBridge.deliverAll(listJson), a JSON array of [event, payloadJson] pairs handled in
// order, each as window.__tarnBridge.deliver(event, payloadJson) would.
const std::string& bridge_script_webkit();
// For page-server: calls are POSTs to /__tarn/call, events a stream from /__tarn/events whose
// data is the event name, a line feed and the payload JSON.
const std::string& bridge_script_http();

}  // namespace tarn_agent::platform
