/*
 * Pins how a page body is turned into UTF-8 according to the charset in its content type. Both
 * tests walk a table of label cases, hand each body and type to decode_body_text and compare the
 * bytes that come back. The first table holds labels that select an encoding, the second labels
 * that select none, plus a byte-order mark that overrides a valid label.
 */
#include "infra/web/body_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tarn_agent::infra::web {
namespace body_text_test {

struct LabelCase {
  std::string name;
  std::string type;
  std::string body;
  // The expected UTF-8 bytes; EF BF BD in a row is U+FFFD, the replacement character.
  std::string want;
};

// Labels from across the Encoding Standard's table, each with a body that only its encoding
// decodes this way.
TEST(PageCharsets, EveryKindOfLabelDecodesByItsEncoding) {
  // Bad input must not swallow good text: in Shift_JIS 85 40 is no character, so 85 becomes U+FFFD
  // and 40 is read again as "@". In the cut UTF-16 row E5 65 gives U+65E5 and the odd byte 2C one
  // U+FFFD. A replacement label turns a whole non-empty body into a single U+FFFD, but an empty
  // body stays empty. x-user-defined keeps ASCII and moves 80 to FF up to U+F780 to U+F7FF.
  const LabelCase cases[] = {
      {"iso-8859-7", "text/html; charset=iso-8859-7", "\xe1", "α"},
      {"greek, padded and in capitals", "text/html; charset=\" GREEK \"", "\xe1", "α"},
      {"windows-1253", "text/html; charset=windows-1253", "\xe1", "α"},
      {"koi8-u", "text/html; charset=koi8-u", "\xa4", "є"},
      {"koi8-ru", "text/html; charset=koi8-ru", "\xa4", "є"},
      {"ibm866", "text/plain; charset=866", "\x80", "А"},
      {"x-mac-cyrillic", "text/plain; charset=x-mac-cyrillic", "\x80", "А"},
      {"tis-620", "text/plain; charset=tis-620", "\xa1", "ก"},
      {"iso-8859-8-i", "text/plain; charset=logical", "\xe0", "א"},
      {"iso-8859-9 is windows-1254", "text/plain; charset=latin5", "\xfd", "ı"},
      {"iso-8859-16", "text/plain; charset=iso-8859-16", "\xa1", "Ą"},
      {"latin1 is windows-1252", "text/plain; charset=latin1", "\x80", "€"},
      {"windows-1252's undefined bytes are C1 controls", "text/plain; charset=windows-1252",
       "\x81\x8d\x8f\x90\x9d\x9f", "\u0081\u008d\u008f\u0090\u009d\u0178"},
      {"gb2312 is gbk", "text/plain; charset=gb2312", "\xc4\xe3\xba\xc3", "你好"},
      {"big5", "text/plain; charset=big5", "\xa4\xa4", "中"},
      {"ks_c_5601-1987", "text/plain; charset=ks_c_5601-1987", "\xc7\xd1", "한"},
      {"iso-2022-jp", "text/plain; charset=csiso2022jp", "\x1b$BF|K\\\x1b(B", "日本"},
      {"utf-16be", "text/plain; charset=utf-16be", "\x65\xe5", "日"},
      {"utf-16 is little-endian", "text/plain; charset=utf-16", std::string("\xe5\x65", 2), "日"},
      {"cut utf-16", "text/plain; charset=utf-16le", std::string("\xe5\x65\x2c", 3),
       "日\xef\xbf\xbd"},
      {"undecodable byte", "text/plain; charset=shift_jis", "a\x85\x40z", "a\xef\xbf\xbd@z"},
      {"replacement label", "text/html; charset=iso-2022-kr", "plain ascii", "\xef\xbf\xbd"},
      {"replacement label itself", "text/html; charset=replacement", "abc", "\xef\xbf\xbd"},
      {"replacement of nothing", "text/html; charset=hz-gb-2312", "", ""},
      {"x-user-defined", "text/plain; charset=x-user-defined", "a\x80\xff",
       "a\xef\x9e\x80\xef\x9f\xbf"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body_text(c.body, c.type), c.want);
  }
}

// An empty or unknown label is no encoding: UTF-8, and a later charset does not count.
TEST(PageCharsets, AnEmptyOrUnknownLabelFallsBackToUtf8) {
  // The body E6 97 A5 is one character in UTF-8, so decoding by a later charset such as shift_jis
  // would show up as different text. In the last row the mark EF BB BF is also dropped from the
  // result.
  const LabelCase cases[] = {
      {"empty", "text/html; charset=", "\xe6\x97\xa5", "日"},
      {"empty then known", "text/html; charset=; charset=shift_jis", "\xe6\x97\xa5", "日"},
      {"quoted empty then known", "text/html; charset=\"\"; charset=koi8-r", "\xe6\x97\xa5", "日"},
      {"blank", "text/html; charset=  ", "\xe6\x97\xa5", "日"},
      {"unknown", "text/html; charset=iso-8859-99", "\xe6\x97\xa5", "日"},
      {"no such alias", "text/html; charset=latin-1", "\xe6\x97\xa5", "日"},
      {"utf-8 byte-order mark beats a declared label", "text/html; charset=iso-8859-7",
       "\xef\xbb\xbf\xe6\x97\xa5", "日"},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body_text(c.body, c.type), c.want);
  }
}

}  // namespace body_text_test
}  // namespace tarn_agent::infra::web
