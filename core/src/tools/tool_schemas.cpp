/*
 * Stamps out one schema function per tool from a single macro, so the tools differ only in the
 * argument record they name. Each function creates its own generator and hands it to that record's
 * root-schema function, so no generator state passes from one call or tool to another.
 */
#include "tools/tool_schemas.h"

#include "tools/args/app_args.h"
#include "tools/args/delegation_args.h"
#include "tools/args/docx_args.h"
#include "tools/args/file_args.h"
#include "tools/args/program_args.h"
#include "tools/args/schema.h"
#include "tools/args/state_args.h"

namespace zor_core::tools {

// One operation applied to a different record: a fresh generator, the record's root document.
#define ZOR_TOOL_SCHEMA(tool)                        \
  nlohmann::json tool##_tool_schema() {              \
    args::SchemaGenerator generator;                 \
    return args::tool##_args_root_schema(generator); \
  }

// Expands to schedule_task_tool_schema(), which returns
// args::schedule_task_args_root_schema(generator). A new entry therefore needs an args function of
// exactly that name pattern, and a matching declaration in the header for callers.
ZOR_TOOL_SCHEMA(schedule_task)
ZOR_TOOL_SCHEMA(set_issue)
ZOR_TOOL_SCHEMA(read_issue)
ZOR_TOOL_SCHEMA(update_issue)
ZOR_TOOL_SCHEMA(summarise)
ZOR_TOOL_SCHEMA(next_session)
ZOR_TOOL_SCHEMA(read_session_tree)
ZOR_TOOL_SCHEMA(search_sessions)
ZOR_TOOL_SCHEMA(read_tool_history)
ZOR_TOOL_SCHEMA(read_tool_trace)
ZOR_TOOL_SCHEMA(set_plan)
ZOR_TOOL_SCHEMA(check_step)
ZOR_TOOL_SCHEMA(read_file)
ZOR_TOOL_SCHEMA(search_files)
ZOR_TOOL_SCHEMA(query_sql)
ZOR_TOOL_SCHEMA(exec_sql)
ZOR_TOOL_SCHEMA(list_dir)
ZOR_TOOL_SCHEMA(docx_create)
ZOR_TOOL_SCHEMA(docx_find)
ZOR_TOOL_SCHEMA(docx_edit)
ZOR_TOOL_SCHEMA(write_file)
ZOR_TOOL_SCHEMA(edit_file)
ZOR_TOOL_SCHEMA(create_dir)
ZOR_TOOL_SCHEMA(move_path)
ZOR_TOOL_SCHEMA(delete_path)
ZOR_TOOL_SCHEMA(reveal_path)
ZOR_TOOL_SCHEMA(set_cwd)
ZOR_TOOL_SCHEMA(exec)
ZOR_TOOL_SCHEMA(web_search)
ZOR_TOOL_SCHEMA(fetch_url)
ZOR_TOOL_SCHEMA(help)
ZOR_TOOL_SCHEMA(read_log)
ZOR_TOOL_SCHEMA(read_settings)
ZOR_TOOL_SCHEMA(edit_settings)
ZOR_TOOL_SCHEMA(edit_local_settings)
ZOR_TOOL_SCHEMA(list_models)
ZOR_TOOL_SCHEMA(spawn_subagent)
ZOR_TOOL_SCHEMA(use_skill)

#undef ZOR_TOOL_SCHEMA

}  // namespace zor_core::tools
