/*
 * Decides whether a URL's request goes through a proxy named in the environment or goes direct.
 * environment_proxy picks the proxy by scheme, then passes the bypass list to bypasses_proxy,
 * which cuts it into entries and has read_entry turn each into a name or a network, with an
 * optional port. The target becomes either an address or a bare name once, before the walk, and is
 * compared only with entries of its own kind. The first match ends the walk. Nothing is cached, so
 * a changed variable counts from the next call.
 */
#include "util/proxy_env.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "util/text.h"

namespace zor_core::proxy {
namespace {

using Address = std::variant<url::Ipv4Address, url::Ipv6Address>;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// from_chars accepts no sign or leading space for an unsigned and reports overflow as an error.
// The check on `end` refuses trailing text: "80x" stops at the x and gives nothing.
std::optional<unsigned> read_number(std::string_view text, unsigned most) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > most) {
    return std::nullopt;
  }
  return value;
}

// A domain without trailing dots, lower case.
std::string bare_name(std::string_view name) {
  while (name.ends_with('.')) name.remove_suffix(1);
  return text::to_lower_ascii(name);
}

// One entry of the list, read.
struct Entry {
  std::string name;                // a name entry: without leading or trailing dots
  std::optional<Address> network;  // an address entry
  unsigned bits = 0;               // of the network; the whole address when not given
  std::optional<uint16_t> port;
};

// "addr" or "addr/bits", IPv4 or IPv6 (no brackets).
std::optional<Entry> read_network(std::string_view text) {
  // Without a slash `find` gives npos, and substr(0, npos) is the whole text.
  const size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  Entry entry;
  unsigned most = 0;
  if (auto v4 = url::read_ipv4_dotted(address)) {
    entry.network = *v4;
    most = 32;
  } else if (auto v6 = url::read_ipv6(address)) {
    entry.network = *v6;
    most = 128;
  } else {
    return std::nullopt;
  }
  entry.bits = most;
  if (slash != std::string_view::npos) {
    const auto bits = read_number(text.substr(slash + 1), most);
    if (!bits) return std::nullopt;
    entry.bits = *bits;
  }
  return entry;
}

std::optional<Entry> read_entry(std::string_view text) {
  std::optional<uint16_t> port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    // The brackets are dropped and the suffix glued back on, so "[fd00::]/8" reaches read_network
    // as "fd00::/8".
    std::string network(inside);
    if (rest.starts_with('/')) {  // "[fd00::]/8"
      network += rest;
      rest = {};
    } else if (rest.starts_with(':')) {
      const auto number = read_number(rest.substr(1), 65535);
      if (!number) return std::nullopt;
      port = static_cast<uint16_t>(*number);
      rest = {};
    }
    auto entry = read_network(network);
    // Text left after the bracket, as in "[::1]x", voids the entry, and so does an IPv4 address in
    // brackets.
    if (!rest.empty() || !entry || !std::holds_alternative<url::Ipv6Address>(*entry->network)) {
      return std::nullopt;
    }
    entry->port = port;
    return entry;
  }
  // Two colons or more: a bare IPv6 address, which cannot carry a port.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
    return read_network(text);
  }
  if (colon != std::string_view::npos) {
    const auto number = read_number(text.substr(colon + 1), 65535);
    if (!number) return std::nullopt;
    port = static_cast<uint16_t>(*number);
    text = text.substr(0, colon);
  }
  if (auto entry = read_network(text)) {
    // One colon is a port, so an IPv6 address here would be a misread.
    if (std::holds_alternative<url::Ipv6Address>(*entry->network)) return std::nullopt;
    entry->port = port;
    return entry;
  }
  while (text.starts_with('.')) text.remove_prefix(1);
  Entry entry;
  entry.name = bare_name(text);
  if (entry.name.empty() || entry.name.find('/') != std::string::npos) return std::nullopt;
  entry.port = port;
  return entry;
}

bool in_network(const Address& address, const Address& network, unsigned bits) {
  if (address.index() != network.index()) return false;
  if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) {
    if (bits == 0) return true;
    // For 16 bits, 0xFFFFFFFF >> 16 is 0x0000FFFF, inverted 0xFFFF0000. 32 is handled apart
    // because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> bits);
    return (v4->value & mask) == (std::get<url::Ipv4Address>(network).value & mask);
  }
  const auto& a = std::get<url::Ipv6Address>(address).pieces;
  const auto& n = std::get<url::Ipv6Address>(network).pieces;
  // Compares 16 bits at a time. A /20 takes 16 bits of piece 0, then 4 of piece 1 with mask
  // 0xF000, and stops with no bits left; /0 compares nothing and matches.
  for (size_t i = 0; i < 8 && bits > 0; ++i) {
    const unsigned take = bits >= 16 ? 16 : bits;
    const auto mask = static_cast<uint16_t>(0xFFFFu << (16 - take));
    if ((a[i] & mask) != (n[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

uint16_t port_of(const url::Url& url) {
  if (url.port) return *url.port;
  if (url.scheme == "https" || url.scheme == "wss") return 443;
  if (url.scheme == "ftp") return 21;
  return 80;
}

}  // namespace

bool bypasses_proxy(std::string_view no_proxy, const url::Url& target) {
  if (!target.host) return false;
  std::optional<Address> address;
  if (target.host->kind == url::HostKind::kIpv4) address = target.host->ipv4;
  if (target.host->kind == url::HostKind::kIpv6) address = target.host->ipv6;
  // Stays empty for an address, which makes the name comparison below skip it.
  const std::string name = address ? std::string() : bare_name(target.host->text);
  const uint16_t port = port_of(target);
  while (!no_proxy.empty()) {
    const size_t end = no_proxy.find_first_of(", \t\r\n");
    const std::string_view text = no_proxy.substr(0, end);
    // Cuts the entry and its separator off the list, so the loop ends. Two separators in a row
    // give an empty entry, skipped below.
    no_proxy = end == std::string_view::npos ? std::string_view() : no_proxy.substr(end + 1);
    if (text == "*") return true;
    if (text.empty()) continue;
    const std::optional<Entry> entry = read_entry(text);
    if (!entry || (entry->port && *entry->port != port)) continue;
    if (entry->network) {
      if (address && in_network(*address, *entry->network, entry->bits)) return true;
      continue;
    }
    if (name.empty()) continue;
    if (name == entry->name) return true;
    // The dot must stand just before the suffix: "api.example.com" matches "example.com",
    // "badexample.com" does not. The size check comes first to keep the index in range.
    if (name.size() > entry->name.size() && name.ends_with(entry->name) &&
        name[name.size() - entry->name.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::optional<std::string> environment_proxy(const url::Url& url) {
  std::optional<std::string> proxy;
  if (url.scheme == "http") {
    proxy = env_value("http_proxy");
  } else if (url.scheme == "https") {
    proxy = env_value("https_proxy");
    if (!proxy) proxy = env_value("HTTPS_PROXY");
  }
  // Schemes other than http and https start here, with no variable of their own.
  if (!proxy) proxy = env_value("all_proxy");
  if (!proxy) proxy = env_value("ALL_PROXY");
  if (!proxy) return std::nullopt;
  std::optional<std::string> list = env_value("no_proxy");
  if (!list) list = env_value("NO_PROXY");
  if (list && bypasses_proxy(*list, url)) return std::nullopt;
  return proxy;
}

}  // namespace zor_core::proxy
