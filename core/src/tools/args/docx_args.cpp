/*
 * Describes the arguments of docx_find, docx_edit and docx_create to the JSON layer: key names,
 * which keys may be absent, and the Japanese texts the model reads. Records list fields through
 * member pointers, while the enumerations map one chosen JSON variant to a C++ value, through a
 * callback if it carries data and through a ready-made value if not. Edits nest as DocxEditArgs,
 * DocxOp, then DocxTarget and DocxAction; new documents nest as DocxCreateArgs, DocxBlock, then
 * DocxParagraph or DocxTable. The tables are function-local statics, built on first use and not
 * changed afterwards.
 */
#include "tools/args/docx_args.h"

#include <utility>

#include "tools/args/operations.h"

namespace zor_core::tools::args {

namespace {

// Texts the model reads, byte for byte.
constexpr const char* kDocxPath =
    "対象 .docx の**絶対パス**（登録済み作業ルート配下・実在すること）。";

// The text promises that the listed numbers can go straight into the `index` of docx_edit, so the
// numbering of the two tools has to stay the same.
constexpr const char* kDocxFindDescription =
    "Word 文書（.docx）の段落を探す。**書き換えはしない**ので承認は要らない。\n"
    "返るのは段落番号つきの一覧で、その番号をそのまま `docx_edit` の `index` に渡せる。\n"
    "例: `{\"path\":\"/home/user/work/契約書.docx\",\"text_contains\":\"売買代金\"}`";
constexpr const char* kDocxFindTextContains = "この文字列を含む段落だけを返す。省略すると全段落。";

// Targets are described as resolved before any edit is applied. With ops that remove paragraph 2
// and then set the text of paragraph 5, the 5 still means the fifth paragraph of the original, not
// the one that moved up into its place.
constexpr const char* kDocxEditDescription =
    "Word 文書（.docx）の段落を書き換える。実行にはユーザー承認が要る。\n"
    "\n"
    "**触っていない箇所は 1 バイトも変わらない**（書式・画像・ヘッダー・スタイルはそのまま）。\n"
    "`ops` は**まとめて 1 回で当てる**。対象は適用前に全部解決するので、途中で段落が増減しても\n"
    "後続の指定がずれない。1 つでも失敗したら**何も書き出さない**。\n"
    "例: "
    "`{\"path\":\"/home/user/work/契約書.docx\",\"ops\":[{\"target\":{\"index\":6},\"action\":{"
    "\"set_text\":\"…\"}}]}`";
// Following this text, 契約書.docx without out_path goes to 契約書_edited.docx, and the original is
// replaced only if its own path is given here.
constexpr const char* kDocxEditOutPath =
    "書き出し先の**絶対パス**。省略すると `元の名前_edited.docx` に書く\n"
    "（**原本を上書きするのは、ここに同じパスを明示したときだけ**）。";
constexpr const char* kDocxEditOps = "適用する編集の一覧（順に当てる）。";

constexpr const char* kDocxOpDescription = "1 件の編集。";
constexpr const char* kDocxOpTarget = "どの段落か。";
// The examples show both JSON shapes: actions with a text are one-key objects, while remove
// carries no data and is a bare string. They have to agree with the variants in json_enum for
// DocxAction.
constexpr const char* kDocxOpAction =
    "何をするか。例: `{\"set_text\":\"新しい本文\"}` / `{\"insert_after\":\"追記\"}` / "
    "`\"remove\"`";

// The either-or rule in this text rests on DocxTarget being an enumeration of two variants and not
// a record with two optional fields.
constexpr const char* kDocxTargetDescription =
    "段落の指定方法。**index と text_contains のどちらか一方**しか書けない。\n"
    "\n"
    "両方書けるようにすると、どちらが優先か曖昧になる。実測でも小さいモデルが両方埋めてきた\n"
    "ので、型で一方に絞る（両方書くとパースエラーになり、モデルはやり直せる）。";
// Numbers start at 1, so the 0 that DocxTarget::index holds by default names no paragraph.
constexpr const char* kDocxTargetIndex = "段落番号（`docx_find` が返すもの。1 始まり）。";
constexpr const char* kDocxTargetTextContains =
    "この文字列を含む段落。**ちょうど 1 つに絞れること**（複数当たると失敗する）。";

constexpr const char* kDocxActionDescription = "段落に対する操作。";
constexpr const char* kDocxActionSetText =
    "本文をこの文字列に差し替える。**書式（フォント・寄せ・インデント）は元のまま残る。**";
constexpr const char* kDocxActionInsertAfter = "この段落の直後に、新しい段落をこの本文で足す。";
constexpr const char* kDocxActionRemove = "この段落を削除する。";

constexpr const char* kDocxCreateDescription =
    "Word 文書（.docx）を新規作成する。実行にはユーザー承認が要る。\n"
    "\n"
    "既存文書の書き換えは `docx_edit`（こちらは新しいファイルを作る。既存パスは上書きしない）。\n"
    "例: "
    "`{\"path\":\"/home/user/work/報告書.docx\",\"body\":[{\"paragraph\":{\"text\":\"第1章\","
    "\"align\":\"center\",\"bold\":true}}]}`";
// Needs its own text: kDocxPath, used by find and edit, demands that the file exist, while here an
// existing file is not overwritten.
constexpr const char* kDocxCreatePath =
    "作成先の**絶対パス**（登録済み作業ルート配下）。**既に在るファイルは上書きしない**。";
constexpr const char* kDocxCreateBody = "本文（段落と表を、置きたい順に並べる）。";
constexpr const char* kDocxCreatePageNumber = "フッター中央にページ番号を入れる。";

constexpr const char* kDocxBlockDescription = "本文に置くもの。順番はこの配列のとおりになる。";

constexpr const char* kDocxParagraphDescription = "新規作成する段落 1 つ。";
constexpr const char* kDocxParagraphText = "本文。";
constexpr const char* kDocxParagraphAlign = "寄せ方（省略すると Word の既定＝左寄せ）。";
constexpr const char* kDocxParagraphBold = "太字にする。";
constexpr const char* kDocxParagraphFont = "和文フォント名（`游明朝` 等）。省略すると既定。";
// The field is a float, so 10.5 is held exactly, but a size such as 10.1 is only approximated.
// Avoid exact comparison against a decimal constant.
constexpr const char* kDocxParagraphSizePt = "文字サイズ（**ポイント**。10.5 のような小数も可）。";
constexpr const char* kDocxParagraphFirstLineIndent =
    "行頭の字下げ（**文字数**。1 なら 1 字下げ）。";

constexpr const char* kDocxTableDescription = "新規作成する表 1 つ。";
constexpr const char* kDocxTableRows = "行の一覧。各行はセルの文字列の並び。";

constexpr const char* kDocxAlignDescription = "段落の寄せ方。";
constexpr const char* kDocxAlignJustify = "両端揃え（行の右端をそろえる）。";
constexpr const char* kDocxAlignDistribute =
    "均等割り付け（文字を行幅いっぱいに散らす。署名欄などに使う）。";

}  // namespace

// The callbacks replace the whole target, so nothing from an earlier value survives. {"index":6}
// gives kIndex, 6 and an empty text; {"text_contains":"売買代金"} gives kTextContains, 0 and that
// text.
const json::Enum<DocxTarget>& json_enum(const DocxTarget*) {
  static const json::Enum<DocxTarget> enumeration{
      "DocxTarget",
      kDocxTargetDescription,
      {json::newtype<DocxTarget, std::uint64_t>(
           "index",
           [](DocxTarget& target, std::uint64_t index) {
             // The braces fill the members by position: kind, index, text_contains. Reordering the
             // struct means changing both callbacks.
             target = DocxTarget{DocxTarget::Kind::kIndex, index, {}};
           },
           kDocxTargetIndex),
       json::newtype<DocxTarget, std::string>(
           "text_contains",
           [](DocxTarget& target, std::string text) {
             target = DocxTarget{DocxTarget::Kind::kTextContains, 0, std::move(text)};
           },
           kDocxTargetTextContains)}};
  return enumeration;
}

// set_text and insert_after store their string in the same `text` member, so only `kind` tells a
// replacement from an insertion. remove has no payload and therefore supplies a finished value,
// with an empty text, in place of a callback.
const json::Enum<DocxAction>& json_enum(const DocxAction*) {
  static const json::Enum<DocxAction> enumeration{
      "DocxAction",
      kDocxActionDescription,
      {json::newtype<DocxAction, std::string>(
           "set_text",
           [](DocxAction& action, std::string text) {
             action = DocxAction{DocxAction::Kind::kSetText, std::move(text)};
           },
           kDocxActionSetText),
       json::newtype<DocxAction, std::string>(
           "insert_after",
           [](DocxAction& action, std::string text) {
             action = DocxAction{DocxAction::Kind::kInsertAfter, std::move(text)};
           },
           kDocxActionInsertAfter),
       json::unit("remove", DocxAction{DocxAction::Kind::kRemove, {}}, kDocxActionRemove)}};
  return enumeration;
}

// left, center and right carry no description; only the two easily confused alignments, justify
// and distribute, are explained to the model.
const json::Enum<DocxAlign>& json_enum(const DocxAlign*) {
  static const json::Enum<DocxAlign> enumeration{
      "DocxAlign",
      kDocxAlignDescription,
      {json::unit("left", DocxAlign::kLeft), json::unit("center", DocxAlign::kCenter),
       json::unit("right", DocxAlign::kRight),
       json::unit("justify", DocxAlign::kJustify, kDocxAlignJustify),
       json::unit("distribute", DocxAlign::kDistribute, kDocxAlignDistribute)}};
  return enumeration;
}

// Unlike a variant type, DocxBlock has both a paragraph and a table member at all times, so
// readers must look at `kind` first. The callbacks keep the member that was not chosen at its
// defaults.
const json::Enum<DocxBlock>& json_enum(const DocxBlock*) {
  static const json::Enum<DocxBlock> enumeration{
      "DocxBlock",
      kDocxBlockDescription,
      {json::newtype<DocxBlock, DocxParagraph>("paragraph",
                                               [](DocxBlock& block, DocxParagraph paragraph) {
                                                 // Reset before filling: the defaulted operator==
                                                 // compares both members, so a table left from an
                                                 // earlier value would make two equal paragraph
                                                 // blocks differ.
                                                 block = DocxBlock{};
                                                 block.kind = DocxBlock::Kind::kParagraph;
                                                 block.paragraph = std::move(paragraph);
                                               }),
       json::newtype<DocxBlock, DocxTable>("table", [](DocxBlock& block, DocxTable table) {
         // The same reset for the other case: {"table":{"rows":[["a","b"]]}} leaves kTable, one
         // row of two cells and a default paragraph.
         block = DocxBlock{};
         block.kind = DocxBlock::Kind::kTable;
         block.table = std::move(table);
       })}};
  return enumeration;
}

// Keep both keys required. A default DocxOp holds kRemove, so with a defaulted action an op that
// lacks it would turn into a deletion.
const json::Record<DocxOp>& json_record(const DocxOp*) {
  static const json::Record<DocxOp> record{
      "DocxOp",
      kDocxOpDescription,
      {json::required("target", &DocxOp::target, kDocxOpTarget),
       json::required("action", &DocxOp::action, kDocxOpAction)}};
  return record;
}

// Optional fields keep "not given" visible: without align the field is empty and Word's default
// applies, whereas "left" stores kLeft. bold needs no such third state, so it is defaulted and
// falls back to false.
const json::Record<DocxParagraph>& json_record(const DocxParagraph*) {
  static const json::Record<DocxParagraph> record{
      "DocxParagraph",
      kDocxParagraphDescription,
      {json::required("text", &DocxParagraph::text, kDocxParagraphText),
       json::optional("align", &DocxParagraph::align, kDocxParagraphAlign),
       json::defaulted("bold", &DocxParagraph::bold, kDocxParagraphBold),
       json::optional("font", &DocxParagraph::font, kDocxParagraphFont),
       json::optional("size_pt", &DocxParagraph::size_pt, kDocxParagraphSizePt),
       json::optional("first_line_indent", &DocxParagraph::first_line_indent,
                      kDocxParagraphFirstLineIndent)}};
  return record;
}

// Rows are independent lists, and nothing here makes them equally long: [["a","b"],["c"]] is a row
// of two cells followed by a row of one.
const json::Record<DocxTable>& json_record(const DocxTable*) {
  static const json::Record<DocxTable> record{
      "DocxTable",
      kDocxTableDescription,
      {json::required("rows", &DocxTable::rows, kDocxTableRows)}};
  return record;
}

// Leaving text_contains out asks for all paragraphs. An empty string is a different value, a
// filter that is present but empty.
const json::Record<DocxFindArgs>& json_record(const DocxFindArgs*) {
  static const json::Record<DocxFindArgs> record{
      "DocxFindArgs",
      kDocxFindDescription,
      {json::required("path", &DocxFindArgs::path, kDocxPath),
       json::optional("text_contains", &DocxFindArgs::text_contains, kDocxFindTextContains)}};
  return record;
}

// ops must be present, but an empty list still counts as present. out_path stays empty when
// omitted, which is how the tool can tell that it has to form the output name itself.
const json::Record<DocxEditArgs>& json_record(const DocxEditArgs*) {
  static const json::Record<DocxEditArgs> record{
      "DocxEditArgs",
      kDocxEditDescription,
      {json::required("path", &DocxEditArgs::path, kDocxPath),
       json::optional("out_path", &DocxEditArgs::out_path, kDocxEditOutPath),
       json::required("ops", &DocxEditArgs::ops, kDocxEditOps)}};
  return record;
}

// The order of `body` is the order in the document, which is why paragraphs and tables share one
// list of DocxBlock and do not have a list each.
const json::Record<DocxCreateArgs>& json_record(const DocxCreateArgs*) {
  static const json::Record<DocxCreateArgs> record{
      "DocxCreateArgs",
      kDocxCreateDescription,
      {json::required("path", &DocxCreateArgs::path, kDocxCreatePath),
       json::required("body", &DocxCreateArgs::body, kDocxCreateBody),
       json::defaulted("page_number", &DocxCreateArgs::page_number, kDocxCreatePageNumber)}};
  return record;
}

// The three tool records get the full set of operations, because their arguments arrive as text to
// be parsed. The nested records and enumerations get the schema macros only, as they are reached
// through the fields of those three.
ZOR_ARGS_RECORD_OPERATIONS(DocxFindArgs, docx_find_args)
ZOR_ARGS_RECORD_OPERATIONS(DocxEditArgs, docx_edit_args)
ZOR_ARGS_RECORD_OPERATIONS(DocxCreateArgs, docx_create_args)
ZOR_ARGS_RECORD_SCHEMA(DocxOp, docx_op)
ZOR_ARGS_RECORD_SCHEMA(DocxParagraph, docx_paragraph)
ZOR_ARGS_RECORD_SCHEMA(DocxTable, docx_table)
ZOR_ARGS_ENUM_SCHEMA(DocxTarget, docx_target)
ZOR_ARGS_ENUM_SCHEMA(DocxAction, docx_action)
ZOR_ARGS_ENUM_SCHEMA(DocxBlock, docx_block)
ZOR_ARGS_ENUM_SCHEMA(DocxAlign, docx_align)

}  // namespace zor_core::tools::args
