// The two callbacks a turn streams to: reply text as it arrives (TokenCallback) and one
// ToolEvent per tool-call event (ToolEventCallback). The host turns them into UI events and
// store rows. The token callback is called from the turn's thread in stream order; the tool
// event callback is shared by the concurrently running calls of a round and by sub-agents, so
// it must be safe to call from several threads at once. Neither can fail the turn.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace zor_core::agent {

struct ToolEvent;

namespace tool_events {
struct Start {
  std::string call_id;
  std::string tool_name;
  std::string arguments;
};
// A sub-agent's streamed text under its spawn_subagent call.
struct Output {
  std::string call_id;
  std::string chunk;
};
struct End {
  std::string call_id;
  std::string output;
  bool failed = false;
};
// One event of a sub-agent, filed under the parent's call.
struct Child {
  std::string parent_call_id;
  std::shared_ptr<const ToolEvent> event;
};
}  // namespace tool_events

struct ToolEvent {
  std::variant<tool_events::Start, tool_events::Output, tool_events::End, tool_events::Child> value;
};

using TokenCallback = std::function<void(std::string_view)>;
using ToolEventCallback = std::function<void(const ToolEvent&)>;

}  // namespace zor_core::agent
