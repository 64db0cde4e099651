// The DOCX tools: docx_create writes a new document from paragraph and table blocks,
// docx_find lists paragraphs with their document-wide numbers, docx_edit replaces, inserts or
// removes paragraphs and leaves every other byte of the package as it was. The *_run bodies
// read their argument text first (a reading failure is ToolArgs), pass every path through the
// path guard, and fail with ToolFailed carrying a Japanese message. Nothing is written unless
// every earlier step succeeded. No state between calls; calls may run on several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/agent_error.h"
#include "agent/path_guard.h"
#include "agent/tools/args/docx_args.h"

namespace zor_core::agent::tools {

AgentResult<std::string> docx_create_run(const PathPolicy& policy, std::string_view argument_text);
// output_budget: the characters the answer may take (the agent's tool output budget).
AgentResult<std::string> docx_find_run(const PathPolicy& policy, size_t output_budget,
                                       std::string_view argument_text);
// output_budget bounds the candidate list of an ambiguous target.
AgentResult<std::string> docx_edit_run(const PathPolicy& policy, size_t output_budget,
                                       std::string_view argument_text);

// The bodies over records already read.
AgentResult<std::string> docx_create(const PathPolicy& policy, const args::DocxCreateArgs& args);
AgentResult<std::string> docx_find(const PathPolicy& policy, size_t output_budget,
                                   const args::DocxFindArgs& args);
AgentResult<std::string> docx_edit(const PathPolicy& policy, size_t output_budget,
                                   const args::DocxEditArgs& args);

}  // namespace zor_core::agent::tools
