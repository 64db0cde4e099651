// Argument records of the tools that hand work outside the current turn: spawn_subagent (with
// its element record SpawnSubagentTool), use_skill and schedule_task. The schedule texts (cron,
// RFC 3339) are plain texts here; the tool checks them. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

struct SpawnSubagentTool {
  std::string name;
  bool skip_approval = false;
  friend bool operator==(const SpawnSubagentTool&, const SpawnSubagentTool&) = default;
};

struct SpawnSubagentArgs {
  std::string task;
  bool inherit_agents_md = true;
  // None: the worker policy as it is; an empty list: no tools.
  std::optional<std::vector<SpawnSubagentTool>> tools;
  friend bool operator==(const SpawnSubagentArgs&, const SpawnSubagentArgs&) = default;
};

struct UseSkillArgs {
  std::string name;
  friend bool operator==(const UseSkillArgs&, const UseSkillArgs&) = default;
};

struct ScheduleTaskArgs {
  std::string title;
  std::string prompt;
  std::string cron;    // empty: no repetition
  std::string run_at;  // empty: no single time
  friend bool operator==(const ScheduleTaskArgs&, const ScheduleTaskArgs&) = default;
};

const json::Record<SpawnSubagentTool>& json_record(const SpawnSubagentTool*);
const json::Record<SpawnSubagentArgs>& json_record(const SpawnSubagentArgs*);
const json::Record<UseSkillArgs>& json_record(const UseSkillArgs*);
const json::Record<ScheduleTaskArgs>& json_record(const ScheduleTaskArgs*);

ToolResult<SpawnSubagentArgs> parse_spawn_subagent_args(std::string_view argument_text);
ToolResult<UseSkillArgs> parse_use_skill_args(std::string_view argument_text);
ToolResult<ScheduleTaskArgs> parse_schedule_task_args(std::string_view argument_text);

nlohmann::json spawn_subagent_tool_json_schema(SchemaGenerator& generator);
nlohmann::json spawn_subagent_args_json_schema(SchemaGenerator& generator);
nlohmann::json use_skill_args_json_schema(SchemaGenerator& generator);
nlohmann::json schedule_task_args_json_schema(SchemaGenerator& generator);

nlohmann::json spawn_subagent_args_root_schema(SchemaGenerator& generator);
nlohmann::json use_skill_args_root_schema(SchemaGenerator& generator);
nlohmann::json schedule_task_args_root_schema(SchemaGenerator& generator);

}  // namespace zor_core::tools::args
