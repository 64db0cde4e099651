#include "store/log_tree.h"

#include <fmt/format.h>

namespace zor_core::store {
namespace {

// Six arms: projects, conversations (under their fork source, else their project), issues under
// each conversation that links them, linked messages under each issue, unlinked messages under
// their conversation, and the text elements of each plan's steps array.
constexpr std::string_view kNodes =
    "SELECT 'project' AS kind, p.id AS id, p.name AS label, NULL AS parent_kind, NULL AS "
    "parent_id FROM projects p "
    "UNION ALL "
    "SELECT 'conversation', c.id, COALESCE(c.title, c.id), CASE WHEN c.forked_from IS NOT NULL "
    "THEN 'conversation' WHEN c.project_id IS NOT NULL THEN 'project' ELSE NULL END, "
    "COALESCE(c.forked_from, c.project_id) FROM conversations c "
    "UNION ALL "
    "SELECT DISTINCT 'issue', i.id, i.title, 'conversation', m.conversation_id FROM issues i JOIN "
    "message_issues mi ON mi.issue_id = i.id JOIN messages m ON m.id = mi.message_id "
    "UNION ALL "
    "SELECT 'message', m.id, substr(m.text, 1, 60), 'issue', mi.issue_id FROM messages m JOIN "
    "message_issues mi ON mi.message_id = m.id "
    "UNION ALL "
    "SELECT 'message', m.id, substr(m.text, 1, 60), 'conversation', m.conversation_id FROM "
    "messages m LEFT JOIN message_issues mi ON mi.message_id = m.id WHERE mi.message_id IS NULL "
    "UNION ALL "
    // A steps column that is not a JSON array yields no step, and a step that is not text is
    // skipped, so one bad plan cannot fail the whole tree.
    "SELECT 'step', p.conversation_id || '#' || j.key, j.value, 'conversation', "
    "p.conversation_id FROM plan_state p, json_each(CASE WHEN json_valid(p.steps) THEN CASE WHEN "
    "json_type(p.steps) = 'array' THEN p.steps END END) j WHERE j.type = 'text'";

// The conversations of the fork family of ?1 (a conversation, message or issue id).
constexpr std::string_view kForkFamily =
    "WITH RECURSIVE "
    "anchor(id) AS (SELECT COALESCE("
    "(SELECT id FROM conversations WHERE id = ?1), "
    "(SELECT conversation_id FROM messages WHERE id = ?1), "
    "(SELECT m.conversation_id FROM message_issues mi JOIN messages m ON m.id = mi.message_id "
    "WHERE mi.issue_id = ?1 ORDER BY m.created_at LIMIT 1))), "
    "up(id) AS (SELECT id FROM anchor WHERE id IS NOT NULL UNION SELECT c.forked_from FROM "
    "conversations c JOIN up ON c.id = up.id WHERE c.forked_from IS NOT NULL), "
    "root(id) AS (SELECT id FROM up WHERE id NOT IN (SELECT id FROM conversations WHERE "
    "forked_from IS NOT NULL)), "
    "down(id, depth) AS (SELECT id, 0 FROM root UNION ALL SELECT c.id, d.depth + 1 FROM "
    "conversations c JOIN down d ON c.forked_from = d.id WHERE d.depth < 64) "
    "SELECT id FROM down";

constexpr std::string_view kFamilyFilter =
    "(n.kind = 'conversation' AND n.id IN (SELECT id FROM convs)) "
    "OR (n.parent_kind = 'conversation' AND n.parent_id IN (SELECT id FROM convs)) "
    "OR (n.kind = 'message' AND n.parent_kind = 'issue' AND n.parent_id IN (SELECT mi.issue_id "
    "FROM message_issues mi JOIN messages m ON m.id = mi.message_id WHERE m.conversation_id IN "
    "(SELECT id FROM convs))) "
    "OR (n.kind = 'project' AND n.id IN (SELECT project_id FROM conversations WHERE id IN "
    "(SELECT id FROM convs)))";

LogTreeNode read_node(Row& row) {
  return LogTreeNode{row.text("kind"), row.text("id"), row.text("label"),
                     row.opt_text("parent_kind"), row.opt_text("parent_id")};
}

}  // namespace

StoreResult<std::vector<LogTreeNode>> session_tree_nodes(Store& store,
                                                         std::optional<std::string_view> node_id) {
  static const std::string kForest = fmt::format("{} ORDER BY kind, id", kNodes);
  static const std::string kFamily = fmt::format(
      "WITH convs(id) AS ({}), nodes AS ({}) SELECT * FROM nodes n WHERE {} ORDER BY "
      "n.kind, n.id",
      kForkFamily, kNodes, kFamilyFilter);
  auto conn = store.lock_connection();
  if (!node_id) return conn->query_rows(kForest, read_node);
  return conn->query_rows(kFamily, read_node, *node_id);
}

}  // namespace zor_core::store
