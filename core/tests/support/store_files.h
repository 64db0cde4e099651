// Store fixtures for tests: a migrated store in a temp folder, a connection on a file at an old
// schema version, and the sqlite3 shell as an outside reader of a database file.
#pragma once

#include <filesystem>
#include <string>

#include "store/db.h"

namespace zor_test {

// open_store on dir/name; fails the test (and aborts it) when the open fails.
zor_core::store::Store open_test_store(const std::filesystem::path& dir,
                                       const std::string& name = "zor.db");

// A configured connection on the file, migrated through last_step only.
zor_core::store::Connection open_at_version(const std::filesystem::path& file, int last_step);

// Runs the sqlite3 shell on the file with the SQL and returns its standard output without the
// final line feed (rows one per line, columns separated by "|"). Fails the test on exit != 0.
std::string sqlite3_shell(const std::filesystem::path& file, const std::string& sql);

}  // namespace zor_test
