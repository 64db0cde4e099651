// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for tests' hand-written peers.
// For tests only; a failure to bind or listen is a test failure.
#pragma once

#include <cstdint>

namespace zor_test {

struct LoopbackListener {
  int fd = -1;  // the caller closes it
  uint16_t port = 0;
};

LoopbackListener listen_on_loopback(int backlog = 8);

}  // namespace zor_test
