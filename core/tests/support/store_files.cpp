/*
 * Opens stores and raw connections for tests and looks into them, through the store's own
 * connection or through the sqlite3 program. Functions that must return a store or connection
 * abort the process on failure; the integer and shell readers record a test failure and return a
 * fallback.
 */
#include "support/store_files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "store/schema.h"

namespace zor_test {

zor_core::store::Store open_test_store(const std::filesystem::path& dir, const std::string& name) {
  auto store = zor_core::store::open_store(dir / name);
  if (!store) {
    ADD_FAILURE() << "open_store: " << store.error().display();
    std::abort();
  }
  return std::move(store).value();
}

zor_core::store::Connection open_at_version(const std::filesystem::path& file, int last_step) {
  auto conn = zor_core::store::open_connection(file);
  if (!conn) std::abort();
  if (!zor_core::store::configure_connection(*conn)) std::abort();
  auto migrated = zor_core::store::run_migration_steps(*conn, last_step);
  if (!migrated) {
    ADD_FAILURE() << "migration: " << migrated.error().display();
    std::abort();
  }
  return std::move(conn).value();
}

namespace {
// Single quotes switch off every special character of the shell but the quote itself. That one
// closes the text, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}
}  // namespace

std::string sqlite3_shell(const std::filesystem::path& file, const std::string& sql) {
  // Error output is folded into the result, so a failed check below can show it.
  const std::string command =
      "sqlite3 -batch " + shell_quote(file.string()) + " " + shell_quote(sql) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "popen failed";
    return {};
  }
  std::string out;
  std::array<char, 4096> buffer{};
  size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "sqlite3 " << sql << ": " << out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

zor_core::time::TimePoint StoreTestClock::now() const {
  // fetch_add returns the count before adding, so the first reading is the start itself and the
  // third is start + 2 steps.
  const int64_t tick = ticks_.fetch_add(1);
  return zor_core::time::TimePoint(std::chrono::seconds(1735689600)) + step_ * tick;
}

std::chrono::steady_clock::time_point StoreTestClock::steady_now() const {
  // Reads the count without adding to it, so only now() moves this clock.
  return std::chrono::steady_clock::time_point(step_ * ticks_.load());
}

int64_t query_int(zor_core::store::Store& store, const std::string& sql) {
  auto conn = store.lock_connection();
  auto value = conn->query_one(sql, [](zor_core::store::Row& r) { return r.int64(0); });
  if (!value) {
    ADD_FAILURE() << sql << ": " << value.error().display();
    return -1;
  }
  return *value;
}

void fill_database(zor_core::store::Store& store) {
  // Read before the lock below is taken, because query_int locks the connection itself.
  const int64_t pages = query_int(store, "PRAGMA page_count");
  auto conn = store.lock_connection();
  // SQLite keeps this cap in the connection, not in the file.
  auto capped = conn->execute_batch("PRAGMA max_page_count = " + std::to_string(pages));
  ASSERT_TRUE(capped.has_value()) << capped.error().display();
}

void unfill_database(zor_core::store::Store& store) {
  auto conn = store.lock_connection();
  auto lifted = conn->execute_batch("PRAGMA max_page_count = 4294967294");
  ASSERT_TRUE(lifted.has_value()) << lifted.error().display();
}

}  // namespace zor_test
