#include "tools/shift_jis.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "util/log.h"
#include "util/text.h"

namespace zor_core::tools {
namespace {

constexpr std::string_view kLogTarget = "zor_core::tools::shift_jis";
// ICU's Windows code page 932. Its double-byte pairs agree with the standard's index
// jis0208; its single bytes do not (it swaps 1A, 1C and 7F and has no 80), so single bytes
// never come from it.
constexpr const char* kIcuConverter = "windows-31j";

constexpr size_t kPointers = 60 * 188;  // lead bytes 81-9F and E0-FC, 188 trail bytes each
constexpr uint16_t kEudcFirst = 8836;   // user-defined area, F040 to F9FC
constexpr uint16_t kEudcLast = 10715;
// Pointers the encoder skips (the NEC-selected IBM extensions, rows 89 to 92, 8272 to 8835):
// their characters are encoded by their IBM pointers instead. The user-defined area follows.
constexpr uint16_t kEncoderSkipFirst = 8272;

struct Tables {
  std::array<char16_t, kPointers> decode{};  // 0: no code point
  std::array<uint16_t, 0x10000> encode{};    // BMP code point -> lead << 8 | trail, 0: none
};

std::array<uint8_t, 2> bytes_of(size_t pointer) {
  const size_t lead = pointer / 188;
  const size_t trail = pointer % 188;
  return {static_cast<uint8_t>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
          static_cast<uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}

void fill_from_icu(Tables& t) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(kIcuConverter, &status),
                                                         &ucnv_close);
  if (U_FAILURE(status)) {
    log::error(kLogTarget, "ICU converter unavailable; Shift_JIS double bytes will not decode",
               {log::text("converter", kIcuConverter), log::text("error", u_errorName(status))});
    return;
  }
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (size_t pointer = 0; pointer < kPointers; ++pointer) {
    if (pointer >= kEudcFirst && pointer <= kEudcLast) continue;
    const auto pair = bytes_of(pointer);
    UChar out[4];
    status = U_ZERO_ERROR;
    ucnv_reset(cnv.get());
    const int32_t n =
        ucnv_toUChars(cnv.get(), out, 4, reinterpret_cast<const char*>(pair.data()), 2, &status);
    if (U_SUCCESS(status) && n == 1) t.decode[pointer] = out[0];
  }
}

std::unique_ptr<Tables> build_tables() {
  auto t = std::make_unique<Tables>();
  fill_from_icu(*t);
  for (size_t p = kEudcFirst; p <= kEudcLast; ++p) {
    t->decode[p] = static_cast<char16_t>(0xE000 + p - kEudcFirst);
  }
  // The encoder uses the first pointer of a code point in the index, which holds neither the
  // skipped rows nor the user-defined area.
  for (size_t p = 0; p < kPointers; ++p) {
    if (p >= kEncoderSkipFirst && p <= kEudcLast) continue;
    const char16_t cp = t->decode[p];
    if (cp == 0 || t->encode[cp] != 0) continue;
    const auto pair = bytes_of(p);
    t->encode[cp] = static_cast<uint16_t>(pair[0] << 8 | pair[1]);
  }
  return t;
}

const Tables& tables() {
  static const std::unique_ptr<Tables> instance = build_tables();
  return *instance;
}

bool is_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

}  // namespace

std::optional<std::string> decode_shift_jis(std::string_view bytes) {
  const Tables& t = tables();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b <= 0x80) {
      text::append_utf8(out, b);
    } else if (b >= 0xA1 && b <= 0xDF) {
      text::append_utf8(out, 0xFF61 - 0xA1 + b);
    } else if (is_lead(b) && i + 1 < bytes.size()) {
      const auto trail = static_cast<uint8_t>(bytes[i + 1]);
      if (trail < 0x40 || trail == 0x7F || trail > 0xFC) return std::nullopt;
      const size_t pointer =
          (b - (b < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
      const char16_t cp = t.decode[pointer];
      if (cp == 0) return std::nullopt;
      text::append_utf8(out, cp);
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

Result<std::string, ShiftJisUnencodable> encode_shift_jis(std::string_view utf8) {
  const Tables& t = tables();
  std::string out;
  out.reserve(utf8.size());
  ShiftJisUnencodable missing;
  std::unordered_set<char32_t> seen;
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = text::decode_next(utf8, pos);
    if (cp <= 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp == 0xA5 || cp == 0x203E) {
      out.push_back(cp == 0xA5 ? 0x5C : 0x7E);
      continue;
    }
    if (cp >= 0xFF61 && cp <= 0xFF9F) {
      out.push_back(static_cast<char>(cp - 0xFF61 + 0xA1));
      continue;
    }
    if (cp == 0x2212) cp = 0xFF0D;
    const uint16_t pair = cp <= 0xFFFF ? t.encode[cp] : 0;
    if (pair == 0) {
      if (seen.insert(cp).second) missing.characters.push_back(cp);
      continue;
    }
    out.push_back(static_cast<char>(pair >> 8));
    out.push_back(static_cast<char>(pair & 0xFF));
  }
  if (!missing.characters.empty()) return missing;
  return out;
}

}  // namespace zor_core::tools
