// One XML document held as its source bytes plus a tree of nodes pointing into them by byte
// ranges: the editing model of the DOCX tools. An edit only attaches replacement bytes to a
// node; writing the tree back copies every byte outside edited nodes exactly as read (quoting,
// namespaces, whitespace, comments and declarations untouched). No namespace processing: names
// are the qualified names as written. The tree never changes shape after parsing.
//
// The reader below tokenizes without building a tree; the spans of its events tile the input.
// Every walk is iterative, so nesting depth is bounded only by memory. A tree belongs to one
// caller; nothing is shared or locked. A node index the tree did not hand out ends the process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zor_core::tools {

// "&amp;" "&#12354;" "&#x3042;" decoded; nullopt for anything else (an undefined entity). The
// one reference decoder of the document readers and the XML tree.
std::optional<std::string> decode_xml_reference(std::string_view reference);

}  // namespace zor_core::tools

namespace zor_core::tools::xml_tree {

struct ByteSpan {
  size_t start = 0;
  size_t end = 0;  // exclusive
  size_t size() const { return end - start; }
  bool operator==(const ByteSpan&) const = default;
};

// ---- reader ---------------------------------------------------------------------------------

enum class XmlEventKind {
  kStartTag,
  kEmptyTag,
  kEndTag,
  kText,       // character data between markup
  kReference,  // &name; &#n; &#xh; (names need not be defined)
  kCData,
  kComment,
  kDeclaration,  // <?xml ...?>
  kProcessingInstruction,
  kDoctype,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::kText;
  ByteSpan span;          // the event's markup exactly as written
  std::string_view name;  // tags only: the qualified name
};

// Reads events one after another. End tags must match the open element, comments are not
// validated, whitespace is kept as text, attribute lists are only scanned for quoting.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : text_(text) {}
  // The next event, none at the end of input, or the reader's error text.
  Result<std::optional<XmlEvent>, std::string> next();

 private:
  Result<XmlEvent, std::string> read_markup();
  Result<XmlEvent, std::string> read_tag();
  Result<XmlEvent, std::string> read_end_tag();
  Result<XmlEvent, std::string> read_doctype();
  Result<XmlEvent, std::string> read_reference();
  Result<XmlEvent, std::string> read_until(size_t opener, std::string_view terminator,
                                           XmlEventKind kind, std::string_view what);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<std::string_view> open_;
};

struct XmlAttribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, references not decoded
  char quote = '"';
};
// The attributes of a start or empty-element tag's markup, in order; or an error text.
Result<std::vector<XmlAttribute>, std::string> read_attributes(std::string_view tag);

// ---- tree -----------------------------------------------------------------------------------

enum class NodeKind { kDocument, kElement, kOther };

struct XmlNode {
  NodeKind kind = NodeKind::kOther;
  std::string name;                 // kElement: the qualified name
  ByteSpan start_tag;               // kElement: the start tag, or the whole <x/> tag
  std::optional<ByteSpan> end_tag;  // kElement closed by an end tag
  std::vector<size_t> children;     // document order
  std::optional<std::string> replacement;
  ByteSpan span;  // the node's whole extent
};

struct XmlTree {
  std::string source;          // valid UTF-8, never changed
  std::vector<XmlNode> nodes;  // node 0 is the document; indices stay valid
};

// Error texts of parse_xml_tree.
inline constexpr std::string_view kXmlNotUtf8 = "UTF-8 として読めません: {}";
inline constexpr std::string_view kXmlUnreadable = "XML を解釈できません: {}";
inline constexpr std::string_view kXmlEndWithoutStart = "終了タグに対応する開始タグがありません";
inline constexpr std::string_view kXmlTagMismatch =
    "タグの対応が取れません（{} を {} で閉じています）";
inline constexpr std::string_view kXmlUnclosed = "閉じられていないタグがあります";
inline constexpr std::string_view kXmlEmpty = "XML が空です";

// Where bytes stop being UTF-8, as a text for the error ("invalid UTF-8 at byte 12"); none when
// they are valid.
std::optional<std::string> utf8_error(std::string_view bytes);

Result<XmlTree, std::string> parse_xml_tree(std::string_view bytes);

// Appends the node's text: character data and references (the five predefined entities and
// character references decoded; anything else kept raw), in document order, nothing between.
void xml_node_text(const XmlTree& tree, size_t node, std::string& out);
std::string xml_node_text(const XmlTree& tree, size_t node);
// The first descendant element (never the node itself) with exactly this name.
std::optional<size_t> find_element(const XmlTree& tree, size_t node, std::string_view name);
// Replaces the node and its subtree in the output; empty bytes remove it.
void set_replacement(XmlTree& tree, size_t node, std::string_view bytes);
bool subtree_modified(const XmlTree& tree, size_t node);
// Appends the node as it is to be written: byte for byte where nothing below it was replaced.
void write_node(const XmlTree& tree, size_t node, std::string& out);
// The node's replacement if it has one, else its source bytes.
std::string current_text(const XmlTree& tree, size_t node);
std::string_view source_text(const XmlTree& tree, size_t node);
// Used while parsing: appends a childless node to parent's children and returns its index.
size_t add_child(XmlTree& tree, XmlNode node, size_t parent);

}  // namespace zor_core::tools::xml_tree
