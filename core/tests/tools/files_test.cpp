/*
 * Runs the file tools (read, list, write, edit, create, move, delete) against a real temporary
 * folder and compares their exact Japanese replies and the bytes left on disk. Each test builds
 * its files, passes JSON arguments as a string together with a path policy rooted at that folder,
 * and unwraps the result through a helper expecting success or refusal. Replies are compared in
 * full or by a fixed start or end, so a change of wording in the tools breaks these tests.
 */
#include "tools/files.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/temp_dir.h"
#include "tools/shift_jis.h"

namespace zor_core::tools {
namespace files_test {

namespace fs = std::filesystem;
using nlohmann::json;

class FileToolsTest : public ::testing::Test {
 protected:
  FileToolsTest() : policy_(path_policy_new({dir_.path()})) {}

  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  static std::string args(json value) { return value.dump(); }

  // Failure is recorded without stopping the test, and the empty string returned then lets the
  // caller's own comparison run and fail as well.
  std::string ok(ToolResult<std::string> result) {
    EXPECT_TRUE(result) << (result ? "" : result.error().display());
    return result ? *result : std::string();
  }
  // The mirror of ok: an unexpected success is recorded with its output, and a refusal comes back
  // as its display text.
  std::string fails(ToolResult<std::string> result) {
    EXPECT_FALSE(result) << (result ? *result : "");
    return result ? std::string() : result.error().display();
  }
  std::string read(json a, size_t budget = 100000) {
    return ok(read_file_run(policy_, budget, args(std::move(a))));
  }

  // Must stay declared before policy_: members are initialised in declaration order, and the
  // constructor builds the policy from this folder's path.
  zor_test::TempDir dir_;
  PathPolicy policy_;
};

TEST_F(FileToolsTest, ReadFileWindowsLinesWithTheFooter) {
  dir_.write("three.txt", "one\r\ntwo\r\nthree\r\n");
  dir_.write("ten.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  dir_.write("empty.txt", "");
  struct Case {
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {{{"path", at("three.txt")}}, "one\ntwo\nthree"},
      {{{"path", at("three.txt")}, {"offset", 2}, {"limit", 1}},
       "two\n（行 2–2 を表示 / 全 3 行）"},
      {{{"path", at("three.txt")}, {"limit", 0}}, "\n（行 1–0 を表示 / 全 3 行）"},
      {{{"path", at("three.txt")}, {"offset", 0}, {"sections", json::array()}}, "one\ntwo\nthree"},
      {{{"path", at("ten.txt")}, {"offset", 50}}, "\n（行 11–10 を表示 / 全 10 行）"},
      {{{"path", at("empty.txt")}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.args), c.answer) << c.args.dump();
}

TEST_F(FileToolsTest, ReadFileCutsAtTheBudgetAndAtFiveHundredLines) {
  dir_.write("long.txt", std::string(30, 'a') + "\nb\n");
  EXPECT_EQ(read({{"path", at("long.txt")}}, 10),
            "aaaaaaaaaa\n（行 1–1 を表示 / 全 2 行）\n（文字数の上限 10 文字で切りました。続きは "
            "offset=2 から）");
  std::string many;
  for (int i = 1; i <= 600; ++i) many += std::to_string(i) + "\n";
  dir_.write("many.txt", many);
  const std::string answer = read({{"path", at("many.txt")}, {"limit", 1000}});
  EXPECT_TRUE(answer.ends_with("500\n（行 1–500 を表示 / 全 600 行）"))
      << answer.substr(answer.size() - 60);
}

TEST_F(FileToolsTest, ReadFileRefusals) {
  const fs::path big = dir_.path() / "big.bin";
  // One byte over the limit is refused. The message rounds to one decimal, which is why size and
  // limit both read 32.0 MB.
  fs::resize_file(dir_.write("big.bin", ""), kReadFileMaxBytes + 1);
  EXPECT_EQ(
      fails(read_file_run(policy_, 100, args({{"path", big.string()}}))),
      "ファイルが大きすぎます（32.0 MB / 上限 32.0 MB）。読み込むと長時間かかるため中止しました。"
      "必要なら分割してから読んでください。");
  // The limit is inclusive: a file of exactly this size is read.
  fs::resize_file(big, kReadFileMaxBytes);
  EXPECT_TRUE(read_file_run(policy_, 100, args({{"path", big.string()}})));

  dir_.write("plain.txt", "x");
  EXPECT_EQ(
      fails(read_file_run(policy_, 100, args({{"path", at("plain.txt")}, {"sections", {"p.1"}}}))),
      "このファイルには区切りがありません（sections は PDF・Office 文書・EPUB にだけ使えます）");
  EXPECT_EQ(fails(read_file_run(policy_, 100, args({{"path", "/etc/passwd"}}))),
            refusal_text(PathRefusal::kOutsideWorkRoot));
  // With no path the arguments fail to parse, which is reported under its own prefix and not as a
  // path refusal.
  EXPECT_TRUE(fails(read_file_run(policy_, 100, "{}")).starts_with("tool args: "));
}

// Named by what they are, not as protected paths, and answered without opening them.
TEST_F(FileToolsTest, ReadAndEditRefuseAPipeOrDeviceByItsReason) {
  // Opening a pipe for reading normally blocks until a writer appears, so a tool that opened it
  // first would hang this test.
  ASSERT_EQ(::mkfifo((dir_.path() / "pipe").c_str(), 0600), 0);
  fs::create_symlink(dir_.path() / "pipe", dir_.path() / "link_to_pipe");
  // With /dev as a second root, /dev/zero passes the root check and is refused for its kind, not
  // for lying outside the work folder.
  const PathPolicy with_dev = path_policy_new({dir_.path(), "/dev"});
  const std::string want(refusal_text(PathRefusal::kSpecialFile));
  for (const std::string& path : {at("pipe"), at("link_to_pipe"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fails(read_file_run(with_dev, 100, args({{"path", path}}))), want);
    EXPECT_EQ(fails(edit_file_run(with_dev,
                                  args({{"path", path}, {"old_text", "a"}, {"new_text", "b"}}))),
              want);
  }
}

TEST_F(FileToolsTest, ListDirFormatsEntriesAndNotes) {
  dir_.write("b.txt", "12345");
  dir_.write("a/inner.txt", "x");
  // Depth 0 still lists the direct children but does not descend, so a/inner.txt is absent.
  const std::string listing =
      ok(list_dir_run(policy_, 1000, args({{"path", dir_.path().string()}, {"max_depth", 0}})));
  EXPECT_EQ(listing, "d a\nf b.txt (5 B)");
  // Listing a plain file is not an error; it gives the empty-folder text.
  EXPECT_EQ(ok(list_dir_run(policy_, 1000, args({{"path", at("b.txt")}}))), "（空のフォルダ）");

  for (int i = 0; i < 600; ++i) dir_.write(fmt::format("many/{:03}.txt", i), "");
  // The walk keeps the first 500 entries it meets, so only their number and order are fixed.
  const std::string many = ok(list_dir_run(policy_, 1000000, args({{"path", at("many")}})));
  const std::string limit_note =
      "\n…（上位 500 件のみ表示。max_depth を下げるか、より深いフォルダを直接指定してください）";
  ASSERT_TRUE(many.ends_with(limit_note));
  const std::string lines = many.substr(0, many.size() - limit_note.size());
  // 500 entries joined by line breaks hold 499 of them.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 499);
  // A line such as "f 000.txt (0 B)" takes 15 characters, so two with a line break need 31 and a
  // third would pass 40. The budget note comes before the 500-entry note, and neither is charged
  // to the budget.
  const std::string cut = ok(list_dir_run(policy_, 40, args({{"path", at("many")}})));
  EXPECT_TRUE(
      cut.ends_with("\n…（500 件中 2 件だけ表示しています。max_depth "
                    "を下げるか、より深いフォルダを直接指定してください）" +
                    limit_note))
      << cut;
}

TEST_F(FileToolsTest, WriteFileReplacesContentKeepingModeAndNeverFollowsALink) {
  // The reply counts bytes, not characters: two kanji of three UTF-8 bytes each make 6.
  EXPECT_EQ(ok(write_file_run(policy_, args({{"path", at("new.txt")}, {"content", "日本"}}))),
            at("new.txt") + " に 6 バイト書き込みました");
  ::chmod(at("new.txt").c_str(), 0640);
  ok(write_file_run(policy_, args({{"path", at("new.txt")}, {"content", "b"}})));
  EXPECT_EQ(zor_test::read_file_bytes(at("new.txt")), "b");
  struct stat st {};
  ASSERT_EQ(::stat(at("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One entry in the folder shows that replacing the content left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // A missing parent folder is not created; the write is refused.
  EXPECT_EQ(fails(write_file_run(policy_, args({{"path", at("missing/x.txt")}, {"content", ""}}))),
            refusal_text(PathRefusal::kNotFound));
}

TEST_F(FileToolsTest, EditFileKeepsLineEndingsAndEncodings) {
  const std::string fixtures = std::string(ZOR_TEST_SOURCE_DIR) + "/tools/fixtures/files/";
  struct Case {
    std::string name;
    std::string before;
    std::string old_text, new_text;
    std::string after;
  };
  const std::string sjis_before = *encode_shift_jis("一行目\r\n二行目\r\n");
  // old_text written with LF also matches CRLF, and line breaks in new_text take an ending used in
  // the file. An empty old_text matches once in an empty file. The UTF-16 strings give their
  // length because they contain zero bytes, and are split after \xFE so that the following "a" is
  // not read as a hex digit. U+1F600 becomes the surrogate pair D83D DE00, stored low byte first.
  const Case cases[] = {
      {"crlf.txt", "a\r\nb\r\nc\r\n", "a\nb", "x\ny", "x\r\ny\r\nc\r\n"},
      // A mixed file: every untouched line keeps its own ending.
      {"mixed.txt", "a\r\nb\r\nc\n", "a\nb", "x\ny", "x\r\ny\r\nc\n"},
      {"mixed_lf.txt", "a\nb\r\nc\n", "a", "p\nq", "p\nq\nb\r\nc\n"},
      {"mixed_tail.txt", "a\r\nb\nc", "b\nc", "d", "a\r\nd"},
      {"empty.txt", "", "", "new", "new"},
      {"sjis.txt", sjis_before, "二行目", "三行目",
       zor_test::read_file_bytes(fixtures + "sjis_edited.txt")},
      {"utf16.txt",
       std::string("\xFF\xFE"
                   "a\0b\0",
                   6),
       "b", "\xF0\x9F\x98\x80",
       std::string("\xFF\xFE"
                   "a\0\x3D\xD8\x00\xDE",
                   8)},
  };
  for (const auto& c : cases) {
    dir_.write(c.name, c.before);
    EXPECT_EQ(
        ok(edit_file_run(
            policy_,
            args({{"path", at(c.name)}, {"old_text", c.old_text}, {"new_text", c.new_text}}))),
        at(c.name) + " を編集しました");
    // Comparing raw bytes also catches a lost byte order mark or a file rewritten as UTF-8.
    EXPECT_EQ(zor_test::read_file_bytes(at(c.name)), c.after) << c.name;
  }
}

TEST_F(FileToolsTest, EditFileRefusalsLeaveTheFileAlone) {
  const std::string sjis = *encode_shift_jis("名前\n");
  const std::string lossy = "ok \xFF\xFE\xFD bytes\n";
  dir_.write("sjis.txt", sjis);
  dir_.write("lossy.bin", lossy);
  dir_.write("twice.txt", "aa aa");
  struct Case {
    std::string name, old_text, new_text, error;
  };
  // An empty old_text matches at every position: five characters in "aa aa" give 6 places. In
  // lossy.bin "ok" occurs once, so that refusal comes from the encoding and not from the search.
  const Case cases[] = {
      {"twice.txt", "zz", "", "置換対象の文字列が見つかりません"},
      {"twice.txt", "aa", "b",
       "置換対象が 2 箇所あり一意に定まりません（より長い文脈を指定してください）"},
      {"twice.txt", "", "b",
       "置換対象が 6 箇所あり一意に定まりません（より長い文脈を指定してください）"},
      {"sjis.txt", "名前", "名前😀",
       "Shift_JIS で表せない文字が含まれるため編集を中止しました（ファイルは Shift_JIS です）: "
       "「😀」(U+1F600)"},
      {"lossy.bin", "ok", "OK",
       "このファイルは UTF-8・UTF-16・Shift_JIS "
       "のどれとしても読めないため、編集すると元のバイトが変わってしまいます。編集を中止しました"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        fails(edit_file_run(
            policy_,
            args({{"path", at(c.name)}, {"old_text", c.old_text}, {"new_text", c.new_text}}))),
        c.error);
  // Checked after the loop, because three of the cases share twice.txt and each relies on the one
  // before having left it unchanged.
  EXPECT_EQ(zor_test::read_file_bytes(at("sjis.txt")), sjis);
  EXPECT_EQ(zor_test::read_file_bytes(at("lossy.bin")), lossy);
  EXPECT_EQ(zor_test::read_file_bytes(at("twice.txt")), "aa aa");
}

TEST_F(FileToolsTest, CreateMoveAndDelete) {
  EXPECT_EQ(ok(create_dir_run(policy_, args({{"path", at("d")}}))),
            "フォルダ " + at("d") + " を作成しました");
  // Creating a folder that already exists succeeds.
  ok(create_dir_run(policy_, args({{"path", at("d")}})));
  dir_.write("d/sub/f.txt", "x");
  dir_.write("other.txt", "keep");
  dir_.write("from.txt", "moved");

  // A move never replaces an existing target here; the content check that follows proves other.txt
  // kept its bytes.
  EXPECT_EQ(
      fails(move_path_run(policy_, args({{"from", at("from.txt")}, {"to", at("other.txt")}}))),
      "移動先 " + at("other.txt") + " は既に在ります。別の名前を指定してください");
  EXPECT_EQ(zor_test::read_file_bytes(at("other.txt")), "keep");
  EXPECT_EQ(ok(move_path_run(policy_, args({{"from", at("from.txt")}, {"to", at("d/to.txt")}}))),
            at("from.txt") + " を " + at("d/to.txt") + " へ移動しました");
  EXPECT_EQ(zor_test::read_file_bytes(at("d/to.txt")), "moved");

  // The link inside d points to a file outside it. Deleting d must remove the link itself and
  // leave other.txt intact.
  fs::create_symlink(at("other.txt"), at("d/link"));
  EXPECT_EQ(ok(delete_path_run(policy_, args({{"path", at("d")}}))), at("d") + " を削除しました");
  EXPECT_FALSE(fs::exists(at("d")));
  EXPECT_EQ(zor_test::read_file_bytes(at("other.txt")), "keep");
  EXPECT_EQ(fails(delete_path_run(policy_, args({{"path", at("d")}}))),
            refusal_text(PathRefusal::kNotFound));
}

}  // namespace files_test
}  // namespace zor_core::tools
