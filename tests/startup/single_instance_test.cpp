// One instance per data folder: the lock, the hand-over of a later start, a dead instance's
// socket, and a release before a restart.
#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tarn_agent::app {
namespace single_instance_test {

using std::chrono_literals::operator""ms;

// Plays both the running program and a later start inside one process, as two calls on the same
// paths. try_take() answers on two levels: the outer result fails on an error, and the inner value
// is empty when another holder has the lock. A holder then calls serve() with a callback, and
// send_to_running_instance() delivers a message to it through the socket beside the lock. The
// later tests move both files into a private folder, then check the folder rule and the message
// format without any socket.
class SingleInstanceTest : public ::testing::Test {
 protected:
  zor_test::TempDir dir;
  // Members are initialised in order, so this must stay between dir and paths: instance_paths()
  // below then sees the temp folder instead of the real runtime folder.
  zor_test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
  InstancePaths paths = instance_paths(dir.path() / "data");
};

TEST_F(SingleInstanceTest, PathsAreNamedAfterTheIdentifierAndTheDataFolder) {
  EXPECT_EQ(paths.lock.parent_path(), dir.path());
  EXPECT_TRUE(paths.lock.filename().string().starts_with("ai.tarnagent.desktop-"));
  EXPECT_EQ(paths.socket, std::filesystem::path(paths.lock).replace_extension(".sock"));
  EXPECT_NE(instance_paths(dir.path() / "other").lock, paths.lock);
}

TEST_F(SingleInstanceTest, LaterStartHandsItsArgumentsToTheHolder) {
  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  auto second = InstanceLock::try_take(paths);
  ASSERT_TRUE(second) << second.error();
  // A held lock is no error: the result succeeds and only its inner value is empty. Both takes run
  // in one process, so a lock owned per process, such as a POSIX record lock, would wrongly
  // succeed here.
  EXPECT_FALSE(*second);

  // The promise carries the message out of the callback, and get() blocks until it arrives, so no
  // sleep is needed. It can be set once only; a second message would make set_value throw.
  std::promise<SecondStart> got;
  (*first)->serve([&](SecondStart start) { got.set_value(std::move(start)); });
  // A space, non-ASCII text and an empty argument: joining and splitting at spaces, or dropping
  // empty entries, would fail the comparison.
  const SecondStart sent{{"/usr/bin/tarn-agent", "a b", "日本語", ""}, "/some/where"};
  ASSERT_TRUE(send_to_running_instance(paths, sent, 1000ms));
  const SecondStart received = got.get_future().get();
  EXPECT_EQ(received.args, sent.args);
  EXPECT_EQ(received.cwd, sent.cwd);
}

TEST_F(SingleInstanceTest, MessageSentBeforeServingIsKept) {
  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first && *first);
  // Success before serve() means that taking the lock already makes the socket reachable.
  ASSERT_TRUE(send_to_running_instance(paths, {{"x"}, "/"}, 1000ms));
  std::promise<SecondStart> got;
  (*first)->serve([&](SecondStart start) { got.set_value(std::move(start)); });
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"x"});
}

// Idle connections are read side by side with the real start's, not one after another: its
// message arrives while they are all still open.
TEST_F(SingleInstanceTest, IdleConnectionsDoNotHoldUpARealStart) {
  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first && *first);
  std::promise<SecondStart> got;
  (*first)->serve([&](SecondStart start) { got.set_value(std::move(start)); });
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, paths.socket.c_str());
  std::vector<int> idle;
  for (int i = 0; i < 12; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  ASSERT_TRUE(send_to_running_instance(paths, {{"real"}, "/"}, 1000ms));
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"real"});
  for (const int fd : idle) {
    char byte = 0;
    // Still open on the listener's side: nothing to read yet, no end of file.
    EXPECT_EQ(::recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    // A connection closed by the listener would make recv return 0, so -1 with EAGAIN is what
    // shows it open and empty.
    EXPECT_EQ(errno, EAGAIN);
    ::close(fd);
  }
}

TEST_F(SingleInstanceTest, DeadInstancesSocketIsReplaced) {
  // A socket file bound by an instance that is gone: nobody accepts on it.
  const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, paths.socket.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  // Closing a bound socket leaves its file behind. Without this check the test could pass on an
  // empty folder and prove nothing.
  ASSERT_TRUE(std::filesystem::exists(paths.socket));

  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  std::promise<SecondStart> got;
  (*first)->serve([&](SecondStart start) { got.set_value(std::move(start)); });
  // Binding to an existing name fails with EADDRINUSE, so an answer here shows that the leftover
  // file gave way to a live socket.
  ASSERT_TRUE(send_to_running_instance(paths, {{"again"}, "/"}, 1000ms));
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"again"});
}

TEST_F(SingleInstanceTest, ReleaseLetsTheNextStartTakeOver) {
  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first && *first);
  (*first)->release();
  EXPECT_FALSE(std::filesystem::exists(paths.socket));
  // first is still in scope, so the lock was freed by release() itself and not by a destructor.
  auto next = InstanceLock::try_take(paths);
  ASSERT_TRUE(next);
  EXPECT_TRUE(*next);
}

TEST_F(SingleInstanceTest, NobodyListeningIsAnErrorAfterTheWait) {
  auto sent = send_to_running_instance(paths, {{"x"}, "/"}, 100ms);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("cannot reach the running instance at ")) << sent.error();
}

// Without a runtime folder, or with one too long for a socket path, the lock and the socket go
// into the user's own short folder, whatever the length of HOME.
class PrivateFolderTest : public ::testing::Test {
 protected:
  zor_test::TempDir temp;
  // Pads the path to exactly 100 characters: a temp path of 20 gets a slash and 79 letters. The
  // temp path may have at most 99 characters, or the unsigned subtraction wraps.
  std::filesystem::path home =
      temp.path() / std::string(100 - temp.path().string().size() - 1, 'h');
  // Adds 34 characters to home, 134 in all, more than the 108 bytes Linux has for a socket path.
  std::filesystem::path data = home / ".local/share/ai.tarnagent.desktop";
  // The user id in the name keeps users who share the parent folder apart; uid 1000 gets
  // tarn-agent-1000.
  std::filesystem::path own = temp.path() / ("tarn-agent-" + std::to_string(::geteuid()));
};

TEST_F(PrivateFolderTest, AStartWithoutARuntimeFolderAtALongHomeTakesTheLockAndHearsTheNext) {
  ASSERT_EQ(home.string().size(), 100u);
  zor_test::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  const InstancePaths paths = instance_paths(data, temp.path());
  EXPECT_TRUE(paths.private_dir);
  EXPECT_EQ(paths.socket.parent_path(), own);
  auto first = InstanceLock::try_take(paths);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  struct stat info {};
  ASSERT_EQ(::lstat(own.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must be
  // exactly 0700. lstat does not follow a link, so a link here would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  std::promise<SecondStart> got;
  (*first)->serve([&](SecondStart start) { got.set_value(std::move(start)); });
  // The paths are worked out afresh, as a later start would do, and must lead to the same socket.
  ASSERT_TRUE(send_to_running_instance(instance_paths(data, temp.path()), {{"next"}, "/"}, 1000ms));
  EXPECT_EQ(got.get_future().get().args, std::vector<std::string>{"next"});
}

TEST_F(PrivateFolderTest, ARuntimeFolderIsUsedOnlyWhileTheSocketPathFits) {
  const std::filesystem::path short_runtime = temp.path() / "run";
  const std::filesystem::path long_runtime = home / "run";
  {
    zor_test::ScopedEnv runtime{"XDG_RUNTIME_DIR", short_runtime.string()};
    const InstancePaths paths = instance_paths(data, temp.path());
    EXPECT_FALSE(paths.private_dir);
    EXPECT_EQ(paths.socket.parent_path(), short_runtime);
  }
  zor_test::ScopedEnv runtime{"XDG_RUNTIME_DIR", long_runtime.string()};
  const InstancePaths paths = instance_paths(data, temp.path());
  EXPECT_TRUE(paths.private_dir);
  // Strictly less, because the terminating zero needs a byte too.
  EXPECT_LT(paths.socket.string().size(), sizeof(sockaddr_un::sun_path));
}

// A folder someone made there first is not used: the lock and socket would be theirs to take.
TEST_F(PrivateFolderTest, AFolderOpenToOthersOrALinkIsRefused) {
  zor_test::ScopedEnv no_runtime{"XDG_RUNTIME_DIR", std::nullopt};
  const InstancePaths paths = instance_paths(data, temp.path());
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask; under 077 the folder would come out as 0700 and be accepted.
  // chmod makes it 0755 whatever the umask.
  ASSERT_EQ(::chmod(own.c_str(), 0755), 0);
  auto open = InstanceLock::try_take(paths);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), own.string() + " is open to other users (mode 755)");
  EXPECT_FALSE(std::filesystem::exists(paths.lock));

  ASSERT_EQ(::rmdir(own.c_str()), 0);
  const std::filesystem::path elsewhere = temp.path() / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  // The target is the user's own and has mode 0700, so a check that followed the link would accept
  // it. Only the link itself can cause the refusal.
  std::filesystem::create_directory_symlink(elsewhere, own);
  auto link = InstanceLock::try_take(paths);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), own.string() + " is not a folder");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(PrivateDirRefusal, OnlyThisUsersClosedFolderIsTaken) {
  const uid_t me = 1000;
  struct Case {
    mode_t mode;
    uid_t owner;
    std::optional<std::string> refusal;
  };
  // The stat values are made up, so other owners can be tried without root. 0500 passes because
  // only access for others counts, while a single group bit, as in 0710, is enough to refuse. The
  // link with mode 0777 is reported as not a folder, so the type is judged before the mode.
  const Case cases[] = {
      {S_IFDIR | 0700, me, std::nullopt},
      {S_IFDIR | 0500, me, std::nullopt},
      {S_IFDIR | 0700, 0, "/t/d belongs to another user (uid 0)"},
      {S_IFDIR | 0700, 1001, "/t/d belongs to another user (uid 1001)"},
      {S_IFDIR | 0710, me, "/t/d is open to other users (mode 710)"},
      {S_IFDIR | 01777, me, "/t/d is open to other users (mode 1777)"},
      {S_IFLNK | 0777, me, "/t/d is not a folder"},
      {S_IFREG | 0600, me, "/t/d is not a folder"},
  };
  for (const Case& c : cases) {
    struct stat info {};
    info.st_mode = c.mode;
    info.st_uid = c.owner;
    EXPECT_EQ(private_dir_refusal("/t/d", info, me), c.refusal) << std::oct << c.mode;
  }
}

TEST(SecondStartMessage, ReadsBackAndRefusesOtherShapes) {
  const SecondStart start{{"a", "\"q\""}, "/c"};
  auto back = read_second_start(second_start_message(start));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, start.args);
  // In order: no text, a wrong outer type, an argument that is not a string, a missing cwd, and
  // text after a complete object.
  for (const char* bad : {"", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[]}",
                          "{\"args\":[],\"cwd\":\"/\"} x"}) {
    EXPECT_FALSE(read_second_start(bad)) << bad;
  }
}

}  // namespace single_instance_test
}  // namespace tarn_agent::app
