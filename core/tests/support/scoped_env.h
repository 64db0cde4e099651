// Sets (or, with nullopt, unsets) one environment variable while the object lives, then puts
// back what was there. For tests only; the environment is process-wide, so not thread-safe.
#pragma once

#include <optional>
#include <string>

namespace zor_test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zor_test
