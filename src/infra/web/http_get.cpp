/*
 * Performs one GET with libcurl and lets the caller's rule decide which IP addresses may be
 * reached. http_get collects headers and pins, looks for a proxy in the environment, sets the
 * options and runs the transfer, during which libcurl calls back into a Transfer object on the
 * stack. Without a proxy the rule is applied as each socket is opened; through a proxy the
 * target's addresses are resolved and checked before the transfer, as the socket then leads to the
 * proxy. Redirects are not followed. Afterwards the libcurl code and the Transfer's flags together
 * decide between a response and the kind of failure.
 */
#include "infra/web/http_get.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "tools/fetch_address.h"
#include "util/bounded_body.h"
#include "util/proxy_env.h"
#include "util/text.h"

namespace tarn_agent::infra::web {
namespace {

namespace tools = zor_core::tools;

void ensure_curl_global() {
  // The static local makes the set-up run once, even if several threads make their first request
  // together; the others wait for it.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;  // a failed set-up fails the first transfer, which reports it
}

// Only the back loses CR and LF, because libcurl hands over a header line with its line end still
// attached.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The bytes are copied into a local of the right type rather than read through a cast pointer,
// which avoids alignment and aliasing trouble. A family other than IPv4 and IPv6 gives no address.
std::optional<IpAddress> address_of(int family, const void* address) {
  if (family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    return zor_core::url::Ipv4Address{ntohl(in.sin_addr.s_addr)};
  }
  if (family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    zor_core::url::Ipv6Address v6;
    // Joins the sixteen bytes in pairs, high byte first: 0x20 and 0x01 make the piece 0x2001.
    for (size_t i = 0; i < 8; ++i) {
      v6.pieces[i] = static_cast<uint16_t>((in6.sin6_addr.s6_addr[2 * i] << 8) |
                                           in6.sin6_addr.s6_addr[2 * i + 1]);
    }
    return v6;
  }
  return std::nullopt;
}

// A host without brackets and without a trailing dot, lower case.
std::string bare_host(std::string_view host) {
  // Both sides of the pin comparison go through this function, so "Example.COM." and "example.com"
  // count as one host, and "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return zor_core::text::to_lower_ascii(host);
}

// A proxy that speaks HTTP to the client (http://, https:// or no scheme, as libcurl reads
// it), as opposed to a SOCKS proxy.
bool is_http_proxy(std::string_view proxy) {
  const size_t scheme_end = proxy.find("://");
  if (scheme_end == std::string_view::npos) return true;
  const std::string scheme = zor_core::text::to_lower_ascii(proxy.substr(0, scheme_end));
  return scheme == "http" || scheme == "https";
}

// Takes an address with or without brackets. Text that is neither IPv4 nor IPv6, such as a host
// name, gives nothing rather than an error.
std::optional<IpAddress> read_address(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (auto v4 = zor_core::url::read_ipv4_dotted(text)) return IpAddress(*v4);
  if (auto v6 = zor_core::url::read_ipv6(text)) return IpAddress(*v6);
  return std::nullopt;
}

// Every address of the URL's host: the address the URL names, the addresses of a
// "host:port:address[,address]" pin for its host and port, or the system resolver's answer.
zor_core::Result<std::vector<IpAddress>, std::string> target_addresses(
    const zor_core::url::Url& url, const std::vector<std::string>& pins) {
  if (!url.host) return std::string("URL has no host");
  if (url.host->kind == zor_core::url::HostKind::kIpv4)
    return std::vector<IpAddress>{url.host->ipv4};
  if (url.host->kind == zor_core::url::HostKind::kIpv6)
    return std::vector<IpAddress>{url.host->ipv6};
  const std::string host = bare_host(url.host->text);
  // A pin names its port explicitly, so the scheme's default has to be filled in before the two
  // can be compared.
  const uint16_t port = url.port.value_or(url.scheme == "https" ? 443 : 80);
  for (std::string_view pin : pins) {
    // The plus sign is part of libcurl's syntax for a pin, not of the host name.
    if (pin.starts_with('+')) pin.remove_prefix(1);
    const size_t colon = pin.find(':');
    // If the first colon is missing, second is npos as well, so the one test below skips each
    // entry that has no address part, including libcurl's removal form "-host:port".
    const size_t second = colon == std::string_view::npos ? colon : pin.find(':', colon + 1);
    if (second == std::string_view::npos) continue;
    if (bare_host(pin.substr(0, colon)) != host ||
        pin.substr(colon + 1, second - colon - 1) != std::to_string(port)) {
      continue;
    }
    std::vector<IpAddress> pinned;
    std::string_view rest = pin.substr(second + 1);
    // Splits the address list at commas. Parts that cannot be read as an address are dropped, and
    // an empty list does not enter the loop.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      if (auto address = read_address(rest.substr(0, comma))) pinned.push_back(*address);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // The first matching pin with a readable address decides. A pin without one falls through to
    // later pins and finally to the resolver.
    if (!pinned.empty()) return pinned;
  }
  // Asking for stream sockets keeps the resolver from listing each address again for other socket
  // types; AF_UNSPEC asks for IPv4 and IPv6 alike.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return "Could not resolve host: " + host;
  }
  std::vector<IpAddress> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (auto address = address_of(at->ai_family, at->ai_addr)) addresses.push_back(*address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return "Could not resolve host: " + host;
  return addresses;
}

// The state of one transfer, shared by the callbacks. They are static because libcurl takes plain
// C function pointers, and each gets the object back through its user pointer. The object
// therefore has to stay at the same address until curl_easy_perform returns.
struct Transfer {
  zor_core::BoundedBody body;
  const GetRequest* request = nullptr;
  bool check_sockets = true;  // false through a proxy: the target was checked before
  std::stop_token stop;
  ResponseHead head;
  bool head_done = false;
  // Tells an end wanted by on_header or on_body from a real write error, since libcurl reports the
  // same code for both.
  bool ended_by_caller = false;
  std::optional<std::string> refused;  // the last address the rule refused

  // libcurl calls this once for each header line. Returning any number other than the bytes
  // received aborts the transfer with CURLE_WRITE_ERROR.
  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
      // A new head: an interim one or the final one.
      self.head = ResponseHead{};
      const size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        long status = 0;
        // Reads the digits after the first space, so "HTTP/1.1 200 OK" gives 200. The check
        // against 999 stops at the fourth digit, which keeps a long run of digits from
        // overflowing.
        for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          status = status * 10 + (line[i] - '0');
          if (status > 999) break;
        }
        self.head.status = status;
      }
      return bytes;
    }
    // A line holding nothing but its line end closes the head.
    if (trim_ows(line).empty()) {
      if (self.head.status < 200) return bytes;  // an interim head; the final one follows
      self.head_done = true;
      // The caller sees the head before any of the body, and can end here with the head alone. The
      // line holds at least its line end, so returning 0 differs from its length and stops
      // libcurl.
      if (self.request->on_head && self.request->on_head(self.head) == Flow::kEnd) {
        self.ended_by_caller = true;
        return 0;
      }
      return bytes;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    // Names are stored in lower case, which ResponseHead::header relies on. Only the first colon
    // splits the line, so a value that is itself a URL keeps its own colons.
    self.head.headers.emplace_back(zor_core::text::to_lower_ascii(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    return bytes;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    const size_t bytes = size * count;
    // The caller is told of the chunk before the body takes it, so the chunk that ends the
    // transfer is counted too.
    if (self.request->on_bytes) self.request->on_bytes(bytes);
    if (!self.body.take(std::string_view(data, bytes))) {
      self.ended_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
  }

  // A nonzero result makes libcurl abort. It calls this regularly even while no data arrives, so a
  // stop request also ends a transfer that is waiting on a silent server.
  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self_ptr)->stop.stop_requested() ? 1 : 0;
  }

  // libcurl calls this after resolving the name and before connecting. The address checked is thus
  // the very one the socket will use, with no second lookup in between.
  static curl_socket_t on_open_socket(void* self_ptr, curlsocktype, curl_sockaddr* address) {
    auto& self = *static_cast<Transfer*>(self_ptr);
    if (self.check_sockets && self.request->allow_address) {
      const std::optional<IpAddress> ip = address_of(address->family, &address->addr);
      // Anything that is not an IP socket (none is asked for) is refused too.
      if (!ip || !self.request->allow_address(*ip)) {
        // A refusal does not end the transfer by itself: libcurl may go on to the host's next
        // address, so this can be set even when the request succeeds.
        self.refused = ip ? ip_address_text(*ip) : std::string("non-IP address");
        return CURL_SOCKET_BAD;
      }
    }
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }
};

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_slist_append returns the head of the grown list, or null on failure, when the old list is
// unchanged and still owned here. Calling release before reset matters: reset alone would free the
// old head, which is the same list.
bool append(std::unique_ptr<curl_slist, SlistDeleter>& list, const std::string& item) {
  curl_slist* grown = curl_slist_append(list.get(), item.c_str());
  if (grown == nullptr) return false;
  (void)list.release();  // `grown` owns the same list now
  list.reset(grown);
  return true;
}

}  // namespace

bool is_public_address(const IpAddress& address) {
  return std::visit([](const auto& ip) { return !tools::is_local_or_private_ip(ip); }, address);
}

std::string ip_address_text(const IpAddress& address) {
  if (const auto* v4 = std::get_if<zor_core::url::Ipv4Address>(&address))
    return zor_core::url::serialize_ipv4(*v4);
  return zor_core::url::serialize_ipv6(std::get<zor_core::url::Ipv6Address>(address));
}

// The argument has to be in lower case already, as it is compared exactly. When a header is
// repeated, the first one received is returned.
std::optional<std::string> ResponseHead::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

zor_core::Result<GetResponse, GetFailure> http_get(const GetRequest& request,
                                                   std::stop_token stop) {
  ensure_curl_global();
  const auto setup_failure = [](std::string text) {
    return GetFailure{GetFailure::Kind::kSetup, std::move(text), false};
  };
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return setup_failure("curl_easy_init failed");
  // libcurl keeps only the pointer to such a list, so this one and the two below have to live
  // until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& header : request.headers) {
    if (!append(headers, header)) return setup_failure("out of memory");
  }
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& pin : request.resolve) {
    if (!append(resolve, pin)) return setup_failure("out of memory");
  }

  const auto target = zor_core::url::parse_url(request.url);
  // An unreadable URL gets no proxy; libcurl then refuses it.
  const std::optional<std::string> proxy =
      target ? zor_core::proxy::environment_proxy(*target) : std::nullopt;
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  if (proxy && request.allow_address) {
    auto addresses = target_addresses(*target, request.resolve);
    if (!addresses) return GetFailure{GetFailure::Kind::kTransfer, addresses.error(), false};
    for (const IpAddress& address : *addresses) {
      // One refused address fails the request, even if others would be allowed, because a proxy
      // that resolves the name itself may pick any of them.
      if (!request.allow_address(address)) {
        return GetFailure{GetFailure::Kind::kAddressRefused, ip_address_text(address), false};
      }
    }
    // A plain http request is forwarded as HTTP has it: its absolute-form target names the
    // host, which the proxy resolves itself (a standard proxy takes the Host header from the
    // target, so an address there would reach another site). Anything else is tunnelled to the
    // checked address (CONNECT address:443, or the address given to a SOCKS proxy), never the
    // name the proxy would resolve anew, and inside the tunnel the Host header, SNI and the
    // certificate check keep the name. Empty host and port: this handle makes one request.
    if (target->scheme != "http" || !is_http_proxy(*proxy)) {
      const IpAddress& first = addresses->front();
      const std::string text = ip_address_text(first);
      const uint16_t port = target->port.value_or(target->scheme == "https" ? 443 : 80);
      // An IPv6 address needs brackets, or its own colons would run into the one before the port:
      // for ::1 and port 443 the entry reads "::[::1]:443".
      const std::string host =
          std::holds_alternative<zor_core::url::Ipv6Address>(first) ? "[" + text + "]" : text;
      if (!append(connect_to, "::" + host + ":" + std::to_string(port))) {
        return setup_failure("out of memory");
      }
    }
  }

  Transfer transfer{.body = zor_core::BoundedBody(request.body_limit)};
  transfer.request = &request;
  // Through a proxy the socket's address is the proxy's own, often a local one that the rule for
  // targets would refuse.
  transfer.check_sockets = !proxy;
  transfer.stop = stop;
  // Starts as zeros so that an empty first character afterwards means libcurl wrote no message.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  bool ok = true;
  // One failed option leaves ok false for good, so a single test after the last option covers them
  // together.
  const auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  // The empty proxy turns off libcurl's own reading of the environment.
  set(curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : ""));
  // An empty list overrides a no_proxy variable in the environment, so the proxy chosen above is
  // really used.
  if (proxy) set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
  // The empty string offers every encoding this libcurl was built with and has it decompress the
  // reply, so on_body and the body limit then count decoded bytes.
  if (request.decode_content) set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
  if (headers) set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  if (resolve) set(curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get()));
  if (connect_to) {
    set(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()));
    set(curl_easy_setopt(h, CURLOPT_HTTPPROXYTUNNEL, 1L));
  }
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket));
  set(curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer));
  if (!ok) return setup_failure("libcurl refused an option");

  const CURLcode code = curl_easy_perform(h);
  // A transfer the callbacks ended on purpose is still a response. Both conditions are needed, so
  // that another error is not taken for that end.
  if (code == CURLE_OK || (transfer.ended_by_caller && code == CURLE_WRITE_ERROR)) {
    // Read before release() takes the collected bytes out of the body.
    const bool whole = transfer.body.whole();
    return GetResponse{std::move(transfer.head), transfer.body.release(), whole};
  }
  // Tested after success, so a finished response is returned even if a stop came late, and before
  // the other failures, so that the abort from on_progress is reported as a stop.
  if (stop.stop_requested()) {
    return GetFailure{GetFailure::Kind::kStopped, "stopped", transfer.head_done};
  }
  // The refusal is named as the cause only when no connection came about; after a complete head,
  // or with another code such as a timeout, the general failure below applies.
  if (transfer.refused && !transfer.head_done && code == CURLE_COULDNT_CONNECT) {
    return GetFailure{GetFailure::Kind::kAddressRefused, *transfer.refused, false};
  }
  // libcurl's message for this transfer is preferred, being more specific than the fixed text for
  // the code.
  std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return GetFailure{GetFailure::Kind::kTransfer, std::move(text), transfer.head_done,
                    code == CURLE_OPERATION_TIMEDOUT};
}

}  // namespace tarn_agent::infra::web
