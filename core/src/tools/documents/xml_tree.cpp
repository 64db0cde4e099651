/*
 * Splits XML into events that carry byte ranges, builds a flat tree from them and writes that tree
 * back with the replaced nodes spliced in. parse_xml_tree checks the encoding, copies the bytes
 * into the tree and pulls events from an XmlReader until it reports the end; the reader keeps a
 * stack of open names and the parser a parallel stack of node indices. Nodes are appended in
 * document order, so a subtree is one contiguous index range that later walks cover with plain
 * loops. Replacements show up in write_node and current_text, while xml_node_text and find_element
 * keep reading the parsed source.
 */
#include "tools/documents/xml_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/panic.h"
#include "util/text.h"

namespace zor_core::tools {

std::optional<std::string> decode_xml_reference(std::string_view ref) {
  if (ref.size() < 3 || ref.front() != '&' || ref.back() != ';') return std::nullopt;
  const std::string_view body = ref.substr(1, ref.size() - 2);
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""}};
  for (const auto& [name, value] : kNamed) {
    if (body == name) return std::string(value);
  }
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  // Only a lowercase x selects hexadecimal. "&#X41;" is taken as decimal and fails on the X.
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  // Eight digits at most keep the value within 32 bits, since eight hex digits reach 0xFFFFFFFF.
  // Leading zeros count as well, so "&#000000065;" with its nine digits is refused.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    // Setting bit 0x20 folds A-F onto a-f; decimal digits are tested on the unfolded character.
    const char lower = static_cast<char>(c | 0x20);
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (hex && lower >= 'a' && lower <= 'f') {
      d = static_cast<uint32_t>(lower - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // "&#x3042;" runs through 3, 48 and 772 to 12354.
    value = value * (hex ? 16 : 10) + d;
  }
  // Zero, surrogates and values past the last code point are refused, because none of them may
  // become a character in the output.
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  std::string out;
  text::append_utf8(out, static_cast<char32_t>(value));
  return out;
}

}  // namespace zor_core::tools

namespace zor_core::tools::xml_tree {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view kNameEnd = " \t\r\n/>";

// The bounds check behind the tree functions. Several of them call it only for the check and drop
// the result, because last_descendant and the loops after it index the vector unchecked.
const XmlNode& node_at(const XmlTree& tree, size_t index) {
  if (index >= tree.nodes.size()) {
    panic(fmt::format("XmlTree: node {} is outside the tree of {}", index, tree.nodes.size()));
  }
  return tree.nodes[index];
}

// The last node of the subtree in document order; a subtree's indices are contiguous.
size_t last_descendant(const XmlTree& tree, size_t index) {
  while (!tree.nodes[index].children.empty()) index = tree.nodes[index].children.back();
  return index;
}

}  // namespace

// ---- reader ---------------------------------------------------------------------------------

Result<std::optional<XmlEvent>, std::string> XmlReader::next() {
  // The end is reported without a look at open_, so a caller has to notice unclosed elements
  // itself, as parse_xml_tree does with its own stack.
  if (pos_ >= text_.size()) return std::optional<XmlEvent>();
  if (text_[pos_] == '<') {
    TRY(auto event, read_markup());
    return std::optional<XmlEvent>(event);
  }
  if (text_[pos_] == '&') {
    TRY(auto event, read_reference());
    return std::optional<XmlEvent>(event);
  }
  // Text stops before a reference as well as before markup, so "a&amp;b" yields three events:
  // text, reference, text.
  const size_t end = std::min(text_.find_first_of("<&", pos_), text_.size());
  XmlEvent event{XmlEventKind::kText, {pos_, end}, {}};
  pos_ = end;
  return std::optional<XmlEvent>(event);
}

Result<XmlEvent, std::string> XmlReader::read_markup() {
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("<?")) {
    // The whole target is compared, not a prefix, so "<?xml-stylesheet ...?>" counts as a
    // processing instruction and not as the declaration.
    const size_t name_end = std::min(rest.find_first_of(" \t\r\n?", 2), rest.size());
    const bool declaration = rest.substr(2, name_end - 2) == "xml";
    return read_until(
        2, "?>", declaration ? XmlEventKind::kDeclaration : XmlEventKind::kProcessingInstruction,
        "processing instruction");
  }
  if (rest.starts_with("<!--")) return read_until(4, "-->", XmlEventKind::kComment, "comment");
  if (rest.starts_with("<![CDATA[")) {
    return read_until(9, "]]>", XmlEventKind::kCData, "CDATA section");
  }
  if (rest.starts_with("<!DOCTYPE")) return read_doctype();
  // This has to follow the comment, CDATA and DOCTYPE tests, which share the "<!" prefix.
  if (rest.starts_with("<!")) return fmt::format("unknown markup at byte {}", pos_);
  if (rest.starts_with("</")) return read_end_tag();
  return read_tag();
}

Result<XmlEvent, std::string> XmlReader::read_until(size_t opener, std::string_view terminator,
                                                    XmlEventKind kind, std::string_view what) {
  // The search starts behind the opener so that the opener's own characters can't complete the
  // terminator: "<!-->" is an unclosed comment, not an empty one.
  const size_t found = text_.find(terminator, pos_ + opener);
  if (found == std::string_view::npos) return fmt::format("unclosed {} at byte {}", what, pos_);
  XmlEvent event{kind, {pos_, found + terminator.size()}, {}};
  pos_ = event.span.end;
  return event;
}

Result<XmlEvent, std::string> XmlReader::read_tag() {
  const size_t start = pos_;
  const size_t name_end = std::min(text_.find_first_of(kNameEnd, start + 1), text_.size());
  if (name_end == start + 1) return fmt::format("missing element name at byte {}", start);
  const std::string_view name = text_.substr(start + 1, name_end - start - 1);
  char quote = 0;
  size_t end = std::string_view::npos;
  // Quotes are tracked so that a '>' inside an attribute value, as in <a b="x>y">, does not end
  // the tag.
  for (size_t i = name_end; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      end = i + 1;
      break;
    }
  }
  if (end == std::string_view::npos)
    return fmt::format("unclosed tag `{}` at byte {}", name, start);
  // end is one past the '>', so end - 2 is the character just before it. In <a b="/"> that is the
  // quote, and the slash in the value does not make the tag empty.
  const bool empty = text_[end - 2] == '/';
  pos_ = end;
  // The stored name is a view into text_, so the input must stay in place while the reader is in
  // use.
  if (!empty) open_.push_back(name);
  return XmlEvent{empty ? XmlEventKind::kEmptyTag : XmlEventKind::kStartTag, {start, end}, name};
}

Result<XmlEvent, std::string> XmlReader::read_end_tag() {
  const size_t start = pos_;
  const size_t close = text_.find('>', start + 2);
  if (close == std::string_view::npos) return fmt::format("unclosed end tag at byte {}", start);
  std::string_view name = text_.substr(start + 2, close - start - 2);
  while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
  // Trailing space has been trimmed, so "</a >" closes a, while "</ a>" or "</a b>" still holds a
  // space and is refused.
  if (name.empty() || std::any_of(name.begin(), name.end(), is_xml_space)) {
    return fmt::format("invalid end tag at byte {}", start);
  }
  if (open_.empty()) return fmt::format("end tag `{}` at byte {} has no start tag", name, start);
  if (open_.back() != name) {
    return fmt::format("end tag `{}` at byte {} does not match start tag `{}`", name, start,
                       open_.back());
  }
  open_.pop_back();
  pos_ = close + 1;
  return XmlEvent{XmlEventKind::kEndTag, {start, close + 1}, name};
}

// Finds the '>' that ends the declaration, skipping those in quotes or inside the bracketed
// internal subset. In <!DOCTYPE a [<!ELEMENT b (c)>]> the first '>' is seen at depth 1 and passed
// over.
Result<XmlEvent, std::string> XmlReader::read_doctype() {
  const size_t start = pos_;
  int depth = 0;
  char quote = 0;
  for (size_t i = start + 2; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      pos_ = i + 1;
      return XmlEvent{XmlEventKind::kDoctype, {start, pos_}, {}};
    }
  }
  return fmt::format("unclosed document type declaration at byte {}", start);
}

Result<XmlEvent, std::string> XmlReader::read_reference() {
  const size_t start = pos_;
  size_t i = start + 1;
  while (i < text_.size() && text_[i] != ';' && text_[i] != '<' && text_[i] != '&' &&
         !is_xml_space(text_[i])) {
    ++i;
  }
  // Only a ';' ends a reference, and "&;" has no name. A bare ampersand, as in "a & b", is
  // therefore an error that fails the whole parse. Whether the name means anything is left to
  // decode_xml_reference.
  if (i >= text_.size() || text_[i] != ';' || i == start + 1) {
    return fmt::format("invalid reference at byte {}", start);
  }
  pos_ = i + 1;
  return XmlEvent{XmlEventKind::kReference, {start, pos_}, {}};
}

Result<std::vector<XmlAttribute>, std::string> read_attributes(std::string_view tag) {
  std::vector<XmlAttribute> out;
  size_t i = std::min(tag.find_first_of(kNameEnd, 1), tag.size());
  size_t end = tag.size();
  // The closing '>' and then a '/' before it are cut off, so the slash of <x a="1"/> is not read
  // as the start of another attribute.
  if (end > 0 && tag[end - 1] == '>') --end;
  if (end > 0 && tag[end - 1] == '/') --end;
  while (true) {
    while (i < end && is_xml_space(tag[i])) ++i;
    if (i >= end) return out;
    const size_t name_start = i;
    while (i < end && !is_xml_space(tag[i]) && tag[i] != '=') ++i;
    const std::string_view name = tag.substr(name_start, i - name_start);
    while (i < end && is_xml_space(tag[i])) ++i;
    // Space on either side of '=' is accepted, but a name without a value is an error.
    if (name.empty() || i >= end || tag[i] != '=') {
      return fmt::format("attribute `{}` has no value", name);
    }
    ++i;
    while (i < end && is_xml_space(tag[i])) ++i;
    if (i >= end || (tag[i] != '"' && tag[i] != '\'')) {
      return fmt::format("value of attribute `{}` is not quoted", name);
    }
    const char quote = tag[i];
    // The search runs over the whole tag, hence the comparison with end. The name and value handed
    // out are views into tag and live only as long as its bytes.
    const size_t close = tag.find(quote, i + 1);
    if (close == std::string_view::npos || close >= end) {
      return fmt::format("value of attribute `{}` is not closed", name);
    }
    out.push_back({name, tag.substr(i + 1, close - i - 1), quote});
    i = close + 1;
    // Attributes must be separated by space: a="1"b="2" is refused after the first one.
    if (i < end && !is_xml_space(tag[i])) {
      return fmt::format("no space after attribute `{}`", name);
    }
  }
}

// ---- tree -----------------------------------------------------------------------------------

std::optional<std::string> utf8_error(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Markup is mostly ASCII: step over it without the decoder.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const size_t start = pos;
    // A replacement character from the decoder can also be one that really stands in the text. It
    // passes only if the bytes just consumed are its own encoding; from any other bytes it marks
    // an error at start.
    if (text::decode_next(bytes, pos) == text::kReplacement &&
        bytes.substr(start, pos - start) != "\xEF\xBF\xBD") {
      return fmt::format("invalid UTF-8 at byte {}", start);
    }
  }
  return std::nullopt;
}

// Subtrees stay contiguous only if parent is the newest node or one of its ancestors. The parser's
// stack of open elements ensures that; adding under an element that was closed earlier would break
// last_descendant and each walk built on it.
size_t add_child(XmlTree& tree, XmlNode node, size_t parent) {
  node_at(tree, parent);
  // A node passed in could carry children indices or a replacement of its own, so both are
  // dropped.
  node.children.clear();
  node.replacement.reset();
  tree.nodes.push_back(std::move(node));
  const size_t index = tree.nodes.size() - 1;
  // The parent is looked up again by index, because push_back may have moved the nodes.
  tree.nodes[parent].children.push_back(index);
  return index;
}

Result<XmlTree, std::string> parse_xml_tree(std::string_view bytes) {
  if (auto bad = utf8_error(bytes)) return fmt::format(fmt::runtime(kXmlNotUtf8), *bad);
  XmlTree tree;
  tree.source.assign(bytes);
  XmlNode document;
  document.kind = NodeKind::kDocument;
  document.span = {0, bytes.size()};
  tree.nodes.push_back(std::move(document));

  // Indices of the open nodes, outermost first, with the document at the bottom. They are indices
  // and not pointers because nodes grows during the loop.
  std::vector<size_t> open{0};
  // The reader runs over the tree's own copy, so the spans are offsets into source. Event names
  // are views into it too, which is why each node takes a copy: the tree may move when returned.
  XmlReader reader(tree.source);
  while (true) {
    auto next = reader.next();
    if (!next) return fmt::format(fmt::runtime(kXmlUnreadable), next.error());
    if (!next->has_value()) break;
    const XmlEvent& event = **next;
    if (open.empty()) panic("stack は Document で始まり空にならない");
    switch (event.kind) {
      case XmlEventKind::kStartTag:
      case XmlEventKind::kEmptyTag: {
        XmlNode element;
        element.kind = NodeKind::kElement;
        element.name.assign(event.name);
        element.start_tag = event.span;
        // Covers only the start tag for now. The matching end tag widens it to the whole element;
        // for an empty tag it is already complete.
        element.span = event.span;
        const size_t index = add_child(tree, std::move(element), open.back());
        if (event.kind == XmlEventKind::kStartTag) open.push_back(index);
        break;
      }
      case XmlEventKind::kEndTag: {
        XmlNode& top = tree.nodes[open.back()];
        // The reader has already refused stray and mismatched end tags. These checks hold the
        // index stack to the same rule, and the first one keeps the document from being popped.
        if (top.kind != NodeKind::kElement) return std::string(kXmlEndWithoutStart);
        if (top.name != event.name) {
          return fmt::format(fmt::runtime(kXmlTagMismatch), top.name, event.name);
        }
        top.end_tag = event.span;
        top.span = {top.start_tag.start, event.span.end};
        open.pop_back();
        break;
      }
      // Text, references, comments, CDATA and declarations all become leaves with just a span, so
      // that writing back can reproduce them. xml_node_text later tells them apart by their first
      // byte.
      default: {
        XmlNode other;
        other.kind = NodeKind::kOther;
        other.span = event.span;
        add_child(tree, std::move(other), open.back());
        break;
      }
    }
  }
  // Only the document may be left on the stack once the input has ended.
  if (open.size() > 1) return std::string(kXmlUnclosed);
  // No event at all means empty input. Whitespace alone already makes a text node and passes.
  if (tree.nodes.size() == 1) return std::string(kXmlEmpty);
  return tree;
}

void xml_node_text(const XmlTree& tree, size_t node, std::string& out) {
  node_at(tree, node);
  const size_t last = last_descendant(tree, node);
  // The subtree is the contiguous index range [node, last], already in document order.
  for (size_t i = node; i <= last; ++i) {
    const XmlNode& n = tree.nodes[i];
    if (n.kind != NodeKind::kOther || n.span.size() == 0) continue;
    const std::string_view raw = source_text(tree, i);
    // Markup adds no text, and a CDATA section counts as markup here like a comment does.
    if (raw.front() == '<') continue;
    // The reader ends text at '&', so a node that contains one is a single whole reference. An
    // undefined one such as "&foo;" goes out as written.
    if (raw.find('&') == std::string_view::npos) {
      out.append(raw);
    } else if (auto decoded = decode_xml_reference(raw)) {
      out += *decoded;
    } else {
      out.append(raw);
    }
  }
}

std::string xml_node_text(const XmlTree& tree, size_t node) {
  std::string out;
  xml_node_text(tree, node, out);
  return out;
}

std::optional<size_t> find_element(const XmlTree& tree, size_t node, std::string_view name) {
  node_at(tree, node);
  const size_t last = last_descendant(tree, node);
  // Index order is document order, so the first hit is the one whose start tag comes first, at
  // whatever depth. Names are compared with their prefix.
  for (size_t i = node + 1; i <= last; ++i) {
    const XmlNode& n = tree.nodes[i];
    if (n.kind == NodeKind::kElement && n.name == name) return i;
  }
  return std::nullopt;
}

void set_replacement(XmlTree& tree, size_t node, std::string_view bytes) {
  node_at(tree, node);
  tree.nodes[node].replacement.emplace(bytes);
}

// Looks only at the node and below it; a replacement on an ancestor does not count.
bool subtree_modified(const XmlTree& tree, size_t node) {
  node_at(tree, node);
  const size_t last = last_descendant(tree, node);
  for (size_t i = node; i <= last; ++i) {
    if (tree.nodes[i].replacement) return true;
  }
  return false;
}

std::string_view source_text(const XmlTree& tree, size_t node) {
  const ByteSpan span = node_at(tree, node).span;
  return std::string_view(tree.source).substr(span.start, span.size());
}

// Considers the node's own replacement alone. Edits on descendants do not appear here; write_node
// is the one that merges them.
std::string current_text(const XmlTree& tree, size_t node) {
  const XmlNode& n = node_at(tree, node);
  return n.replacement ? *n.replacement : std::string(source_text(tree, node));
}

void write_node(const XmlTree& tree, size_t node, std::string& out) {
  node_at(tree, node);
  const size_t last = last_descendant(tree, node);
  // modified[i - node]: node i or something below it has a replacement. Children have larger
  // indices than their parent, so one backward pass settles every node.
  std::vector<char> modified(last - node + 1, 0);
  // The decrement happens in the condition, so the body sees last down to node, and the loop also
  // ends properly for node 0 with an unsigned index.
  for (size_t i = last + 1; i-- > node;) {
    const XmlNode& n = tree.nodes[i];
    bool m = n.replacement.has_value();
    for (size_t child : n.children) m = m || modified[child - node] != 0;
    modified[i - node] = m ? 1 : 0;
  }
  const std::string_view source(tree.source);
  auto bytes = [&](ByteSpan span) { out.append(source.substr(span.start, span.size())); };

  struct Step {
    size_t node;
    bool close;
  };
  std::vector<Step> stack{{node, false}};
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const XmlNode& n = tree.nodes[step.node];
    if (step.close) {
      if (n.end_tag) bytes(*n.end_tag);
      continue;
    }
    // A replacement stands for the whole subtree, so replacements further down are not written.
    if (n.replacement) {
      out += *n.replacement;
      continue;
    }
    // An untouched subtree is copied as one range, markup included, without visiting its nodes.
    if (modified[step.node - node] == 0) {
      bytes(n.span);
      continue;
    }
    if (n.kind == NodeKind::kElement) {
      bytes(n.start_tag);
      // Pushed before the children so that it is popped after them and the end tag follows their
      // output.
      stack.push_back({step.node, true});
    }
    // Pushed last to first, since the stack pops the newest. For an element with children a and b
    // it holds close, b, a, and a is written first.
    for (size_t i = n.children.size(); i > 0; --i) stack.push_back({n.children[i - 1], false});
  }
}

}  // namespace zor_core::tools::xml_tree
