#include "llm/common_chunk.h"

#include <utility>

#include "util/json/text_reader.h"

namespace zor_core::llm {
namespace {

using json::TextReader;

// Each reader below takes one value at the reader and says whether it had the common shape;
// false leaves the reader anywhere, since the caller then reads the whole text again in full.
// Strings, skipped values and the object grammar are the full reader's own steps, so a text read
// here decodes (escapes, pairs, lone halves kept) exactly as it would there.

bool read_null(TextReader& in) {
  const auto peek = in.peek_token();
  return peek && *peek == 'n' && in.read_null().has_value();
}

bool read_text(TextReader& in, std::optional<std::string>& out) {
  const auto peek = in.peek_token();
  if (!peek) return false;
  if (*peek == 'n') {
    out.reset();
    return in.read_null().has_value();
  }
  return *peek == '"' && in.read_string(out.emplace()).has_value();
}

// The members of an object; `member(key)` reads each value and may refuse it. A key named twice
// among those the full reader knows fails there, so `member` refuses a repeat of those.
template <typename Member>
bool read_object(TextReader& in, std::string& scratch, Member&& member) {
  const auto peek = in.peek_token();
  if (!peek || *peek != '{' || !in.enter()) return false;
  bool first = true;
  bool ok = true;
  while (ok) {
    std::string_view key;
    auto more = in.next_key(first, scratch, key);
    if (!more) {
      ok = false;
    } else if (!*more) {
      break;
    } else {
      ok = in.colon().has_value() && member(key);
    }
  }
  in.leave();
  return ok && in.end_object().has_value();
}

// Whether `field` was seen before; marks it seen.
bool repeated(unsigned& seen, unsigned field) {
  const bool again = (seen & field) != 0;
  seen |= field;
  return again;
}

bool read_delta(TextReader& in, std::string& scratch, StreamDelta& delta) {
  unsigned seen = 0;
  return read_object(in, scratch, [&](std::string_view key) {
    if (key == "content") return !repeated(seen, 1) && read_text(in, delta.content);
    if (key == "reasoning_content") {
      return !repeated(seen, 2) && read_text(in, delta.reasoning_content);
    }
    if (key == "reasoning") return !repeated(seen, 4) && read_text(in, delta.reasoning);
    if (key == "tool_calls") return !repeated(seen, 8) && read_null(in);
    return in.skip_value().has_value();
  });
}

bool read_choice(TextReader& in, std::string& scratch, StreamChoice& choice) {
  unsigned seen = 0;
  return read_object(in, scratch, [&](std::string_view key) {
    if (key == "delta") return !repeated(seen, 1) && read_delta(in, scratch, choice.delta);
    if (key == "finish_reason") return !repeated(seen, 2) && read_text(in, choice.finish_reason);
    return in.skip_value().has_value();
  });
}

bool read_choices(TextReader& in, std::string& scratch, std::vector<StreamChoice>& choices) {
  const auto peek = in.peek_token();
  if (!peek) return false;
  if (*peek == 'n') return in.read_null().has_value();
  if (*peek != '[' || !in.enter()) return false;
  bool first = true;
  bool ok = true;
  while (ok) {
    auto more = in.next_element(first);
    if (!more) {
      ok = false;
    } else if (!*more) {
      break;
    } else {
      ok = choices.empty() && read_choice(in, scratch, choices.emplace_back());
    }
  }
  in.leave();
  return ok && in.end_array().has_value();
}

}  // namespace

std::optional<StreamChunk> read_common_chunk(std::string_view data) {
  // A server that cuts its text by UTF-16 units sends the halves of a pair in two chunks.
  TextReader in(data, json::LoneSurrogates::kKeep);
  StreamChunk chunk;
  std::string scratch;
  unsigned seen = 0;
  const bool ok = read_object(in, scratch, [&](std::string_view key) {
    if (key == "choices") return !repeated(seen, 1) && read_choices(in, scratch, chunk.choices);
    if (key == "error") return !repeated(seen, 2) && read_null(in);
    if (key == "usage") return !repeated(seen, 4) && read_null(in);
    return in.skip_value().has_value();
  });
  if (!ok || !in.finish()) return std::nullopt;
  return chunk;
}

Result<StreamChunk, std::string> read_chunk(std::string_view data) {
  if (auto chunk = read_common_chunk(data)) return std::move(*chunk);
  return read_stream_chunk(data);
}

}  // namespace zor_core::llm
