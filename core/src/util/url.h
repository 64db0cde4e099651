// URL parsing by the WHATWG URL Standard, the part the web tools need: special and other
// schemes, authority with user info, hosts (domains through IDNA, IPv4 in every number form the
// Standard reads, IPv6, opaque hosts), ports, paths with dot segments, opaque paths, query and
// fragment, relative resolution against a base, and serialisation. No setters, UTF-8 only.
// Pure functions over values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::url {

// Why a text is not a URL. display() gives the parser's description texts.
enum class UrlError {
  kEmptyHost,
  kIdna,
  kInvalidPort,
  kInvalidIpv4,
  kInvalidIpv6,
  kInvalidDomainCharacter,
  kRelativeWithoutBase,
  kRelativeWithCannotBeABaseBase,
  kOverflow,
};
std::string_view url_error_text(UrlError error);

struct Ipv4Address {
  uint32_t value = 0;
  bool operator==(const Ipv4Address&) const = default;
};
struct Ipv6Address {
  std::array<uint16_t, 8> pieces{};
  bool operator==(const Ipv6Address&) const = default;
};

std::string serialize_ipv4(Ipv4Address address);  // dotted decimal
std::string serialize_ipv6(Ipv6Address address);  // compressed, lower case, no brackets
// Strict readers of address texts: four dotted decimals 0-255 without leading zeros; IPv6 in
// the Standard's syntax without brackets (an embedded dotted IPv4 allowed at the end).
std::optional<Ipv4Address> read_ipv4_dotted(std::string_view text);
std::optional<Ipv6Address> read_ipv6(std::string_view text);

enum class HostKind { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct UrlHost {
  HostKind kind = HostKind::kEmpty;
  std::string text;  // the serialised host: a domain, dotted IPv4, "[v6]", or opaque text
  Ipv4Address ipv4;  // set when kind is kIpv4
  Ipv6Address ipv6;  // set when kind is kIpv6
};

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<UrlHost> host;
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  bool opaque_path = false;      // a cannot-be-a-base URL: the path is path.front()
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The whole URL as text (the Standard's serialiser, fragment included).
  std::string serialize() const;
  // The host as serialised, empty when there is none.
  std::string host_text() const { return host ? host->text : std::string(); }
};

using UrlResult = Result<Url, UrlError>;

// Parses input, resolving it against base when one is given.
UrlResult parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace zor_core::url
