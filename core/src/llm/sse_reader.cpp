#include "llm/sse_reader.h"

#include <fmt/format.h>

#include <cstring>

#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool is_ascii(std::string_view bytes) {
  unsigned char any = 0;
  for (char c : bytes) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Offset of the first byte that does not begin a valid UTF-8 sequence.
size_t first_invalid(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t at = pos;
    if (text::decode_next(bytes, pos) == text::kReplacement &&
        bytes.substr(at, 3) != "\xEF\xBF\xBD") {
      return at;
    }
  }
  return bytes.size();
}

}  // namespace

Result<void, std::string> SseReader::check_utf8(std::string_view line) const {
  if (is_ascii(line) || text::is_valid_utf8(line)) return {};
  return fmt::format("{}invalid UTF-8 sequence at byte {} of the stream", kSseUtf8Error,
                     consumed_ + first_invalid(line));
}

Result<void, std::string> SseReader::feed(std::string_view bytes, std::deque<std::string>& events) {
  if (failed_) return {};
  if (skip_lf_ && !bytes.empty()) {
    skip_lf_ = false;
    if (bytes.front() == '\n') {
      bytes.remove_prefix(1);
      ++consumed_;
    }
  }
  // Lines are found in pending_ + bytes without joining the two when pending_ is empty, which
  // is the common case of chunks that end on a line end.
  std::string_view rest = bytes;
  if (!pending_.empty()) {
    pending_.append(bytes);
    rest = pending_;
  }
  if (!bom_checked_) {
    if (rest.size() < kBom.size() && kBom.substr(0, rest.size()) == rest) {
      if (pending_.empty()) pending_.assign(rest);
      return {};  // too short to tell yet
    }
    bom_checked_ = true;
    if (rest.substr(0, kBom.size()) == kBom) {
      rest.remove_prefix(kBom.size());
      consumed_ += kBom.size();
    }
  }
  size_t start = 0;
  for (;;) {
    const char* base = rest.data() + start;
    const size_t left = rest.size() - start;
    const void* lf = std::memchr(base, '\n', left);
    const void* cr = std::memchr(base, '\r', lf ? static_cast<const char*>(lf) - base : left);
    const char* end = static_cast<const char*>(cr ? cr : lf);
    if (!end) break;
    std::string_view line(base, static_cast<size_t>(end - base));
    if (auto ok = check_utf8(line); !ok) {
      failed_ = true;
      return ok;
    }
    process_line(line, events);
    size_t next = start + line.size() + 1;
    if (*end == '\r') {
      if (next < rest.size()) {
        if (rest[next] == '\n') ++next;
      } else {
        skip_lf_ = true;
      }
    }
    consumed_ += next - start;
    start = next;
  }
  std::string tail(rest.substr(start));
  pending_ = std::move(tail);
  return {};
}

void SseReader::process_line(std::string_view line, std::deque<std::string>& events) {
  if (line.empty()) {
    if (has_data_) {
      data_.pop_back();  // the line feed after the last data line
      events.push_back(std::move(data_));
    }
    data_.clear();
    has_data_ = false;
    return;
  }
  if (line.front() == ':') return;  // a comment
  const size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  if (field != "data") return;  // event, id, retry and unknown fields are not used
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  data_.append(value);
  data_ += '\n';
  has_data_ = true;
}

}  // namespace zor_core::llm
