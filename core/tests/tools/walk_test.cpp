/*
 * Builds real folder trees in a temporary folder, walks them and checks which entries come back,
 * in what order and with what kind, size and errors. The widest check lists the same tree with git
 * and expects the same files, once the walk's own extra rules are applied to git's list. Other
 * tests take one rule each: nested ignore files, links, globs, depth, the entry limit and skipped
 * names. The walk runs with its own home and configuration folders, so the ignore settings of
 * whoever runs the tests have no effect. A reader that fails for chosen paths produces the errors
 * a real disk rarely gives on demand.
 */
#include "tools/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace zor_core::tools {
namespace walk_test {

namespace fs = std::filesystem;

// A reader that fails where a test says and otherwise reads the disk.
class FailingReader : public DirReader {
 public:
  // Paths are compared as exact strings, so a test has to spell them as the walk does, starting
  // from root().
  std::set<std::string> unreadable_dirs;
  std::set<std::string> unreadable_metadata;

  Result<Listing, Error> read_dir(const std::string& path) override {
    if (unreadable_dirs.contains(path)) return Error{path + ": Permission denied"};
    return system_dir_reader().read_dir(path);
  }
  std::optional<Metadata> metadata(const std::string& path) override {
    // No metadata is not an error: the entry stays in the result without a size.
    if (unreadable_metadata.contains(path)) return std::nullopt;
    return system_dir_reader().metadata(path);
  }
  bool exists(const std::string& path) override { return system_dir_reader().exists(path); }
  bool is_plain_file(const std::string& path) override {
    return system_dir_reader().is_plain_file(path);
  }
  Result<std::string, Error> read_file(const std::string& path) override {
    return system_dir_reader().read_file(path);
  }
  Result<std::string, Error> read_user_file(const std::string& path) override {
    return system_dir_reader().read_user_file(path);
  }
};

class WalkTest : public ::testing::Test {
 protected:
  // A subfolder of the temporary folder, so that the home folder and link targets can lie beside
  // the tree without being walked.
  fs::path root() const { return tmp_.path() / "root"; }
  // Each file holds the single byte x, which is why the tests expect a size of 1.
  void files(std::initializer_list<std::string_view> paths) const {
    for (std::string_view p : paths) tmp_.write(fs::path("root") / p, "x");
  }
  void dirs(std::initializer_list<std::string_view> paths) const {
    for (std::string_view p : paths) fs::create_directories(root() / p);
  }
  // No global excludes: the walk sees only the tree.
  WalkEnvironment isolated(DirReader* reader = nullptr) const {
    return WalkEnvironment::for_home((tmp_.path() / "home").string(),
                                     (tmp_.path() / "xdg").string(), reader);
  }
  WalkResult walk(std::optional<size_t> depth = std::nullopt,
                  std::optional<std::string_view> glob = std::nullopt, size_t limit = 20000,
                  DirReader* reader = nullptr) const {
    // Makes the root exist even when a test created no files, so the walk has a folder to open.
    fs::create_directories(root());
    auto result = walk_files(policy_, root(), depth, glob, limit, isolated(reader));
    EXPECT_TRUE(result) << result.error();
    // A failed walk is reported by the check above; the empty result then lets the test go on
    // without touching a missing value.
    return result ? std::move(*result) : WalkResult{};
  }
  static std::vector<std::string> rel_paths(const WalkResult& r) {
    std::vector<std::string> out;
    for (const WalkEntry& e : r.entries)
      out.push_back(std::string(e.rel_path()) + (e.is_dir() ? "/" : ""));
    return out;
  }

  // Asking this map for a path that is not in it also gives no size. Tests that expect a missing
  // size therefore check the list of paths as well.
  static std::map<std::string, std::optional<uint64_t>> sizes(const WalkResult& r) {
    std::map<std::string, std::optional<uint64_t>> out;
    for (const WalkEntry& e : r.entries) out[std::string(e.rel_path())] = e.size();
    return out;
  }

  zor_test::TempDir tmp_;
  PathPolicy policy_;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads by count and not by line, because git's output separates paths with zero bytes, at which
  // string functions would stop.
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST_F(WalkTest, FilesWalkedEqualWhatGitLists) {
  // The patterns cover negation, anchoring to the folder, folder-only rules, double stars,
  // character classes, escaped marks and trailing blanks. logs/keep.txt has a rule that would
  // bring it back, but its folder is ignored, so neither git nor the walk looks inside.
  tmp_.write("root/.gitignore",
             "# comment\n"
             "*.log\n"
             "!keep.log\n"
             "/build/\n"
             "docs/**/*.tmp\n"
             "**/cache/\n"
             "out\n"
             "\\#literal\n"
             "trailing\\ \n"
             "spaces   \n"
             "*.o\n"
             "!/src/special.o\n"
             "a/**/z.txt\n"
             "[Tt]emp*.txt\n"
             "logs/\n"
             "!logs/keep.txt\n"
             "build2/\n");
  tmp_.write("root/src/.gitignore", "generated/\n!important.log\n/local.txt\n*.bak\n");
  // The deepest file wins: it brings back the .bak files that the folder above leaves out.
  tmp_.write("root/src/deep/.gitignore", "!*.bak\n");
  files({"keep.log", "x.log", "src/a.log", "src/important.log", "build/out.txt", "src/build/x.txt",
         "docs/a/b/c.tmp", "docs/c.tmp", "x.tmp", "cache/a.txt", "src/cache/b.txt", "src/lib/cache",
         "out", "src/out/x.txt", "#literal", "trailing ", "spaces", "main.o", "src/special.o",
         "src/other.o", "a/z.txt", "a/b/c/z.txt", "b/a/z.txt", "Temp1.txt", "temp2.txt",
         "Xtemp.txt", "src/generated/g.txt", "src/local.txt", "src/sub/local.txt", "src/x.bak",
         "src/deep/y.bak", "logs/keep.txt", "build2", "excluded_by_info.txt",
         "sub/excluded_by_info.txt", "editor.swp", "src/main.rs", "README.md", ".github/ci.yml",
         "日本語/メモ.txt",
         // The walk's own rules leave these out; git lists them.
         "node_modules/pkg/index.js", "src/target/debug/x", ".env", "keys/server.pem",
         "client_secret.json"});
  // Global excludes come from the home folder, with the ~ resolved against it. Git finds the file
  // through HOME, the walk through isolated().
  tmp_.write("home/.gitconfig", "[core]\n\texcludesFile = ~/global_ignore\n");
  tmp_.write("home/global_ignore", "*.swp\n");

  // GIT_CONFIG_NOSYSTEM also shuts out the machine's own git settings, which could add excludes.
  const std::string env =
      fmt::format("HOME='{}' XDG_CONFIG_HOME='{}' GIT_CONFIG_NOSYSTEM=1",
                  (tmp_.path() / "home").string(), (tmp_.path() / "xdg").string());
  const std::string cd = fmt::format("cd '{}' && {} git", root().string(), env);
  run(cd + " init -q 2>&1");
  // Written after git init, which creates the .git folder and could otherwise put its own exclude
  // file here.
  tmp_.write("root/.git/info/exclude", "excluded_by_info.txt\n");
  // Nothing was added to the index, so all paths come from --others. With -z they end in a zero
  // byte and are not quoted, which keeps the Japanese name intact.
  const std::string listed =
      run(cd + " ls-files -z --cached --others --exclude-standard 2>/dev/null");
  // Without this a machine that has no git would fail with a confusing difference between the two
  // sets.
  ASSERT_FALSE(listed.empty()) << "git did not run";

  std::set<std::string> from_git;
  for (size_t pos = 0; pos < listed.size();) {
    const size_t end = listed.find('\0', pos);
    const std::string path = listed.substr(pos, end - pos);
    pos = end + 1;
    // Account for the walk's extra rules: skipped folder names and protected paths.
    bool kept = true;
    // The filter is asked for each leading part of the path, since one skipped folder on the way
    // leaves out everything below it: for src/target/debug/x the answer is already no at
    // src/target.
    for (fs::path prefix = root(); const auto& part : fs::path(path)) {
      prefix /= part;
      kept = kept && walk_entry_filter(policy_, prefix);
    }
    if (kept) from_git.insert(path);
  }
  auto result = walk_files(policy_, root(), std::nullopt, std::nullopt, 20000, isolated());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->errors.empty());
  std::set<std::string> walked;
  for (const WalkEntry& e : result->entries) {
    // Git lists files only, so folders are dropped before comparing.
    if (!e.is_dir()) walked.emplace(e.rel_path());
  }
  EXPECT_EQ(walked, from_git);
  // The comparison means something only if both sides left files out and kept some.
  EXPECT_TRUE(walked.contains("src/important.log"));
  EXPECT_TRUE(walked.contains("src/deep/y.bak"));
  EXPECT_FALSE(walked.contains("editor.swp"));
  EXPECT_FALSE(walked.contains("excluded_by_info.txt"));
  EXPECT_FALSE(walked.contains("logs/keep.txt"));
  EXPECT_GT(from_git.size(), 15u);
}

TEST_F(WalkTest, IgnoreFilesApplyOutsideARepositoryAndFromParentFolders) {
  tmp_.write("parent/.gitignore", "*.skip\n");
  tmp_.write("parent/root/.gitignore", "ignored_dir/\n*.keep\n");
  // In the same folder .ignore outranks .gitignore, so x.keep returns while y.keep stays out. The
  // rule for *.skip comes from the parent folder, and no .git folder is needed for any of these
  // files to count.
  tmp_.write("parent/root/.ignore", "!x.keep\n");
  for (const char* f : {"parent/root/ignored_dir/a.txt", "parent/root/a.skip", "parent/root/x.keep",
                        "parent/root/y.keep", "parent/root/b.txt"}) {
    tmp_.write(f, "x");
  }
  auto r =
      walk_files(policy_, tmp_.path() / "parent/root", std::nullopt, std::nullopt, 100, isolated());
  ASSERT_TRUE(r);
  EXPECT_EQ(rel_paths(*r), (std::vector<std::string>{".gitignore", ".ignore", "b.txt", "x.keep"}));
}

TEST_F(WalkTest, ParentGitignoreAboveTheRepositoryDoesNotApply) {
  tmp_.write("outer/.gitignore", "*.txt\n");
  tmp_.write("outer/.ignore", "*.md\n");
  tmp_.write("outer/repo/a.txt", "x");
  tmp_.write("outer/repo/b.md", "x");
  // An empty .git folder is enough to mark the top of the repository. The .gitignore above it then
  // stops applying, while the .ignore above it still hides b.md.
  fs::create_directories(tmp_.path() / "outer/repo/.git");
  auto r =
      walk_files(policy_, tmp_.path() / "outer/repo", std::nullopt, std::nullopt, 100, isolated());
  ASSERT_TRUE(r);
  EXPECT_EQ(rel_paths(*r), std::vector<std::string>{"a.txt"});
}

// Above the root as inside it, an ignore file that is a link (to a file outside, to a device) or
// a FIFO is not read, and the walk ends; a regular one still applies.
TEST_F(WalkTest, IgnoreFilesAboveTheRootAreReadOnlyAsRegularFiles) {
  // If the link to these rules were followed, a.txt would be missing from the result.
  tmp_.write("outside/rules", "*.txt\n");
  tmp_.write("above/mid/.ignore", "*.md\n");
  tmp_.write("above/mid/root/a.txt", "x");
  tmp_.write("above/mid/root/b.md", "x");
  tmp_.write("above/mid/root/c.rs", "x");
  fs::create_symlink(tmp_.path() / "outside/rules", tmp_.path() / "above/.gitignore");
  // Opening a FIFO for reading normally waits for a writer, so a walk that tried it would hang
  // here.
  ASSERT_EQ(::mkfifo((tmp_.path() / "above/.ignore").c_str(), 0600), 0);
  // Reading this device never reaches an end, so a walk that followed the link would not finish.
  fs::create_symlink("/dev/zero", tmp_.path() / "above/mid/.gitignore");
  auto r = walk_files(policy_, tmp_.path() / "above/mid/root", std::nullopt, std::nullopt, 100,
                      isolated());
  ASSERT_TRUE(r);
  EXPECT_EQ(rel_paths(*r), (std::vector<std::string>{"a.txt", "c.rs"}));
  EXPECT_EQ(r->errors, std::vector<std::string>{});
}

// A .git link is followed like a .git file's gitdir: only to a folder inside an allowed root.
TEST_F(WalkTest, GitFolderLinkIsFollowedOnlyInsideARoot) {
  // Both folders have the same exclude file. Only their place, inside or outside the allowed root,
  // can make the results differ.
  for (const char* where : {"outside/git", "repo/kept/git"}) {
    tmp_.write(fmt::format("{}/info/exclude", where), "hidden.txt\n");
  }
  tmp_.write("repo/hidden.txt", "x");
  const PathPolicy policy = path_policy_new({tmp_.path() / "repo"});
  const fs::path dot_git = tmp_.path() / "repo/.git";
  for (const auto& [target, hidden] :
       std::vector<std::pair<std::string, bool>>{{"outside/git", false}, {"repo/kept/git", true}}) {
    // Removes the link itself and not its target. In the first round there is nothing to remove,
    // which is not an error.
    fs::remove(dot_git);
    fs::create_symlink(tmp_.path() / target, dot_git);
    auto r = walk_files(policy, tmp_.path() / "repo", std::nullopt, std::nullopt, 100, isolated());
    ASSERT_TRUE(r);
    const auto paths = rel_paths(*r);
    // The left side is true when hidden.txt was left out, that is, when the exclude file was read.
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "hidden.txt") == paths.end(), hidden) << target;
  }
}

// Reaching the limit is not enough to count as truncated; there must be an entry beyond it. Three
// files with a limit of 3 are complete, and with a limit of 2 they are not.
TEST_F(WalkTest, EntryLimitStopsTheWalk) {
  files({"a", "b", "c"});
  const WalkResult exact = walk(std::nullopt, std::nullopt, 3);
  EXPECT_EQ(exact.entries.size(), 3u);
  EXPECT_FALSE(exact.truncated);
  const WalkResult over = walk(std::nullopt, std::nullopt, 2);
  EXPECT_EQ(over.entries.size(), 2u);
  EXPECT_TRUE(over.truncated);
  EXPECT_TRUE(walk(std::nullopt, std::nullopt, 0).truncated);
}

// In byte order the hyphen, the dot, the slash and the 0 follow each other directly, so a-b and
// a.txt come between the folder a and its file a/b. Code that uses the sorted list cannot expect a
// folder's contents right after the folder. Capital Z comes before all small letters.
TEST_F(WalkTest, SortedByRelativePathBytes) {
  files({"a.txt", "Z.txt", "a-b", "a/b", "a0", "src/b.rs", "src/a.rs"});
  // Folders show with a trailing "/" here; their rel_path has none.
  EXPECT_EQ(rel_paths(walk()), (std::vector<std::string>{"Z.txt", "a/", "a-b", "a.txt", "a/b", "a0",
                                                         "src/", "src/a.rs", "src/b.rs"}));
}

TEST_F(WalkTest, SkippedNamesProtectedPathsAndDeniedRootsAreLeftOut) {
  // The skipped names apply to files too: target is a plain file here and still missing from the
  // result. They are matched by case, so Target stays.
  files({"target", "deep/node_modules/x.js", "Target/keep.txt", ".git/config", ".env", "cert.pem",
         ".github/ci.yml", ".gitignore", "vault/note.md", "id_rsa.pub", ".venv/bin/python",
         "__pycache__/m.pyc"});
  fs::create_directories(root());
  // The denied folder lies inside the allowed root, and the denial wins.
  policy_ = path_policy_with_denied(path_policy_new({root()}), {root() / "vault"});
  EXPECT_EQ(rel_paths(walk()),
            (std::vector<std::string>{".github/", ".github/ci.yml", ".gitignore", "Target/",
                                      "Target/keep.txt", "deep/", "id_rsa.pub"}));
  EXPECT_TRUE(is_skipped_dir_name("/x/node_modules"));
  EXPECT_TRUE(is_skipped_dir_name("/x/target/"));
  EXPECT_FALSE(is_skipped_dir_name("/x/Target"));
  // The filter judges the whole path, so a file under the denied folder is refused even when it is
  // asked about directly.
  EXPECT_FALSE(walk_entry_filter(policy_, root() / "vault/note.md"));
  EXPECT_FALSE(walk_entry_filter(policy_, root() / "a/.ssh"));
  EXPECT_TRUE(walk_entry_filter(policy_, root() / "a/.github"));
}

TEST_F(WalkTest, GlobKeepsMatchingFilesAndStillWalksFolders) {
  files({"deep/inside/x.rs", "x.txt", "ignored.rs", "ignored_dir/y.rs", "web/a.ts", "web/b.tsx",
         "web/c.js"});
  tmp_.write("root/.gitignore", "ignored.rs\nignored_dir/\n");
  // A matching glob overrides the ignore files for a file: ignored.rs is listed. The folder
  // ignored_dir does not match the glob itself, so its ignore rule holds and y.rs is not reached.
  // Folders without a match, such as web, are still listed.
  EXPECT_EQ(rel_paths(walk(std::nullopt, "*.rs")),
            (std::vector<std::string>{"deep/", "deep/inside/", "deep/inside/x.rs", "ignored.rs",
                                      "web/"}));
  EXPECT_EQ(rel_paths(walk(std::nullopt, "*.{ts,tsx}")),
            (std::vector<std::string>{"deep/", "deep/inside/", "web/", "web/a.ts", "web/b.tsx"}));
  EXPECT_EQ(rel_paths(walk(std::nullopt, "deep/**")),
            (std::vector<std::string>{"deep/", "deep/inside/", "deep/inside/x.rs", "web/"}));

  // A glob that cannot be parsed fails the whole call; it is not treated as one that matches
  // nothing.
  auto bad = walk_files(policy_, root(), std::nullopt, "[", 100, isolated());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "glob `[` を解釈できません: unclosed character class (missing ']')");
}

TEST_F(WalkTest, DepthLimitsHowFarTheWalkGoes) {
  files({"a.txt", "sub/b.txt", "sub/deeper/c.txt"});
  // Depth 1 means the entries directly in the root. At depth 2 the folder sub/deeper is listed but
  // not opened.
  EXPECT_EQ(rel_paths(walk(1)), (std::vector<std::string>{"a.txt", "sub/"}));
  EXPECT_EQ(rel_paths(walk(2)),
            (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt", "sub/deeper/"}));
  // Three files and two folders; the root itself is not an entry.
  EXPECT_EQ(walk().entries.size(), 5u);
}

TEST_F(WalkTest, RootThatIsAFileYieldsNothing) {
  tmp_.write("file.txt", "x");
  auto r =
      walk_files(policy_, tmp_.path() / "file.txt", std::nullopt, std::nullopt, 10, isolated());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->entries.empty());
  EXPECT_TRUE(r->errors.empty());
}

TEST_F(WalkTest, UnreadableFolderIsListedWithItsError) {
  files({"locked/secretless.txt", "open/a.txt", "odd.txt"});
  FailingReader reader;
  // The failure concerns only this folder: it keeps its own entry, the walk goes on to open, and
  // the message is collected. The missing metadata of odd.txt adds no message, just an unknown
  // size.
  reader.unreadable_dirs.insert((root() / "locked").string());
  reader.unreadable_metadata.insert((root() / "odd.txt").string());
  const WalkResult r = walk(std::nullopt, std::nullopt, 100, &reader);
  EXPECT_EQ(rel_paths(r), (std::vector<std::string>{"locked/", "odd.txt", "open/", "open/a.txt"}));
  EXPECT_EQ(r.errors,
            std::vector<std::string>{(root() / "locked").string() + ": Permission denied"});
  EXPECT_EQ(sizes(r)["odd.txt"], std::nullopt);
  EXPECT_EQ(sizes(r)["open/a.txt"], 1u);
}

TEST_F(WalkTest, LinksAreListedNotFollowed) {
  files({"real/inner.txt"});
  tmp_.write("outside/big.txt", "12345");
  fs::create_symlink(tmp_.path() / "outside", root() / "dir_link");
  fs::create_symlink(tmp_.path() / "outside/big.txt", root() / "file_link");
  fs::create_symlink(root() / "missing", root() / "dangling");
  fs::create_symlink(root() / "real/inner.txt", root() / "inner_link");
  fs::create_symlink(root() / "real", root() / "real_link");
  // The policy names the root, which gives the links a border to cross.
  auto walked =
      walk_files(path_policy_new({root()}), root(), std::nullopt, std::nullopt, 100, isolated());
  ASSERT_TRUE(walked) << walked.error();
  const WalkResult& r = *walked;
  // Links that leave the root are listed as links, their targets not looked at.
  EXPECT_EQ(rel_paths(r),
            (std::vector<std::string>{"dangling", "dir_link", "file_link", "inner_link", "real/",
                                      "real/inner.txt", "real_link/"}));
  // The target has five bytes, but it lies outside the root, so no size is given. For inner_link
  // the size is that of the file it points to.
  EXPECT_EQ(sizes(r)["file_link"], std::nullopt);
  EXPECT_EQ(sizes(r)["inner_link"], 1u);
  EXPECT_EQ(sizes(r)["dangling"], std::nullopt);
  EXPECT_EQ(sizes(r)["dir_link"], std::nullopt);
}

// Without sizes the walk keeps the same entries with the same kinds; only links are looked up.
TEST_F(WalkTest, TypesOnlyWalkKeepsTheSameEntriesWithoutSizes) {
  files({"real/inner.txt", "plain.txt"});
  tmp_.write("outside/big.txt", "12345");
  fs::create_symlink(tmp_.path() / "outside/big.txt", root() / "file_link");
  fs::create_symlink(root() / "real/inner.txt", root() / "inner_link");
  fs::create_symlink(root() / "real", root() / "real_link");
  // A FIFO is neither folder, link nor regular file, so it shows below with no letter at all.
  ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);
  const PathPolicy policy = path_policy_new({root()});
  // The letters can combine: lr is a link to a regular file and dl a link to a folder, both inside
  // the root. A link that leaves the root has only the l, because its target's kind is not looked
  // up.
  const auto kinds = [](const WalkResult& r) {
    std::vector<std::string> out;
    for (const WalkEntry& e : r.entries)
      out.push_back(fmt::format("{} {}{}{}", e.rel_path(), e.is_dir() ? "d" : "",
                                e.is_link() ? "l" : "", e.is_regular() ? "r" : ""));
    return out;
  };
  auto sized = walk_files(policy, root(), std::nullopt, std::nullopt, 100, isolated());
  auto typed =
      walk_files(policy, root(), std::nullopt, std::nullopt, 100, isolated(), WalkDetail::kTypes);
  ASSERT_TRUE(sized && typed);
  EXPECT_EQ(kinds(*typed), kinds(*sized));
  EXPECT_EQ(kinds(*typed),
            (std::vector<std::string>{"file_link l", "inner_link lr", "pipe ", "plain.txt r",
                                      "real d", "real/inner.txt r", "real_link dl"}));
  for (const WalkEntry& e : typed->entries) EXPECT_EQ(e.size(), std::nullopt) << e.rel_path();
}

// On a tree large enough for helper threads, the entries kept at the limit are the first ones
// a one-folder-at-a-time depth-first walk meets.
TEST_F(WalkTest, KeptEntriesAreTheFirstOnesADepthFirstWalkMeets) {
  // Gives 450 files in 120 folders, so 570 entries in all.
  for (int d = 0; d < 30; ++d) {
    for (int s = 0; s < 3; ++s) {
      for (int f = 0; f < 5; ++f) tmp_.write(fmt::format("root/d{}/s{}/f{}.txt", d, s, f), "x");
    }
  }
  std::vector<std::string> order;
  std::function<void(const fs::path&)> visit = [&](const fs::path& dir) {
    // Uses the order in which the system lists each folder, without sorting. The expected entries
    // depend on the walk meeting them in that same order, a folder before its contents.
    for (const auto& e : fs::directory_iterator(dir)) {
      order.push_back(e.path().lexically_relative(root()).string());
      if (e.is_directory()) visit(e.path());
    }
  };
  visit(root());
  for (size_t limit : {size_t{7}, size_t{100}, size_t{333}, order.size()}) {
    std::vector<std::string> want(order.begin(), order.begin() + limit);
    // The limit is applied in the order of the visit, but the result is sorted by path, so the
    // expected part is cut first and sorted after.
    std::sort(want.begin(), want.end());
    const WalkResult r = walk(std::nullopt, std::nullopt, limit);
    std::vector<std::string> got;
    for (const WalkEntry& e : r.entries) got.emplace_back(e.rel_path());
    EXPECT_EQ(got, want) << "limit " << limit;
    // The last limit equals the number of entries, which must not count as truncated.
    EXPECT_EQ(r.truncated, limit < order.size());
  }
}

// Some file systems give no type in their listings: the entry itself is looked at, a link
// still seen as a link.
TEST_F(WalkTest, EntryOfUnknownTypeIsClassifiedByItself) {
  files({"file.txt"});
  dirs({"sub"});
  fs::create_symlink("file.txt", root() / "link");
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  // entry_type takes an open folder and a name in it, so the entry is looked up relative to this
  // descriptor.
  const int folder = ::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(entry_type(folder, "file.txt", DT_UNKNOWN), DirReader::Type::kFile);
  EXPECT_EQ(entry_type(folder, "sub", DT_UNKNOWN), DirReader::Type::kDir);
  EXPECT_EQ(entry_type(folder, "link", DT_UNKNOWN), DirReader::Type::kLink);
  EXPECT_EQ(entry_type(folder, "fifo", DT_UNKNOWN), DirReader::Type::kOther);
  // An entry that is gone by the time it is looked at is classed as other and not reported as an
  // error.
  EXPECT_EQ(entry_type(folder, "gone", DT_UNKNOWN), DirReader::Type::kOther);
  // A type the listing gives is taken as it is.
  EXPECT_EQ(entry_type(folder, "file.txt", DT_DIR), DirReader::Type::kDir);
  ::close(folder);
}

// The entries' paths are views into the result's arena: they stay whole across its blocks and
// when the result is moved.
TEST(TextArenaTest, ViewsStayValidAcrossBlocksAndMoves) {
  WalkResult result;
  std::vector<std::string> want;
  for (int i = 0; i < 5000; ++i) {
    // Each path is 43 bytes long, with the number padded to 30 digits, so all of them together
    // take about 215,000 bytes.
    want.push_back(fmt::format("folder{}/name-{:030}", i % 7, i));
    const std::string& w = want.back();
    const size_t slash = w.find('/');
    // The arena joins the three parts into one path and returns a view of it, which the entry
    // keeps. The parts point into want, whose strings can move as it grows.
    result.entries.emplace_back(result.paths.add(std::string_view(w).substr(0, slash), "/",
                                                 std::string_view(w).substr(slash + 1)),
                                std::nullopt, false, false, false);
  }
  // From here on only the moved result is used, so the comparison below shows that its views still
  // point at whole paths.
  const WalkResult moved = std::move(result);
  ASSERT_EQ(moved.entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(moved.entries[i].rel_path(), want[i]);
}

}  // namespace walk_test
}  // namespace zor_core::tools
