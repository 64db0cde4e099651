// Shift_JIS as the WHATWG Encoding Standard defines it (the Windows code page 932 repertoire:
// JIS X 0208 with the NEC and IBM extensions, and the user-defined area decoded to U+E000 to
// U+E757). The double-byte table comes from ICU's windows-31j converter, checked against the
// standard; the single bytes, the user-defined area and the encoder's choices are the
// standard's own rules. Pure functions; the tables are built once on first use and shared
// read-only, so every function is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::tools {

// UTF-8 text of Shift_JIS bytes, or nullopt when any malformed or unmapped sequence is met
// (the single bytes A0 and FD to FF, a lead byte without a fitting trail byte, a pair the
// index does not map).
std::optional<std::string> decode_shift_jis(std::string_view bytes);

// The characters encode_shift_jis could not represent, each once, in order of first appearance.
struct ShiftJisUnencodable {
  std::vector<char32_t> characters;
};

// Shift_JIS bytes of UTF-8 text. Rather than write numeric character references in place of
// characters the encoding lacks (which would change the file's text), this reports them: a file
// tool refuses the write. Invalid UTF-8 counts as U+FFFD, which is unencodable.
Result<std::string, ShiftJisUnencodable> encode_shift_jis(std::string_view utf8);

}  // namespace zor_core::tools
