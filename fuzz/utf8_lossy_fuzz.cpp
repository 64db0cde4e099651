// Any bytes through the lossy UTF-8 decoder and the scalar-value helpers built on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/text.h"

namespace text = zor_core::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string fixed = text::lossy_utf8(bytes);
  if (!text::is_valid_utf8(fixed)) std::abort();
  if (text::is_valid_utf8(bytes) && fixed != bytes) std::abort();
  if (text::from_u32(text::to_u32(bytes)) != fixed) std::abort();
  const size_t count = text::char_count(bytes);
  if (count != text::to_u32(bytes).size()) std::abort();
  const size_t half = count / 2;
  if (std::string(text::take_chars(bytes, half)) + std::string(text::drop_chars(bytes, half)) !=
      bytes) {
    std::abort();
  }
  const std::string_view trimmed = text::trim(bytes);
  if (text::trim(trimmed) != trimmed) std::abort();
  return 0;
}
