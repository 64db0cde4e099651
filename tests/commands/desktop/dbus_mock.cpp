/*
 * Runs a dbus-daemon as a child process, makes it the session bus of this process, and drives mock
 * services on it through one connection. The constructor opens that connection, and start_mock,
 * add_method and calls all work over it. start_mock also keeps the name that add_method addresses,
 * so a mock has to be up before methods are added to it, whereas calls is told the name each time.
 * The destructor stops the mocks first and the daemon last, and reaps each child.
 */
#include "dbus_mock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

extern char** environ;

namespace desktop_test {

PrivateBus::PrivateBus() {
  // A bus daemon of this test's own, its address read from its first line of output. (GTestDBus
  // would wait for every connection to the bus to close, and libnotify keeps one for ever.)
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, which is where
  // --print-address=1 puts the address.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  // The services the bus starts on demand (a keyring among them) see this HOME, not the user's.
  std::vector<std::string> env;
  // XDG_CONFIG_HOME is dropped here, for example, while XDG_RUNTIME_DIR is kept. The dropped names
  // are added again below with folders under home_, so no name appears twice.
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name != "HOME" && !(name.starts_with("XDG_") && name.ends_with("_HOME"))) {
      env.emplace_back(entry);
    }
  }
  const std::string home = home_.path().string();
  for (const char* sub : {"config", "data", "cache", "state"}) {
    std::filesystem::create_directories(home_.path() / sub);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("XDG_CACHE_HOME=" + home + "/cache");
  env.push_back("XDG_STATE_HOME=" + home + "/state");
  std::vector<char*> envp;
  // These pointers go into the strings of env, so env must not change between here and the spawn.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&daemon_, "/usr/bin/dbus-daemon", &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed before reading: otherwise a daemon that
  // exits without printing would never give end of file, and the loop below would hang.
  close(out[1]);
  std::string address;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
  close(out[0]);
  // Set in this process, so the code under test finds the bus, and so do the mocks, which are
  // spawned with environ.
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  // The message-bus flag makes GDBus say Hello to the daemon, which a bus demands before it passes
  // on other calls.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  EXPECT_TRUE(connection_) << "no bus at " << address;
}

PrivateBus::~PrivateBus() {
  for (const pid_t pid : mocks_) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
  if (connection_) g_object_unref(connection_);
  // daemon_ starts at -1, and kill(-1, ...) would signal every process the user may signal.
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    int status = 0;
    waitpid(daemon_, &status, 0);
  }
}

void PrivateBus::start_mock(const std::string& name, const std::vector<std::string>& args) {
  // Debian's interpreter, which has python3-dbusmock (another python3 may come first on PATH).
  std::vector<std::string> all{"/usr/bin/python3", "-m", "dbusmock"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, argv.data(), environ), 0);
  // Recorded before the wait, so the destructor stops the mock even when the name never appears.
  mocks_.push_back(pid);

  // Wait for the name to be owned, on a main context of this test's own.
  GMainContext* context = g_main_context_new();
  // GDBus delivers the watch's callbacks to the context that is the thread's default when the
  // watch is made, so this push has to come first; the loop below runs only this context.
  g_main_context_push_thread_default(context);
  bool appeared = false;
  // The watcher also reports a name that is already owned, so a mock that was quick to start is
  // not missed.
  const guint watch = g_bus_watch_name_on_connection(
      connection_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
        *static_cast<bool*>(flag) = true;
      },
      nullptr, &appeared, nullptr);
  // A mock that dies at start would leave the wait without end: give up after 30 s.
  bool expired = false;
  GSource* timeout = g_timeout_source_new_seconds(30);
  g_source_set_callback(
      timeout,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  // On the same context as the watch, so the timeout also wakes the blocking iteration below.
  g_source_attach(timeout, context);
  while (!appeared && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_bus_unwatch_name(watch);
  ASSERT_TRUE(appeared) << "dbusmock did not take " << name;
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // add_method talks to the mock started last.
  name_ = name;
}

void PrivateBus::add_method(const std::string& path, const std::string& method,
                            const std::string& in_sig) {
  GError* error = nullptr;
  // The five strings are interface, method, input signature, output signature and code. An empty
  // interface means the mock's main one, and with empty code the call is only recorded.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name_.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "AddMethod",
      g_variant_new("(sssss)", "", method.c_str(), in_sig.c_str(), "", ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  ASSERT_TRUE(reply) << (error ? error->message : "");
  g_variant_unref(reply);
}

std::vector<MockCall> PrivateBus::calls(const std::string& name, const std::string& path) {
  std::vector<MockCall> calls;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name.c_str(), path.c_str(), "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
      G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
  EXPECT_TRUE(reply) << (error ? error->message : "");
  // EXPECT_TRUE does not leave the function, so a failed call returns an empty list here.
  if (!reply) return calls;
  GVariant* list = g_variant_get_child_value(reply, 0);
  for (gsize i = 0; i < g_variant_n_children(list); ++i) {
    GVariant* call = g_variant_get_child_value(list, i);
    MockCall entry;
    const gchar* method = nullptr;
    GVariant* args = nullptr;
    guint64 time = 0;
    // "&s" borrows the name from call, so it is copied into entry before call is released; "@av"
    // gives a reference of our own, released below.
    g_variant_get(call, "(t&s@av)", &time, &method, &args);
    entry.method = method;
    for (gsize a = 0; a < g_variant_n_children(args); ++a) {
      // Each element of "av" is a variant box, so the value has to be taken out of it before its
      // type can be tested.
      GVariant* boxed = g_variant_get_child_value(args, a);
      GVariant* value = g_variant_get_variant(boxed);
      // Arguments of other types, such as numbers and dictionaries, are left out, and an empty
      // string array adds nothing.
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        entry.string_args.emplace_back(g_variant_get_string(value, nullptr));
      } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        for (gsize s = 0; s < g_variant_n_children(value); ++s) {
          GVariant* item = g_variant_get_child_value(value, s);
          entry.string_args.emplace_back(g_variant_get_string(item, nullptr));
          g_variant_unref(item);
        }
      }
      g_variant_unref(value);
      g_variant_unref(boxed);
    }
    g_variant_unref(args);
    g_variant_unref(call);
    calls.push_back(std::move(entry));
  }
  g_variant_unref(list);
  g_variant_unref(reply);
  return calls;
}

}  // namespace desktop_test
