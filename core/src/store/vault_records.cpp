/*
 * Turns conversations, log messages and legacy traces into JSON text, or back from it. Reading
 * goes through json::from_text, with json_record listing the keys of each target type; the two
 * line decoders parse into a private wire struct, check v and then move the fields out. Writing
 * fills an ordered_json by hand, so the order of the assignments is the order of the keys. The
 * keys of meta and log records therefore stand both in a table and in an encoder, and the two must
 * change together.
 */
#include "store/vault_records.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/json/record.h"
#include "util/json_write.h"

namespace zor_core::store {
namespace {

// Holds one parsed log line until its version is accepted. It has no conversation id:
// decode_log_line adds the one its caller passes. The default v of 0 is not an accepted version,
// so an unfilled record cannot pass the check.
struct LogRecord {
  uint32_t v = 0;
  std::string id;
  std::string author;
  std::string text;
  std::string created_at;
  std::string device;
  std::optional<std::string> model;
};

struct TraceWire {
  uint32_t v = 0;
  std::string id;
  std::string name;
  std::string args;
  std::string output;
  std::string created_at;
};

}  // namespace

// The unnamed pointer is never read; its type alone selects the overload. The table is a local
// static, built once at the first call even when threads race, so the returned reference outlives
// the call.
const json::Record<ConversationMeta>& json_record(const ConversationMeta*) {
  static const json::Record<ConversationMeta> record{
      "ConversationMeta",
      "",
      {json::required("v", &ConversationMeta::v), json::required("id", &ConversationMeta::id),
       json::optional("title", &ConversationMeta::title),
       json::optional("forked_from", &ConversationMeta::forked_from),
       json::optional("archived_at", &ConversationMeta::archived_at),
       json::required("created_at", &ConversationMeta::created_at),
       json::required("updated_at", &ConversationMeta::updated_at)}};
  return record;
}

namespace {

const json::Record<LogRecord>& json_record(const LogRecord*) {
  static const json::Record<LogRecord> record{
      "LogRecord",
      "",
      {json::required("v", &LogRecord::v), json::required("id", &LogRecord::id),
       json::required("author", &LogRecord::author), json::required("text", &LogRecord::text),
       json::required("created_at", &LogRecord::created_at),
       json::required("device", &LogRecord::device), json::optional("model", &LogRecord::model)}};
  return record;
}

const json::Record<TraceWire>& json_record(const TraceWire*) {
  static const json::Record<TraceWire> record{
      "TraceWire",
      "",
      {json::required("v", &TraceWire::v), json::required("id", &TraceWire::id),
       json::required("name", &TraceWire::name), json::required("args", &TraceWire::args),
       json::required("output", &TraceWire::output),
       json::required("created_at", &TraceWire::created_at)}};
  return record;
}

// An empty optional leaves its key out instead of writing null; a set but empty string is still
// written.
void put_optional(nlohmann::ordered_json& out, const char* key,
                  const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

}  // namespace

std::string encode_conversation_meta(const Conversation& conversation) {
  nlohmann::ordered_json out;
  out["v"] = kRecordVersion;
  out["id"] = conversation.id;
  put_optional(out, "title", conversation.title);
  put_optional(out, "forked_from", conversation.forked_from);
  put_optional(out, "archived_at", conversation.archived_at);
  out["created_at"] = conversation.created_at;
  out["updated_at"] = conversation.updated_at;
  return json::write_pretty(out);
}

json::JsonResult<ConversationMeta> read_conversation_meta(std::string_view text) {
  return json::from_text<ConversationMeta>(text);
}

// Drops v, so the version has to be checked on the meta before this call. Conversation members
// that the meta does not carry keep their defaults.
Conversation conversation_from_meta(const ConversationMeta& meta) {
  Conversation conversation;
  conversation.id = meta.id;
  conversation.title = meta.title;
  conversation.forked_from = meta.forked_from;
  conversation.archived_at = meta.archived_at;
  conversation.created_at = meta.created_at;
  conversation.updated_at = meta.updated_at;
  return conversation;
}

std::string JsonlError::display() const {
  switch (kind) {
    case Kind::kSerialize:
      return fmt::format("jsonl serialize: {}", message);
    case Kind::kCorrupt:
      return fmt::format("jsonl corrupt (non-terminal line): {}", message);
    case Kind::kVersionUnsupported:
      return fmt::format("jsonl record version unsupported: {}", version);
  }
  // Reached only if kind holds none of the enumerators, since every case above returns.
  return message;
}

std::string TraceJsonlError::display() const {
  if (kind == Kind::kVersionUnsupported) {
    return fmt::format("trace jsonl record version unsupported: {}", version);
  }
  return fmt::format("trace jsonl corrupt (non-terminal line): {}", message);
}

Result<std::string, JsonlError> encode_log_record(const Message& message) {
  nlohmann::ordered_json out;
  out["v"] = kRecordVersion;
  out["id"] = message.id;
  out["author"] = std::string(author_text(message.author));
  out["text"] = message.text;
  out["created_at"] = message.created_at;
  out["device"] = message.device;
  put_optional(out, "model", message.model);
  // The shared writer replaces invalid UTF-8 and never fails.
  return json::write_compact(out);
}

// Parses first and checks the version second, so terminal excuses only a line that does not parse:
// a last line with v 2 is still an error. Of three lines given by read_jsonl, a broken third
// yields no message and keeps the first two, while a broken second ends the read as corrupt.
Result<std::optional<Message>, JsonlError> decode_log_line(std::string_view conversation_id,
                                                           std::string_view line, bool terminal) {
  auto read = json::from_text<LogRecord>(line);
  if (!read) {
    if (terminal) return std::optional<Message>{};
    return JsonlError{JsonlError::Kind::kCorrupt, read.error().display(), 0};
  }
  LogRecord& record = read.value();
  if (record.v != kRecordVersion) {
    return JsonlError{JsonlError::Kind::kVersionUnsupported, {}, record.v};
  }
  // The values are positional and must follow Message's member order; two swapped strings would
  // still compile.
  return std::optional<Message>{Message{std::move(record.id), std::string(conversation_id),
                                        author_from_text(record.author), std::move(record.text),
                                        std::move(record.created_at), std::move(record.device),
                                        std::move(record.model)}};
}

Result<std::optional<LegacyTrace>, TraceJsonlError> decode_trace_line(std::string_view line,
                                                                      bool terminal) {
  auto read = json::from_text<TraceWire>(line);
  if (!read) {
    if (terminal) return std::optional<LegacyTrace>{};
    return TraceJsonlError{TraceJsonlError::Kind::kCorrupt, read.error().display(), 0};
  }
  TraceWire& t = read.value();
  if (t.v != kRecordVersion) {
    return TraceJsonlError{TraceJsonlError::Kind::kVersionUnsupported, {}, t.v};
  }
  // All five members are strings, so only the order here, which matches LegacyTrace, keeps them
  // from being mixed up.
  return std::optional<LegacyTrace>{LegacyTrace{std::move(t.id), std::move(t.name),
                                                std::move(t.args), std::move(t.output),
                                                std::move(t.created_at)}};
}

}  // namespace zor_core::store
