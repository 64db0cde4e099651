// The argument records read by the shared rules: every field kind, presence and edge case the
// records rely on, and the exact text the model reads back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "tools/args/app_args.h"
#include "tools/args/delegation_args.h"
#include "tools/args/docx_args.h"
#include "tools/args/file_args.h"
#include "tools/args/program_args.h"
#include "tools/args/state_args.h"

namespace zor_core::tools::args {
namespace reading_test {

using nlohmann::json;

// Flattens a read to plain text: "ok" for a record, the error's display text otherwise. The
// parsers return records of different types, and this gives them one string signature so that they
// fit in one table. The record itself is dropped, so nothing built on this checks field values.
template <typename T>
std::string outcome(const ToolResult<T>& read) {
  return read ? std::string("ok") : read.error().display();
}

using Parser = std::function<std::string(std::string_view)>;

// Builds one table entry from a bare tool name: #tool makes the key and parse_##tool##_args names
// the function. ZOR_PARSER(exec) thus gives the key "exec" and a lambda around parse_exec_args.
// The lambda hides the record type, which differs from tool to tool. A name without a matching
// parse function does not compile.
#define ZOR_PARSER(tool)                                                            \
  {                                                                                 \
#tool, [](std::string_view text) { return outcome(parse_##tool##_args(text)); } \
  }

// The table is built on the first call and shared by later ones. A tool needs its entry here
// before an ErrorCase can name it. Keys in a std::map are unique, so a second entry for the same
// tool would be dropped without notice.
const std::map<std::string, Parser>& parsers() {
  static const std::map<std::string, Parser> table{ZOR_PARSER(read_file),
                                                   ZOR_PARSER(write_file),
                                                   ZOR_PARSER(edit_file),
                                                   ZOR_PARSER(list_dir),
                                                   ZOR_PARSER(create_dir),
                                                   ZOR_PARSER(move_path),
                                                   ZOR_PARSER(delete_path),
                                                   ZOR_PARSER(reveal_path),
                                                   ZOR_PARSER(set_cwd),
                                                   ZOR_PARSER(search_files),
                                                   ZOR_PARSER(docx_find),
                                                   ZOR_PARSER(docx_edit),
                                                   ZOR_PARSER(docx_create),
                                                   ZOR_PARSER(set_issue),
                                                   ZOR_PARSER(read_issue),
                                                   ZOR_PARSER(update_issue),
                                                   ZOR_PARSER(read_session_tree),
                                                   ZOR_PARSER(search_sessions),
                                                   ZOR_PARSER(read_tool_history),
                                                   ZOR_PARSER(read_tool_trace),
                                                   ZOR_PARSER(set_plan),
                                                   ZOR_PARSER(check_step),
                                                   ZOR_PARSER(spawn_subagent),
                                                   ZOR_PARSER(use_skill),
                                                   ZOR_PARSER(schedule_task),
                                                   ZOR_PARSER(exec),
                                                   ZOR_PARSER(query_sql),
                                                   ZOR_PARSER(exec_sql),
                                                   ZOR_PARSER(custom_tool),
                                                   ZOR_PARSER(web_search),
                                                   ZOR_PARSER(fetch_url),
                                                   ZOR_PARSER(help),
                                                   ZOR_PARSER(read_log),
                                                   ZOR_PARSER(edit_settings),
                                                   ZOR_PARSER(edit_local_settings)};
  return table;
}

#undef ZOR_PARSER

// One rejected input and the hint it must give. The members are bare pointers, which works because
// the cases are filled from string literals that live as long as the program; a pointer into a
// temporary string would dangle by the time the test runs.
struct ErrorCase {
  // Becomes the last part of the test name, so gtest accepts letters, digits and underscores and
  // no repeat within a group. NegativeLimit can stand in both FileTools and AppTools because the
  // group name is part of the full name.
  const char* name;
  // Must be a key of parsers(), spelled as in its ZOR_PARSER entry.
  const char* tool;
  // The columns in want count the characters of this text from 1, so added or removed spaces shift
  // them.
  const char* text;
  const char* want;  // before " (in {text})"
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ErrorCase.
// Without it a failing case would be printed as the raw bytes of the struct instead of its name.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it ties the one test body to the parameter groups instantiated below.
class ArgsReadingErrors : public testing::TestWithParam<ErrorCase> {};

// Runs the named tool's parser on the text and compares the whole message, wording and position
// included. Input that is accepted by mistake yields "ok" and fails the same comparison.
TEST_P(ArgsReadingErrors, GiveTheModelTheExactHint) {
  const ErrorCase& c = GetParam();
  // at() throws for a name that is not in the table, so a misspelt tool fails its case.
  const Parser& parse = parsers().at(c.tool);
  EXPECT_EQ(parse(c.text), fmt::format("tool args: {} (in {})", c.want, c.text));
}

// Where the column lands depends on the error. A missing field is noticed at the closing brace:
// {"path":"a"} has 12 characters, hence column 12. A duplicate is noticed at the end of the second
// key, before its value is read, and a first value of null still counts as given. A bad number or
// string is reported at its last character. When several fields are missing, one is named:
// write_file with {} asks for path and does not mention content.
INSTANTIATE_TEST_SUITE_P(
    FileTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{
            "ReadFileEmptyArray", "read_file", "[]",
            "invalid length 0, expected struct ReadFileArgs with 4 elements at line 1 column 2"},
        ErrorCase{"WriteFileEmptyObject", "write_file", "{}",
                  "missing field `path` at line 1 column 2"},
        ErrorCase{"WriteFileOnlyPath", "write_file", R"({"path":"a"})",
                  "missing field `content` at line 1 column 12"},
        ErrorCase{"MovePathOnlyPath", "move_path", R"({"path":"a"})",
                  "missing field `from` at line 1 column 12"},
        ErrorCase{"MovePathOnlyFrom", "move_path", R"({"from":"a"})",
                  "missing field `to` at line 1 column 12"},
        ErrorCase{"DuplicateAfterNull", "read_file", R"({"path":"a","offset":null,"offset":3})",
                  "duplicate field `offset` at line 1 column 34"},
        ErrorCase{"NegativeLimit", "read_file", R"({"path":"a","limit":-1})",
                  "invalid value: integer `-1`, expected integer at line 1 column 22"},
        ErrorCase{"FractionLimit", "read_file", R"({"path":"a","limit":2.5})",
                  "invalid type: floating point `2.5`, expected integer at line 1 column 23"},
        ErrorCase{"NumberPath", "read_file", R"({"path":5})",
                  "invalid type: integer `5`, expected a string at line 1 column 9"},
        ErrorCase{"SectionsAsString", "read_file", R"({"path":"a","sections":"p.1"})",
                  "invalid type: string \"p.1\", expected a sequence at line 1 column 28"},
        ErrorCase{"CaseSensitiveAsString", "search_files",
                  R"({"path":"a","pattern":"x","case_sensitive":"true"})",
                  "invalid type: string \"true\", expected a boolean at line 1 column 49"},
        ErrorCase{"ListDirTooManyElements", "list_dir", R"(["a",1,2])",
                  "trailing characters at line 1 column 8"},
        ErrorCase{"SetCwdString", "set_cwd", R"("a.txt")",
                  "invalid type: string \"a.txt\", expected struct SetCwdArgs at line 1 column 7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers variants, which are written as a bare name or as an object with one member. A second
// member is refused right after the first value: in TargetWithBothMembers the 3 of "index":3
// stands at column 39. The column is not always the end of the bad value, as "set_text" ends at 60
// and the error says 61, the brace after it. Nor is the length always the number of elements
// given: EditArrayWithOnlyThePath passes one and expects "invalid length 2". Take such numbers
// from the reader, not from a rule.
INSTANTIATE_TEST_SUITE_P(
    DocxTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{"TargetAsBareVariantName", "docx_edit",
                  R"({"path": "a.docx", "ops": [{"target": "index", "action": "remove"}]})",
                  "invalid type: unit variant, expected newtype variant at line 1 column 45"},
        ErrorCase{"SetTextWithoutItsText", "docx_edit",
                  R"({"path":"a","ops":[{"target":{"index":1},"action":"set_text"}]})",
                  "invalid type: unit variant, expected newtype variant at line 1 column 61"},
        ErrorCase{
            "EditArrayWithOnlyThePath", "docx_edit", R"(["a.docx"])",
            "invalid length 2, expected struct DocxEditArgs with 3 elements at line 1 column 10"},
        ErrorCase{"EditEmptyObject", "docx_edit", "{}", "missing field `path` at line 1 column 2"},
        ErrorCase{
            "TargetWithBothMembers", "docx_edit",
            R"({"path":"a","ops":[{"target":{"index":3,"text_contains":"x"},"action":"remove"}]})",
            "expected value at line 1 column 39"},
        ErrorCase{"UnknownAction", "docx_edit",
                  R"({"path":"a","ops":[{"target":{"index":1},"action":"Remove"}]})",
                  "unknown variant `Remove`, expected one of `set_text`, `insert_after`, `remove` "
                  "at line 1 column 58"},
        ErrorCase{"RemoveWithAValue", "docx_edit",
                  R"({"path":"a","ops":[{"target":{"index":1},"action":{"remove":1}}]})",
                  "invalid type: integer `1`, expected unit at line 1 column 61"},
        ErrorCase{"PageNumberNull", "docx_create", R"({"path":"a","body":[],"page_number":null})",
                  "invalid type: null, expected a boolean at line 1 column 40"},
        ErrorCase{"AlignCapitalised", "docx_create",
                  R"({"path":"a","body":[{"paragraph":{"text":"t","align":"Center"}}]})",
                  "unknown variant `Center`, expected one of `left`, `center`, `right`, `justify`, "
                  "`distribute` at line 1 column 61"},
        ErrorCase{"SizeAsString", "docx_create",
                  R"({"path":"a","body":[{"paragraph":{"text":"t","size_pt":"12"}}]})",
                  "invalid type: string \"12\", expected f32 at line 1 column 59"},
        ErrorCase{"BlockWithASecondMember", "docx_create",
                  R"({"path":"a","body":[{"table":{"rows":[]},"x":1}]})",
                  "expected value at line 1 column 40"},
        ErrorCase{"FindThreeValues", "docx_find", R"(["a","b","c"])",
                  "trailing characters at line 1 column 10"}),
    [](const auto& info) { return std::string(info.param.name); });

// The check_step index has its own wording and reports the character after the value: in
// {"index":-1} the number ends at column 11 and the error says 12. The value is shown as parsed,
// so 2e3 appears as 2000.0, and 1.0 is refused although it is whole. A null mode fails at the
// first letter of null (column 21), whereas a null boolean fails at its last (column 36).
INSTANTIATE_TEST_SUITE_P(
    ConversationStateTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{"ModeCaseDiffers", "search_sessions", R"({"query":"x","mode":"Semantic"})",
                  "unknown variant `Semantic`, expected one of `linked`, `exact`, `semantic` at "
                  "line 1 column 30"},
        ErrorCase{"ModeNull", "search_sessions", R"({"query":"x","mode":null})",
                  "expected value at line 1 column 21"},
        ErrorCase{"IncludeArchivedNull", "search_sessions",
                  R"({"query":"x","include_archived":null})",
                  "invalid type: null, expected a boolean at line 1 column 36"},
        ErrorCase{"QueryMissing", "search_sessions", R"({"mode":"semantic"})",
                  "missing field `query` at line 1 column 19"},
        ErrorCase{"SearchEmptyArray", "search_sessions", "[]",
                  "invalid length 0, expected struct SearchSessionsArgs with 4 elements at line 1 "
                  "column 2"},
        ErrorCase{"IndexNegativeString", "check_step", R"({"index":"-1"})",
                  "expected integer, got \"-1\" at line 1 column 14"},
        ErrorCase{"IndexLeadingSpace", "check_step", R"({"index":" 2"})",
                  "expected integer, got \" 2\" at line 1 column 14"},
        ErrorCase{"IndexEmptyString", "check_step", R"({"index":""})",
                  "expected integer, got \"\" at line 1 column 12"},
        ErrorCase{"IndexNegative", "check_step", R"({"index":-1})",
                  "expected integer, got -1 at line 1 column 12"},
        ErrorCase{"IndexFraction", "check_step", R"({"index":1.0})",
                  "expected integer, got 1.0 at line 1 column 13"},
        ErrorCase{"IndexExponent", "check_step", R"({"index":2e3})",
                  "expected integer, got 2000.0 at line 1 column 13"},
        ErrorCase{"IndexNull", "check_step", R"({"index":null})",
                  "expected integer, got null at line 1 column 14"},
        ErrorCase{"StepsAsString", "set_plan", R"({"goal":"g","steps":"a"})",
                  "invalid type: string \"a\", expected a sequence at line 1 column 23"},
        ErrorCase{"TitleTwice", "set_issue", R"({"title":"a","title":"b"})",
                  "duplicate field `title` at line 1 column 20"},
        ErrorCase{"LimitAsString", "read_tool_history", R"({"limit":"5"})",
                  "invalid type: string \"5\", expected integer at line 1 column 12"},
        ErrorCase{"UpdateIssueShortArray", "update_issue", R"(["i"])",
                  "invalid length 1, expected struct UpdateIssueArgs with 2 elements at line 1 "
                  "column 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// An object where a list belongs is refused before its brace is consumed, so ToolsAsObject reports
// column 20, the colon, and not 21. A field missing in a nested record is reported at the brace
// that closes that record: column 41 in ToolWithoutSkipApproval, with two more characters to
// follow. Null is refused for inherit_agents_md and cron, although both may be left out.
INSTANTIATE_TEST_SUITE_P(
    DelegationTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{"ToolsAsObject", "spawn_subagent", R"({"task":"t","tools":{}})",
                  "invalid type: map, expected a sequence at line 1 column 20"},
        ErrorCase{"ToolWithoutSkipApproval", "spawn_subagent",
                  R"({"task":"t","tools":[{"name":"read_file"}]})",
                  "missing field `skip_approval` at line 1 column 41"},
        ErrorCase{"InheritNull", "spawn_subagent", R"({"task":"t","inherit_agents_md":null})",
                  "invalid type: null, expected a boolean at line 1 column 36"},
        ErrorCase{"InheritAsString", "spawn_subagent",
                  R"({"task":"t","inherit_agents_md":"false"})",
                  "invalid type: string \"false\", expected a boolean at line 1 column 39"},
        ErrorCase{"SpawnEmptyArray", "spawn_subagent", "[]",
                  "invalid length 0, expected struct SpawnSubagentArgs with 3 elements at line 1 "
                  "column 2"},
        ErrorCase{"SkillWithoutName", "use_skill", "{}", "missing field `name` at line 1 column 2"},
        ErrorCase{"ScheduleOneElement", "schedule_task", R"(["t"])",
                  "invalid length 1, expected struct ScheduleTaskArgs with 4 elements at line 1 "
                  "column 5"},
        ErrorCase{"CronNull", "schedule_task", R"({"title":"t","prompt":"p","cron":null})",
                  "invalid type: null, expected a string at line 1 column 37"},
        ErrorCase{"PromptMissing", "schedule_task", R"({"title":"t"})",
                  "missing field `prompt` at line 1 column 13"}),
    [](const auto& info) { return std::string(info.param.name); });

// exec insists on args, even for a program that takes none, and does not split one text into
// words: "log -n 1" is refused as a string. cwd, env and params may be absent but have to be of
// the right type when present, so null does not stand for absent here. Values in env have to be
// strings; the number 1 is refused at its own column, 39.
INSTANTIATE_TEST_SUITE_P(
    ProgramTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{"ArgsMissing", "exec", R"({"program":"git"})",
                  "missing field `args` at line 1 column 17"},
        ErrorCase{"ArgsAsOneText", "exec", R"({"program":"git","args":"log -n 1"})",
                  "invalid type: string \"log -n 1\", expected a sequence at line 1 column 34"},
        ErrorCase{"CwdNull", "exec", R"({"program":"git","args":[],"cwd":null})",
                  "invalid type: null, expected a string at line 1 column 37"},
        ErrorCase{"EnvAsList", "exec", R"({"program":"git","args":[],"env":[]})",
                  "invalid type: sequence, expected a map at line 1 column 33"},
        ErrorCase{"EnvValueNumber", "exec", R"({"program":"git","args":[],"env":{"A":1}})",
                  "invalid type: integer `1`, expected a string at line 1 column 39"},
        ErrorCase{"ParamsNull", "query_sql", R"({"path":"a","sql":"s","params":null})",
                  "invalid type: null, expected a sequence at line 1 column 35"},
        ErrorCase{"CustomArgsAsText", "custom_tool", R"({"args":"-v"})",
                  "invalid type: string \"-v\", expected a sequence at line 1 column 12"}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode names are compared with their case, so TEXT is as unknown as html, and both get the list of
// valid names. settings has to be present, although the AppRecords test below shows that null is
// accepted as its value. The help case pins the singular "1 element" in the wording, where longer
// records say "elements".
INSTANTIATE_TEST_SUITE_P(
    AppTools, ArgsReadingErrors,
    testing::Values(
        ErrorCase{"ModeUpperCase", "fetch_url", R"({"url":"u","mode":"TEXT"})",
                  "unknown variant `TEXT`, expected one of `text`, `links`, `outline`, `raw` at "
                  "line 1 column 24"},
        ErrorCase{"ModeUnknown", "fetch_url", R"({"url":"u","mode":"html"})",
                  "unknown variant `html`, expected one of `text`, `links`, `outline`, `raw` at "
                  "line 1 column 24"},
        ErrorCase{"ModeNull", "fetch_url", R"({"url":"u","mode":null})",
                  "expected value at line 1 column 19"},
        ErrorCase{"NegativeLimit", "fetch_url", R"({"url":"u","limit":-1})",
                  "invalid value: integer `-1`, expected integer at line 1 column 21"},
        ErrorCase{"RefreshNull", "fetch_url", R"({"url":"u","refresh":null})",
                  "invalid type: null, expected a boolean at line 1 column 25"},
        ErrorCase{"SettingsMissing", "edit_settings", "{}",
                  "missing field `settings` at line 1 column 2"},
        ErrorCase{"QueryMissing", "web_search", R"({"count":1})",
                  "missing field `query` at line 1 column 11"},
        ErrorCase{"CountAsString", "web_search", R"({"query":"x","count":"3"})",
                  "invalid type: string \"3\", expected integer at line 1 column 24"},
        ErrorCase{"HelpEmptyArray", "help", "[]",
                  "invalid length 0, expected struct HelpArgs with 1 element at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unwraps a read that should succeed. On an error it records a failure with the error text and
// returns an empty record, so the test goes on and the comparison around the call usually fails as
// well. T therefore needs a default constructor.
template <typename T>
T read(ToolResult<T> result) {
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().display());
  // Calling value() on the moved result moves the record out instead of copying it.
  return result ? std::move(result).value() : T{};
}

TEST(ArgsReading, FileRecordsFillOptionalFieldsWithNone) {
  // The expected records are filled by position: path, offset, limit, sections. Members left out
  // of the JSON come back as none.
  EXPECT_EQ(read(parse_read_file_args(R"({"path":"a"})")), (ReadFileArgs{"a", {}, {}, {}}));
  // A null offset reads the same as an absent one, and the limit after it is still read.
  EXPECT_EQ(read(parse_read_file_args(R"({"path":"a","offset":null,"limit":20})")),
            (ReadFileArgs{"a", {}, 20, {}}));
  // An empty list is a value, not none.
  EXPECT_EQ(read(parse_read_file_args(R"({"path":"a","sections":[]})")).sections,
            std::vector<std::string>{});
  // An array fills the fields in order and may stop early: 10 lands in offset, while limit and
  // sections stay none.
  EXPECT_EQ(read(parse_read_file_args(R"(["a",10])")), (ReadFileArgs{"a", 10, {}, {}}));
  // depth is not a field of this record, so its value is skipped whole, however deeply it nests.
  EXPECT_EQ(read(parse_list_dir_args(R"({"path":"a","depth":{"x":[[1],{"y":null}]}})")),
            (ListDirArgs{"a", {}}));
  // Only presence is checked at this stage; an empty path and empty content pass.
  EXPECT_EQ(read(parse_write_file_args(R"({"path":"","content":""})")), (WriteFileArgs{"", ""}));
  // case_sensitive has three states. True is kept as given, while the null in the next check stays
  // none and does not turn into false.
  EXPECT_EQ(read(parse_search_files_args(R"({"path":"a","pattern":"p","case_sensitive":true})")),
            (SearchFilesArgs{"a", "p", {}, {}, {}, true}));
  EXPECT_EQ(read(parse_search_files_args(R"({"path":"a","pattern":"p","case_sensitive":null})")),
            (SearchFilesArgs{"a", "p", {}, {}, {}, {}}));
}

TEST(ArgsReading, DocxRecordsReadTheirVariantsAndDefaults) {
  EXPECT_EQ(read(parse_docx_find_args(R"({"path":"a","text_contains":null})")),
            (DocxFindArgs{"a", {}}));
  EXPECT_EQ(read(parse_docx_find_args(R"(["a"])")), (DocxFindArgs{"a", {}}));

  // The three operations spell the same shapes in different ways: a bare action name, the action
  // as an object with a null value, and a whole operation as an array of target and action. The
  // literal is split over source lines only; the pieces join into one JSON text.
  const DocxEditArgs edit =
      read(parse_docx_edit_args(R"({"path":"a","ops":[{"target":{"index":0},"action":"remove"},)"
                                R"({"target":{"text_contains":"x"},"action":{"remove":null}},)"
                                R"([{"index":2},{"insert_after":"y"}]]})"));
  ASSERT_EQ(edit.ops.size(), 3u);
  // The member that does not belong to the kind keeps its default: an index target has empty text,
  // and the text target below has index 0. A reader of the record has to look at the kind first.
  EXPECT_EQ(edit.ops[0],
            (DocxOp{{DocxTarget::Kind::kIndex, 0, ""}, {DocxAction::Kind::kRemove, ""}}));
  EXPECT_EQ(edit.ops[1],
            (DocxOp{{DocxTarget::Kind::kTextContains, 0, "x"}, {DocxAction::Kind::kRemove, ""}}));
  EXPECT_EQ(edit.ops[2],
            (DocxOp{{DocxTarget::Kind::kIndex, 2, ""}, {DocxAction::Kind::kInsertAfter, "y"}}));
  EXPECT_TRUE(read(parse_docx_edit_args(R"({"path":"a","ops":[]})")).ops.empty());

  // Body blocks in four spellings: a paragraph as an array by position, a paragraph with align
  // written as an object, one with a null align, and a table.
  const DocxCreateArgs create = read(parse_docx_create_args(
      R"({"path":"a","body":[{"paragraph":["t","center",true]},)"
      R"({"paragraph":{"text":"u","align":{"justify":null},"size_pt":12,"first_line_indent":1.5}},)"
      R"({"paragraph":{"text":"v","align":null}},{"table":{"rows":[["a","b"],["c"]]}}]})"));
  // An absent page_number means false, whereas the PageNumberNull case above refuses an explicit
  // null.
  EXPECT_FALSE(create.page_number);
  ASSERT_EQ(create.body.size(), 4u);
  EXPECT_EQ(create.body[0].paragraph, (DocxParagraph{"t", DocxAlign::kCenter, true, {}, {}, {}}));
  // {"justify":null} reads the same as "justify", and the whole number 12 is taken as the float
  // 12.0.
  EXPECT_EQ(create.body[1].paragraph,
            (DocxParagraph{"u", DocxAlign::kJustify, false, {}, 12.0f, 1.5f}));
  // Null is allowed for align and gives none, unlike for the mode of search_sessions.
  EXPECT_EQ(create.body[2].paragraph, (DocxParagraph{"v", {}, false, {}, {}, {}}));
  EXPECT_EQ(create.body[3].kind, DocxBlock::Kind::kTable);
  // Rows may differ in length; the second keeps its single cell and is not padded.
  EXPECT_EQ(create.body[3].table.rows, (std::vector<std::vector<std::string>>{{"a", "b"}, {"c"}}));
}

TEST(ArgsReading, ConversationStateRecords) {
  // Without a mode the search is linked and archived sessions are left out. The non-ASCII query
  // has to come back unchanged.
  EXPECT_EQ(read(parse_search_sessions_args(R"({"query":"リトライ"})")),
            (SearchSessionsArgs{"リトライ", SearchSessionsMode::kLinked, {}, false}));
  EXPECT_EQ(read(parse_search_sessions_args(R"({"query":"x","issue_id":null})")),
            (SearchSessionsArgs{"x", SearchSessionsMode::kLinked, {}, false}));
  EXPECT_EQ(read(parse_search_sessions_args(R"({"query":"x","mode":{"semantic":null}})")).mode,
            SearchSessionsMode::kSemantic);
  EXPECT_EQ(read(parse_search_sessions_args(R"(["x","exact"])")).mode, SearchSessionsMode::kExact);
  // The index may be a number or a string of digits, with a plus sign allowed. The error cases
  // above refuse a minus sign, a leading space and an empty string.
  for (const char* text : {R"({"index":"2"})", R"({"index":"+2"})", R"({"index":2})"}) {
    EXPECT_EQ(read(parse_check_step_args(text)).index, 2u) << text;
  }
  // Leading zeros are dropped: "007" gives 7.
  EXPECT_EQ(read(parse_check_step_args(R"({"index":"007"})")).index, 7u);
  // The reader passes a large limit through as it is and does not cut it down.
  EXPECT_EQ(read(parse_read_tool_history_args(R"({"limit":1000})")).limit, 1000u);
  EXPECT_EQ(read(parse_read_tool_history_args(R"({"limit":null})")).limit, std::nullopt);
  EXPECT_EQ(read(parse_set_plan_args(R"({"goal":"g","steps":[]})")), (SetPlanArgs{"g", {}}));
  EXPECT_EQ(read(parse_set_issue_args(R"({"title":"a","extra":1})")), (SetIssueArgs{"a"}));
  // An empty array is enough for these three records, as none of them has a required field;
  // search_sessions refuses the same input.
  EXPECT_EQ(read(parse_read_issue_args("[]")), ReadIssueArgs{});
  EXPECT_EQ(read(parse_read_session_tree_args("[]")), ReadSessionTreeArgs{});
  EXPECT_EQ(read(parse_read_tool_history_args("[]")), ReadToolHistoryArgs{});
}

TEST(ArgsReading, SearchModesMapOneToOneOntoTheStore) {
  // Checks each mode by name, so two swapped branches in the mapping would show. A further mode
  // needs its own line here.
  EXPECT_EQ(store_search_mode(SearchSessionsMode::kLinked), store::SearchMode::kLinked);
  EXPECT_EQ(store_search_mode(SearchSessionsMode::kExact), store::SearchMode::kExact);
  EXPECT_EQ(store_search_mode(SearchSessionsMode::kSemantic), store::SearchMode::kSemantic);
}

TEST(ArgsReading, DelegationRecordsKeepNoneApartFromEmpty) {
  // Leaving out inherit_agents_md means true, so a caller has to write false to turn it off.
  EXPECT_EQ(read(parse_spawn_subagent_args(R"({"task":"t"})")), (SpawnSubagentArgs{"t", true, {}}));
  EXPECT_EQ(read(parse_spawn_subagent_args(R"({"task":"t","tools":null})")).tools, std::nullopt);
  // An empty list stays a list with no tools, while the absent and null forms above give none.
  // Code that uses the record can thus tell "nothing said" from "no tools".
  EXPECT_EQ(read(parse_spawn_subagent_args(R"({"task":"t","tools":[]})")).tools,
            std::vector<SpawnSubagentTool>{});
  // A tool may be an object, where the unknown member x is skipped, or an array of name and
  // skip_approval. Both spellings can be mixed in one list.
  EXPECT_EQ(
      read(
          parse_spawn_subagent_args(
              R"({"task":"t","tools":[{"name":"read_file","skip_approval":false,"x":1},["exec",true]]})"))
          .tools,
      (std::vector<SpawnSubagentTool>{{"read_file", false}, {"exec", true}}));
  EXPECT_EQ(read(parse_spawn_subagent_args(R"(["t",false])")), (SpawnSubagentArgs{"t", false, {}}));
  EXPECT_EQ(read(parse_use_skill_args(R"({"name":"deploy"})")), (UseSkillArgs{"deploy"}));
  // Absent cron and run_at become empty strings, not none, so the record does not tell an absent
  // time from an empty one.
  EXPECT_EQ(read(parse_schedule_task_args(R"({"title":"朝の確認","prompt":"p"})")),
            (ScheduleTaskArgs{"朝の確認", "p", "", ""}));
  // The reader accepts cron and run_at together and keeps both as the text given, without choosing
  // between them.
  EXPECT_EQ(
      read(parse_schedule_task_args(
          R"({"title":"t","prompt":"p","cron":"0 0 9 * * *","run_at":"2026-08-01T09:00:00+09:00"})")),
      (ScheduleTaskArgs{"t", "p", "0 0 9 * * *", "2026-08-01T09:00:00+09:00"}));
  EXPECT_EQ(read(parse_schedule_task_args(R"(["t","p"])")), (ScheduleTaskArgs{"t", "p", "", ""}));
}

TEST(ArgsReading, ProgramRecordsTakeTheirDefaults) {
  EXPECT_EQ(read(parse_exec_args(R"({"program":"git","args":["status"]})")),
            (ExecArgs{"git", {"status"}, "", {}}));
  EXPECT_EQ(read(parse_exec_args(R"(["git",["status"]])")), (ExecArgs{"git", {"status"}, "", {}}));
  // env is a plain map, so a repeated key is no error and the last value wins: A ends as "2". A
  // repeated field of a record, as in DuplicateAfterNull, is refused.
  EXPECT_EQ(read(parse_exec_args(R"({"program":"git","args":[],"env":{"A":"1","A":"2"}})")).env,
            (std::map<std::string, std::string>{{"A", "2"}}));
  EXPECT_EQ(read(parse_query_sql_args(R"({"path":"/d.db","sql":"SELECT 1"})")).params,
            std::vector<AnyValue>{});
  // Absent args give an empty list here, while exec requires them.
  EXPECT_EQ(read(parse_custom_tool_args("{}")).args, std::vector<std::string>{});
  EXPECT_EQ(read(parse_custom_tool_args(R"({"args":["-v"]})")).args,
            std::vector<std::string>{"-v"});
  EXPECT_FALSE(exec_args_from_json(R"({"program":"git"})").has_value());
}

TEST(ArgsReading, SqlParamsBecomeSqlValues) {
  // Ten parameters, each there for a different conversion. The last integer is one above the
  // largest that fits in int64, and the final list is one that must be refused.
  const QuerySqlArgs args =
      read(parse_query_sql_args(R"({"path":"p","sql":"s","params":[1,-2,2.5,true,false,null,"x",)"
                                R"(9223372036854775807,9223372036854775808,[1,2]]})"));
  ASSERT_EQ(args.params.size(), 10u);
  // Nine expected values for the first nine parameters. Booleans become the integers 1 and 0.
  // 9223372036854775807 still fits in int64, and the next number, 9223372036854775808, turns into
  // a double.
  const std::vector<SqlParamValue> want{std::int64_t{1},
                                        std::int64_t{-2},
                                        2.5,
                                        std::int64_t{1},
                                        std::int64_t{0},
                                        nullptr,
                                        std::string("x"),
                                        std::int64_t{9223372036854775807},
                                        9223372036854775808.0};
  // Runs over want and not over args.params, so the nested list at index 9 is left for the check
  // after the loop.
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto value = sql_param_value(args.params[i]);
    // Has to be an ASSERT, because the next line dereferences value.
    ASSERT_TRUE(value.has_value()) << i;
    EXPECT_EQ(*value, want[i]) << i;
  }
  auto nested = sql_param_value(args.params[9]);
  // A list has no SQL value, so the conversion returns an error text that ends with the refused
  // value as JSON.
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error(), "params には文字列・数値・真偽・null だけを渡してください: [1,2]");
}

TEST(ArgsReading, AppRecords) {
  EXPECT_EQ(read(parse_web_search_args(R"({"query":"x","count":null})")), (WebSearchArgs{"x", {}}));
  EXPECT_EQ(read(parse_fetch_url_args(R"({"url":"u"})")),
            (FetchUrlArgs{"u", FetchMode::kText, {}, {}, false}));
  // A null limit counts as none, while the RefreshNull case above refuses null for the boolean
  // refresh.
  EXPECT_EQ(
      read(parse_fetch_url_args(R"({"url":"u","mode":"outline","refresh":true,"limit":null})")),
      (FetchUrlArgs{"u", FetchMode::kOutline, {}, {}, true}));
  // settings may be an object, a string that holds JSON, or null. This loop checks only that each
  // is accepted, not what it is read as.
  for (const char* text : {R"({"settings":{"theme":"dark"}})",
                           R"({"settings":"{\"theme\":\"dark\"}"})", R"({"settings":null})"}) {
    EXPECT_TRUE(parse_edit_settings_args(text).has_value()) << text;
  }
  // The settings come through as the JSON value itself, with the empty list kept.
  EXPECT_EQ(read(parse_edit_local_settings_args(R"({"settings":{"tools":[]}})")).settings,
            json({{"tools", json::array()}}));
  EXPECT_EQ(read(parse_read_log_args("{}")), ReadLogArgs{});
  EXPECT_TRUE(list_models_args_from_json(R"({"x":1})").has_value());
  EXPECT_TRUE(read_settings_args_from_json("[]").has_value());
}

}  // namespace reading_test
}  // namespace zor_core::tools::args
