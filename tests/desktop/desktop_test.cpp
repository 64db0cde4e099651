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
#include "platform/desktop_notifications.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace desktop = tarn_agent::commands::desktop;
namespace fs = std::filesystem;
using desktop_test::PrivateBus;
using ::testing::ElementsAre;

namespace {

// A fake program on PATH that writes one line into a FIFO; reading the FIFO waits for it.
class FakeProgram {
 public:
  // The text of `line` lands inside double quotes in the script, so the shell expands it at run
  // time: "$1" becomes the first argument and "$(pwd)" the working folder.
  FakeProgram(const zor_test::TempDir& dir, const std::string& name, const std::string& line)
      : fifo_(dir.path() / (name + ".fifo")) {
    // The FIFO must exist before the program runs; otherwise the shell's redirection would create
    // a plain file and read_line would have nothing to wait on.
    EXPECT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    const fs::path program = dir.path() / "bin" / name;
    fs::create_directories(program.parent_path());
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed. It uses only shell builtins, so it works with a
    // PATH that holds nothing else.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"" << line << "\" > '" << fifo_.string()
                           << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  // The line the program wrote (blocks until it runs).
  std::string read_line() const {
    // Opening blocks until the script opens its end. Each call opens the FIFO anew, so one fake
    // program can serve several runs, one read per run.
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
  // Other calls the daemon received, such as queries about the server, don't matter here.
  std::erase_if(calls, [](const auto& call) { return call.method != "Notify"; });
  ASSERT_EQ(calls.size(), 1u);
  // app_name, app_icon, summary, body (the actions array is empty)
  EXPECT_THAT(calls[0].string_args,
              ElementsAre("tarn-agent", "", "tarn-agent", "新しいバージョン v9.9.9"));
}

TEST(DesktopNotifications, NoServiceIsAnError) {
  // No mock is started, so nobody owns the notification name on this bus.
  PrivateBus bus;
  EXPECT_FALSE(tarn_agent::platform::show_notification("t", "b"));
}

class RevealPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The space in the name makes the tests prove that paths are escaped in URIs.
    folder_ = dir_.path() / "a folder";
    fs::create_directories(folder_);
    file_ = dir_.write("a folder/notes.md", "x");
  }
  static void serve_file_manager(PrivateBus& bus) {
    // Bus name, object path and interface. No template supplies methods here, so they are added
    // one by one; the signature "ass" is an array of strings (the URIs) followed by one string
    // (the startup id).
    bus.start_mock("org.freedesktop.FileManager1",
                   {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                    "org.freedesktop.FileManager1"});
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
  // A missing path is still passed on as an item: reveal_path does not check existence, while
  // reveal_work_path refuses such a path.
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
  // With only this folder on PATH, the system's own xdg-open can't be picked up.
  zor_test::ScopedEnv path("PATH", (dir_.path() / "bin").string());
  // This has to return before the opener ends: the script blocks on the FIFO until read_line opens
  // it, so waiting for the program here would hang the test.
  ASSERT_TRUE(desktop::reveal_path(file_));
  EXPECT_EQ(opener.read_line(), folder_.string());
  ASSERT_TRUE(desktop::reveal_path(folder_));
  EXPECT_EQ(opener.read_line(), folder_.string());
}

// A path from outside is shown only when it exists inside a work root and is not protected;
// anything else gets the path guard's refusal and reaches no file manager.
TEST_F(RevealPath, OnlyExistingPathsInsideAWorkRootAreShown) {
  PrivateBus bus;
  serve_file_manager(bus);
  fs::create_directories(dir_.path() / "outside");
  // Created so that the refusal below comes from the protection rule and not from a missing
  // folder.
  fs::create_directories(folder_ / ".ssh");
  // The link lies inside the work root but its target doesn't, so the guard has to judge the
  // resolved path.
  fs::create_symlink(dir_.path() / "outside", folder_ / "away");
  const auto policy = zor_core::tools::path_policy_new({folder_});
  using zor_core::tools::PathRefusal;
  const auto refused = [](PathRefusal r) {
    return std::optional<std::string>(zor_core::tools::refusal_text(r));
  };
  // nullopt marks a path that must be shown. The relative path is refused although that file
  // exists under the temp folder, and the URLs are refused by the same rule because they are not
  // absolute paths.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://example.com/", refused(PathRefusal::kNotAbsolute)},
      {"javascript:alert(1)", refused(PathRefusal::kNotAbsolute)},
      {"a folder/notes.md", refused(PathRefusal::kNotAbsolute)},
      {"/etc/shadow", refused(PathRefusal::kOutsideWorkRoot)},
      {(folder_ / "away").string(), refused(PathRefusal::kOutsideWorkRoot)},
      {(folder_ / ".ssh").string(), refused(PathRefusal::kProtected)},
      {(folder_ / "missing.txt").string(), refused(PathRefusal::kNotFound)},
      {file_.string(), std::nullopt},
      {folder_.string(), std::nullopt},
  };
  for (const auto& [path, refusal] : cases) {
    auto shown = desktop::reveal_work_path(policy, path);
    if (refusal) {
      ASSERT_FALSE(shown) << path;
      EXPECT_EQ(shown.error(), *refusal) << path;
    } else {
      EXPECT_TRUE(shown) << path << ": " << shown.error();
    }
  }
  const auto calls = bus.calls("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1");
  // Only the last two cases may reach the bus, in table order: the file, then the folder.
  ASSERT_EQ(calls.size(), 2u);
  const std::string folder_uri = "file://" + dir_.path().string() + "/a%20folder";
  EXPECT_THAT(calls[0].string_args, ElementsAre(folder_uri + "/notes.md", ""));
  EXPECT_THAT(calls[1].string_args, ElementsAre(folder_uri, ""));
}

TEST(OpenTerminal, TheFirstTerminalStartsInTheFolder) {
  zor_test::TempDir dir;
  // The command substitution runs inside the started program, so the line read back is the folder
  // it was started in.
  FakeProgram terminal(dir, "x-terminal-emulator", "$(pwd)");
  const fs::path folder = dir.path() / "project";
  fs::create_directories(folder);
  zor_test::ScopedEnv path("PATH", (dir.path() / "bin").string());
  ASSERT_TRUE(desktop::open_terminal(folder));
  EXPECT_EQ(terminal.read_line(), folder.string());
}

TEST(OpenTerminal, NoTerminalGivesTheSystemText) {
  zor_test::TempDir dir;
  // The folder exists but is empty, so looking up any terminal ends in the system's "not found"
  // error, whose text the command passes on.
  fs::create_directories(dir.path() / "bin");
  zor_test::ScopedEnv path("PATH", (dir.path() / "bin").string());
  auto opened = desktop::open_terminal(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory");
}

class ListFonts : public ::testing::Test {
 protected:
  // Makes the copied files the only fonts fontconfig can see, with the cache in the temp folder
  // too. The folder is created even for an empty list, which gives a valid configuration without
  // fonts.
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
  // Names a file that doesn't exist until use_fonts writes it, so a test must call use_fonts
  // before list_fonts.
  zor_test::ScopedEnv config_{"FONTCONFIG_FILE", (dir_.path() / "fonts.conf").string()};
};

TEST_F(ListFonts, FamiliesSortedAndUnique) {
  // Four files but three families: the bold and regular Sans share "DejaVu Sans". Serif comes
  // first so that the sorting shows.
  use_fonts({"DejaVuSerif.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans.ttf", "DejaVuSansMono.ttf"});
  auto fonts = desktop::list_fonts();
  ASSERT_TRUE(fonts) << fonts.error();
  EXPECT_THAT(*fonts, ElementsAre("DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"));
}

TEST_F(ListFonts, NoFontFound) {
  use_fonts({});
  auto fonts = desktop::list_fonts();
  ASSERT_FALSE(fonts);
  EXPECT_EQ(fonts.error(), "no font found");
}

}  // namespace
