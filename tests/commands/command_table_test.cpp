/*
 * Checks the command table against a hand-written text fixture and fixed totals, so that adding,
 * dropping or changing a command shows up as a failed test. Entries of command_table() are turned
 * into one line of text each by describe(), which uses kind_word() and takes_word(), and the lines
 * are compared with the fixture in table order. Further tests count the entries by kind and look
 * names up through find_command().
 */
#include "main/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tarn_agent::main {
namespace {

std::string kind_word(const ArgSpec& arg) {
  switch (arg.kind) {
    case ArgKind::kText:
      return "text";
    case ArgKind::kOptionalText:
      return "optional_text";
    case ArgKind::kFlag:
      return "flag";
    case ArgKind::kOptionalFlag:
      return "optional_flag";
    case ArgKind::kJson:
      return "json";
    case ArgKind::kRecord:
      // A record or choice argument carries its type's name after a colon, so swapping one record
      // type for another changes the line.
      return "record:" + std::string(arg.record->name);
    case ArgKind::kChoice:
      return "choice:" + std::string(arg.choice->name);
  }
  return "?";
}

std::string takes_word(Takes takes) {
  switch (takes) {
    case Takes::kNothing:
      return "nothing";
    case Takes::kApp:
      return "app";
    case Takes::kState:
      return "state";
    case Takes::kAppAndState:
      return "app,state";
  }
  return "?";
}

std::string describe(const CommandEntry& entry) {
  std::string line = std::string(entry.name) + " " +
                     (entry.kind == CommandKind::kSync ? "sync" : "async") + " " +
                     takes_word(entry.takes);
  // A command without arguments ends in a dash, as in "name sync nothing -"; with a text argument
  // key it would end in "key:text" instead.
  if (entry.args.empty()) line += " -";
  for (const ArgSpec& arg : entry.args) line += " " + std::string(arg.key) + ":" + kind_word(arg);
  return line;
}

TEST(CommandTable, EveryEntryMatchesTheHandWrittenTable) {
  std::ifstream in("fixtures/command_table.txt");
  ASSERT_TRUE(in) << "run from tests/commands";
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) {
    // Blank lines and lines starting with '#' are skipped, so the fixture can hold comments; the
    // rest must match in text and order.
    if (!line.empty() && line[0] != '#') want.push_back(line);
  }
  std::vector<std::string> got;
  for (const CommandEntry& entry : command_table()) got.push_back(describe(entry));
  EXPECT_EQ(got, want);
}

TEST(CommandTable, CountsOfKindsAndTakes) {
  int sync = 0, async = 0, app = 0;
  for (const CommandEntry& entry : command_table()) {
    (entry.kind == CommandKind::kSync ? sync : async) += 1;
    if (takes_app(entry.takes)) ++app;
    EXPECT_NE(entry.body, nullptr) << entry.name;
  }
  // The two kinds must add up to the size, 57 + 37 = 94, so a new command changes two of these
  // numbers, and a third if it takes the app.
  EXPECT_EQ(command_table().size(), 94u);
  EXPECT_EQ(sync, 57);
  EXPECT_EQ(async, 37);
  EXPECT_EQ(app, 20);
}

TEST(CommandTable, NamesMatchOnlyExactly) {
  for (const CommandEntry& entry : command_table()) {
    // Comparing addresses shows that the lookup returns the table's own entry; a second entry of
    // the same name would fail here too.
    EXPECT_EQ(find_command(entry.name), &entry);
    // The length gate of the lookup must admit every name.
    EXPECT_GE(entry.name.size(), 9u);
    EXPECT_LE(entry.name.size(), 29u);
  }
  // Near misses of real names: other case, a space before or after, one letter short or long, and
  // a trailing newline. "load_cha" has 8 characters and falls below the gate of 9, while
  // "LOAD_LOGS" has 9 and must fail on its letters.
  for (const char* name : {"Load_chat", " load_chat", "load_chat ", "load_cha", "load_chats",
                           "LOAD_LOGS", "", "get_round_stats\n"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace tarn_agent::main
