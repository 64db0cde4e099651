// no_proxy lists against loopback URLs, for tests that send real requests: each row says
// whether the request goes direct, and every HTTP client must route it so. `{port}` in a list
// stands for the server's port.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zor_test {

struct NoProxyRow {
  std::string no_proxy;
  std::string host;  // "127.0.0.1" or "[::1]"
  bool direct = false;
};

inline std::vector<NoProxyRow> loopback_no_proxy_rows() {
  return {
      {"127.0.0.0/24", "127.0.0.1", true},
      {"127.0.0.1/32", "127.0.0.1", true},
      {"127.0.0.2/32, 10.0.0.0/8", "127.0.0.1", false},
      {"[::1]", "[::1]", true},
      {"::1", "[::1]", true},
      {"::/127", "[::1]", true},
      {"[::1]", "127.0.0.1", false},
      {"127.0.0.1:{port}", "127.0.0.1", true},
      {"127.0.0.1:1", "127.0.0.1", false},
      {"[::1]:{port}", "[::1]", true},
      {"localhost", "127.0.0.1", false},
      {"*", "[::1]", true},
  };
}

// The list with `{port}` replaced by the port.
inline std::string with_port(std::string_view list, int port) {
  std::string out(list);
  for (size_t at = out.find("{port}"); at != std::string::npos; at = out.find("{port}")) {
    out.replace(at, 6, std::to_string(port));
  }
  return out;
}

}  // namespace zor_test
