// Argument records of the ten file tools: read_file, write_file, edit_file, list_dir,
// create_dir, move_path, delete_path, reveal_path, set_cwd and search_files. Each has its parse
// operation (the argument text read into the record, or ToolError::ToolArgs) and its schema
// operations (record schema and root document). Records are plain values; the reader accepts
// every value of a field's kind, limits are the tool bodies' work. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/schema.h"
#include "tools/tool_error.h"
#include "util/json/record.h"

namespace zor_core::tools::args {

// Arguments of a paged read. The optional members keep "not given" apart from a given value, so
// the default stays the choice of the code that uses the record.
struct ReadFileArgs {
  std::string path;
  // First line to return, counted from 1. The type also admits 0, which the reader lets through.
  std::optional<std::uint64_t> offset;
  std::optional<std::uint64_t> limit;
  // An absent list and an empty list are different states here, and a user of the record has to
  // decide on both.
  std::optional<std::vector<std::string>> sections;
  // Compares member by member. A missing offset and an offset of 1 are unequal, although the model
  // is told they mean the same.
  friend bool operator==(const ReadFileArgs&, const ReadFileArgs&) = default;
};

// Holds the complete new file content, not a patch, so the record can be as large as the file
// itself.
struct WriteFileArgs {
  std::string path;
  std::string content;
  friend bool operator==(const WriteFileArgs&, const WriteFileArgs&) = default;
};

// Describes one replacement. Nothing in the record shows whether old_text occurs once; that can be
// judged only against the file.
struct EditFileArgs {
  std::string path;
  // Kept exactly as read, since spaces and line breaks count in the match.
  std::string old_text;
  std::string new_text;
  friend bool operator==(const EditFileArgs&, const EditFileArgs&) = default;
};

// max_depth is empty when the model left it out, which its text defines as depth 1.
struct ListDirArgs {
  std::string path;
  std::optional<std::uint64_t> max_depth;
  friend bool operator==(const ListDirArgs&, const ListDirArgs&) = default;
};

// The folder to make; its parent has to exist already, as the text says that no chain of folders
// is made.
struct CreateDirArgs {
  std::string path;
  friend bool operator==(const CreateDirArgs&, const CreateDirArgs&) = default;
};

// Source and target have the same type, so an aggregate initialised by position must give `from`
// first.
struct MovePathArgs {
  std::string from;
  std::string to;
  friend bool operator==(const MovePathArgs&, const MovePathArgs&) = default;
};

// One path that may name a file or a folder; the record carries no flag for a folder, whose
// contents go with it.
struct DeletePathArgs {
  std::string path;
  friend bool operator==(const DeletePathArgs&, const DeletePathArgs&) = default;
};

struct RevealPathArgs {
  std::string path;
  friend bool operator==(const RevealPathArgs&, const RevealPathArgs&) = default;
};

struct SetCwdArgs {
  std::string path;
  friend bool operator==(const SetCwdArgs&, const SetCwdArgs&) = default;
};

// The two strings are needed for a search; the four optional members narrow or shape it.
struct SearchFilesArgs {
  std::string path;
  std::string pattern;
  // Three states matter: absent (2 lines by the text), 0 (no context) and a positive number.
  std::optional<std::uint64_t> context_lines;
  std::optional<std::string> glob;
  std::optional<std::uint64_t> max_depth;
  // Absent and false both mean a search that ignores case, yet they compare as unequal.
  std::optional<bool> case_sensitive;
  friend bool operator==(const SearchFilesArgs&, const SearchFilesArgs&) = default;
};

// The field tables, one overload for each record. They stand in the records' own namespace, so an
// unqualified call with a record pointer finds the right one by argument-dependent lookup.
const json::Record<ReadFileArgs>& json_record(const ReadFileArgs*);
const json::Record<WriteFileArgs>& json_record(const WriteFileArgs*);
const json::Record<EditFileArgs>& json_record(const EditFileArgs*);
const json::Record<ListDirArgs>& json_record(const ListDirArgs*);
const json::Record<CreateDirArgs>& json_record(const CreateDirArgs*);
const json::Record<MovePathArgs>& json_record(const MovePathArgs*);
const json::Record<DeletePathArgs>& json_record(const DeletePathArgs*);
const json::Record<RevealPathArgs>& json_record(const RevealPathArgs*);
const json::Record<SetCwdArgs>& json_record(const SetCwdArgs*);
const json::Record<SearchFilesArgs>& json_record(const SearchFilesArgs*);

// The parse operations. They work on the argument text alone, so a path that doesn't exist or lies
// outside the work roots still gives a record.
ToolResult<ReadFileArgs> parse_read_file_args(std::string_view argument_text);
ToolResult<WriteFileArgs> parse_write_file_args(std::string_view argument_text);
ToolResult<EditFileArgs> parse_edit_file_args(std::string_view argument_text);
ToolResult<ListDirArgs> parse_list_dir_args(std::string_view argument_text);
ToolResult<CreateDirArgs> parse_create_dir_args(std::string_view argument_text);
ToolResult<MovePathArgs> parse_move_path_args(std::string_view argument_text);
ToolResult<DeletePathArgs> parse_delete_path_args(std::string_view argument_text);
ToolResult<RevealPathArgs> parse_reveal_path_args(std::string_view argument_text);
ToolResult<SetCwdArgs> parse_set_cwd_args(std::string_view argument_text);
ToolResult<SearchFilesArgs> parse_search_files_args(std::string_view argument_text);

// The record's schema without "$schema" or "title". Named types met on the way would be collected
// in the generator, which is why it is passed by mutable reference.
nlohmann::json read_file_args_json_schema(SchemaGenerator& generator);
nlohmann::json write_file_args_json_schema(SchemaGenerator& generator);
nlohmann::json edit_file_args_json_schema(SchemaGenerator& generator);
nlohmann::json list_dir_args_json_schema(SchemaGenerator& generator);
nlohmann::json create_dir_args_json_schema(SchemaGenerator& generator);
nlohmann::json move_path_args_json_schema(SchemaGenerator& generator);
nlohmann::json delete_path_args_json_schema(SchemaGenerator& generator);
nlohmann::json reveal_path_args_json_schema(SchemaGenerator& generator);
nlohmann::json set_cwd_args_json_schema(SchemaGenerator& generator);
nlohmann::json search_files_args_json_schema(SchemaGenerator& generator);

// The complete document for one tool. It takes over whatever definitions the generator holds,
// those from earlier schema calls included, and leaves the generator empty.
nlohmann::json read_file_args_root_schema(SchemaGenerator& generator);
nlohmann::json write_file_args_root_schema(SchemaGenerator& generator);
nlohmann::json edit_file_args_root_schema(SchemaGenerator& generator);
nlohmann::json list_dir_args_root_schema(SchemaGenerator& generator);
nlohmann::json create_dir_args_root_schema(SchemaGenerator& generator);
nlohmann::json move_path_args_root_schema(SchemaGenerator& generator);
nlohmann::json delete_path_args_root_schema(SchemaGenerator& generator);
nlohmann::json reveal_path_args_root_schema(SchemaGenerator& generator);
nlohmann::json set_cwd_args_root_schema(SchemaGenerator& generator);
nlohmann::json search_files_args_root_schema(SchemaGenerator& generator);

}  // namespace zor_core::tools::args
