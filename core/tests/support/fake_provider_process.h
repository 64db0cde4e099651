// The fake OpenAI-compatible provider (tests/fake_provider) as a child process of a test: started
// on construction (its port read from its first output line), stopped when this goes away.
// Control calls go over loopback HTTP. One thread at a time.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zor_test {

class FakeProviderProcess {
 public:
  // Aborts the test process when the program cannot be started.
  FakeProviderProcess();
  ~FakeProviderProcess();
  FakeProviderProcess(const FakeProviderProcess&) = delete;
  FakeProviderProcess& operator=(const FakeProviderProcess&) = delete;

  int port() const { return port_; }
  std::string root_url() const;  // "http://127.0.0.1:PORT"
  std::string base_url() const;  // root_url() + "/v1"

  // Replaces the script (and clears the recorded requests); false with the reason on stderr.
  bool set_script(std::string_view script_json);
  // The requests received since the last script: [{"method","path","headers","body"}].
  nlohmann::json requests();
  // Waits until `count` streamed replies have seen their client close the connection; false
  // when the provider's own cap passed first.
  bool wait_closed(int count = 1);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zor_test
