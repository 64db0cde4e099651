// The SQL tools on SQLite files inside the work roots. query_sql runs one read-only statement
// and answers with a small text table; exec_sql creates or changes a database with one statement
// and answers with the number of changed rows (a read-only statement gets the table instead).
//
// Every call is self-contained: the path passes the path guard before SQLite sees it, the call
// opens its own connection (5-second busy timeout, no attached databases, no extension
// loading), prepares exactly one statement, binds the positional parameters, renders the answer
// and closes the connection on every path. Answers are bounded: 400 characters per value, 200
// rows per result and, for query_sql, the output budget over the whole text.
//
// Failures are ToolError::ToolFailed with a Japanese message (an argument text that does not
// read is the parser's ToolArgs). No shared state; calls may run on several threads at once.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/program_args.h"
#include "tools/path_guard.h"
#include "tools/tool_error.h"

namespace zor_core::tools {

// output_budget: the characters the answer may take (the agent's tool output budget).
ToolResult<std::string> query_sql_run(const PathPolicy& policy, size_t output_budget,
                                      std::string_view argument_text);
ToolResult<std::string> exec_sql_run(const PathPolicy& policy, std::string_view argument_text);

struct SqlStatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqlStatement = std::unique_ptr<sqlite3_stmt, SqlStatementDeleter>;

// The pieces both bodies share, over a connection the caller owns.
// Busy timeout of 5 s, attached-database limit 0, extension loading off.
ToolResult<void> init_tool_db(sqlite3* db);
// Refuses text after the first ";" other than white space, comments and further semicolons,
// then prepares the one statement.
ToolResult<SqlStatement> prepare_single_statement(sqlite3* db, std::string_view sql);
// The table answer of one read-only statement; a writing statement is refused before it runs.
ToolResult<std::string> run_sql_query(sqlite3* db, std::string_view sql,
                                      const std::vector<args::SqlParamValue>& values);
// One column of the statement's current row as the table shows it, cut to 400 characters.
std::string render_sql_value(sqlite3_stmt* statement, int column);
// text itself, or its first `limit` characters and a notice when it is longer.
std::string cut_sql_output(std::string_view text, size_t limit);

}  // namespace zor_core::tools
