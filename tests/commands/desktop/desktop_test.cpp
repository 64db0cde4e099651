#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/desktop/desktop_commands.h"
#include "dbus_mock.h"
#include "infra/secrets/memory_credential_store.h"
#include "ipc/app_handle.h"
#include "main/command_table.h"
#include "platform/desktop_notifications.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace desktop = tarn_agent::commands::desktop;
namespace fs = std::filesystem;
using desktop_test::PrivateBus;
using ::testing::ElementsAre;

namespace desktop_commands_test {

// A fake program on PATH that writes one line into a FIFO; reading the FIFO waits for it.
class FakeProgram {
 public:
  // The line lands inside double quotes in the script, so "$1" or "$(pwd)" is expanded by the
  // shell when the program runs, not when the script is written. The script names /bin/sh by its
  // full path and otherwise needs only the shell's own printf, so it works even if PATH holds
  // nothing but the bin folder.
  FakeProgram(const zor_test::TempDir& dir, const std::string& name, const std::string& line)
      : fifo_(dir.path() / (name + ".fifo")) {
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    const fs::path program = dir.path() / "bin" / name;
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"" << line << "\" > '" << fifo_.string()
                           << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  // The line the program wrote (blocks until it runs).
  std::string read_line() const {
    // Opening a FIFO blocks until the other end is opened too. The script therefore hangs in its
    // redirection until this read, and a command that waited for the program to end would never
    // return to the test.
    std::ifstream in(fifo_);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  fs::path fifo_;
};

TEST(DesktopNotifications, TheDaemonReceivesTitleAndBody) {
  PrivateBus bus;
  bus.start_mock("org.freedesktop.Notifications", {"--template", "notification_daemon"});
  auto shown = tarn_agent::platform::show_notification("tarn-agent", "新しいバージョン v9.9.9");
  ASSERT_TRUE(shown) << shown.error();
  auto calls = bus.calls("org.freedesktop.Notifications", "/org/freedesktop/Notifications");
  // The mock records every method called on it, so anything the client asks besides Notify is
  // dropped before counting.
  std::erase_if(calls, [](const auto& call) { return call.method != "Notify"; });
  ASSERT_EQ(calls.size(), 1u);
  // app_name, app_icon, summary, body (the actions array is empty)
  EXPECT_THAT(calls[0].string_args,
              ElementsAre("tarn-agent", "", "tarn-agent", "新しいバージョン v9.9.9"));
}

// The bus itself is up and no mock is started on it, so the error comes from the missing service,
// not from a failed connection.
TEST(DesktopNotifications, NoServiceIsAnError) {
  PrivateBus bus;
  EXPECT_FALSE(tarn_agent::platform::show_notification("t", "b"));
}

class RevealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name makes the tests notice a path that is not escaped in its URI.
    folder_ = dir_.path() / "a folder";
    fs::create_directories(folder_);
    file_ = dir_.write("a folder/notes.md", "x");
  }
  static void serve_file_manager(PrivateBus& bus) {
    // Without a template, dbusmock takes the bus name, the object path and the main interface as
    // its arguments.
    bus.start_mock("org.freedesktop.FileManager1",
                   {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1"});
    // "ass" is an array of URIs followed by one string. MockCall flattens both, so a call with one
    // URI reads as that URI and then the second string, here empty.
    bus.add_method("/org/freedesktop/FileManager1", "ShowFolders", "ass");
    bus.add_method("/org/freedesktop/FileManager1", "ShowItems", "ass");
  }
  zor_test::TempDir dir_;
  fs::path folder_, file_;
};

TEST_F(RevealPath, TheFileManagerShowsFoldersAndItems) {
  PrivateBus bus;
  serve_file_manager(bus);
  ASSERT_TRUE(desktop::reveal_path(folder_));
  ASSERT_TRUE(desktop::reveal_path(file_));
  // A path that does not exist is treated like a file: it goes to ShowItems and is no error.
  ASSERT_TRUE(desktop::reveal_path(folder_ / "missing.txt"));
  const auto calls = bus.calls("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  ASSERT_EQ(calls.size(), 3u);
  const std::string folder_uri = "file://" + dir_.path().string() + "/a%20folder";
  EXPECT_EQ(calls[0].method, "ShowFolders");
  EXPECT_THAT(calls[0].string_args, ElementsAre(folder_uri, ""));
  EXPECT_EQ(calls[1].method, "ShowItems");
  EXPECT_THAT(calls[1].string_args, ElementsAre(folder_uri + "/notes.md", ""));
  EXPECT_EQ(calls[2].method, "ShowItems");
  EXPECT_THAT(calls[2].string_args, ElementsAre(folder_uri + "/missing.txt", ""));
}

TEST_F(RevealPath, WithoutTheServiceXdgOpenGetsTheFolderNeverTheFile) {
  PrivateBus bus;
  FakeProgram opener(dir_, "xdg-open", "$1");
  // PATH is replaced, not extended, so the fake xdg-open is the only one that can be found.
  zor_test::ScopedEnv path("PATH", (dir_.path() / "bin").string());
  ASSERT_TRUE(desktop::reveal_path(file_));
  // For a file the program gets the folder that holds it, as a plain path and not a URI.
  EXPECT_EQ(opener.read_line(), folder_.string());
  ASSERT_TRUE(desktop::reveal_path(folder_));
  EXPECT_EQ(opener.read_line(), folder_.string());
}

// The page's command shows what the user points at wherever it lies: no work root is needed (the
// skills folder lies in the vault, which the agent's guard protects). A file is only selected.
TEST_F(RevealPath, ThePageCommandShowsAnyPathWithoutThePathGuard) {
  PrivateBus bus;
  serve_file_manager(bus);
  const fs::path skills = dir_.path() / "vault" / "skills";  // as the global skills folder lies
  fs::create_directories(skills);
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside);
  // Run, it would leave a mark: it must only be selected.
  const fs::path script =
      dir_.write("outside/run-me.sh", "#!/bin/sh\ntouch '" + (outside / "ran").string() + "'\n");
  // Executable, so that opening it instead of selecting it could really run it.
  fs::permissions(script, fs::perms::owner_all);
  // Looked up by name in the command table, so the test covers the registered entry with its JSON
  // arguments and reply, and not only the function behind it.
  const tarn_agent::main::CommandDescriptor* entry = tarn_agent::main::find_command("reveal_path");
  ASSERT_NE(entry, nullptr);
  tarn_agent::ipc::RecordingAppHandle app;
  // No work roots at all; reveal_path takes no service of the state.
  tarn_agent::program::AppState state(
      tarn_agent::infra::DataPaths::in(dir_.path() / "data"), nullptr, nullptr,
      std::make_shared<tarn_agent::infra::secrets::MemoryCredentialStore>());
  tarn_agent::commands::CommandContext context{"reveal_path", app};
  for (const fs::path& path : {skills, outside, script, outside / "missing.txt"}) {
    auto replied = entry->run(context, state, nlohmann::json{{"path", path.string()}});
    ASSERT_TRUE(replied) << path << ": " << replied.error().message;
    // The command has no value to give back, which reads as JSON null.
    EXPECT_EQ(replied->text(), "null");
  }
  const auto calls = bus.calls("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  ASSERT_EQ(calls.size(), 4u);
  // GLib does the escaping here, independently of the command. It needs an absolute path, and its
  // result must be released with g_free.
  const auto uri = [](const fs::path& path) {
    gchar* text = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string out = text;
    g_free(text);
    return out;
  };
  EXPECT_EQ(calls[0].method, "ShowFolders");
  EXPECT_THAT(calls[0].string_args, ElementsAre(uri(skills), ""));
  EXPECT_EQ(calls[1].method, "ShowFolders");
  EXPECT_THAT(calls[1].string_args, ElementsAre(uri(outside), ""));
  EXPECT_EQ(calls[2].method, "ShowItems");
  EXPECT_THAT(calls[2].string_args, ElementsAre(uri(script), ""));
  EXPECT_EQ(calls[3].method, "ShowItems");
  EXPECT_THAT(calls[3].string_args, ElementsAre(uri(outside / "missing.txt"), ""));
  // The script would have made this file.
  EXPECT_FALSE(fs::exists(outside / "ran"));
}

TEST(OpenTerminal, TheFirstTerminalStartsInTheFolder) {
  zor_test::TempDir dir;
  // The fake terminal prints its working directory, so the test sees where it was started and not
  // which arguments it got.
  FakeProgram terminal(dir, "x-terminal-emulator", "$(pwd)");
  const fs::path folder = dir.path() / "project";
  fs::create_directories(folder);
  zor_test::ScopedEnv path("PATH", (dir.path() / "bin").string());
  ASSERT_TRUE(desktop::open_terminal(folder));
  EXPECT_EQ(terminal.read_line(), folder.string());
}

TEST(OpenTerminal, NoTerminalGivesTheSystemText) {
  zor_test::TempDir dir;
  // An empty bin folder as the whole PATH: no terminal can be found, and the error is the system's
  // text for ENOENT.
  fs::create_directories(dir.path() / "bin");
  zor_test::ScopedEnv path("PATH", (dir.path() / "bin").string());
  auto opened = desktop::open_terminal(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
}

class ListFonts : public ::testing::Test {
 protected:
  // Must run before list_fonts, because FONTCONFIG_FILE already names a file that only this method
  // writes. The fonts are copied from the installed DejaVu set, and copy_file throws if one is
  // missing. The cache folder also lies in the temporary folder.
  void use_fonts(const std::vector<std::string>& files) {
    const fs::path fonts = dir_.path() / "fonts";
    fs::create_directories(fonts);
    for (const auto& file : files)
      fs::copy_file("/usr/share/fonts/truetype/dejavu/" + file, fonts / file);
    dir_.write("fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + fonts.string() +
                                 "</dir><cachedir>" + (dir_.path() / "cache").string() +
                                 "</cachedir></fontconfig>\n");
  }
  zor_test::TempDir dir_;
  // Declared after dir_, because its value is built from dir_.path() and members are initialized
  // in order of declaration.
  zor_test::ScopedEnv config_{"FONTCONFIG_FILE", (dir_.path() / "fonts.conf").string()};
};

TEST_F(ListFonts, FamiliesSortedAndUnique) {
  // The files are given out of order, and the bold and the regular DejaVu Sans share a family:
  // four files give three names.
  use_fonts({"DejaVuSerif.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSansMono.ttf"});
  auto fonts = desktop::list_fonts();
  ASSERT_TRUE(fonts) << fonts.error();
  EXPECT_THAT(*fonts, ElementsAre("DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"));
}

TEST_F(ListFonts, NoFontFound) {
  // The font folder exists but is empty, which is reported as an error and not as an empty list.
  use_fonts({});
  auto fonts = desktop::list_fonts();
  ASSERT_FALSE(fonts);
  EXPECT_EQ(fonts.error(), "no font found");
}

}  // namespace desktop_commands_test
