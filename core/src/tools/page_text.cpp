#include "tools/page_text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "util/text.h"
#include "util/text_lines.h"

namespace zor_core::tools {
namespace {

// Elements dropped with everything inside them in the text view.
constexpr std::array<GumboTag, 11> kSkippedTags = {
    GUMBO_TAG_SVG,    GUMBO_TAG_NAV,      GUMBO_TAG_FORM,     GUMBO_TAG_STYLE,
    GUMBO_TAG_ASIDE,  GUMBO_TAG_SCRIPT,   GUMBO_TAG_IFRAME,   GUMBO_TAG_HEADER,
    GUMBO_TAG_FOOTER, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_TEMPLATE,
};
// Elements that start a new line in the text view.
constexpr std::array<GumboTag, 19> kNewLineTags = {
    GUMBO_TAG_P,     GUMBO_TAG_BR,      GUMBO_TAG_LI,      GUMBO_TAG_TR,         GUMBO_TAG_H1,
    GUMBO_TAG_H2,    GUMBO_TAG_H3,      GUMBO_TAG_H4,      GUMBO_TAG_H5,         GUMBO_TAG_H6,
    GUMBO_TAG_HR,    GUMBO_TAG_DT,      GUMBO_TAG_DD,      GUMBO_TAG_DIV,        GUMBO_TAG_PRE,
    GUMBO_TAG_TABLE, GUMBO_TAG_SECTION, GUMBO_TAG_ARTICLE, GUMBO_TAG_BLOCKQUOTE,
};

template <size_t N>
bool tag_in(GumboTag tag, const std::array<GumboTag, N>& tags) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}
bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}
const GumboVector* children_of(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (is_element(node)) return &node->v.element.children;
  return nullptr;
}

// The parser's nodes live in one arena freed at once: gumbo frees its tree recursively, which
// overflows the stack on deeply nested pages.
class GumboArena {
 public:
  static void* allocate(void* self, size_t size) {
    return static_cast<GumboArena*>(self)->take(size);
  }
  static void release(void*, void*) {}

 private:
  static constexpr size_t kChunk = 64 * 1024;
  void* take(size_t size) {
    size = (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    if (size > kChunk / 4) {
      chunks_.push_back(std::make_unique<std::byte[]>(size));
      return chunks_.back().get();
    }
    if (used_ + size > kChunk || current_ == nullptr) {
      chunks_.push_back(std::make_unique<std::byte[]>(kChunk));
      current_ = chunks_.back().get();
      used_ = 0;
    }
    void* out = current_ + used_;
    used_ += size;
    return out;
  }

  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* current_ = nullptr;
  size_t used_ = 0;
};

// Gumbo turns the control characters and noncharacters of its input into U+FFFD, where the
// HTML parsing algorithm keeps them (a parse error only); the C1 controls that a windows-1252
// page's undefined bytes decode to are among them. Each such character, and the introducer
// itself, crosses the parser as three private-use characters (the introducer, then the two
// 10-bit halves of its value) and is given back in every text taken from the tree.
constexpr char32_t kShelter = 0x10FFFD;
constexpr char32_t kShelterHalf = 0xF0000;
constexpr std::string_view kShelterUtf8 = "\xF4\x8F\xBF\xBD";

bool replaced_by_gumbo(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) ||
         (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The input with its sheltered characters, or nullopt when it holds none.
std::optional<std::string> shelter(std::string_view html) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t pos = 0; pos < html.size();) {
    const size_t start = pos;
    if (static_cast<unsigned char>(html[pos]) >= 0x20 && html[pos] != 0x7F &&
        static_cast<unsigned char>(html[pos]) < 0x80) {
      ++pos;  // plain ASCII, the common case
      continue;
    }
    const char32_t c = text::decode_next(html, pos);
    // An invalid sequence decodes to U+FFFD and is left to the parser as it is.
    if (c != kShelter && !replaced_by_gumbo(c)) continue;
    if (!out) out.emplace().reserve(html.size() + 16);
    out->append(html.substr(copied, start - copied));
    text::append_utf8(*out, kShelter);
    text::append_utf8(*out, kShelterHalf + (c >> 10));
    text::append_utf8(*out, kShelterHalf + (c & 0x3FF));
    copied = pos;
  }
  if (out) out->append(html.substr(copied));
  return out;
}

// A text of the tree with its sheltered characters given back.
std::string unshelter(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find(kShelterUtf8); at != std::string_view::npos;
       at = text.find(kShelterUtf8, at + 1)) {
    size_t pos = at + kShelterUtf8.size();
    if (pos >= text.size()) break;
    const char32_t high = text::decode_next(text, pos);
    if (pos >= text.size()) break;
    const char32_t low = text::decode_next(text, pos);
    if (high < kShelterHalf || high > kShelterHalf + 0x43F || low < kShelterHalf ||
        low > kShelterHalf + 0x3FF) {
      continue;  // not a triple this file made
    }
    out.append(text.substr(copied, at - copied));
    text::append_utf8(out, ((high - kShelterHalf) << 10) | (low - kShelterHalf));
    copied = pos;
    at = pos - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

struct Document {
  GumboArena arena;
  GumboOutput* output = nullptr;
  std::optional<std::string> sheltered;  // the parser's input when it differs from the page
  const GumboNode* root() const { return output->document; }
  // A text or attribute value of the tree as the page had it.
  std::string text(const char* value) const {
    return sheltered ? unshelter(value) : std::string(value);
  }
};

std::unique_ptr<Document> parse_html(std::string_view html) {
  auto document = std::make_unique<Document>();
  document->sheltered = shelter(html);
  if (document->sheltered) html = *document->sheltered;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &GumboArena::allocate;
  options.deallocator = &GumboArena::release;
  options.userdata = &document->arena;
  options.max_errors = 0;  // the error list is never read
  document->output = gumbo_parse_with_options(&options, html.data(), html.size());
  return document;
}

// Walks the subtree of root in document order, parents before children, without recursion.
// visit(node) returns false to leave the node's children out.
template <typename Visit>
void walk(const GumboNode* root, Visit visit) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (!visit(node)) continue;
    if (const GumboVector* children = children_of(node)) {
      for (unsigned i = children->length; i > 0; --i) {
        stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
      }
    }
  }
}

std::string text_below(const Document& document, const GumboNode* element) {
  std::string out;
  walk(element, [&](const GumboNode* node) {
    if (is_text(node)) out += document.text(node->v.text.text);
    return true;
  });
  return out;
}

using text::collapse_white_space;

// A line feed ends a line; a carriage return right before it goes; a final line feed starts
// no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  return text::split_lines(text, {text::CarriageReturn::kDroppedBeforeLineFeed, false});
}

bool has_plain_href(const GumboElement& element, const char** value) {
  const GumboVector& attributes = element.attributes;
  for (unsigned i = 0; i < attributes.length; ++i) {
    const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
    if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE &&
        std::string_view(attribute->name) == "href") {
      *value = attribute->value;
      return true;
    }
  }
  return false;
}

bool is_heading(GumboTag tag) {
  return tag == GUMBO_TAG_H1 || tag == GUMBO_TAG_H2 || tag == GUMBO_TAG_H3 || tag == GUMBO_TAG_H4 ||
         tag == GUMBO_TAG_H5 || tag == GUMBO_TAG_H6;
}

// "  " × (level − 1), "#" × level, a space and the heading's text; none for an empty heading.
std::optional<std::string> outline_line(const Document& document, const GumboNode* heading) {
  const std::string text = collapse_white_space(text_below(document, heading));
  if (text.empty()) return std::nullopt;
  const std::string_view name = gumbo_normalized_tagname(heading->v.element.tag);
  int level = 1;
  if (name.size() == 2 && name[1] >= '1' && name[1] <= '9') level = name[1] - '0';
  std::string line;
  for (int i = 1; i < level; ++i) line += "  ";
  line.append(static_cast<size_t>(level), '#');
  line += ' ';
  line += text;
  return line;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return fmt::format("{}", fmt::join(parts, separator));
}

}  // namespace

std::string page_text(std::string_view html) {
  const auto document = parse_html(html);
  std::string collected;
  walk(document->root(), [&](const GumboNode* node) {
    if (is_element(node)) {
      const GumboTag tag = node->v.element.tag;
      if (tag_in(tag, kSkippedTags)) return false;
      if (tag_in(tag, kNewLineTags)) collected.push_back('\n');
      return true;
    }
    if (is_text(node)) collected += document->text(node->v.text.text);
    return node->type == GUMBO_NODE_DOCUMENT;
  });

  std::vector<std::string> kept;
  bool previous_empty = false;
  for (std::string_view raw : split_lines(collected)) {
    std::string line = collapse_white_space(raw);
    const bool empty = line.empty();
    if (empty && previous_empty && !kept.empty()) continue;
    previous_empty = empty;
    kept.push_back(std::move(line));
  }
  return std::string(text::trim(join(kept, "\n")));
}

std::string page_links(std::string_view html, const url::Url& base) {
  const auto document = parse_html(html);
  std::vector<std::string> lines;
  std::unordered_set<std::string> seen;
  walk(document->root(), [&](const GumboNode* node) {
    const char* href = nullptr;
    if (!is_element(node) || node->v.element.tag != GUMBO_TAG_A ||
        !has_plain_href(node->v.element, &href)) {
      return true;
    }
    auto resolved = url::parse_url(document->text(href), &base);
    if (!resolved) return true;
    std::string address = resolved->serialize();
    if (!seen.insert(address).second) return true;
    const std::string label = collapse_white_space(text_below(*document, node));
    lines.push_back(label.empty() ? fmt::format("- {}", address)
                                  : fmt::format("- {} — {}", label, address));
    return true;
  });
  return join(lines, "\n");
}

std::string page_outline(std::string_view html) {
  const auto document = parse_html(html);
  std::vector<std::string> lines;
  walk(document->root(), [&](const GumboNode* node) {
    if (is_element(node) && is_heading(node->v.element.tag)) {
      if (auto line = outline_line(*document, node)) lines.push_back(std::move(*line));
    }
    return true;
  });
  return join(lines, "\n");
}

std::string fetch_url_to_text(std::string_view page, args::FetchMode mode, const url::Url& base) {
  switch (mode) {
    case args::FetchMode::kText:
      return page_text(page);
    case args::FetchMode::kLinks:
      return page_links(page, base);
    case args::FetchMode::kOutline:
      return page_outline(page);
    case args::FetchMode::kRaw:
      break;
  }
  return std::string(page);
}

std::string page_fetched_lines(std::string_view text, std::optional<uint64_t> offset,
                               std::optional<uint64_t> limit) {
  const auto lines = split_lines(text);
  const uint64_t total = lines.size();
  const uint64_t start = offset ? std::min(total, std::max<uint64_t>(*offset, 1) - 1) : 0;
  const uint64_t window = limit && *limit < kPageWindowLines ? *limit : kPageWindowLines;
  const uint64_t end = std::min(total, start + window);
  std::string body;
  for (uint64_t i = start; i < end; ++i) {
    if (i > start) body.push_back('\n');
    body.append(lines[i]);
  }
  if (start == 0 && end == total) return body;
  return fmt::format("{}\n（行 {}–{} を表示 / 全 {} 行。続きは offset={} で読める）", body,
                     start + 1, end, total, end + 1);
}

}  // namespace zor_core::tools
