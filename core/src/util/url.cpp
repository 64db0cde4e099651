/*
 * Turns URL text into a Url following the URL Standard's state machine, and writes URLs and IP
 * addresses back as text. parse_url converts the input to code points, strips it and gives it to a
 * one-shot Parser, whose run loop calls step for each position until the end marker has been
 * handled. step gathers raw text in a buffer, writes components into the result in their final
 * encoded form, and passes host text to parse_host, which tells IPv6, opaque, IPv4 and domain
 * hosts apart. Since the parts are stored ready to write, Url::serialize only joins them. The
 * first error ends the parse and no partial URL comes back.
 */
#include "util/url.h"

#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "util/text.h"

namespace zor_core::url {
namespace {

// Lies above the last Unicode code point (0x10FFFF), so the end of input can go through the same
// comparisons as a character. in_set would ask for it to be encoded, so the states test for it
// before calling percent_encode.
constexpr char32_t kEof = 0xFFFFFFFF;

// Which characters must be escaped depends on the component. kPath contains kQuery and kUserinfo
// contains kPath, but kFragment is not nested with kQuery: it escapes the backtick and leaves "#"
// alone.
enum class EncodeSet { kC0, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Call only after is_ascii_hex: other characters give a meaningless number instead of an error.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// True means the character has to be escaped. "%" is in no set, so escapes already in the input
// survive: "%20" stays "%20" and does not become "%2520".
bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0) return false;
  if (set == EncodeSet::kFragment) {
    return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  }
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::kQuery) return query;
  if (set == EncodeSet::kSpecialQuery) return query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::kPath) return path;
  // User info also escapes the delimiters of the authority, so a name or password cannot be
  // misread as a host or port once written. The range '[' to '^' covers "[", "\", "]" and "^".
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    // The narrowing loses nothing: what in_set lets through is between 0x20 and 0x7E.
    out.push_back(static_cast<char>(c));
    return;
  }
  // Escapes are made per UTF-8 byte, not per code point: U+00E9 becomes the bytes C3 A9 and is
  // written "%C3%A9".
  std::string bytes;
  text::append_utf8(bytes, c);
  for (unsigned char b : bytes) out += fmt::format("%{:02X}", b);
}

// Decodes to raw bytes, which need not be valid UTF-8. A "%" without two hex digits after it is
// kept as it stands, so "%41" gives "A" while "%4g" and a final "%4" are unchanged.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      // Skips the two digits; the loop's own increment moves past the "%".
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Characters that no host may hold. "%" is absent because opaque hosts keep their escapes;
// is_forbidden_domain adds it, since a domain has been decoded by the time it is checked.
bool is_forbidden_host(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain(char32_t c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, so callers may use back() at once: "" gives one empty part and "a."
// gives "a" and "". The views point into the argument, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values above this are failures anyway; saturating keeps huge inputs from overflowing.
constexpr uint64_t kIpv4NumberCap = uint64_t{1} << 40;

// The prefix picks the radix: "0x7F" is 127, "017" is octal 15, and a lone "0" is decimal. "0x"
// with no digits counts as 0, while "08" fails because 8 is not an octal digit.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16 && is_ascii_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // Clamping at every digit keeps the product at or below 2^40 * 16 + 15, well inside 64 bits.
    // The cap is still above 2^32, the highest limit parse_ipv4 applies, so a clamped number is
    // refused there.
    value = std::min(value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit),
                     kIpv4NumberCap);
  }
  return value;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// qualifies.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Plain digits count even when they are no valid number: "a.09" is reported as numeric and then
  // fails in parse_ipv4, where otherwise it would pass as a domain name. The call below adds the
  // hexadecimal forms.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last part fills all the bytes the others leave: "127.1" is
// 127 * 2^24 + 1, which is 127.0.0.1.
std::optional<Ipv4Address> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part covers 5 - n bytes for n parts. For "1.2.3" that is two bytes, so it must be
  // below 65536; with four parts it must be below 256.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t value = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<uint32_t>(value)};
}

// Takes the text without brackets. Groups are stored from the left as they are read; if "::"
// occurred, the groups after it are moved to the right end once the total is known.
std::optional<Ipv6Address> parse_ipv6(std::u32string_view in) {
  Ipv6Address address;
  auto& a = address.pieces;
  size_t piece = 0;
  // Index of the first piece after the "::", empty until one is seen.
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) { return i < in.size() ? in[i] : kEof; };
  if (at(p) == ':') {
    // A leading colon is valid only as the first half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // The separator after a group is consumed with that group, so a colon found here is the
      // second of a "::". A second "::" would make the number of omitted zeros ambiguous.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal are really the first decimal number of an embedded
      // IPv4 address, so they are read again from their start.
      p -= length;
      // The IPv4 tail fills two pieces, so it must begin at piece 6 or earlier.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            // A digit after a leading zero, as in "01", is refused here; a lone "0" is fine.
            return std::nullopt;
          } else {
            v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece: "192.168" gives 192 * 256 + 168, or 0xC0A8. The piece
        // index therefore advances after the second and fourth number only.
        a[piece] = static_cast<uint16_t>(a[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails, while "1::" goes on to the
      // compression branch.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    a[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the groups behind the "::" to the end, last one first. For "1::2" the 2 was stored in
    // piece 2 and compress is 2, so one swap puts it in piece 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight groups must be written out.
    return std::nullopt;
  }
  return address;
}

// UTS #46 ToASCII as the Standard calls it (non-transitional, no STD3 rules). Pure ASCII
// domains without an "xn--" label are only lower-cased, as the Standard allows.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    bool punycode = false;
    for (std::string_view label : split_dots(domain)) {
      // An "xn--" label in any letter case has to go through the library, which decodes and
      // validates it, so lower-casing is not enough.
      if (label.size() >= 4 && text::to_lower_ascii(label.substr(0, 4)) == "xn--") punycode = true;
    }
    if (!punycode) return text::to_lower_ascii(domain);
  }
  char* out = nullptr;
  // The library reads up to the first NUL; parse_host has already refused names that contain one.
  // The string it returns belongs to the caller and is released with idn2_free once copied.
  const int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK || out == nullptr) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string result(out);
  idn2_free(out);
  return text::to_lower_ascii(result);
}

Result<UrlHost, UrlError> parse_host(std::u32string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return UrlError::kInvalidIpv6;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return UrlError::kInvalidIpv6;
    // The text is rebuilt from the parsed pieces, so different spellings agree: "[0:0::1]" is
    // stored as "[::1]".
    return UrlHost{HostKind::kIpv6, "[" + serialize_ipv6(*v6) + "]", {}, *v6};
  }
  if (opaque) {
    std::string out;
    for (char32_t c : input) {
      if (is_forbidden_host(c)) return UrlError::kInvalidDomainCharacter;
      percent_encode(out, c, EncodeSet::kC0);
    }
    return UrlHost{out.empty() ? HostKind::kEmpty : HostKind::kOpaque, out, {}, {}};
  }
  // Escapes are decoded before the checks, so "ex%61mple" is the same host as "example" and an
  // escaped slash is refused like a plain one.
  const std::string domain = text::lossy_utf8(percent_decode(text::from_u32(input)));
  // ASCII code points pass the IDNA mapping unchanged (no STD3 rules), so a forbidden one fails
  // the domain-character check whatever the rest of the name holds.
  for (char c : domain) {
    if (static_cast<unsigned char>(c) < 0x80 && is_forbidden_domain(static_cast<unsigned char>(c)))
      return UrlError::kInvalidDomainCharacter;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return UrlError::kIdna;
  // Checked again because mapping can produce ASCII from other characters: the fullwidth slash
  // U+FF0F becomes "/", which the first loop could not see.
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c)))
      return UrlError::kInvalidDomainCharacter;
  }
  if (ends_in_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return UrlError::kInvalidIpv4;
    return UrlHost{HostKind::kIpv4, serialize_ipv4(*v4), *v4, {}};
  }
  return UrlHost{HostKind::kDomain, *ascii, {}, {}};
}

// Special schemes treat "\" as "/", parse the host as a domain or IPv4 address, and have a path of
// at least "/".
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// "file" and non-special schemes have no default, so no port is dropped for them.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Raw input may use "|" for the colon. The normalized form below has only ":", which is what
// stored paths hold.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The two characters must end the text or be followed by a delimiter: "C:/x" and "C|" qualify,
// "C:x" does not.
bool starts_with_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Segments are compared after encoding. As "%" is not re-encoded, a typed "%2e" or "%2E" arrives
// intact and counts as a dot.
bool is_single_dot(std::string_view s) { return s == "." || text::to_lower_ascii(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const std::string lower = text::to_lower_ascii(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// What the character at the current position is taken for. A change of state takes effect on the
// next call of step.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Good for one run, which moves the result out. The base may be null; it is borrowed, so it must
// stay alive until run returns.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : in_(std::move(input)), base_(base) {}

  UrlResult run() {
    const auto size = static_cast<ptrdiff_t>(in_.size());
    // The position equal to the size is visited as kEof, so that states can flush what they have
    // collected.
    for (p_ = 0;; ++p_) {
      if (auto failed = step()) return *failed;
      if (p_ >= size) break;
    }
    return std::move(url_);
  }

 private:
  char32_t at(ptrdiff_t i) const {
    return i >= 0 && i < static_cast<ptrdiff_t>(in_.size()) ? in_[static_cast<size_t>(i)] : kEof;
  }
  // The text after the current character; from_here includes the current one.
  std::u32string_view remaining() const {
    const auto next = static_cast<size_t>(p_ + 1);
    return next < in_.size() ? std::u32string_view(in_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_here() const {
    const auto here = static_cast<size_t>(p_);
    return p_ >= 0 && here < in_.size() ? std::u32string_view(in_).substr(here)
                                        : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  bool ends_segment(char32_t c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(char32_t c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }

  void shorten_path() {
    auto& path = url_.path;
    if (url_.scheme == "file" && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  // Needs a base. The values are already encoded and must not go through percent_encode again.
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::optional<UrlError> step();

  std::u32string in_;
  const Url* base_;
  Url url_;
  ptrdiff_t p_ = 0;
  State state_ = State::kSchemeStart;
  std::u32string buf_;  // scheme, authority, host, port and query text, not yet encoded
  std::string seg_;     // the path segment being read, already encoded
  // Set at the first "@" of the authority; a later one means the earlier was part of the user
  // info.
  bool at_sign_seen_ = false;
  // While set, a colon belongs to an IPv6 address and does not start the port.
  bool inside_brackets_ = false;
  // Outlives a single "@", so text after a second one still goes to the password once a colon was
  // seen.
  bool password_token_seen_ = false;
};

// Handles one position. The run loop always adds one afterwards, so "--p_" hands the same
// character to the next state and "++p_" skips one already looked at. A returned error stops the
// parse.
std::optional<UrlError> Parser::step() {
  const char32_t c = at(p_);
  switch (state_) {
    case State::kSchemeStart:
      if (is_ascii_alpha(c)) {
        buf_.push_back(ascii_lower(c));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --p_;
      }
      return std::nullopt;

    case State::kScheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buf_.push_back(ascii_lower(c));
      } else if (c == ':') {
        url_.scheme = text::from_u32(buf_);
        buf_.clear();
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special() && base_ != nullptr && base_->scheme == url_.scheme) {
          // With a base of the same scheme, "http:page" is a relative reference; without one,
          // "page" is the host.
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (!remaining().empty() && remaining().front() == '/') {
          state_ = State::kPathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path = true;
          // kOpaquePath appends to path[0], so the one string must exist even when nothing follows
          // the colon.
          url_.path.assign(1, std::string());
          state_ = State::kOpaquePath;
        }
      } else {
        buf_.clear();
        state_ = State::kNoScheme;
        // No scheme after all, as in "a/b": reading starts over, and the loop's increment makes
        // this position 0.
        p_ = -1;
      }
      return std::nullopt;

    case State::kNoScheme:
      if (base_ == nullptr) return UrlError::kRelativeWithoutBase;
      // A base such as "mailto:x" has no segments to resolve against, so only a fragment can be
      // applied to it.
      if (base_->opaque_path && c != '#') return UrlError::kRelativeWithCannotBeABaseBase;
      if (base_->opaque_path) {
        url_.scheme = base_->scheme;
        url_.opaque_path = true;
        url_.path = base_->path;
        url_.query = base_->query;
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
        --p_;
      }
      return std::nullopt;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        --p_;
      }
      return std::nullopt;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kRelative:
      // Must come before the test below, because special() reads the scheme from the result.
      url_.scheme = base_->scheme;
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::kRelativeSlash;
      } else {
        copy_authority_from_base();
        // What follows decides how much of the base stays. Against "/a/b?q", an empty reference or
        // "#f" keeps path and query, "?r" replaces the query, and "c" drops the query and last
        // segment to give "/a/c".
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          shorten_path();
          state_ = State::kPath;
          --p_;
        }
      }
      return std::nullopt;

    case State::kRelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        // One slash keeps the authority of the base but starts from an empty path; two slashes,
        // handled above, keep only the scheme.
        copy_authority_from_base();
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && !remaining().empty() && remaining().front() == '/') {
        ++p_;
      } else {
        --p_;
      }
      return std::nullopt;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --p_;
      }
      return std::nullopt;

    case State::kAuthority:
      if (c == '@') {
        if (at_sign_seen_) buf_.insert(0, U"%40");
        at_sign_seen_ = true;
        for (char32_t cp : buf_) {
          // Only the first colon separates name from password; later ones are encoded into the
          // password.
          if (cp == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          percent_encode(password_token_seen_ ? url_.password : url_.username, cp,
                         EncodeSet::kUserinfo);
        }
        buf_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buf_.empty()) return UrlError::kEmptyHost;
        // Goes back to the first character after the last "@", or to the start of the authority,
        // so kHost can read it. The extra 1 offsets the loop's increment.
        p_ -= static_cast<ptrdiff_t>(buf_.size()) + 1;
        buf_.clear();
        state_ = State::kHost;
      } else {
        buf_.push_back(c);
      }
      return std::nullopt;

    case State::kHost:
      if (c == ':' && !inside_brackets_) {
        if (buf_.empty()) return UrlError::kEmptyHost;
        TRY(auto host, parse_host(buf_, !special()));
        url_.host = std::move(host);
        buf_.clear();
        state_ = State::kPort;
      } else if (ends_authority(c)) {
        --p_;
        // A non-special URL may have an empty host, a special one may not. "file" never gets here
        // with a special host, as it uses kFileHost.
        if (special() && buf_.empty()) return UrlError::kEmptyHost;
        TRY(auto host, parse_host(buf_, !special()));
        url_.host = std::move(host);
        buf_.clear();
        state_ = State::kPathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buf_.push_back(c);
      }
      return std::nullopt;

    case State::kPort:
      if (is_ascii_digit(c)) {
        buf_.push_back(c);
      } else if (ends_authority(c)) {
        if (!buf_.empty()) {
          uint32_t port = 0;
          for (char32_t d : buf_) {
            port = port * 10 + (d - '0');
            // Checked at each digit, so a long digit string cannot overflow. Leading zeros are
            // harmless: "0080" is 80.
            if (port > 65535) return UrlError::kInvalidPort;
          }
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = static_cast<uint16_t>(port);
          }
          buf_.clear();
        }
        state_ = State::kPathStart;
        --p_;
      } else {
        return UrlError::kInvalidPort;
      }
      return std::nullopt;

    case State::kFile:
      url_.scheme = "file";
      url_.host = UrlHost{};
      if (c == '/' || c == '\\') {
        state_ = State::kFileSlash;
      } else if (base_ != nullptr && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query.reset();
          // A drive letter replaces the whole base path, while other text only replaces the last
          // segment.
          if (!starts_with_drive_letter(from_here())) {
            shorten_path();
          } else {
            url_.path.clear();
          }
          state_ = State::kPath;
          --p_;
        }
      } else {
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_drive_letter(from_here()) && !base_->path.empty() &&
              is_normalized_drive_letter(base_->path[0])) {
            url_.path.push_back(base_->path[0]);
          }
        }
        state_ = State::kPath;
        --p_;
      }
      return std::nullopt;

    case State::kFileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        // The delimiter is read again by the next state; after a drive letter, that lets kPath
        // close the segment placed in seg_.
        --p_;
        if (is_windows_drive_letter(buf_)) {
          // Not a host: the drive letter becomes the first path segment.
          seg_ = text::from_u32(buf_);
          buf_.clear();
          state_ = State::kPath;
        } else if (buf_.empty()) {
          url_.host = UrlHost{};
          state_ = State::kPathStart;
        } else {
          TRY(auto host, parse_host(buf_, !special()));
          if (host.text == "localhost") host = UrlHost{};
          url_.host = std::move(host);
          buf_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buf_.push_back(c);
      }
      return std::nullopt;

    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/') --p_;
      }
      return std::nullopt;

    case State::kPath:
      if (c == kEof || ends_segment(c) || c == '?' || c == '#') {
        if (is_double_dot(seg_)) {
          shorten_path();
          // A final ".." or "." leaves an empty segment to keep the trailing slash: "/a/b/.."
          // becomes "/a/". With a slash after it, the next segment takes that place.
          if (!ends_segment(c)) url_.path.emplace_back();
        } else if (is_single_dot(seg_) && !ends_segment(c)) {
          url_.path.emplace_back();
        } else if (!is_single_dot(seg_)) {
          if (url_.scheme == "file" && url_.path.empty() && seg_.size() == 2 &&
              is_ascii_alpha(static_cast<unsigned char>(seg_[0])) &&
              (seg_[1] == ':' || seg_[1] == '|')) {
            // The first segment of a file path is stored with a colon, so "C|" becomes "C:" and
            // shorten_path recognizes it.
            seg_[1] = ':';
          }
          // Empty segments are kept, so "/a//b" has three.
          url_.path.push_back(seg_);
        }
        seg_.clear();
        if (c == '?') {
          url_.query = std::string();
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        }
      } else {
        percent_encode(seg_, c, EncodeSet::kPath);
      }
      return std::nullopt;

    case State::kOpaquePath:
      if (c == '?') {
        url_.query = std::string();
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment = std::string();
        state_ = State::kFragment;
      } else if (c != kEof) {
        percent_encode(url_.path[0], c, EncodeSet::kC0);
      }
      return std::nullopt;

    case State::kQuery:
      if (c == '#' || c == kEof) {
        // The query is encoded in one go when it ends. Special schemes also escape the apostrophe.
        const EncodeSet set = special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
        for (char32_t cp : buf_) percent_encode(*url_.query, cp, set);
        buf_.clear();
        if (c == '#') {
          url_.fragment = std::string();
          state_ = State::kFragment;
        }
      } else {
        buf_.push_back(c);
      }
      return std::nullopt;

    case State::kFragment:
      if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::kFragment);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The views refer to string literals and stay valid. A value outside the enumerators gives an
// empty text.
std::string_view url_error_text(UrlError error) {
  switch (error) {
    case UrlError::kEmptyHost:
      return "empty host";
    case UrlError::kIdna:
      return "invalid international domain name";
    case UrlError::kInvalidPort:
      return "invalid port number";
    case UrlError::kInvalidIpv4:
      return "invalid IPv4 address";
    case UrlError::kInvalidIpv6:
      return "invalid IPv6 address";
    case UrlError::kInvalidDomainCharacter:
      return "invalid domain character";
    case UrlError::kRelativeWithoutBase:
      return "relative URL without a base";
    case UrlError::kRelativeWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::kOverflow:
      return "URLs more than 4 GB are not supported";
  }
  return "";
}

std::string serialize_ipv4(Ipv4Address address) {
  const uint32_t v = address.value;
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Writes lower-case hexadecimal without leading zeros or brackets; parse_host adds the brackets.
std::string serialize_ipv6(Ipv6Address address) {
  const auto& a = address.pieces;
  // The first longest run of two or more zero pieces is written as "::".
  size_t best_start = 8, best_len = 0;
  for (size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and a single zero piece is never
    // shortened.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run has already written one colon, so only one more is needed unless
      // the run comes first. For 1, six zeros and 2 this gives "1:", then ":", then "2".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<Ipv4Address> read_ipv4_dotted(std::string_view text) {
  const auto parts = split_dots(text);
  if (parts.size() != 4) return std::nullopt;
  uint32_t value = 0;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    unsigned n = 0;
    for (char c : part) {
      if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
  }
  return Ipv4Address{value};
}

// Expects no brackets: "::1" is read, "[::1]" is not.
std::optional<Ipv6Address> read_ipv6(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return parse_ipv6(text::to_u32(text));
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password alone is enough to write the user info, as in ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host->text;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path that starts with an empty segment would put "//" after the scheme and
    // be read back as an authority. The segments "" and "b" are therefore written "foo:/.//b".
    out += "/.";
  }
  if (opaque_path) {
    if (!path.empty()) out += path[0];
  } else {
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// With a null base the input must be an absolute URL. The limit is on the input's bytes and is
// tested before the wider copy is made.
UrlResult parse_url(std::string_view input, const Url* base) {
  if (input.size() > std::numeric_limits<uint32_t>::max()) return UrlError::kOverflow;
  std::u32string scalars = text::to_u32(input);
  // Leading and trailing C0 controls and spaces go, and every tab and line break inside.
  size_t begin = 0, end = scalars.size();
  while (begin < end && scalars[begin] <= 0x20) ++begin;
  while (end > begin && scalars[end - 1] <= 0x20) --end;
  std::u32string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const char32_t c = scalars[i];
    if (c != 0x09 && c != 0x0A && c != 0x0D) cleaned.push_back(c);
  }
  return Parser(std::move(cleaned), base).run();
}

}  // namespace zor_core::url
