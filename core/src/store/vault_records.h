// The vault's record files: meta.json (ConversationMeta, pretty JSON), log.local.jsonl (one
// LogRecord per line) and the legacy traces.local.jsonl (TraceWire, read only), read through the
// strict JSON reader. Every record carries v; only 1 is written and accepted.
// Pure, thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/conversations.h"
#include "store/messages.h"
#include "store/vault_sync.h"
#include "util/json/error.h"
#include "util/result.h"
#include "util/text.h"

namespace zor_core::store {

inline constexpr uint32_t kRecordVersion = 1;

struct ConversationMeta {
  uint32_t v = kRecordVersion;
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> forked_from;
  std::optional<std::string> archived_at;
  std::string created_at;
  std::string updated_at;
};

// The meta.json bytes of the conversation (its project is not mirrored).
std::string encode_conversation_meta(const Conversation& conversation);
// The version is not checked here; the caller refuses a v other than 1.
json::JsonResult<ConversationMeta> read_conversation_meta(std::string_view text);
Conversation conversation_from_meta(const ConversationMeta& meta);

struct JsonlError {
  enum class Kind { kSerialize, kCorrupt, kVersionUnsupported };
  Kind kind = Kind::kCorrupt;
  std::string message;
  uint32_t version = 0;
  std::string display() const;
};

struct TraceJsonlError {
  enum class Kind { kCorrupt, kVersionUnsupported };
  Kind kind = Kind::kCorrupt;
  std::string message;
  uint32_t version = 0;
  std::string display() const;
};

// One compact line, without its line end.
Result<std::string, JsonlError> encode_log_record(const Message& message);
// Nothing when the terminal line does not parse (a write cut short); the message's conversation
// id is the caller's.
Result<std::optional<Message>, JsonlError> decode_log_line(std::string_view conversation_id,
                                                           std::string_view line, bool terminal);
Result<std::optional<LegacyTrace>, TraceJsonlError> decode_trace_line(std::string_view line,
                                                                      bool terminal);

// Splits normalised text at LF (a CR before it dropped), drops blank lines and decodes the rest
// in order; the first error ends the read.
template <typename T, typename E>
Result<std::vector<T>, E> read_jsonl(
    std::string_view text,
    const std::function<Result<std::optional<T>, E>(std::string_view, bool)>& decode) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text::is_blank(line)) lines.push_back(line);
    start = end + 1;
  }
  std::vector<T> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    TRY(std::optional<T> record, decode(lines[i], i + 1 == lines.size()));
    if (record) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace zor_core::store
