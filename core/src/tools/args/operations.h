// Private to the argument-record sources: the parse and schema operations of one record, all the
// same operation applied to a different record.
#pragma once

#include "tools/args/parse.h"
#include "tools/args/schema.h"

// For a record Type whose operations are named after `name` (e.g. read_file_args):
// parse_<name>, <name>_json_schema and <name>_root_schema.
#define ZOR_ARGS_RECORD_OPERATIONS(Type, name)                    \
  ToolResult<Type> parse_##name(std::string_view argument_text) { \
    return parse_tool_args<Type>(argument_text);                  \
  }                                                               \
  nlohmann::json name##_json_schema(SchemaGenerator& generator) { \
    return generator.record_schema<Type>();                       \
  }                                                               \
  nlohmann::json name##_root_schema(SchemaGenerator& generator) { \
    return generator.root_schema<Type>();                         \
  }

// The schema operation alone, for nested records and enumerations.
#define ZOR_ARGS_RECORD_SCHEMA(Type, name)                        \
  nlohmann::json name##_json_schema(SchemaGenerator& generator) { \
    return generator.record_schema<Type>();                       \
  }
#define ZOR_ARGS_ENUM_SCHEMA(Type, name)                          \
  nlohmann::json name##_json_schema(SchemaGenerator& generator) { \
    return generator.enum_schema<Type>();                         \
  }

// The two schema operations of a record no tool reads (its tool leaves the argument text unread).
#define ZOR_ARGS_SCHEMA_ONLY_RECORD(Type, name)                   \
  ZOR_ARGS_RECORD_SCHEMA(Type, name)                              \
  nlohmann::json name##_root_schema(SchemaGenerator& generator) { \
    return generator.root_schema<Type>();                         \
  }
