// Walks a front matter's YAML events (yaml-cpp) instead of loading a node tree, so that two equal
// keys are both seen. The walk reports to a handler, in document order: the root node, every key
// of every mapping at any depth, and every entry of the root mapping; the handler keeps the rules
// and the texts. The first problem met wins, even when the YAML turns out to be malformed after
// it. Only the first document is read. Marks are file lines: the YAML text is taken to start on
// the second line of the file, after the opening fence. Not thread-safe; one walk per handler.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zor_core::yaml {

enum class Kind { kNull, kText, kAlias, kSequence, kMapping };

// "null", "text", "an alias", "a sequence", "a mapping".
std::string_view kind_name(Kind kind);

// Zero-based, as the parser counts.
struct Mark {
  int line = 0;
  int column = 0;
};

// "line {}, column {}" in file lines and one-based columns.
std::string at(const Mark& mark);

// A node as the walk sees it: a container's text is empty, and so is a null's.
struct Node {
  Kind kind;
  std::string text;
  Mark mark;
};

enum class Aliases {
  kExpand,  // an alias reads as the kind and text of its anchored node (null when unknown)
  kReport,  // an alias reads as Kind::kAlias
};

// Each call returns the problem it found, if any; the walk goes on either way.
class Handler {
 public:
  virtual ~Handler() = default;
  // The document's top node; not called when the text holds no document.
  virtual std::optional<std::string> on_root(const Node& root) = 0;
  // A key of a mapping at any depth, the root's included. `mapping` tells this mapping apart from
  // every other mapping of the document. Finds no problem unless overridden.
  virtual std::optional<std::string> on_key(const Node& key, size_t mapping);
  // An entry of the root mapping, when its value starts (before anything nested inside it).
  virtual std::optional<std::string> on_root_entry(const Node& key, const Node& value) = 0;
};

// Walks `yaml` into `handler`. Returns the first problem a handler call reported; otherwise, for
// malformed YAML, "{message} at {at(mark)}"; for another exception met while reading, its what()
// (taking precedence over a handler's problem); nullopt when all went well.
std::optional<std::string> walk_events(std::string_view yaml, Aliases aliases, Handler& handler);

}  // namespace zor_core::yaml
