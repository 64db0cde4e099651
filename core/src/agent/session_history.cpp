/*
 * Turns rows of the store into plain text for the model. A search parses its arguments, asks the
 * live store, then either searches the archive files or counts what was left out for a note, and
 * prints live hits before archived ones. The tree answer groups flat rows under their parents by
 * kind and id, then prints them depth first from the rows whose parent is not among them.
 */
#include "agent/session_history.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "store/archive.h"
#include "store/conversations.h"
#include "store/log_tree.h"
#include "store/search.h"
#include "tools/args/state_args.h"
#include "util/text.h"

namespace zor_core::agent {
namespace {

constexpr size_t kPreviewChars = 160;

// These go through fmt::runtime, so the compiler does not check them: a placeholder without a
// matching argument throws at run time instead of failing the build.
constexpr std::string_view kNoteFrame = "（{}は対象外。含めるなら include_archived=true）";
constexpr std::string_view kNoteBoth = "アーカイブ {} 件と別ファイル {} 個";
constexpr std::string_view kNoteArchived = "アーカイブ {} 件";
constexpr std::string_view kNoteFiles = "別ファイルのアーカイブ {} 個";
constexpr std::string_view kHitsHeader = "{} 件ヒット{}\n{}";
constexpr std::string_view kLiveHitLine = "- [{}] {} ({})";
constexpr std::string_view kArchiveHitLine = "- [{}] {} ({}, アーカイブ {})";
constexpr std::string_view kNoHits = "ヒットしませんでした{}";
constexpr std::string_view kNoSessions = "該当するセッションがありません";
constexpr std::string_view kTreeLine = "- [{}] {} ({})\n";

// Hits and tree nodes take one line each, so a line break inside a text would look like a new
// entry.
std::string flatten_lines(std::string_view text) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  return flat;
}

// Must build its own string here, because the flattened copy is a temporary that ends with this
// statement.
std::string preview(std::string_view text) {
  return std::string(text::take_chars(flatten_lines(text), kPreviewChars));
}

// Tells the model what a search without archives left out; empty when nothing was left out.
std::string archived_note(store::Store& store) {
  auto counted = store::archived_conversation_count(store, std::nullopt, true);
  auto files = store::list_archive_files(store);
  // A failed count reads as zero, so it drops out of the note and the search still answers. With 3
  // archived conversations and a failed file listing, the note speaks of the 3 alone.
  const int64_t n = counted ? *counted : 0;
  const size_t m = files ? files->size() : 0;
  if (n > 0 && m > 0) {
    return fmt::format(fmt::runtime(kNoteFrame), fmt::format(fmt::runtime(kNoteBoth), n, m));
  }
  if (n > 0)
    return fmt::format(fmt::runtime(kNoteFrame), fmt::format(fmt::runtime(kNoteArchived), n));
  if (m > 0) return fmt::format(fmt::runtime(kNoteFrame), fmt::format(fmt::runtime(kNoteFiles), m));
  return {};
}

using NodeKey = std::pair<std::string, std::string>;

// Holds the rows by reference, so they must outlive it; `children` holds indexes into them. Kind
// and id together make a key, so equal ids of different kinds stay apart.
struct TreeRender {
  const std::vector<store::LogTreeNode>& rows;
  std::map<NodeKey, std::vector<size_t>> children;
  std::set<NodeKey> visited;
  std::string out;

  void render(size_t row, size_t depth) {
    const auto& node = rows[row];
    NodeKey key{node.kind, node.id};
    // A key met again is dropped without going into its children, so repeated rows print once and
    // the recursion ends.
    if (!visited.insert(key).second) return;
    out.append(depth * 2, ' ');
    out += fmt::format(fmt::runtime(kTreeLine), node.kind, flatten_lines(node.label), node.id);
    auto found = children.find(key);
    if (found == children.end()) return;
    for (size_t child : found->second) render(child, depth + 1);
  }
};

}  // namespace

tools::ToolResult<std::string> search_sessions(store::Store& store,
                                               std::string_view argument_text) {
  TRY(auto args, tools::args::parse_search_sessions_args(argument_text));
  const auto mode = tools::args::store_search_mode(args.mode);
  // A view into `args`, which has to live until both searches are done.
  std::optional<std::string_view> issue_id;
  if (args.issue_id) issue_id = *args.issue_id;

  auto live = store::search_hybrid(store, mode, args.query, issue_id, args.include_archived);
  if (!live) return tools::ToolError::from_store(std::move(live).error());
  std::vector<store::ArchiveSearchHit> archived;
  std::string note;
  if (args.include_archived) {
    auto found = store::search_archives(store, mode, args.query, issue_id);
    // Unlike a failed count, a failed archive search fails the whole answer, even when live hits
    // were found.
    if (!found) return tools::ToolError::from_store(std::move(found).error());
    archived = std::move(*found);
  } else {
    note = archived_note(store);
  }

  // Two live hits and one archived give a header of 3. The note is empty whenever archives were
  // searched.
  const size_t total = live->size() + archived.size();
  if (total == 0) return fmt::format(fmt::runtime(kNoHits), note);
  std::vector<std::string> lines;
  lines.reserve(total);
  for (const auto& hit : *live) {
    lines.push_back(
        fmt::format(fmt::runtime(kLiveHitLine), hit.kind, preview(hit.text), hit.source_id));
  }
  for (const auto& a : archived) {
    lines.push_back(fmt::format(fmt::runtime(kArchiveHitLine), a.hit.kind, preview(a.hit.text),
                                a.hit.source_id, a.archive_key));
  }
  return fmt::format(fmt::runtime(kHitsHeader), total, note, fmt::join(lines, "\n"));
}

tools::ToolResult<std::string> read_session_tree(store::Store& store,
                                                 std::string_view argument_text) {
  TRY(auto args, tools::args::parse_read_session_tree_args(argument_text));
  std::optional<std::string_view> node_id;
  if (args.node_id) node_id = *args.node_id;
  auto rows = store::session_tree_nodes(store, node_id);
  if (!rows) return tools::ToolError::from_store(std::move(rows).error());
  if (rows->empty()) return std::string(kNoSessions);

  std::set<NodeKey> present;
  // Filled before any row is placed, since a child may be listed ahead of its parent.
  for (const auto& row : *rows) present.emplace(row.kind, row.id);
  TreeRender tree{*rows, {}, {}, {}};
  std::vector<size_t> roots;
  for (size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    // A row is a root when it has no parent or its parent was not returned. A session whose
    // project is not among the rows thus prints at depth 0 without indent, and its children at two
    // spaces.
    if (row.parent_kind && row.parent_id && present.contains({*row.parent_kind, *row.parent_id})) {
      tree.children[{*row.parent_kind, *row.parent_id}].push_back(i);
    } else {
      roots.push_back(i);
    }
  }
  for (size_t root : roots) tree.render(root, 0);
  // A member is not moved out on return by itself; without the move the whole text would be
  // copied.
  return std::move(tree.out);
}

}  // namespace zor_core::agent
