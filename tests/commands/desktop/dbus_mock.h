// A private session bus for one test and python3-dbusmock services on it. The bus address
// goes into DBUS_SESSION_BUS_ADDRESS, so the code under test reaches it as the session bus. The
// bus and what it starts have a HOME and XDG folders of their own, never the user's.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace desktop_test {

struct MockCall {
  std::string method;
  std::vector<std::string> string_args;  // the string and string-array arguments, flattened
};

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Starts `python3 -m dbusmock ARGS...` and waits until it owns the name.
  void start_mock(const std::string& name, const std::vector<std::string>& args);
  // Adds a method without reply to the mock's main interface.
  void add_method(const std::string& path, const std::string& method, const std::string& in_sig);
  // The calls the mock at this path recorded.
  std::vector<MockCall> calls(const std::string& name, const std::string& path);

 private:
  zor_test::TempDir home_;
  pid_t daemon_ = -1;
  GDBusConnection* connection_ = nullptr;
  std::string name_;
  std::vector<pid_t> mocks_;
};

}  // namespace desktop_test
