/*
 * Turns the raw bytes of a page into UTF-8 text and tells from the Content-Type whether the page
 * counts as readable text. Decoding first picks an encoding: a byte-order mark at the start of the
 * body wins, otherwise the header's label is searched in a sorted table. The chosen entry then
 * selects the decoder: iconv, the lossy UTF-8 reader, a fixed byte mapping, or a single
 * replacement character for the whole body. No step reports an error to the caller: an unknown
 * label falls back to UTF-8 and undecodable input is replaced. The tables are constant, so calls
 * share no changing state.
 */
#include "infra/web/body_text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "util/text.h"

namespace tarn_agent::infra::web {
namespace {

// The result is a view into the argument and lives no longer than its bytes. Text of white space
// alone gives the empty view, which the early return needs: without it, substr would be asked to
// start at npos and throw.
std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f";
  const size_t start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

// Which routine in decode_with handles a label; only kIconv entries carry an iconv name.
enum class Decoder { kIconv, kReplacement, kUserDefined };
// Short aliases that keep each row of the table below on one line.
constexpr Decoder kIconv = Decoder::kIconv;
constexpr Decoder kReplacement = Decoder::kReplacement;
constexpr Decoder kUserDefined = Decoder::kUserDefined;

// One row of the lookup table. The label is the search key and has to be in lower case, because
// the declared label is lowered before it is compared. iconv_name is null for the other two
// decoders, so the decoder has to be looked at before the name is read.
struct Label {
  std::string_view label;
  Decoder decoder;
  const char* iconv_name;  // for kIconv: the glibc iconv name of the label's encoding
};

// Every label of the WHATWG Encoding Standard, in byte order. Where iconv's encoding differs from
// the standard's, it is the one the standard's decoder follows: GBK labels decode as GB18030,
// Big5 as BIG5-HKSCS, Shift_JIS as CP932, EUC-KR as CP949, ISO-8859-8-I as ISO-8859-8, and the
// Latin-1 labels as CP1252.
constexpr Label kLabels[] = {
    {"866", kIconv, "IBM866"},
    {"ansi_x3.4-1968", kIconv, "CP1252"},
    {"arabic", kIconv, "ISO-8859-6"},
    {"ascii", kIconv, "CP1252"},
    {"asmo-708", kIconv, "ISO-8859-6"},
    {"big5", kIconv, "BIG5-HKSCS"},
    {"big5-hkscs", kIconv, "BIG5-HKSCS"},
    {"chinese", kIconv, "GB18030"},
    {"cn-big5", kIconv, "BIG5-HKSCS"},
    {"cp1250", kIconv, "CP1250"},
    {"cp1251", kIconv, "CP1251"},
    {"cp1252", kIconv, "CP1252"},
    {"cp1253", kIconv, "CP1253"},
    {"cp1254", kIconv, "CP1254"},
    {"cp1255", kIconv, "CP1255"},
    {"cp1256", kIconv, "CP1256"},
    {"cp1257", kIconv, "CP1257"},
    {"cp1258", kIconv, "CP1258"},
    {"cp819", kIconv, "CP1252"},
    {"cp866", kIconv, "IBM866"},
    {"csbig5", kIconv, "BIG5-HKSCS"},
    {"cseuckr", kIconv, "CP949"},
    {"cseucpkdfmtjapanese", kIconv, "EUC-JP"},
    {"csgb2312", kIconv, "GB18030"},
    {"csibm866", kIconv, "IBM866"},
    {"csiso2022jp", kIconv, "ISO-2022-JP"},
    {"csiso2022kr", kReplacement, nullptr},
    {"csiso58gb231280", kIconv, "GB18030"},
    {"csiso88596e", kIconv, "ISO-8859-6"},
    {"csiso88596i", kIconv, "ISO-8859-6"},
    {"csiso88598e", kIconv, "ISO-8859-8"},
    {"csiso88598i", kIconv, "ISO-8859-8"},
    {"csisolatin1", kIconv, "CP1252"},
    {"csisolatin2", kIconv, "ISO-8859-2"},
    {"csisolatin3", kIconv, "ISO-8859-3"},
    {"csisolatin4", kIconv, "ISO-8859-4"},
    {"csisolatin5", kIconv, "CP1254"},
    {"csisolatin6", kIconv, "ISO-8859-10"},
    {"csisolatin9", kIconv, "ISO-8859-15"},
    {"csisolatinarabic", kIconv, "ISO-8859-6"},
    {"csisolatincyrillic", kIconv, "ISO-8859-5"},
    {"csisolatingreek", kIconv, "ISO-8859-7"},
    {"csisolatinhebrew", kIconv, "ISO-8859-8"},
    {"cskoi8r", kIconv, "KOI8-R"},
    {"csksc56011987", kIconv, "CP949"},
    {"csmacintosh", kIconv, "MACINTOSH"},
    {"csshiftjis", kIconv, "CP932"},
    {"csunicode", kIconv, "UTF-16LE"},
    {"cyrillic", kIconv, "ISO-8859-5"},
    {"dos-874", kIconv, "CP874"},
    {"ecma-114", kIconv, "ISO-8859-6"},
    {"ecma-118", kIconv, "ISO-8859-7"},
    {"elot_928", kIconv, "ISO-8859-7"},
    {"euc-jp", kIconv, "EUC-JP"},
    {"euc-kr", kIconv, "CP949"},
    {"gb18030", kIconv, "GB18030"},
    {"gb2312", kIconv, "GB18030"},
    {"gb_2312", kIconv, "GB18030"},
    {"gb_2312-80", kIconv, "GB18030"},
    {"gbk", kIconv, "GB18030"},
    {"greek", kIconv, "ISO-8859-7"},
    {"greek8", kIconv, "ISO-8859-7"},
    {"hebrew", kIconv, "ISO-8859-8"},
    {"hz-gb-2312", kReplacement, nullptr},
    {"ibm819", kIconv, "CP1252"},
    {"ibm866", kIconv, "IBM866"},
    {"iso-10646-ucs-2", kIconv, "UTF-16LE"},
    {"iso-2022-cn", kReplacement, nullptr},
    {"iso-2022-cn-ext", kReplacement, nullptr},
    {"iso-2022-jp", kIconv, "ISO-2022-JP"},
    {"iso-2022-kr", kReplacement, nullptr},
    {"iso-8859-1", kIconv, "CP1252"},
    {"iso-8859-10", kIconv, "ISO-8859-10"},
    {"iso-8859-11", kIconv, "CP874"},
    {"iso-8859-13", kIconv, "ISO-8859-13"},
    {"iso-8859-14", kIconv, "ISO-8859-14"},
    {"iso-8859-15", kIconv, "ISO-8859-15"},
    {"iso-8859-16", kIconv, "ISO-8859-16"},
    {"iso-8859-2", kIconv, "ISO-8859-2"},
    {"iso-8859-3", kIconv, "ISO-8859-3"},
    {"iso-8859-4", kIconv, "ISO-8859-4"},
    {"iso-8859-5", kIconv, "ISO-8859-5"},
    {"iso-8859-6", kIconv, "ISO-8859-6"},
    {"iso-8859-6-e", kIconv, "ISO-8859-6"},
    {"iso-8859-6-i", kIconv, "ISO-8859-6"},
    {"iso-8859-7", kIconv, "ISO-8859-7"},
    {"iso-8859-8", kIconv, "ISO-8859-8"},
    {"iso-8859-8-e", kIconv, "ISO-8859-8"},
    {"iso-8859-8-i", kIconv, "ISO-8859-8"},
    {"iso-8859-9", kIconv, "CP1254"},
    {"iso-ir-100", kIconv, "CP1252"},
    {"iso-ir-101", kIconv, "ISO-8859-2"},
    {"iso-ir-109", kIconv, "ISO-8859-3"},
    {"iso-ir-110", kIconv, "ISO-8859-4"},
    {"iso-ir-126", kIconv, "ISO-8859-7"},
    {"iso-ir-127", kIconv, "ISO-8859-6"},
    {"iso-ir-138", kIconv, "ISO-8859-8"},
    {"iso-ir-144", kIconv, "ISO-8859-5"},
    {"iso-ir-148", kIconv, "CP1254"},
    {"iso-ir-149", kIconv, "CP949"},
    {"iso-ir-157", kIconv, "ISO-8859-10"},
    {"iso-ir-58", kIconv, "GB18030"},
    {"iso8859-1", kIconv, "CP1252"},
    {"iso8859-10", kIconv, "ISO-8859-10"},
    {"iso8859-11", kIconv, "CP874"},
    {"iso8859-13", kIconv, "ISO-8859-13"},
    {"iso8859-14", kIconv, "ISO-8859-14"},
    {"iso8859-15", kIconv, "ISO-8859-15"},
    {"iso8859-2", kIconv, "ISO-8859-2"},
    {"iso8859-3", kIconv, "ISO-8859-3"},
    {"iso8859-4", kIconv, "ISO-8859-4"},
    {"iso8859-5", kIconv, "ISO-8859-5"},
    {"iso8859-6", kIconv, "ISO-8859-6"},
    {"iso8859-7", kIconv, "ISO-8859-7"},
    {"iso8859-8", kIconv, "ISO-8859-8"},
    {"iso8859-9", kIconv, "CP1254"},
    {"iso88591", kIconv, "CP1252"},
    {"iso885910", kIconv, "ISO-8859-10"},
    {"iso885911", kIconv, "CP874"},
    {"iso885913", kIconv, "ISO-8859-13"},
    {"iso885914", kIconv, "ISO-8859-14"},
    {"iso885915", kIconv, "ISO-8859-15"},
    {"iso88592", kIconv, "ISO-8859-2"},
    {"iso88593", kIconv, "ISO-8859-3"},
    {"iso88594", kIconv, "ISO-8859-4"},
    {"iso88595", kIconv, "ISO-8859-5"},
    {"iso88596", kIconv, "ISO-8859-6"},
    {"iso88597", kIconv, "ISO-8859-7"},
    {"iso88598", kIconv, "ISO-8859-8"},
    {"iso88599", kIconv, "CP1254"},
    {"iso_8859-1", kIconv, "CP1252"},
    {"iso_8859-15", kIconv, "ISO-8859-15"},
    {"iso_8859-1:1987", kIconv, "CP1252"},
    {"iso_8859-2", kIconv, "ISO-8859-2"},
    {"iso_8859-2:1987", kIconv, "ISO-8859-2"},
    {"iso_8859-3", kIconv, "ISO-8859-3"},
    {"iso_8859-3:1988", kIconv, "ISO-8859-3"},
    {"iso_8859-4", kIconv, "ISO-8859-4"},
    {"iso_8859-4:1988", kIconv, "ISO-8859-4"},
    {"iso_8859-5", kIconv, "ISO-8859-5"},
    {"iso_8859-5:1988", kIconv, "ISO-8859-5"},
    {"iso_8859-6", kIconv, "ISO-8859-6"},
    {"iso_8859-6:1987", kIconv, "ISO-8859-6"},
    {"iso_8859-7", kIconv, "ISO-8859-7"},
    {"iso_8859-7:1987", kIconv, "ISO-8859-7"},
    {"iso_8859-8", kIconv, "ISO-8859-8"},
    {"iso_8859-8:1988", kIconv, "ISO-8859-8"},
    {"iso_8859-9", kIconv, "CP1254"},
    {"iso_8859-9:1989", kIconv, "CP1254"},
    {"koi", kIconv, "KOI8-R"},
    {"koi8", kIconv, "KOI8-R"},
    {"koi8-r", kIconv, "KOI8-R"},
    {"koi8-ru", kIconv, "KOI8-U"},
    {"koi8-u", kIconv, "KOI8-U"},
    {"koi8_r", kIconv, "KOI8-R"},
    {"korean", kIconv, "CP949"},
    {"ks_c_5601-1987", kIconv, "CP949"},
    {"ks_c_5601-1989", kIconv, "CP949"},
    {"ksc5601", kIconv, "CP949"},
    {"ksc_5601", kIconv, "CP949"},
    {"l1", kIconv, "CP1252"},
    {"l2", kIconv, "ISO-8859-2"},
    {"l3", kIconv, "ISO-8859-3"},
    {"l4", kIconv, "ISO-8859-4"},
    {"l5", kIconv, "CP1254"},
    {"l6", kIconv, "ISO-8859-10"},
    {"l9", kIconv, "ISO-8859-15"},
    {"latin1", kIconv, "CP1252"},
    {"latin2", kIconv, "ISO-8859-2"},
    {"latin3", kIconv, "ISO-8859-3"},
    {"latin4", kIconv, "ISO-8859-4"},
    {"latin5", kIconv, "CP1254"},
    {"latin6", kIconv, "ISO-8859-10"},
    {"logical", kIconv, "ISO-8859-8"},
    {"mac", kIconv, "MACINTOSH"},
    {"macintosh", kIconv, "MACINTOSH"},
    {"ms932", kIconv, "CP932"},
    {"ms_kanji", kIconv, "CP932"},
    {"replacement", kReplacement, nullptr},
    {"shift-jis", kIconv, "CP932"},
    {"shift_jis", kIconv, "CP932"},
    {"sjis", kIconv, "CP932"},
    {"sun_eu_greek", kIconv, "ISO-8859-7"},
    {"tis-620", kIconv, "CP874"},
    {"ucs-2", kIconv, "UTF-16LE"},
    {"unicode", kIconv, "UTF-16LE"},
    {"unicode-1-1-utf-8", kIconv, "UTF-8"},
    {"unicode11utf8", kIconv, "UTF-8"},
    {"unicode20utf8", kIconv, "UTF-8"},
    {"unicodefeff", kIconv, "UTF-16LE"},
    {"unicodefffe", kIconv, "UTF-16BE"},
    {"us-ascii", kIconv, "CP1252"},
    {"utf-16", kIconv, "UTF-16LE"},
    {"utf-16be", kIconv, "UTF-16BE"},
    {"utf-16le", kIconv, "UTF-16LE"},
    {"utf-8", kIconv, "UTF-8"},
    {"utf8", kIconv, "UTF-8"},
    {"visual", kIconv, "ISO-8859-8"},
    {"windows-1250", kIconv, "CP1250"},
    {"windows-1251", kIconv, "CP1251"},
    {"windows-1252", kIconv, "CP1252"},
    {"windows-1253", kIconv, "CP1253"},
    {"windows-1254", kIconv, "CP1254"},
    {"windows-1255", kIconv, "CP1255"},
    {"windows-1256", kIconv, "CP1256"},
    {"windows-1257", kIconv, "CP1257"},
    {"windows-1258", kIconv, "CP1258"},
    {"windows-31j", kIconv, "CP932"},
    {"windows-874", kIconv, "CP874"},
    {"windows-949", kIconv, "CP949"},
    {"x-cp1250", kIconv, "CP1250"},
    {"x-cp1251", kIconv, "CP1251"},
    {"x-cp1252", kIconv, "CP1252"},
    {"x-cp1253", kIconv, "CP1253"},
    {"x-cp1254", kIconv, "CP1254"},
    {"x-cp1255", kIconv, "CP1255"},
    {"x-cp1256", kIconv, "CP1256"},
    {"x-cp1257", kIconv, "CP1257"},
    {"x-cp1258", kIconv, "CP1258"},
    {"x-euc-jp", kIconv, "EUC-JP"},
    {"x-gbk", kIconv, "GB18030"},
    {"x-mac-cyrillic", kIconv, "MAC-CYRILLIC"},
    {"x-mac-roman", kIconv, "MACINTOSH"},
    {"x-mac-ukrainian", kIconv, "MAC-CYRILLIC"},
    {"x-sjis", kIconv, "CP932"},
    {"x-unicode20utf8", kIconv, "UTF-8"},
    {"x-user-defined", kUserDefined, nullptr},
    {"x-x-big5", kIconv, "BIG5-HKSCS"},
};

// Both the fallback for a missing or unknown label and the entry for a UTF-8 byte-order mark. It
// is a namespace constant because declared_encoding returns a reference, which must outlive the
// call.
const Label kUtf8{"utf-8", kIconv, "UTF-8"};

// The encoding of the first charset parameter; UTF-8 when there is none, or when its label is
// empty or unknown (later parameters are not looked at).
const Label& declared_encoding(std::string_view content_type) {
  // Start of the parameter being read. The media type itself goes through the same test as the
  // parameters; "text/html" simply does not begin with "charset=".
  size_t from = 0;
  // The bound includes size() itself: after a trailing semicolon, from equals the size, substr
  // gives an empty part and the missing next semicolon ends the loop.
  while (from <= content_type.size()) {
    const size_t semi = content_type.find(';', from);
    const std::string_view part = trim_space(content_type.substr(
        from, semi == std::string_view::npos ? std::string_view::npos : semi - from));
    // The eight characters have to stand together, so "charset =gbk", with a space before the
    // equals sign, is passed over like an unrelated parameter.
    if (part.size() >= 8 && zor_core::text::to_lower_ascii(part.substr(0, 8)) == "charset=") {
      // White space is trimmed outside the quotes here and once more inside them below. For
      // example, charset=" GBK " first loses its quotes, then its inner spaces, and is looked up
      // as "gbk", which decodes as GB18030. An unpaired quote is dropped as well.
      std::string_view label = trim_space(part.substr(8));
      while (!label.empty() && label.front() == '"') label.remove_prefix(1);
      while (!label.empty() && label.back() == '"') label.remove_suffix(1);
      const std::string lower = zor_core::text::to_lower_ascii(trim_space(label));
      // The binary search relies on the table's byte order: '-' sorts before digits, digits before
      // '_' and '_' before letters, hence "gb2312", "gb_2312", "gbk". A row added out of place can
      // hide itself and other rows from the search.
      const auto found = std::lower_bound(
          std::begin(kLabels), std::end(kLabels), lower,
          [](const Label& known, const std::string& key) { return known.label < key; });
      // lower_bound gives the first row that is not less than the key, which need not be a match:
      // "gbx" lands on "greek" and an empty label on "866". The equality test sends both to UTF-8.
      if (found != std::end(kLabels) && found->label == lower) return *found;
      return kUtf8;
    }
    if (semi == std::string_view::npos) break;
    from = semi + 1;
  }
  return kUtf8;
}

// iconv with every undecodable unit (one byte, two for UTF-16) and a cut sequence at the end
// replaced by U+FFFD.
std::string decode_with_iconv(std::string_view bytes, const char* name) {
  // iconv_open reports failure with the value -1 cast to iconv_t, not with null. If the system has
  // no converter for the name, the bytes are read as UTF-8 instead, so the caller still gets text.
  iconv_t cd = ::iconv_open("UTF-8", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return zor_core::text::lossy_utf8(bytes);
  const std::string_view encoding(name);
  // How far to move on after a bad sequence. Two bytes keep UTF-16 aligned, as one byte would
  // shift each later code unit. In the other encodings a single byte is dropped, so an ASCII
  // character right after a bad lead byte still gets its chance to be decoded.
  const size_t unit = encoding == "UTF-16LE" || encoding == "UTF-16BE" ? 2 : 1;
  // The five bytes glibc's CP1252 leaves undefined are, on the web, the C1 controls of the
  // same value.
  const bool windows_1252 = encoding == "CP1252";
  std::string out;
  char buffer[16 * 1024];
  // iconv's signature wants a non-const pointer, though it only moves the pointer and does not
  // write to the input.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  // iconv advances in and in_left past what it has converted, so each round resumes exactly where
  // the last one stopped. An empty body skips the loop.
  while (in_left > 0) {
    char* dest = buffer;
    size_t dest_left = sizeof buffer;
    const size_t result = ::iconv(cd, &in, &in_left, &dest, &dest_left);
    // A call that fails may have converted a good stretch first. That output has to be appended
    // before the error is handled, or the replacement character would come ahead of the text it
    // follows.
    out.append(buffer, static_cast<size_t>(dest - buffer));
    // Any result other than -1 means that the whole input was consumed.
    if (result != static_cast<size_t>(-1)) break;
    // The buffer was full, which is no fault of the input: it has just been emptied into out, and
    // the next round goes on from the same place. A body longer than 16 KiB in UTF-8 passes here
    // at least once.
    if (errno == E2BIG) continue;
    // For example, byte 0x81 becomes U+0081, written as the two bytes C2 81, and one input byte is
    // used up. This branch has to come before the general one, which would write U+FFFD instead.
    if (windows_1252 && errno == EILSEQ) {
      zor_core::text::append_utf8(out, static_cast<unsigned char>(*in));
      ++in;
      --in_left;
      continue;
    }
    zor_core::text::append_utf8(out, U'\uFFFD');
    // One U+FFFD stands for the whole cut sequence: a UTF-16 body of three bytes gives its first
    // character, then a single U+FFFD for the odd byte.
    if (errno != EILSEQ) break;  // EINVAL: a sequence cut by the end of the body
    // The minimum keeps in_left from wrapping below zero, which would make the loop read past the
    // body.
    const size_t skip = std::min(unit, in_left);
    in += skip;
    in_left -= skip;
  }
  // A stateful encoding (ISO-2022-JP) may still owe its shift back.
  char* dest = buffer;
  // The same final call writes out a character that a converter is still holding: glibc's CP1258
  // keeps a base letter back in case an accent follows it. It also runs after a cut sequence,
  // since that leaves the loop by break.
  size_t dest_left = sizeof buffer;
  ::iconv(cd, nullptr, nullptr, &dest, &dest_left);
  out.append(buffer, static_cast<size_t>(dest - buffer));
  ::iconv_close(cd);
  return out;
}

// x-user-defined: ASCII as it is, every other byte b to U+F780 + (b - 0x80).
std::string decode_user_defined(std::string_view bytes) {
  // The reserved size is exact for pure ASCII and only a first guess otherwise, because each
  // mapped byte takes three bytes in UTF-8.
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // the ASCII test below.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      // Byte 0x80 gives U+F780 and 0xFF gives U+F7FF, so distinct bytes stay distinct in the text.
      zor_core::text::append_utf8(out, static_cast<char32_t>(0xF780 + (b - 0x80)));
    }
  }
  return out;
}

// Dispatches on the decoder before touching iconv_name, which is null for the first two cases. The
// replacement case returns U+FFFD spelled as its three UTF-8 bytes, and an empty body stays empty,
// since nothing in it was lost.
std::string decode_with(std::string_view bytes, const Label& encoding) {
  switch (encoding.decoder) {
    case Decoder::kReplacement:
      // The encodings behind these labels are unsafe to decode: the whole body is one error.
      return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Decoder::kUserDefined:
      return decode_user_defined(bytes);
    case Decoder::kIconv:
      break;
  }
  // The string_view makes this a comparison of text; comparing the two char pointers would test
  // addresses. UTF-8 needs no conversion, only repair, so it bypasses iconv.
  if (std::string_view(encoding.iconv_name) == "UTF-8") return zor_core::text::lossy_utf8(bytes);
  return decode_with_iconv(bytes, encoding.iconv_name);
}

// Used for byte-order marks only; labels in the header find their own rows in the table.
const Label kUtf16Le{"utf-16le", kIconv, "UTF-16LE"};
const Label kUtf16Be{"utf-16be", kIconv, "UTF-16BE"};

}  // namespace

bool readable_content_type(std::string_view content_type) {
  // Lowering the case first lets the plain comparisons below ignore it. A missing type counts as
  // readable. The searches look anywhere in the value, so "application/xhtml+xml" and
  // "application/ld+json" pass while "image/png" does not.
  const std::string value = zor_core::text::to_lower_ascii(trim_space(content_type));
  return value.empty() || value.starts_with("text/") || value.find("html") != std::string::npos ||
         value.find("xml") != std::string::npos || value.find("json") != std::string::npos;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  // The mark is cut off before decoding, so it does not turn up as U+FEFF at the start of the
  // text. The three marks begin with different bytes, so at most one test can match and their
  // order is free. The header is parsed only when none of them does.
  if (body.starts_with("\xEF\xBB\xBF")) return decode_with(body.substr(3), kUtf8);
  if (body.starts_with("\xFF\xFE")) return decode_with(body.substr(2), kUtf16Le);
  if (body.starts_with("\xFE\xFF")) return decode_with(body.substr(2), kUtf16Be);
  return decode_with(body, declared_encoding(content_type));
}

}  // namespace tarn_agent::infra::web
