/*
 * Carries a turn's answer text and tool events to the page and the store. Each token grows the
 * reply buffer, may cause a partial save, and goes to the page. A tool call lives in the
 * ToolCallTable from Start to End: Start stores a row and files its event id under the call id,
 * and End takes the entry out, stores the trace and closes the call on the page. Calls made inside
 * another call arrive as Child events, which are stored under their parent's row but not sent to
 * the page.
 */
#include "session/event_sinks.h"

#include <utility>
#include <variant>

#include "ipc/event_payloads.h"
#include "session/turn_context.h"
#include "store/tool_events.h"
#include "util/log.h"
#include "util/mutex.h"

namespace tarn_agent::session {

namespace log = zor_core::log;
namespace tool_events = zor_core::agent::tool_events;
using zor_core::agent::ToolEvent;

void ReplyBuffer::append(std::string_view delta) {
  zor_core::MutexLock lock(mu_);
  text_ += delta;
}

std::string ReplyBuffer::snapshot() const {
  zor_core::MutexLock lock(mu_);
  return text_;
}

void ToolCallTable::insert(const std::string& key, ToolCallEntry entry) {
  zor_core::MutexLock lock(mu_);
  entries_[key] = std::move(entry);
}

// Finds and removes under one lock, so an entry goes to a single taker: a second End for the same
// key gets nullopt.
std::optional<ToolCallEntry> ToolCallTable::take(const std::string& key) {
  zor_core::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  ToolCallEntry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

std::optional<std::string> ToolCallTable::event_id_of(const std::string& key) const {
  zor_core::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.event_id;
}

namespace {

// A lost trace leaves the call without its output after a reload, so it is logged.
void store_trace(zor_core::store::Store& store, std::string_view conv_id,
                 const ToolCallEntry& entry, std::string_view output, bool failed) {
  // The arguments come from the entry kept since Start; the End event supplies only the output and
  // the failure flag.
  auto written = zor_core::store::insert_tool_trace(store, conv_id, entry.event_id, entry.args,
                                                    output, failed);
  if (!written) {
    log::warn(kSessionLogTarget, kToolTraceWriteFailed,
              {log::text("conv_id", conv_id), log::text("error", written.error().display())});
  }
}

}  // namespace

void emit_token(const TokenSinkContext& sink, std::string_view delta) {
  // Appended before the partial save, so the saved text includes this piece: with "ab" buffered
  // and "c" arriving, a due save writes "abc".
  sink.reply->append(delta);
  // Copied only when due: a long answer has many pieces.
  if (sink.partial && sink.partial->due()) sink.partial->write(sink.reply->snapshot());
  ipc::emit_payload(*sink.app, ipc::kChatTokenEvent,
                    ipc::ChatTokenPayload{sink.conv_id, std::string(delta)});
}

void emit_tool_event(const ToolEventSinkContext& sink, const ToolEvent& event) {
  ipc::AppHandle& app = *sink.app;
  if (const auto* start = std::get_if<tool_events::Start>(&event.value)) {
    auto row = zor_core::store::insert_tool_event(*sink.store, sink.conv_id, start->tool_name,
                                                  sink.turn_id, std::nullopt);
    if (!row) {
      log::error(kSessionLogTarget, kToolEventWriteFailed,
                 {log::text("conv_id", sink.conv_id), log::text("tool", start->tool_name)});
      // Without a row there is no id to announce, so the call is not filed: its End, and child
      // events under it, find no entry and do nothing.
      return;
    }
    ipc::emit_payload(app, ipc::kChatToolEvent,
                      ipc::ChatToolPayload{sink.conv_id, row.value(), start->tool_name,
                                           start->arguments, std::string(ipc::kPhaseStart)});
    sink.table->insert(start->call_id,
                       ToolCallEntry{row.value(), start->tool_name, start->arguments, false});
    return;
  }
  if (const auto* output = std::get_if<tool_events::Output>(&event.value)) {
    sink.table->with_streamed(output->call_id, [&](const std::string& event_id) {
      ipc::emit_payload(app, ipc::kToolOutputEvent,
                        ipc::ToolOutputPayload{sink.conv_id, event_id, output->chunk});
    });
    return;
  }
  if (const auto* end = std::get_if<tool_events::End>(&event.value)) {
    auto entry = sink.table->take(end->call_id);
    if (!entry) return;
    store_trace(*sink.store, sink.conv_id, *entry, end->output, end->failed);
    // Streamed output has already gone to the page in chunks, so the full text is sent only when
    // none was.
    if (!entry->output_streamed) {
      ipc::emit_payload(app, ipc::kToolOutputEvent,
                        ipc::ToolOutputPayload{sink.conv_id, entry->event_id, end->output});
    }
    ipc::emit_payload(app, ipc::kChatToolEvent,
                      ipc::ChatToolPayload{sink.conv_id, entry->event_id, entry->name, "",
                                           std::string(ipc::kPhaseEnd)});
    return;
  }
  // The cases above return, so Child is what remains; a new event kind needs its own branch, or
  // std::get throws here.
  const auto& child = std::get<tool_events::Child>(event.value);
  if (child.event) {
    record_child_tool_event(*sink.store, *sink.table, sink.conv_id, sink.turn_id,
                            child.parent_call_id, *child.event);
  }
}

void record_child_tool_event(zor_core::store::Store& store, ToolCallTable& table,
                             std::string_view conv_id, std::string_view turn_id,
                             const std::string& parent_key, const ToolEvent& event) {
  // Checked again at each level of nesting: events under a call that was not filed or has already
  // ended are dropped.
  auto parent_id = table.event_id_of(parent_key);
  if (!parent_id) return;
  if (const auto* start = std::get_if<tool_events::Start>(&event.value)) {
    auto row =
        zor_core::store::insert_tool_event(store, conv_id, start->tool_name, turn_id, *parent_id);
    if (!row) {
      log::error(kSessionLogTarget, kChildToolEventWriteFailed,
                 {log::text("conv_id", conv_id), log::text("tool", start->tool_name)});
      return;
    }
    // Keys are paths of call ids, so equal ids under different parents stay apart: call b inside a
    // is filed as "a/b".
    table.insert(parent_key + "/" + start->call_id,
                 ToolCallEntry{row.value(), start->tool_name, start->arguments, false});
    return;
  }
  // Chunks of a nested call are skipped; its whole output reaches the trace at End.
  if (std::holds_alternative<tool_events::Output>(event.value)) return;
  if (const auto* end = std::get_if<tool_events::End>(&event.value)) {
    auto entry = table.take(parent_key + "/" + end->call_id);
    if (entry) store_trace(store, conv_id, *entry, end->output, end->failed);
    return;
  }
  const auto& inner = std::get<tool_events::Child>(event.value);
  if (inner.event) {
    // Goes one level down with a longer key: for call c inside b inside a, the parent key grows
    // from "a" to "a/b", and c is filed as "a/b/c" with b's row as its parent.
    record_child_tool_event(store, table, conv_id, turn_id, parent_key + "/" + inner.parent_call_id,
                            *inner.event);
  }
}

zor_core::agent::TokenCallback token_sink(TokenSinkContext context) {
  // Held by shared pointer, so copies of the callback use one context and keep it alive.
  auto shared = std::make_shared<const TokenSinkContext>(std::move(context));
  return [shared](std::string_view delta) { emit_token(*shared, delta); };
}

zor_core::agent::ToolEventCallback tool_event_sink(ToolEventSinkContext context) {
  auto shared = std::make_shared<const ToolEventSinkContext>(std::move(context));
  return [shared](const ToolEvent& event) { emit_tool_event(*shared, event); };
}

}  // namespace tarn_agent::session
