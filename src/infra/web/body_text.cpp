#include "infra/web/body_text.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

#include "util/text.h"

namespace tarn_agent::infra::web {
namespace {

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f";
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

struct Label {
  std::string_view label;
  const char* converter;  // ICU's name for the encoding
};

// WHATWG labels of the encodings a page is likely to declare, mapped to ICU converters.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"csshiftjis", "windows-31j"},
    {"ms932", "windows-31j"},
    {"ms_kanji", "windows-31j"},
    {"shift-jis", "windows-31j"},
    {"shift_jis", "windows-31j"},
    {"sjis", "windows-31j"},
    {"windows-31j", "windows-31j"},
    {"x-sjis", "windows-31j"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"chinese", "GB18030"},
    {"csgb2312", "GB18030"},
    {"csiso58gb231280", "GB18030"},
    {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"gbk", "GB18030"},
    {"iso-ir-58", "GB18030"},
    {"x-gbk", "GB18030"},
    {"gb18030", "GB18030"},
    {"big5", "Big5-HKSCS"},
    {"big5-hkscs", "Big5-HKSCS"},
    {"cn-big5", "Big5-HKSCS"},
    {"csbig5", "Big5-HKSCS"},
    {"x-x-big5", "Big5-HKSCS"},
    {"cseuckr", "windows-949"},
    {"csksc56011987", "windows-949"},
    {"euc-kr", "windows-949"},
    {"iso-ir-149", "windows-949"},
    {"korean", "windows-949"},
    {"ks_c_5601-1987", "windows-949"},
    {"ks_c_5601-1989", "windows-949"},
    {"ksc5601", "windows-949"},
    {"ksc_5601", "windows-949"},
    {"windows-949", "windows-949"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"iso-8859-2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"iso-8859-15", "ISO-8859-15"},
    {"latin9", "ISO-8859-15"},
    {"windows-1250", "windows-1250"},
    {"cp1250", "windows-1250"},
};

// The converter of the first charset parameter; UTF-8 when there is none or it is unknown.
std::string_view declared_converter(std::string_view content_type) {
  size_t from = 0;
  while (from <= content_type.size()) {
    const size_t semi = content_type.find(';', from);
    const std::string_view part = trim_space(content_type.substr(
        from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
    if (part.size() > 8 && zor_core::text::to_lower_ascii(part.substr(0, 8)) == "charset=") {
      std::string_view label = trim_space(part.substr(8));
      while (!label.empty() && label.front() == '"') label.remove_prefix(1);
      while (!label.empty() && label.back() == '"') label.remove_suffix(1);
      const std::string lower = zor_core::text::to_lower_ascii(trim_space(label));
      for (const Label& known : kLabels) {
        if (known.label == lower) return known.converter;
      }
      return "UTF-8";
    }
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  return "UTF-8";
}

std::string decode_with(std::string_view bytes, const char* converter) {
  if (std::string_view(converter) == "UTF-8") return zor_core::text::lossy_utf8(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(converter, &status),
                                                         &ucnv_close);
  if (U_FAILURE(status)) return zor_core::text::lossy_utf8(bytes);
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), cnv.get(), status);
  if (U_FAILURE(status)) return zor_core::text::lossy_utf8(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

bool readable_content_type(std::string_view content_type) {
  const std::string value = zor_core::text::to_lower_ascii(trim_space(content_type));
  return value.empty() || value.starts_with("text/") || value.find("html") != std::string::npos ||
         value.find("xml") != std::string::npos || value.find("json") != std::string::npos;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return decode_with(body.substr(3), "UTF-8");
  if (body.starts_with("\xFF\xFE")) return decode_with(body.substr(2), "UTF-16LE");
  if (body.starts_with("\xFE\xFF")) return decode_with(body.substr(2), "UTF-16BE");
  const std::string_view converter = declared_converter(content_type);
  return decode_with(body, converter.data());
}

}  // namespace tarn_agent::infra::web
