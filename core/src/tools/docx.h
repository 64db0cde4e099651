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

#include "tools/args/docx_args.h"
#include "tools/path_guard.h"
#include "tools/tool_error.h"

namespace zor_core::tools {

ToolResult<std::string> docx_create_run(const PathPolicy& policy, std::string_view argument_text);
// output_budget: the characters the answer may take (the agent's tool output budget).
ToolResult<std::string> docx_find_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text);
// output_budget bounds the candidate list of an ambiguous target.
ToolResult<std::string> docx_edit_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text);

// The bodies over records already read.
ToolResult<std::string> docx_create(const PathPolicy& policy, const args::DocxCreateArgs& args);
ToolResult<std::string> docx_find(const PathPolicy& policy, size_t output_budget,
                                  const args::DocxFindArgs& args);
ToolResult<std::string> docx_edit(const PathPolicy& policy, size_t output_budget,
                                  const args::DocxEditArgs& args);

}  // namespace zor_core::tools
