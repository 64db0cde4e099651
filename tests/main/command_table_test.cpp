/*
 * Compares the program's command table with a text fixture, and checks name lookup and the
 * parameter types a command body may have. read_fixture() sorts the fixture's lines into three
 * maps keyed by command name, and describe() turns a descriptor into a line of the same form, so
 * the comparison is between two maps of text. The order of commands in the table or the fixture
 * therefore plays no part.
 */
#include "main/command_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarn_agent::main {
namespace command_table_test {

std::string kind_word(const ArgInfo& arg) {
  // There is no default label, so a compiler can warn when a new kind is added without a word
  // here. The words are part of the fixture's format: changing one means changing the fixture's
  // lines.
  switch (arg.kind) {
    case ipc::ArgKind::kText:
      return "text";
    case ipc::ArgKind::kOptionalText:
      return "optional_text";
    case ipc::ArgKind::kFlag:
      return "flag";
    case ipc::ArgKind::kOptionalFlag:
      return "optional_flag";
    case ipc::ArgKind::kOptionalCount:
      return "optional_count";
    case ipc::ArgKind::kJson:
      return "json";
    case ipc::ArgKind::kRecord:
      return "record:" + std::string(arg.type_name);
    case ipc::ArgKind::kChoice:
      return "choice:" + std::string(arg.type_name);
    case ipc::ArgKind::kCustom:
      return "custom";
  }
  return "?";
}

std::string takes_word(const CommandDescriptor& entry) {
  // Both flags are tested together first; below the single tests this line could not be reached,
  // and such an entry would read as "app".
  if (entry.takes_app && entry.takes_state) return "app,state";
  if (entry.takes_app) return "app";
  if (entry.takes_state) return "state";
  return "nothing";
}

std::string describe(const CommandDescriptor& entry) {
  // A sync command ping that takes the state and has no arguments gives "ping sync state -".
  // Arguments follow as key:kind in the descriptor's order, so swapping two of them shows as a
  // difference.
  std::string line = std::string(entry.name) + " " +
                     (entry.kind == CommandKind::kSync ? "sync" : "async") + " " +
                     takes_word(entry);
  if (entry.args.empty()) line += " -";
  for (const ArgInfo& arg : entry.args) line += " " + std::string(arg.key) + ":" + kind_word(arg);
  return line;
}

std::string name_of(const std::string& line) { return line.substr(0, line.find(' ')); }

// The fixture's sections: the command list, the program's changes to it, its additions.
struct Fixture {
  std::map<std::string, std::string> list, changed, added;
};

Fixture read_fixture() {
  std::ifstream in("fixtures/command_table.txt");
  // ASSERT cannot be used in a function that returns a value, so a missing file is reported here
  // and the loop reads nothing; the test then stops at its check for an empty list.
  EXPECT_TRUE(in) << "run from tests/main";
  Fixture fixture;
  std::map<std::string, std::string>* section = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line == "[list]") {
      section = &fixture.list;
    } else if (line == "[changed]") {
      section = &fixture.changed;
    } else if (line == "[added]") {
      section = &fixture.added;
    } else if (section == nullptr) {
      ADD_FAILURE() << "line before any section: " << line;
    } else {
      // emplace keeps the first line of a repeated name and reports the second. This covers one
      // section; the test itself compares names across sections.
      EXPECT_TRUE(section->emplace(name_of(line), line).second) << "named twice: " << line;
    }
  }
  return fixture;
}

TEST(CommandTable, DescriptorsAreTheListWithTheProgramsChangesAndAdditions) {
  const Fixture fixture = read_fixture();
  ASSERT_FALSE(fixture.list.empty());
  std::map<std::string, std::string> want = fixture.list;
  // A name the list lacks has to end the test before at() is reached, which would throw for it.
  for (const auto& [name, line] : fixture.changed) {
    // A change names a command of the list and really changes it.
    ASSERT_TRUE(fixture.list.contains(name)) << "changed but not in the list: " << name;
    EXPECT_NE(fixture.list.at(name), line) << "a change that changes nothing: " << name;
    want[name] = line;
  }
  for (const auto& [name, line] : fixture.added) {
    EXPECT_FALSE(fixture.list.contains(name)) << "added but in the list already: " << name;
    want[name] = line;
  }
  std::map<std::string, std::string> got;
  for (const CommandDescriptor& entry : command_table()) {
    EXPECT_TRUE(got.emplace(std::string(entry.name), describe(entry)).second)
        << "two descriptors named " << entry.name;
    EXPECT_TRUE(entry.run) << entry.name;
  }
  EXPECT_EQ(got, want);
}

// What a body may take, checked where the descriptor is built: the call, services of the state by
// reference, its argument record by const reference; anything else does not build.
struct NoRecord {};
static_assert(detail::kHandedOver<const commands::CommandContext&>);
static_assert(detail::kHandedOver<zor_core::store::Store&>);
static_assert(detail::kHandedOver<const infra::DataPaths&>);
static_assert(detail::kHandedOver<session::Sessions&>);
static_assert(detail::kHandedOver<const commands::ConvIdArgs&>);
static_assert(!detail::kHandedOver<program::AppState&>);      // the whole aggregate
static_assert(!detail::kHandedOver<zor_core::store::Store>);  // a copy of a service
static_assert(!detail::kHandedOver<std::string&>);
static_assert(!detail::kHandedOver<NoRecord&>);
static_assert(!detail::kHandedOver<commands::ConvIdArgs&>);  // a record the body could change

TEST(CommandTable, NamesMatchOnlyExactly) {
  // Comparing addresses requires find_command to return the table's own entry, not a copy, and
  // command_table() to give the same storage on both calls.
  for (const CommandDescriptor& entry : command_table()) {
    EXPECT_EQ(find_command(entry.name), &entry);
  }
  // These miss by letter case, a space, a letter too few or too many, a newline, or by being
  // empty. The name after the loop is given its length, 15 characters and the NUL, because a view
  // made from the literal alone would end before the NUL and match.
  for (const char* name : {"Load_chat", " load_chat", "load_chat ", "load_cha", "load_chats",
                           "LOAD_LOGS", "", "get_round_stats\n"}) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // A name the page cut short with a NUL is still a different name.
  EXPECT_EQ(find_command(std::string_view("get_round_stats\0", 16)), nullptr);
}

}  // namespace command_table_test
}  // namespace tarn_agent::main
