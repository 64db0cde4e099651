// One HTTP GET on libcurl, as the web search and the page fetch need it: no redirect followed
// (the caller decides about each hop), a time limit for the whole transfer, the head handed to
// the caller before any body byte is read (the head callback may end the transfer there), and
// the body kept up to the limit the caller names: the transfer ends as soon as the body goes
// past it, and the caller learns that it was cut (both counted as success). Only http and
// https are spoken. Stopping the token ends the transfer at libcurl's next progress call.
// Thread-safe: each call has its own handle.
//
// The address rule and proxies. Without a proxy every socket is checked by the rule before it
// is opened, so a refused address never sees a byte. Proxies come from the environment as
// zor_core::proxy::environment_proxy reads it (the chat client's reading too), never from
// libcurl's own reading. Through a proxy the sockets lead to the
// proxy, which the user chose and which may well be on loopback or the LAN, so the rule is not
// applied to them; the target is checked instead: its host is resolved here (a `resolve` pin
// first) and every address it has must pass the rule before the request is made. A target
// that cannot be resolved here is not fetched. A plain http request through an HTTP proxy is
// forwarded as HTTP has it, the host's name in its absolute-form target
// (`GET http://pub.test/page`): a standard proxy takes the Host from that target, so an address
// there would reach another site. That proxy resolves the name itself and decides where it
// connects; the refusal made on the local resolution stands. Anything else is tunnelled to the
// first checked address, never the name (`CONNECT 93.184.216.34:443`; SOCKS gets the address
// too), and inside the tunnel the Host header, TLS's server name and the certificate check keep
// the name.
//
// `decode_content` asks for and decodes every Content-Encoding libcurl has (gzip, deflate, br,
// zstd), also when a server sends one unasked; the body limit counts decoded bytes, so it
// bounds the inflated size. An encoding libcurl lacks fails the transfer with its text.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"
#include "util/url.h"

namespace tarn_agent::infra::web {

using IpAddress = std::variant<zor_core::url::Ipv4Address, zor_core::url::Ipv6Address>;
// True when a connection to the address may be opened.
using AddressRule = std::function<bool(const IpAddress&)>;

// The rule of the page fetch: only globally reachable addresses.
bool is_public_address(const IpAddress& address);
std::string ip_address_text(const IpAddress& address);

struct ResponseHead {
  long status = 0;
  // In arrival order; names lower-cased, values with surrounding white space removed.
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view lower_name) const;
};

enum class Flow { kContinue, kEnd };

struct GetRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", each checked by the caller
  std::chrono::milliseconds timeout{20'000};
  std::vector<std::string> resolve;  // libcurl's "host:port:address" pins
  AddressRule allow_address;         // empty: every address
  bool decode_content = false;       // see above
  std::function<Flow(const ResponseHead&)> on_head;
  // The longest body kept; no default, so every caller names its own.
  size_t body_limit = 0;
  std::function<void(size_t bytes)> on_bytes;  // told of each chunk as it arrives (a download)
};

struct GetResponse {
  ResponseHead head;
  std::string body;   // at most body_limit bytes
  bool whole = true;  // false: the body went on past the limit and was not read further
};

struct GetFailure {
  enum class Kind {
    kSetup,           // the handle could not be made or configured
    kTransfer,        // connection, TLS, time limit, reading
    kStopped,         // the stop token
    kAddressRefused,  // every address the host had was refused by the rule (through a proxy:
                      // one of them was)
  };
  Kind kind = Kind::kTransfer;
  std::string text;        // libcurl's description; the refused address for kAddressRefused
  bool head_done = false;  // the head had been handed over when it failed
  bool timed_out = false;  // kTransfer: the time limit ran out
};

// Runs the request to its end, until the head callback ends it, or until the body passes its
// limit.
zor_core::Result<GetResponse, GetFailure> http_get(const GetRequest& request, std::stop_token stop);

}  // namespace tarn_agent::infra::web
