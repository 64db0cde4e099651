#include "llm/sse_reader.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "util/text.h"

namespace zor_core::llm {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineTooLong = "a line";
constexpr std::string_view kEventTooLong = "an event";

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
  if (text::is_valid_utf8(line)) return {};
  return fmt::format("{}invalid UTF-8 sequence at byte {} of the stream", kSseUtf8Error,
                     consumed_ + first_invalid(line));
}

namespace {

// The first CR or LF in [p, end), or null.
const char* find_line_end(const char* p, const char* end) {
  if (p == end) return nullptr;
  const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
  const char* before = lf ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<size_t>(before - p));
  return static_cast<const char*>(cr ? cr : lf);
}

}  // namespace

Result<void, std::string> SseReader::feed(std::string_view bytes, std::deque<std::string>& events) {
  if (failed_) return {};
  if (!bom_checked_) {
    pending_.append(bytes);
    if (pending_.size() < kBom.size() && kBom.starts_with(pending_)) return {};  // too short yet
    bom_checked_ = true;
    if (pending_.starts_with(kBom)) {
      pending_.erase(0, kBom.size());
      consumed_ += kBom.size();
    }
    bytes = {};
    scanned_ = 0;
  }
  if (skip_lf_ && (!bytes.empty() || !pending_.empty())) {
    skip_lf_ = false;
    // A CR ends a line, so nothing was pending when it came last.
    if (!bytes.empty() && bytes.front() == '\n') {
      bytes.remove_prefix(1);
      ++consumed_;
    } else if (bytes.empty() && pending_.front() == '\n') {
      pending_.erase(0, 1);
      ++consumed_;
    }
  }
  // The common case, chunks that end on a line end, reads the bytes where they are. An
  // unfinished line waits in pending_, which grows geometrically; only the new bytes are
  // searched for its end.
  const bool in_pending = !pending_.empty();
  if (in_pending) pending_.append(bytes);
  const std::string_view buf = in_pending ? std::string_view(pending_) : bytes;
  size_t line_start = 0;
  size_t search_from = in_pending ? scanned_ : 0;
  for (;;) {
    const char* end = find_line_end(buf.data() + search_from, buf.data() + buf.size());
    if (!end) break;
    const std::string_view line(buf.data() + line_start,
                                static_cast<size_t>(end - buf.data()) - line_start);
    if (auto ok = check_utf8(line); !ok) {
      failed_ = true;
      return ok;
    }
    const LineKind kind = process_line(line, events);
    size_t next = line_start + line.size() + 1;
    if (*end == '\r') {
      if (next < buf.size()) {
        if (buf[next] == '\n') ++next;
      } else {
        skip_lf_ = true;
      }
    }
    if (kind != LineKind::kBlank) ++lines_;
    if (kind == LineKind::kBlank) blank_bytes_ += next - line_start;
    if (kind == LineKind::kBlank || kind == LineKind::kOther) noise_bytes_ += next - line_start;
    // data_ holds a line feed past the event's last line, which the event does not keep.
    if (data_.size() > max_event_bytes_ + (has_data_ ? 1 : 0)) return too_long(kEventTooLong);
    consumed_ += next - line_start;
    line_start = search_from = next;
  }
  if (buf.size() - line_start > max_event_bytes_) return too_long(kLineTooLong);
  if (in_pending) {
    pending_.erase(0, line_start);
  } else {
    pending_.assign(buf.substr(line_start));
  }
  scanned_ = pending_.size();
  return {};
}

Result<void, std::string> SseReader::too_long(std::string_view what) {
  failed_ = true;
  pending_.clear();
  pending_.shrink_to_fit();
  data_.clear();
  data_.shrink_to_fit();
  return fmt::format("{}{} of the stream is longer than {} bytes", kSseParseError, what,
                     max_event_bytes_);
}

SseReader::LineKind SseReader::process_line(std::string_view line,
                                            std::deque<std::string>& events) {
  if (line.empty()) {
    const LineKind kind = has_data_ ? LineKind::kEvent : LineKind::kBlank;
    if (has_data_) {
      data_.pop_back();  // the line feed after the last data line
      events.push_back(std::move(data_));
    }
    data_.clear();
    has_data_ = false;
    return kind;
  }
  if (line.front() == ':') return LineKind::kOther;  // a comment
  const size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  if (field != "data") return LineKind::kOther;  // event, id, retry and unknown fields: unused
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  data_.append(value);
  data_ += '\n';
  has_data_ = true;
  return LineKind::kData;
}

std::uint64_t SseReader::noise_bytes() const {
  // The line not yet ended is an event's data while it may still become a data field.
  const std::string_view line(pending_);
  const bool data =
      line.starts_with("data:") || line == "data" || std::string_view("data:").starts_with(line);
  return noise_bytes_ + (data ? 0 : line.size());
}

}  // namespace zor_core::llm
