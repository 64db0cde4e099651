/*
 * Checks which paths the file tools may use and how an accepted path is then opened or written. A
 * fixture builds a real tree in a temp folder, with two work roots, denied paths and links, and
 * runs tables of paths through three resolvers of the same signature. Each resolver gives a path
 * or a refusal, and both are turned into text for comparison. The tests outside the fixture take
 * name rules, containment, refusal texts and write refusals one by one, then change the tree after
 * a path was resolved or a folder opened, because an earlier answer no longer holds then.
 */
#include "tools/path_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "support/temp_dir.h"

namespace zor_core::tools {
namespace path_guard_test {

namespace fs = std::filesystem;

// What a resolve gives: a refusal, or a path relative to the temp folder.
using Want = std::variant<PathRefusal, std::string>;

// The wanted string is the place where the path should end up, not a copy of the input:
// @/work/link_in is expected as work/sub/b.txt.
struct Case {
  std::string path;  // "@" stands for the temp folder
  Want want;
};

// The two overloads word the same outcome alike, so check can compare plain strings. The "ok " in
// front keeps a resolved path from ever equalling a refusal text.
std::string describe(const PathResult& result, const fs::path& base) {
  if (!result) return std::string(refusal_text(result.error()));
  // lexically_relative works on the text alone and follows no links, so a result still spelled
  // through a link shows up as a mismatch.
  return "ok " + result->lexically_relative(base).string();
}

std::string describe(const Want& want) {
  if (const auto* refusal = std::get_if<PathRefusal>(&want)) {
    return std::string(refusal_text(*refusal));
  }
  return "ok " + std::get<std::string>(want);
}

// A work root with files, a vault (denied root) inside it, a second root nested in it, and
// links of every kind: inside to inside, inside to outside, into a key folder, dangling, to
// folders.
class PathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several names sit close to a rule without falling under it: workshop begins like work,
    // .gitignore and .github begin like .git, and id_rsa.pub like id_rsa.
    for (const char* file :
         {"work/a.txt", "work/.gitignore", "work/.github/ci.yml", "work/id_rsa.pub",
          "work/sub/b.txt", "work/data/vault/note.md", "work/data/vault/settings.json",
          "work/proj/inner/x.txt", "work/with_git/.git/config", "work/with_env/deep/.env.local",
          "work/clean/deep/c.txt", "workshop/a.txt", "outside/c.txt", "home/.ssh/config"}) {
      tmp_.write(file, "x");
    }
    // A relative target is read from the folder that holds the link, so this one means
    // work/sub/b.txt.
    link("sub/b.txt", "work/link_in");
    link(base() / "outside/c.txt", "work/link_out");
    link(base() / "home/.ssh/config", "work/link_ssh");
    // work/new.txt is not created, so the link has a place to point to but nothing there.
    link("new.txt", "work/dangling_in");
    link(base() / "outside/new.txt", "work/dangling_out");
    // The first hop stays inside work and only the second leads out, so a check of the first
    // target alone would let this link pass.
    link("dangling_out", "work/dangling_chain");
    // Each points at the other. That works because a symlink can be made before its target exists.
    link("loop_b", "work/loop_a");
    link("loop_a", "work/loop_b");
    link(base() / "outside", "work/dir_link");
    link("sub", "work/dir_link_in");
    link(base() / "outside/c.txt", "work/clean/link_to_outside");
    // This comes after the files because path_policy_new drops roots that do not exist. The second
    // root lies inside the first and so adds no reach; it matters for removal, where a folder
    // holding a root is refused.
    policy_ = path_policy_with_denied(
        path_policy_new({base() / "work", base() / "work/proj/inner"}),
        {base() / "work/data/vault", base() / "work/data/vault/settings.json"});
  }

  const fs::path& base() const { return tmp_.path(); }

  // The target is stored in the link as given, while the place of the link is taken from the temp
  // folder.
  void link(const fs::path& target, const std::string& at) const {
    fs::create_symlink(target, base() / at);
  }

  // A plain function pointer is enough here, as the three resolvers share this signature.
  void check(PathResult (*resolve)(const PathPolicy&, const fs::path&),
             const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      std::string path = c.path;
      // The text is joined by hand so that the rest stays byte for byte, trailing slash included.
      // Joining with the path operator / would throw the base away, since what follows the @
      // begins with a slash.
      if (path.starts_with("@")) path = base().string() + path.substr(1);
      // The compared strings hold only the outcome, so the trace is what names the failing row.
      SCOPED_TRACE(c.path);
      EXPECT_EQ(describe(resolve(policy_, path), base()), describe(c.want));
    }
  }

  zor_test::TempDir tmp_;
  PathPolicy policy_;
};

constexpr auto kNotAbsolute = PathRefusal::kNotAbsolute;
constexpr auto kProtected = PathRefusal::kProtected;
constexpr auto kOutside = PathRefusal::kOutsideWorkRoot;
constexpr auto kNotFound = PathRefusal::kNotFound;

// Name rules come before existence: .env.example and keys/server.PEM are not in the tree, yet the
// answer is protected, not missing. Links are followed before the path is judged, so link_in comes
// back as its target. The target of link_ssh is both outside the roots and under .ssh, and
// protected is the refusal that wins. Links that lead nowhere or in a circle count as not found.
TEST_F(PathGuardTest, ResolveExistingPaths) {
  check(resolve_tool_path, {
                               {"docs/a.txt", kNotAbsolute},
                               {"", kNotAbsolute},
                               {"@/work/.env.example", kProtected},
                               {"@/work/keys/server.PEM", kProtected},
                               {"@/work/.git/config", kProtected},
                               {"@/work/ID_RSA", kProtected},
                               {"@/work/.gitignore", "work/.gitignore"},
                               {"@/work/.github/ci.yml", "work/.github/ci.yml"},
                               {"@/work/id_rsa.pub", "work/id_rsa.pub"},
                               {"@/work", "work"},
                               {"@/work/sub/../a.txt", "work/a.txt"},
                               {"@/workshop/a.txt", kOutside},
                               {"/", kOutside},
                               {"@/work/data/vault/note.md", kProtected},
                               {"@/work/missing.txt", kNotFound},
                               {"@/work/link_in", "work/sub/b.txt"},
                               {"@/work/link_out", kOutside},
                               {"@/work/link_ssh", kProtected},
                               {"@/work/dangling_in", kNotFound},
                               {"@/work/loop_a", kNotFound},
                               {"@/work/dir_link", kOutside},
                               {"@/work/dir_link/c.txt", kOutside},
                               {"@/work/dir_link_in/b.txt", "work/sub/b.txt"},
                           });
}

// The last component may be missing, but its folder must exist: missing.txt resolves and
// newdir/a.txt does not. A trailing slash or /. is dropped first, so newdir/ names a new entry in
// work. A path ending in .. offers no name for an entry and gets the not-absolute refusal,
// although it starts at the root.
TEST_F(PathGuardTest, ResolveNewPaths) {
  check(resolve_new_tool_path,
        {
            {"a.txt", kNotAbsolute},
            {"@/work/missing.txt", "work/missing.txt"},
            {"@/work/newdir/a.txt", kNotFound},
            {"@/work/newdir/", "work/newdir"},
            {"@/work/sub/", "work/sub"},
            {"@/work/sub/.", "work/sub"},
            {"/", kOutside},
            {"@/work/..", kNotAbsolute},
            {"@/work/.env", kProtected},
            {"@/work/data/vault/new.md", kProtected},
            {"@/workshop/new.txt", kOutside},
            {"@/work/a.txt", "work/a.txt"},
            {"@/work/link_in", "work/sub/b.txt"},
            {"@/work/link_out", kOutside},
            {"@/work/link_ssh", kProtected},
            {"@/work/dir_link/new.txt", kOutside},
            // A dangling link is judged by where a write through it would land.
            {"@/work/dangling_in", "work/new.txt"},
            {"@/work/dangling_out", kOutside},
            {"@/work/dangling_chain", kOutside},
            {"@/work/loop_a", kNotFound},
        });
}

// Removing a link leaves its target alone, so link_out resolves to itself here, while the other
// two resolvers refuse it. A trailing slash does not change that: dir_link_in/ stays the link and
// does not become the folder sub. The .git row is refused by name, as work itself holds no such
// folder.
TEST_F(PathGuardTest, ResolveRemovablePathsActsOnLinksThemselves) {
  check(resolve_removable_tool_path,
        {
            {"sub", kNotAbsolute},
            {"@/work/a.txt", "work/a.txt"},
            {"@/work/missing", kNotFound},
            {"@/work/link_in", "work/link_in"},
            {"@/work/link_out", "work/link_out"},
            {"@/work/dangling_out", "work/dangling_out"},
            {"@/work/dir_link", "work/dir_link"},
            {"@/work/dir_link_in/", "work/dir_link_in"},
            {"@/work/sub", "work/sub"},
            // A folder holding a link to outside is fine: links are removed as links.
            {"@/work/clean", "work/clean"},
            {"@/workshop/a.txt", kOutside},
            {"@/work/.git", kProtected},
            {"@/work/data/vault/note.md", kProtected},
        });
}

// A delete takes along all that lies below, so a folder's own name does not settle the answer and
// its contents have to be searched. The clean folder in the table above is the counterpart that
// passes.
TEST_F(PathGuardTest, RemovingAFolderThatHoldsProtectedPathsOrRootsIsRefused) {
  check(resolve_removable_tool_path,
        {
            {"@/work", kProtected},             // a work root itself
            {"@/work/proj", kProtected},        // holds the second work root
            {"@/work/proj/inner", kProtected},  // is the second work root
            {"@/work/data", kProtected},        // holds the vault
            {"@/work/with_git", kProtected},    // holds .git
            {"@/work/with_env", kProtected},    // holds deep/.env.local
            {"@/work/sub/..", kProtected},      // the work root again, written another way
        });
}

// A folder that cannot be listed may hold protected names nobody can see, so the answer is a
// refusal.
TEST_F(PathGuardTest, UnlistableFolderIsNotRemovable) {
  // Root reads every folder, so the check is shown where permissions bind.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  fs::create_directories(base() / "work/locked/inner");
  // Write and execute without read lets the owner enter and change the folder but not list it.
  fs::permissions(base() / "work/locked", fs::perms::owner_write | fs::perms::owner_exec);
  EXPECT_EQ(resolve_removable_tool_path(policy_, base() / "work/locked").error(), kProtected);
  // Without read permission a recursive removal of the temp tree could not list this folder.
  fs::permissions(base() / "work/locked", fs::perms::owner_all);
}

// The verdict comes from the text of the path; nothing here has to exist. A protected folder name
// counts at any depth, even in /w/.git/.., and case is ignored. config.json is protected under
// .docker but not under docker. Key endings need a stem before them, so a.pem is protected while
// .pem and pem are not, and x.pem.bak does not end in one. A .pub ending frees a key name.
TEST(PathGuard, ProtectedNames) {
  // The rows with a length carry a NUL at the end: /w/id_rsa has nine characters, the NUL makes
  // ten. System calls stop at the NUL and would reach id_rsa itself, so such a name must be judged
  // like the plain one. The row with byte FF shows that a name which is not valid UTF-8 is still
  // judged by its ending.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/w/.git", true},
      {"/w/.git/config", true},
      {"/w/.git/..", true},
      {"/w/.ssh/known_hosts", true},
      {"/w/.aws/credentials", true},
      {"/w/.gnupg/pubring.kbx", true},
      {"/w/.Git/config", true},
      {"/w/.SSH/config", true},
      {"/w/.netrc", true},
      {"/w/.Git-Credentials", true},
      {"/w/.pgpass", true},
      {"/w/.npmrc", true},
      {"/w/.pypirc", true},
      {"/w/.kube/config", true},
      {"/w/.docker/config.json", true},
      {"/w/docker/config.json", false},
      {"/w/config", false},
      {"/w/id_rsa_work", true},
      {"/w/id_ed25519_sk", true},
      {"/w/id_ed25519_sk.pub", false},
      {"/w/id_card.txt", false},
      {std::string("/w/id_rsa\0", 10), true},
      {std::string("/w/.git\0", 8), true},
      {"/w/.gitignore", false},
      {"/w/.github/ci.yml", false},
      {"/w/.env", true},
      {"/w/.env/", true},
      {"/w/.env.local", true},
      {"/w/.envrc", true},
      {"/w/.Environment", true},
      {"/w/client_secret.json", true},
      {"/w/My-Secrets.txt", true},
      {"/w/id_rsa", true},
      {"/w/ID_ED25519", true},
      {"/w/id_rsa.pub", false},
      {"/w/server.KEY", true},
      {"/w/a.pem", true},
      {"/w/b.P12", true},
      {"/w/c.pfx", true},
      {"/w/d.keystore", true},
      {"/w/.pem", false},
      {"/w/pem", false},
      {"/w/x.pem.bak", false},
      {"/w/\xff.pem", true},
      {"/w/..", false},
      {"/", false},
      {"relative/.ssh", true},
  };
  // The underscore is needed because protected is a C++ keyword.
  for (const auto& [path, protected_] : cases) {
    EXPECT_EQ(is_protected_path(path), protected_) << path;
  }
}

// A comparison of text prefixes would put /workshop inside /work. A path lies within itself, a
// trailing slash on the root changes nothing, and / contains every absolute path.
TEST(PathGuard, ContainmentIsByWholeComponents) {
  EXPECT_TRUE(path_is_within("/work", "/work"));
  EXPECT_TRUE(path_is_within("/work/a.txt", "/work"));
  EXPECT_TRUE(path_is_within("/work/a.txt", "/work/"));
  EXPECT_FALSE(path_is_within("/workshop/a.txt", "/work"));
  EXPECT_FALSE(path_is_within("/work", "/work/a"));
  EXPECT_TRUE(path_is_within("/anything", "/"));
}

TEST(PathGuard, MissingRootsAreDroppedAndTextsAreCanonical) {
  zor_test::TempDir tmp;
  fs::create_directories(tmp.path() / "Work/sub");
  tmp.write("Work/a.txt", "x");
  // The first root is written with .. and a trailing slash and comes out as plain Work. The
  // missing one leaves no entry behind.
  PathPolicy policy = path_policy_new({tmp.path() / "Work/sub/../", tmp.path() / "missing"});
  EXPECT_EQ(work_root_texts(policy), std::vector<std::string>{(tmp.path() / "Work").string()});

  // With no root left, everything is outside: an empty list must not mean that no limit applies,
  // even for a.txt, which exists.
  PathPolicy only_missing = path_policy_new({tmp.path() / "missing"});
  EXPECT_TRUE(only_missing.allowed_roots.empty());
  EXPECT_EQ(resolve_tool_path(only_missing, tmp.path() / "Work/a.txt").error(), kOutside);
  EXPECT_EQ(resolve_new_tool_path(only_missing, tmp.path() / "Work/b.txt").error(), kOutside);
}

// The tables above tell refusals apart by these texts, so two refusals with the same wording would
// go unnoticed there.
TEST(PathGuard, RefusalTexts) {
  EXPECT_EQ(refusal_text(kNotAbsolute), "パスは絶対パスで指定してください");
  EXPECT_EQ(refusal_text(kProtected),
            "保護されたパス（秘密ファイル/.git/鍵 等）へのアクセスは拒否されました");
  EXPECT_EQ(refusal_text(kOutside), "作業ルートの外へのアクセスは拒否されました");
  EXPECT_EQ(refusal_text(kNotFound), "指定のパスが見つかりません");
}

// A file a writer will not change is refused with its own reason, not as a protected path.
TEST(PathGuard, InPlaceWriteRefusalsNameTheirReason) {
  zor_test::TempDir tmp;
  // A pipe stands in for special files because making one needs no root rights, unlike a device
  // node.
  ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
  tmp.write("file.txt", "x");
  // Both names now lead to the same file, so writing in place through one would change what the
  // other shows.
  fs::create_hard_link(tmp.path() / "file.txt", tmp.path() / "second_name.txt");
  tmp.write("plain.txt", "x");
  EXPECT_EQ(in_place_write_refusal(tmp.path() / "pipe"), PathRefusal::kSpecialFile);
  EXPECT_EQ(in_place_write_refusal(tmp.path() / "second_name.txt"), PathRefusal::kHardLink);
  EXPECT_EQ(in_place_write_refusal(tmp.path() / "plain.txt"), std::nullopt);
  // Where nothing exists there is nothing to overwrite, so no reason to refuse.
  EXPECT_EQ(in_place_write_refusal(tmp.path() / "missing.txt"), std::nullopt);
  EXPECT_EQ(refusal_text(PathRefusal::kSpecialFile),
            "通常のファイルではない（パイプ・デバイス等）ためアクセスは拒否されました");
  EXPECT_EQ(refusal_text(PathRefusal::kHardLink),
            "別の名前（ハードリンク）を持つファイルのため書き込みは拒否されました");
  EXPECT_EQ(refusal_text(PathRefusal::kReadOnly),
            "読み取り専用のファイルのため書き込みは拒否されました");
}

// Plays the gap between check and use step by step: the path resolves while nothing is there, a
// link to outside takes its place, and the write comes with the path already accepted. The
// resolver's answer is out of date by then, so the write has to refuse by itself.
TEST(PathGuard, WriteNoFollowRefusesALinkPlantedAfterResolving) {
  zor_test::TempDir tmp;
  fs::create_directories(tmp.path() / "work");
  PathPolicy policy = path_policy_new({tmp.path() / "work"});
  tmp.write("outside/target.txt", "keep");

  PathResult resolved = resolve_new_tool_path(policy, tmp.path() / "work/new.txt");
  ASSERT_TRUE(resolved);
  fs::create_symlink(tmp.path() / "outside/target.txt", *resolved);
  auto write = write_file_no_follow(*resolved, "changed");
  ASSERT_FALSE(write);
  // This is ELOOP, which open reports with O_NOFOLLOW when the last component is a link.
  EXPECT_EQ(write.error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(zor_test::read_file_bytes(tmp.path() / "outside/target.txt"), "keep");

  fs::remove(*resolved);
  ASSERT_TRUE(write_file_no_follow(*resolved, "first"));
  // The second text is shorter, so leftovers would show: without truncation the file would read
  // "2ndst".
  ASSERT_TRUE(write_file_no_follow(*resolved, "2nd"));
  EXPECT_EQ(zor_test::read_file_bytes(*resolved), "2nd");
}

// The opener that keeps the last folder's descriptors reads and refuses what the one-off open
// does, along a run of paths that share, leave and come back to folders.
TEST(PathGuard, KeptFolderDescriptorsOpenWhatTheOneOffOpenDoes) {
  zor_test::TempDir tmp;
  // Links are resolved up front because the opens below refuse a folder that is a link, and the
  // path of the temp folder may contain one.
  const fs::path base = fs::canonical(tmp.path());
  tmp.write("a/b/one.txt", "1");
  tmp.write("a/b/two.txt", "2");
  tmp.write("a/c/three.txt", "3");
  tmp.write("outside/secret.txt", "outside");
  fs::create_directory_symlink(base / "outside", base / "a/link");
  fs::create_directories(base / "a/b/fifo_dir");
  // A blocking open of this pipe for reading would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((base / "a/b/fifo_dir/pipe").c_str(), 0600), 0);
  // The order matters, since the opener keeps folders from one call to the next. The first two
  // paths share a/b, the third leaves it, and the fifth comes back after a refused link. Failures
  // stand between good paths so that a failed open which spoils the kept state shows in a later
  // row.
  const char* paths[] = {
      "a/b/one.txt",   "a/b/two.txt",     "a/c/three.txt",     "a/link/secret.txt",
      "a/b/one.txt",   "a/missing/x.txt", "a/b/fifo_dir/pipe", "a/b",
      "a/c/three.txt", "a/link",          "a/b/../c/three.txt"};
  NoLinkOpener opener;
  // Turns an open into text: the error, or the first byte, which tells which file was reached. It
  // also closes the descriptor, which the opener leaves to its caller.
  const auto outcome = [](Result<int, std::error_code> opened) {
    if (!opened) return "error " + opened.error().message();
    char byte = 0;
    const ssize_t n = ::read(*opened, &byte, 1);
    ::close(*opened);
    return n == 1 ? std::string(1, byte) : std::string("no byte");
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(outcome(opener.regular_file(base / path)), outcome(open_regular_file(base / path)));
  }
  // The loop shows only that both ways agree; this fixes what they must agree on for a folder that
  // is a link.
  EXPECT_EQ(outcome(opener.regular_file(base / "a/link/secret.txt")),
            "error " + std::make_error_code(std::errc::not_a_directory).message());

  // A folder swapped for a link after it was opened is not entered through the link.
  ASSERT_TRUE(opener.regular_file(base / "a/c/three.txt").has_value());
  // An open descriptor of a/c follows the folder to its new name, so from here on the path and a
  // kept descriptor can mean different folders.
  fs::rename(base / "a/c", base / "parked");
  fs::create_directory_symlink(base / "outside", base / "a/c");
  tmp.write("outside/three.txt", "outside");
  const std::string kept = outcome(opener.regular_file(base / "a/c/three.txt"));
  // Both the old folder's "3" and an error are accepted. Only "o", the first byte of
  // outside/three.txt, would mean that the link was followed.
  EXPECT_NE(kept, "o");
  // Moving to a/b makes the opener let go of a/c, so the next call opens that folder afresh and
  // meets the link.
  EXPECT_EQ(outcome(opener.regular_file(base / "a/b/one.txt")), "1");
  EXPECT_EQ(outcome(opener.regular_file(base / "a/c/three.txt")),
            "error " + std::make_error_code(std::errc::not_a_directory).message());
}

}  // namespace path_guard_test
}  // namespace zor_core::tools
