/*
 * Builds the field tables of the file tools' argument records and joins them to the Japanese text
 * the model reads. A json_record overload ties a JSON member name to a struct member, a presence
 * (required or optional) and a description constant from the unnamed namespace. The operations
 * generated at the end go from the record type to its parser and its JSON schema. Nothing here
 * touches the file system: the defaults, limits and failures the texts speak of are promises that
 * the tool bodies have to keep.
 */
#include "tools/args/file_args.h"

#include "tools/args/operations.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kReadFileDescription =
    "作業ルート内のファイルを 1 本読む。保護ファイル（.env/鍵 等）・ルート外は拒否される。\n"
    "**どのファイルか分かっているとき**に使う。どこにあるか探すなら `search_files`、\n"
    "フォルダに何があるか知りたいなら `list_dir`。\n"
    "offset/limit で任意範囲を読める（大きいファイルはページングして読む）。\n"
    "PDF・Word(.docx)・Excel(.xlsx)・PowerPoint(.pptx)・EPUB は本文を取り出して返す（PDF "
    "はページごとに\n"
    "`--- p.3 ---` の見出しが入る）。画像だけの PDF は読めず、その旨を返す。\n"
    "長い文書の特定ページだけ読むなら sections を使う（行数上限の先にも届く）。\n"
    "**32 MB を超えるファイルは読まずに断る**（抽出に長時間かかるため）。大きさは `list_dir` で\n"
    "事前に分かる。";
constexpr const char* kReadFilePath =
    "読むファイルの**絶対パス**（登録済み作業ルート配下であること）。";
constexpr const char* kReadFileOffset = "読み始める行番号（1 始まり。省略すると 1）。";
// 500 is both the default and the ceiling, but in words alone: the integer schema carries a
// minimum and no maximum, so a limit of 9000 still reads into the record.
constexpr const char* kReadFileLimit = "返す行数の上限（省略すると 500。最大 500）。";
// Section names take the form search_files puts after the `#` of a source, so `資料.pdf#p.12` is
// asked for here as `p.12`. Changing that naming means changing both tools' texts.
constexpr const char* kReadFileSections =
    "読む区切りの名指し。PDF はページ（`p.12`）、pptx はスライド（`スライド 2`）、\n"
    "xlsx はシート名。`p.12-15` で範囲、複数指定も可。`search_files` が返す出典\n"
    "（`資料.pdf#p.12`）の `#` 以降をそのまま渡せる。文書以外のファイルには使えない。";

// Sends partial edits to edit_file, since this tool drops the old content whole. Tool names inside
// these texts are plain characters, so renaming a tool means searching the strings as well.
constexpr const char* kWriteFileDescription =
    "作業ルート内にファイルを書き込む（新規作成・**全体を上書き**）。実行にはユーザー承認が要る。\n"
    "既存ファイルの一部だけを直すなら `edit_file`（こちらは中身を丸ごと捨てる）。";
constexpr const char* kWriteFilePath =
    "書き込むファイルの**絶対パス**（登録済み作業ルート配下・親フォルダは実在すること）。";
constexpr const char* kWriteFileContent = "書き込む内容（全体を置き換える）。";

// Asks for a read_file first because old_text has to match the file character for character,
// spaces included, and in one place. The example is JSON inside a C++ literal: its quotes are
// escaped here and reach the model bare.
constexpr const char* kEditFileDescription =
    "作業ルート内の既存ファイルの一部を置換する。実行にはユーザー承認が要る。\n"
    "**呼ぶ前に必ず `read_file` で現在の内容を確認すること** — `old_text` はファイル上の\n"
    "文字列と**一字一句・空白まで一致**していなければ失敗する。記憶や推測で書かない。\n"
    "一致が複数あると失敗するので、`old_text` は一意になる最小限の長さにする。\n"
    "ファイル全体を置き換えるなら `write_file`。\n"
    "例: `{\"path\":\"/home/user/ws/proj/a.rs\",\"old_text\":\"let x = 1;\",\"new_text\":\"let x = "
    "2;\"}`";
constexpr const char* kEditFilePath =
    "編集するファイルの**絶対パス**（登録済み作業ルート配下・実在すること）。";
constexpr const char* kEditFileOldText =
    "置換前の文字列（ファイル内に**ちょうど1箇所**だけ存在すること）。";
constexpr const char* kEditFileNewText = "置換後の文字列。";

constexpr const char* kListDirDescription =
    "作業ルート内のフォルダの中身（ファイル/サブフォルダ名）を一覧する。ルート外は拒否される。\n"
    "**名前しか返らない** — 中身が要るなら `read_file`、中身から探すなら `search_files`。\n"
    "max_depth を指定すると再帰してディレクトリ構造を把握できる（tree 相当）。\n"
    "`.gitignore` の対象・`node_modules`・`target` 等は除かれる。";
constexpr const char* kListDirPath =
    "一覧するフォルダの**絶対パス**（登録済み作業ルート配下であること）。";
// Omitted means 1, the direct children alone. The field of the same name in search_files means no
// limit when omitted, so the two texts can't be shared.
constexpr const char* kListDirMaxDepth =
    "潜る深さ（省略すると 1 ＝直下のみ）。2 以上で再帰する。\n"
    "構造の把握には 2〜3 で足りることが多い。深くすると件数上限で切り詰められる。";

// write_file does not create parent folders, so this text says to make them here first.
constexpr const char* kCreateDirDescription =
    "作業ルート内にフォルダを作成する。**親フォルダが実在しないと失敗する**（再帰作成はしない）。\n"
    "実行にはユーザー承認が要る。`write_file` は親フォルダを作らないので、新しいフォルダに"
    "ファイルを置くときは先にこれで作る。";
constexpr const char* kCreateDirPath =
    "作成するフォルダの**絶対パス**（登録済み作業ルート配下・親フォルダは実在すること）。";

// Promises that an existing `to` makes the move fail instead of being overwritten.
constexpr const char* kMovePathDescription =
    "作業ルート内でファイル/フォルダを移動またはリネームする。実行にはユーザー承認が要る。\n"
    "`to` が既にあると失敗する（黙って上書きはしない）。\n"
    "例: `{\"from\":\"/home/user/ws/proj/old.rs\",\"to\":\"/home/user/ws/proj/new.rs\"}`";
constexpr const char* kMovePathFrom =
    "移動元の**絶対パス**（登録済み作業ルート配下・実在すること）。";
constexpr const char* kMovePathTo =
    "移動先の**絶対パス**（登録済み作業ルート配下・親フォルダは実在すること）。";

// Adjacent literals join with nothing between them, so the break after `ファイル/` exists in the
// source alone; the model sees a new line where `\n` stands.
constexpr const char* kDeletePathDescription =
    "作業ルート内のファイル/"
    "フォルダを削除する（フォルダは**中身ごと**）。実行にはユーザー承認が要る。\n"
    "元に戻せない。保護パス（.env/.git/鍵/vault 等）は削除できない。\n"
    "移動やリネームで済むなら `move_path` を使う。";
constexpr const char* kDeletePathPath =
    "削除する**絶対パス**（登録済み作業ルート配下・実在すること）。";

// Says that a link is shown and nothing opens by itself; a model that wants the content is sent to
// read_file.
constexpr const char* kRevealPathDescription =
    "ユーザーにファイル/フォルダの場所リンクを提示する（クリックで OS "
    "のファイルマネージャが開く）。\n"
    "生成物や参照先の在り処をユーザーに知らせたいときに使う。**自動では開かず**"
    "、リンクを出すだけ。\n"
    "中身を自分で読みたいなら `read_file`。";
constexpr const char* kRevealPathPath = "開いて示したいファイルまたはフォルダの絶対パス。";

// The move outlasts the call: exec runs in this folder when its own cwd is omitted, which the exec
// text states too.
constexpr const char* kSetCwdDescription =
    "カレント作業ディレクトリ（CWD）を移動する（cd 相当）。以後 `exec` の cwd "
    "省略時の既定になる。\n"
    "作業ルート内のフォルダに限定。ファイル変更も実行もしないため承認は不要。\n"
    "**移動するだけで中身は見ない** — 何があるか知りたいなら `list_dir`。";
constexpr const char* kSetCwdPath =
    "移動先フォルダの**絶対パス**（登録済み作業ルート配下・実在すること）。";

// Describes the output layout the model has to parse: a matching line has `:` after its number, a
// context line a space. A change of that layout in the tool has to be made here too.
constexpr const char* kSearchFilesDescription =
    "作業ルート内をパターン検索し、マッチ行を**前後の文脈つき**で返す。\n"
    "`path` がフォルダならその配下を**再帰的に**、ファイルならその 1 本だけを検索する。\n"
    "出力は出典（相対パス）を見出しにして `行番号: 本文` を並べた形で、マッチ行は\n"
    "行番号の後ろが `:`、文脈行は空白で区別できる。\n"
    "**PDF・Word(.docx)・Excel(.xlsx)・PowerPoint(.pptx)・EPUB は中身も検索する**（出典は\n"
    "`資料.pdf#p.12` のように区切りが付く）。\n"
    "`.gitignore` の対象・`node_modules`・`target`・その他のバイナリは検索されない。\n"
    "**索引は要らない**ので、置いたファイルをそのまま探せる。ただし文言で探す道具なので、\n"
    "顧客台帳のように**行と列があるデータ**を条件で引くなら `query_sql`（SQL）の方が確実。";
constexpr const char* kSearchFilesPath =
    "検索対象の**絶対パス**（登録済み作業ルート配下であること）。\n"
    "フォルダなら配下を再帰検索し、ファイルならその 1 本だけを検索する。";
// Backslashes are doubled for the C++ literal: `C\\+\\+` in the source reaches the model as
// `C\+\+`, the regular expression for the text C++.
constexpr const char* kSearchFilesPattern =
    "検索パターン。**正規表現として解釈される**ので、`.` `+` `*` `(` `?` `|` `[` はメタ文字\n"
    "として働く。文字そのものを探すときは `C\\+\\+` `a\\.b` のようにエスケープすること。\n"
    "既定では大小文字を区別しない。";
// 0 is a request of its own, the matching line alone, and differs from leaving the field out,
// which gives 2.
constexpr const char* kSearchFilesContextLines =
    "マッチ行の前後に含める文脈の行数（省略すると 2。最大 10。0 でマッチ行のみ）。\n"
    "増やすほど 1 マッチあたりの出力が増え、返せるマッチ件数は減る。";
// Like max_depth below, it has an effect only when `path` is a folder; with a single file the text
// says it does nothing.
constexpr const char* kSearchFilesGlob =
    "対象ファイル名のパターン（`*.rs` / `*.{ts,tsx}` 等）。省略すると全ファイル。\n"
    "`path` がフォルダのときだけ効く。";
constexpr const char* kSearchFilesMaxDepth =
    "潜る深さ（省略すると無制限）。`path` がフォルダのときだけ効く。";
constexpr const char* kSearchFilesCaseSensitive =
    "true で大小文字を区別する（省略すると区別しない）。";

}  // namespace

// The unnamed pointer selects the overload and is never read, so a null one will do. The table is
// a function-local static: built on the first call, even with several threads arriving at once,
// then shared by reference.
const json::Record<ReadFileArgs>& json_record(const ReadFileArgs*) {
  static const json::Record<ReadFileArgs> record{
      "ReadFileArgs",
      kReadFileDescription,
      {json::required("path", &ReadFileArgs::path, kReadFilePath),
       json::optional("offset", &ReadFileArgs::offset, kReadFileOffset),
       json::optional("limit", &ReadFileArgs::limit, kReadFileLimit),
       json::optional("sections", &ReadFileArgs::sections, kReadFileSections)}};
  return record;
}

// An empty `content` still counts as given, since required asks for the member to be present and
// not for a non-empty text.
const json::Record<WriteFileArgs>& json_record(const WriteFileArgs*) {
  static const json::Record<WriteFileArgs> record{
      "WriteFileArgs",
      kWriteFileDescription,
      {json::required("path", &WriteFileArgs::path, kWriteFilePath),
       json::required("content", &WriteFileArgs::content, kWriteFileContent)}};
  return record;
}

// The schema's "required" array follows the order of this list, here path, old_text, new_text; its
// properties are keyed by name instead.
const json::Record<EditFileArgs>& json_record(const EditFileArgs*) {
  static const json::Record<EditFileArgs> record{
      "EditFileArgs",
      kEditFileDescription,
      {json::required("path", &EditFileArgs::path, kEditFilePath),
       json::required("old_text", &EditFileArgs::old_text, kEditFileOldText),
       json::required("new_text", &EditFileArgs::new_text, kEditFileNewText)}};
  return record;
}

// An optional field stays out of "required" and its schema type gains "null", so max_depth becomes
// ["integer", "null"].
const json::Record<ListDirArgs>& json_record(const ListDirArgs*) {
  static const json::Record<ListDirArgs> record{
      "ListDirArgs",
      kListDirDescription,
      {json::required("path", &ListDirArgs::path, kListDirPath),
       json::optional("max_depth", &ListDirArgs::max_depth, kListDirMaxDepth)}};
  return record;
}

// With one required field, the argument text has the form {"path": "..."}.
const json::Record<CreateDirArgs>& json_record(const CreateDirArgs*) {
  static const json::Record<CreateDirArgs> record{
      "CreateDirArgs",
      kCreateDirDescription,
      {json::required("path", &CreateDirArgs::path, kCreateDirPath)}};
  return record;
}

// Both members are strings, so the compiler can't notice `from` and `to` tied to each other's
// member; check the pairs by eye when editing.
const json::Record<MovePathArgs>& json_record(const MovePathArgs*) {
  static const json::Record<MovePathArgs> record{
      "MovePathArgs",
      kMovePathDescription,
      {json::required("from", &MovePathArgs::from, kMovePathFrom),
       json::required("to", &MovePathArgs::to, kMovePathTo)}};
  return record;
}

// Several records consist of a lone path, yet stay separate types because the overload, the schema
// name and the description all hang on the type.
const json::Record<DeletePathArgs>& json_record(const DeletePathArgs*) {
  static const json::Record<DeletePathArgs> record{
      "DeletePathArgs",
      kDeletePathDescription,
      {json::required("path", &DeletePathArgs::path, kDeletePathPath)}};
  return record;
}

const json::Record<RevealPathArgs>& json_record(const RevealPathArgs*) {
  static const json::Record<RevealPathArgs> record{
      "RevealPathArgs",
      kRevealPathDescription,
      {json::required("path", &RevealPathArgs::path, kRevealPathPath)}};
  return record;
}

// The first string is the record's schema name. The generator panics when two referenced types
// share one, so keep it unique.
const json::Record<SetCwdArgs>& json_record(const SetCwdArgs*) {
  static const json::Record<SetCwdArgs> record{
      "SetCwdArgs", kSetCwdDescription, {json::required("path", &SetCwdArgs::path, kSetCwdPath)}};
  return record;
}

// The member names and the texts are paired by hand; a text moved to the wrong row compiles and
// misinforms the model.
const json::Record<SearchFilesArgs>& json_record(const SearchFilesArgs*) {
  static const json::Record<SearchFilesArgs> record{
      "SearchFilesArgs",
      kSearchFilesDescription,
      {json::required("path", &SearchFilesArgs::path, kSearchFilesPath),
       json::required("pattern", &SearchFilesArgs::pattern, kSearchFilesPattern),
       json::optional("context_lines", &SearchFilesArgs::context_lines, kSearchFilesContextLines),
       json::optional("glob", &SearchFilesArgs::glob, kSearchFilesGlob),
       json::optional("max_depth", &SearchFilesArgs::max_depth, kSearchFilesMaxDepth),
       json::optional("case_sensitive", &SearchFilesArgs::case_sensitive,
                      kSearchFilesCaseSensitive)}};
  return record;
}

// Each line defines three functions; for read_file_args they are parse_read_file_args,
// read_file_args_json_schema and read_file_args_root_schema. The second argument must match the
// header's names, or the declared functions stay undefined and their callers fail to link.
ZOR_ARGS_RECORD_OPERATIONS(ReadFileArgs, read_file_args)
ZOR_ARGS_RECORD_OPERATIONS(WriteFileArgs, write_file_args)
ZOR_ARGS_RECORD_OPERATIONS(EditFileArgs, edit_file_args)
ZOR_ARGS_RECORD_OPERATIONS(ListDirArgs, list_dir_args)
ZOR_ARGS_RECORD_OPERATIONS(CreateDirArgs, create_dir_args)
ZOR_ARGS_RECORD_OPERATIONS(MovePathArgs, move_path_args)
ZOR_ARGS_RECORD_OPERATIONS(DeletePathArgs, delete_path_args)
ZOR_ARGS_RECORD_OPERATIONS(RevealPathArgs, reveal_path_args)
ZOR_ARGS_RECORD_OPERATIONS(SetCwdArgs, set_cwd_args)
ZOR_ARGS_RECORD_OPERATIONS(SearchFilesArgs, search_files_args)

}  // namespace zor_core::tools::args
