/*
 * Decides whether a URL may be fetched, from its scheme and the host as written, without any name
 * lookup. check_fetch_url parses the text, then sends a literal IP address to the
 * is_local_or_private_ip overload of its family and compares other hosts with local names. Both
 * overloads test the address against prefix tables, with the reachable exceptions tried before the
 * wider blocks that contain them. The IPv6 overload hands embedded IPv4 addresses to the IPv4 one.
 */
#include "tools/fetch_address.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "util/text.h"

namespace zor_core::tools {
namespace {

struct V4Block {
  uint32_t network;
  int bits;
};
constexpr uint32_t v4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}
bool in_block(uint32_t address, V4Block block) {
  const uint32_t mask = block.bits == 0 ? 0 : ~uint32_t{0} << (32 - block.bits);
  return (address & mask) == (block.network & mask);
}

// Blocks whose addresses are not globally reachable (IANA IPv4 special-purpose registry, plus
// multicast and the reserved block that holds the limited broadcast address).
constexpr std::array<V4Block, 15> kNonGlobalV4 = {{
    {v4(0, 0, 0, 0), 8},
    {v4(10, 0, 0, 0), 8},
    {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},
    {v4(169, 254, 0, 0), 16},
    {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},
    {v4(192, 0, 2, 0), 24},
    {v4(192, 88, 99, 0), 24},
    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15},
    {v4(198, 51, 100, 0), 24},
    {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},
    {v4(240, 0, 0, 0), 4},
}};
// Globally reachable exceptions inside those blocks (PCP and TURN anycast).
constexpr std::array<uint32_t, 2> kGlobalV4Exceptions = {v4(192, 0, 0, 9), v4(192, 0, 0, 10)};

struct V6Block {
  std::array<uint16_t, 8> network;
  int bits;
};
bool in_block(const url::Ipv6Address& address, const V6Block& block) {
  int bits = block.bits;
  // Each round compares one 16-bit piece and stops when the prefix is used up. For 2001::/23 the
  // first piece must be equal and 7 bits remain, giving the mask 0xFE00: 2001:1ff:: is inside,
  // 2001:200:: is not.
  for (size_t i = 0; i < 8 && bits > 0; ++i, bits -= 16) {
    const uint16_t mask = bits >= 16 ? 0xFFFF : static_cast<uint16_t>(0xFFFF << (16 - bits));
    if ((address.pieces[i] & mask) != (block.network[i] & mask)) return false;
  }
  return true;
}

constexpr V6Block kGlobalUnicast = {{0x2000}, 3};
constexpr V6Block kMapped = {{0, 0, 0, 0, 0, 0xFFFF}, 96};
constexpr V6Block kNat64 = {{0x64, 0xFF9B}, 96};
constexpr V6Block k6to4 = {{0x2002}, 16};
// Non-global blocks inside 2000::/3 (IANA IPv6 special-purpose registry); everything outside
// 2000::/3 is unallocated, local, multicast or reserved.
constexpr std::array<V6Block, 3> kNonGlobalV6 = {{
    {{0x2001, 0x0000}, 23},
    {{0x2001, 0x0DB8}, 32},
    {{0x3FFF}, 20},
}};
// Globally reachable exceptions inside 2001::/23.
constexpr std::array<V6Block, 7> kGlobalV6Exceptions = {{
    {{0x2001, 0x0001, 0, 0, 0, 0, 0, 1}, 128},
    {{0x2001, 0x0001, 0, 0, 0, 0, 0, 2}, 128},
    {{0x2001, 0x0001, 0, 0, 0, 0, 0, 3}, 128},
    {{0x2001, 0x0003}, 32},
    {{0x2001, 0x0004, 0x0112}, 48},
    {{0x2001, 0x0020}, 28},
    {{0x2001, 0x0030}, 28},
}};

// Joins two neighbouring pieces into one IPv4 address: 0xC0A8 and 0x0001 give 192.168.0.1.
url::Ipv4Address embedded_v4(uint16_t high, uint16_t low) {
  return url::Ipv4Address{(uint32_t{high} << 16) | low};
}

}  // namespace

bool is_local_or_private_ip(url::Ipv4Address address) {
  if (std::find(kGlobalV4Exceptions.begin(), kGlobalV4Exceptions.end(), address.value) !=
      kGlobalV4Exceptions.end()) {
    return false;
  }
  return std::any_of(kNonGlobalV4.begin(), kNonGlobalV4.end(),
                     [&](const V4Block& block) { return in_block(address.value, block); });
}

bool is_local_or_private_ip(url::Ipv6Address address) {
  const auto& p = address.pieces;
  // These two prefixes lie outside 2000::/3, so they have to come before the global unicast test,
  // which would report all of them as local. Both carry the IPv4 address in the last 32 bits.
  if (in_block(address, kMapped) || in_block(address, kNat64)) {
    return is_local_or_private_ip(embedded_v4(p[6], p[7]));
  }
  if (!in_block(address, kGlobalUnicast)) return true;
  if (in_block(address, k6to4)) return is_local_or_private_ip(embedded_v4(p[1], p[2]));
  for (const V6Block& block : kGlobalV6Exceptions) {
    if (in_block(address, block)) return false;
  }
  return std::any_of(kNonGlobalV6.begin(), kNonGlobalV6.end(),
                     [&](const V6Block& block) { return in_block(address, block); });
}

Result<url::Url, std::string> check_fetch_url(std::string_view url_text) {
  // Only the parser sees the trimmed text; the error texts quote the argument as it was given.
  auto parsed = url::parse_url(text::trim(url_text));
  if (!parsed) {
    return fmt::format(fmt::runtime(kUrlUnparsable), url::url_error_text(parsed.error()), url_text);
  }
  url::Url url = std::move(parsed).value();
  if (url.scheme != "http" && url.scheme != "https") {
    return fmt::format(fmt::runtime(kUrlSchemeRefused), url.scheme);
  }
  if (!url.host || url.host->text.empty()) return fmt::format(fmt::runtime(kUrlNoHost), url_text);
  const url::UrlHost& host = *url.host;
  bool refused = false;
  if (host.kind == url::HostKind::kIpv4) {
    refused = is_local_or_private_ip(host.ipv4);
  } else if (host.kind == url::HostKind::kIpv6) {
    refused = is_local_or_private_ip(host.ipv6);
  } else {
    std::string name = text::to_lower_ascii(host.text);
    // "localhost." is the same name written fully qualified.
    if (!name.empty() && name.back() == '.') name.pop_back();
    // The leading dot in the suffixes limits them to whole labels: "a.localhost" is refused,
    // "mylocalhost" is not.
    refused = name == "localhost" || name.ends_with(".localhost") || name.ends_with(".local");
  }
  if (refused) return fmt::format(fmt::runtime(kUrlLocalRefused), host.text);
  return url;
}

}  // namespace zor_core::tools
