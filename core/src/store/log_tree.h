// The session tree: projects, conversations and their forks, the issues raised in them, the
// messages under each issue or conversation (by a 60-character label) and each plan's steps, as
// flat nodes with a parent reference each. Thread-safe: one lock hold for the whole query.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zor_core::store {

struct LogTreeNode {
  std::string kind;  // "project", "conversation", "issue", "message" or "step"
  // The row id; for a plan step the conversation id, "#" and the step's index from 0.
  std::string id;
  // Project name; conversation title or its id; issue title; first 60 characters of a message;
  // the step text.
  std::string label;
  std::optional<std::string> parent_kind;
  std::optional<std::string> parent_id;
  bool operator==(const LogTreeNode&) const = default;
};

// Without a node id, the whole forest. With the id of a conversation, a message or a linked issue,
// the fork family of its conversation (from the root down to depth 64), with the family's issues,
// messages, steps and projects; any other id gives an empty list. Ordered by kind, then id.
// A plan step that is not text, and a steps column that is not a JSON array, are left out.
StoreResult<std::vector<LogTreeNode>> session_tree_nodes(Store& store,
                                                         std::optional<std::string_view> node_id);

}  // namespace zor_core::store
