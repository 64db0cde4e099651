// A server-sent-events reader over byte chunks, after the event-stream format of the HTML
// standard: UTF-8 across chunk boundaries, a leading byte-order mark skipped, CRLF, LF or CR
// line ends, comment lines ignored, the values of several "data" lines of one event joined with
// line feeds, no event for a block without data. Only the data text of an event is delivered;
// "event", "id" and "retry" are read and dropped. An event cut off by the end of the input is
// never delivered. A line or an event longer than the reader's limit is a failure. Pure: no I/O,
// no clock. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "llm/limits.h"
#include "util/result.h"

namespace zor_core::llm {

// The prefixes of the reader's failure texts.
inline constexpr std::string_view kSseUtf8Error = "UTF8 error: ";
inline constexpr std::string_view kSseParseError = "Parse error: ";
inline constexpr std::string_view kSseTransportError = "Transport error: ";

class SseReader {
 public:
  explicit SseReader(size_t max_event_bytes = kSseMaxEventBytes)
      : max_event_bytes_(max_event_bytes) {}

  // Reads the bytes and appends the data text of every event they complete to `events`. After a
  // failure (text beginning "UTF8 error: ", or "Parse error: " for a line or event over the
  // limit) the reader delivers nothing more.
  Result<void, std::string> feed(std::string_view bytes, std::deque<std::string>& events);

  // Complete lines so far that carried something: a field, a comment, or the blank line that
  // ended an event.
  std::uint64_t lines() const { return lines_; }
  // Bytes so far of blank lines that ended no event.
  std::uint64_t blank_bytes() const { return blank_bytes_; }
  // Bytes so far that are no event's data: those blank lines, comments and other fields, the
  // line not yet ended unless it is (or may become) a data field.
  std::uint64_t noise_bytes() const;

 private:
  enum class LineKind { kBlank, kEvent, kData, kOther };  // kBlank: a blank line ending nothing
  LineKind process_line(std::string_view line, std::deque<std::string>& events);
  Result<void, std::string> too_long(std::string_view what);
  Result<void, std::string> check_utf8(std::string_view line) const;

  std::string pending_;  // bytes of a line not yet ended
  size_t scanned_ = 0;   // bytes of pending_ known to hold no line end
  std::string data_;     // data of the event being read, each line followed by "\n"
  bool has_data_ = false;
  bool skip_lf_ = false;  // the last chunk ended on CR: a LF right after belongs to it
  bool bom_checked_ = false;
  bool failed_ = false;
  std::uint64_t consumed_ = 0;  // bytes of the stream before pending_, for error offsets
  const size_t max_event_bytes_;
  std::uint64_t lines_ = 0;
  std::uint64_t blank_bytes_ = 0;
  std::uint64_t noise_bytes_ = 0;
};

}  // namespace zor_core::llm
