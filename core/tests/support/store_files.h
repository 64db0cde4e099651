// Store fixtures for tests: a migrated store in a temp folder, a connection on a file at an old
// schema version, and the sqlite3 shell as an outside reader of a database file.
#pragma once

#include <atomic>
#include <chrono>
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

// A clock for store tests: starts at 2025-01-01T00:00:00Z and moves `step` at every reading
// (zero keeps every stamp equal). Thread-safe.
class StoreTestClock : public zor_core::time::Clock {
 public:
  explicit StoreTestClock(std::chrono::nanoseconds step = std::chrono::seconds(1)) : step_(step) {}
  zor_core::time::TimePoint now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;

 private:
  std::chrono::nanoseconds step_;
  mutable std::atomic<int64_t> ticks_{0};
};

// The single integer the query yields (count(*) and the like); fails the test on an error.
int64_t query_int(zor_core::store::Store& store, const std::string& sql);

// Caps the store's database at the pages it has now (PRAGMA max_page_count), so every write that
// needs one more page fails with SQLITE_FULL, the error of a full disk; unfill lifts the cap.
void fill_database(zor_core::store::Store& store);
void unfill_database(zor_core::store::Store& store);

}  // namespace zor_test
