// The bodies of the seven file tools: read_file, list_dir, write_file, edit_file, create_dir,
// move_path and delete_path. Each parses its argument record, passes every path through the path
// guard, and answers with a text for the model or an ToolError (ToolArgs unchanged from the
// parser, ToolFailed with a refusal or the system's error text). Answers name paths as the
// model wrote them.
//
// Writes never truncate in place: the new bytes go to a temporary file in the same folder, which
// then replaces the file by rename, keeping its permission bits, so a failure part-way leaves the
// old content. A move never replaces an existing entry. Synchronous, no shared state; any thread.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/documents/cache.h"
#include "tools/path_guard.h"
#include "tools/tool_error.h"

namespace zor_core::tools {

inline constexpr uint64_t kReadFileMaxBytes = 33554432;
inline constexpr size_t kReadFileMaxLines = 500;
inline constexpr size_t kListDirMaxEntries = 500;

// Documents are read through `documents`; without one, they fail kNoDocumentReader. `stop`
// (the turn's) ends a document extraction that is still running.
ToolResult<std::string> read_file_run(const PathPolicy& policy, size_t budget,
                                      std::string_view argument_text,
                                      DocumentReader* documents = nullptr,
                                      std::stop_token stop = {});
ToolResult<std::string> list_dir_run(const PathPolicy& policy, size_t budget,
                                     std::string_view argument_text);
ToolResult<std::string> write_file_run(const PathPolicy& policy, std::string_view argument_text);
ToolResult<std::string> edit_file_run(const PathPolicy& policy, std::string_view argument_text);
ToolResult<std::string> create_dir_run(const PathPolicy& policy, std::string_view argument_text);
ToolResult<std::string> move_path_run(const PathPolicy& policy, std::string_view argument_text);
ToolResult<std::string> delete_path_run(const PathPolicy& policy, std::string_view argument_text);

// All bytes of a file, or the system's error. Shared with search_files.
Result<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

}  // namespace zor_core::tools
