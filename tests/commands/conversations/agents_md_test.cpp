/*
 * Exercises the commands that read and save a project's AGENTS.md and the global one, using real
 * files in a temp folder. The fixture makes a project whose root is a folder there, and its get()
 * and save() go through the command handler, so path choice, link checks and error texts are
 * tested together. Tests then look at the disk directly, because a correct reply alone would not
 * show which file was written or whether a link was kept. One test calls the save function itself
 * in a child process with a small file size limit.
 */
#include "commands/conversations/agents_md.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "conversation_fixture.h"
#include "infra/file_locations.h"
#include "store/projects.h"

namespace tarn_agent::commands::conversations {
namespace agents_md_test {

namespace fs = std::filesystem;
namespace store = zor_core::store;
using nlohmann::json;

class AgentsMd : public ConversationCommandsTest {
 protected:
  // The base class and root_ are ready before this body runs, so the folder can be created here
  // and stored as the project's root. The id kept in id_ is what get() and save() send.
  AgentsMd() {
    fs::create_directories(root_);
    auto project = store::insert_project(db(), "p", root_.string());
    EXPECT_TRUE(project);
    id_ = project->id;
  }
  json get() { return value_of("get_project_agents_md", {{"projectId", id_}}); }
  json save(const std::string& content) {
    return value_of("save_project_agents_md", {{"projectId", id_}, {"content", content}});
  }
  static json reply(const fs::path& path, const std::string& content) {
    return {{"path", path.string()}, {"content", content}};
  }

  // canonical() needs a path that exists, and the root folder is made later in the constructor
  // body, so "root" is appended after the temp folder has been resolved.
  const fs::path root_ = fs::canonical(dir_.path()) / "root";
  std::string id_;
};

TEST_F(AgentsMd, WithoutAFileTheRootsAgentsMdIsRepliedAndASaveCreatesIt) {
  EXPECT_EQ(get(), reply(root_ / "AGENTS.md", ""));
  EXPECT_FALSE(fs::exists(root_ / "AGENTS.md"));
  EXPECT_EQ(save("# 規則\n"), reply(root_ / "AGENTS.md", "# 規則\n"));
  // The bytes are read back from disk, which shows that the non-ASCII text and its newline were
  // stored unchanged.
  EXPECT_EQ(zor_test::read_file_bytes(root_ / "AGENTS.md"), "# 規則\n");
}

TEST_F(AgentsMd, AnotherSpellingIsReadAndWrittenUnderItsName) {
  dir_.write("root/agents.md", "old");
  EXPECT_EQ(get(), reply(root_ / "agents.md", "old"));
  EXPECT_EQ(save(""), reply(root_ / "agents.md", ""));
  EXPECT_EQ(zor_test::read_file_bytes(root_ / "agents.md"), "");
  // symlink_status() does not follow links, so even a dangling link named AGENTS.md would be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "AGENTS.md")));
}

TEST_F(AgentsMd, ALinkOutsideTheRootIsRefusedAndTheOutsideFileKept) {
  const fs::path outside = dir_.write("outside.md", "secret");
  fs::create_symlink(outside, root_ / "AGENTS.md");
  EXPECT_EQ(rejection_of("get_project_agents_md", {{"projectId", id_}}), kAgentsMdOutsideRoot);
  EXPECT_EQ(rejection_of("save_project_agents_md", {{"projectId", id_}, {"content", "x"}}),
            kAgentsMdOutsideRoot);
  // A refused save must not have touched the target, and the link itself must still be there
  // rather than replaced by a regular file.
  EXPECT_EQ(zor_test::read_file_bytes(outside), "secret");
  EXPECT_TRUE(fs::is_symlink(root_ / "AGENTS.md"));
}

TEST_F(AgentsMd, ALinkInsideTheRootIsWrittenThroughAndKeepsTheTargetsMode) {
  // The mode 0640 differs from the usual 0644 for new files, so a save that replaced the target
  // without carrying its mode over would be noticed at the end.
  const fs::path target = dir_.write("root/docs/rules.md", "old");
  ::chmod(target.c_str(), 0640);
  // The link text is relative and is resolved from the link's own folder, the root, which leads to
  // root/docs/rules.md.
  fs::create_symlink("docs/rules.md", root_ / "AGENTS.md");
  EXPECT_EQ(get(), reply(target, "old"));
  EXPECT_EQ(save("new"), reply(target, "new"));
  EXPECT_TRUE(fs::is_symlink(root_ / "AGENTS.md"));
  EXPECT_EQ(zor_test::read_file_bytes(target), "new");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The settings screen's read of a hostile checkout's AGENTS.md ends at once with the reason.
TEST_F(AgentsMd, AFolderPipeOrDeviceInItsPlaceIsRefusedWithItsReason) {
  // Each case pairs a function that plants something at the AGENTS.md path with the expected
  // rejection text. The pipe has no writer, so a plain blocking open for reading would hang the
  // test instead of failing it.
  const std::pair<std::function<void(const fs::path&)>, std::string> cases[] = {
      {[](const fs::path& p) { fs::create_directories(p); }, "not a regular file (a folder)"},
      {[](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file (a pipe)"},
      // A link's target must lie in the root, which /dev/zero does not.
      {[](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       std::string(kAgentsMdOutsideRoot)},
  };
  for (const auto& [plant, text] : cases) {
    SCOPED_TRACE(text);
    // remove_all() copes with whatever the case before left there, a folder included, and removes
    // a link without following it. On the first pass nothing exists, which is no error.
    fs::remove_all(root_ / "AGENTS.md");
    plant(root_ / "AGENTS.md");
    EXPECT_EQ(rejection_of("get_project_agents_md", {{"projectId", id_}}), text);
  }
}

TEST_F(AgentsMd, AGoneRootGivesTheRootText) {
  // The project's row stays in the store, so the command still finds the project and fails at
  // opening its folder.
  fs::remove_all(root_);
  EXPECT_EQ(rejection_of("get_project_agents_md", {{"projectId", id_}}),
            "プロジェクトルートを開けません: No such file or directory");
}

TEST_F(AgentsMd, TheGlobalFileIsReadAsIsAndNeverMadeByAGet) {
  const fs::path global = paths_.global_agents_md_path();
  // Clears the path first so that the get meets a missing file; removing a file that is not there
  // is no error.
  fs::remove(global);
  EXPECT_EQ(value_of("get_global_agents_md", json::object()), reply(global, ""));
  EXPECT_FALSE(fs::exists(global));
  EXPECT_EQ(value_of("save_global_agents_md", {{"content", ""}}), reply(global, ""));
  // Saving empty content still creates the file, with size 0, although the get before it replied
  // the same empty content without making one.
  EXPECT_TRUE(fs::is_regular_file(global));
  EXPECT_EQ(fs::file_size(global), 0u);
  EXPECT_EQ(value_of("save_global_agents_md", {{"content", " a\r\n"}}), reply(global, " a\r\n"));
  // The byte 0xFF cannot occur in UTF-8, so the read must end in an error rather than reply broken
  // text. The path is made relative because dir_.write() is given paths below the temp folder.
  dir_.write(global.lexically_relative(dir_.path()), "ok\xff");
  EXPECT_EQ(rejection_of("get_global_agents_md", json::object()),
            "Invalid or incomplete multibyte or wide character");
}

// Runs in the child of a death test: saves `size` bytes with the file size limit at 4 KiB, then
// exits 0 when the save failed (its text on stderr) and 1 when it succeeded.
[[noreturn]] void save_under_a_size_limit(const fs::path& file, std::size_t size) {
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of a signal
  // Soft and hard limit are both 4096 bytes. The limit cannot be lifted again by an ordinary
  // process, which is why this runs in a child and not in the test process.
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto saved = save_agents_md_file(file, std::string(size, 'x'));
  std::fprintf(stderr, "%s\n", saved ? "saved" : saved.error().c_str());
  // _Exit() ends the child without running exit handlers or static destructors, which belong to
  // the parent's state copied into it. The message above is already out, since stderr is
  // unbuffered.
  std::_Exit(saved ? 1 : 0);
}

// In a child process whose file size limit is below the new content, so the write fails
// part-way; the old content must survive.
TEST_F(AgentsMd, ASaveFailingPartWayLeavesTheOldContent) {
  const fs::path file = dir_.write("root/AGENTS.md", "old content");
  // The content is 64 * 1024 = 65536 bytes, sixteen times the limit, so the write cannot finish.
  // Both the exit code 0 and the text on stderr must match.
  EXPECT_EXIT(save_under_a_size_limit(file, 64 * 1024), testing::ExitedWithCode(0),
              "File too large");
  EXPECT_EQ(zor_test::read_file_bytes(file), "old content");
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_EQ(entry.path().filename(), "AGENTS.md");  // no temporary file left
  }
}

}  // namespace agents_md_test
}  // namespace tarn_agent::commands::conversations
