// The `.env` file of start-up: found in the working folder or the nearest parent that has one,
// read line by line into the process environment. A variable already set keeps its value; the
// first line that does not read ends the loading silently (earlier lines stay set); a missing or
// unreadable file loads nothing. Names that change where code is found or loaded, or where the
// program keeps its data, are never taken from the file (is_protected_variable): a `.env` of a
// cloned repository must not preload a library or move the data folder.
//
// Line forms: blank lines and `#` comments; `[export ]NAME=value` with NAME of letters, digits,
// `_` and `.` (not starting with a digit); the value unquoted (trimmed, ` #` starts a comment),
// in single quotes (taken as it stands) or in double quotes (\\ \" \n \r \t \$ escapes). Unquoted
// and double-quoted values expand `$NAME` and `${NAME}` from the environment as loaded so far
// (unset: empty), the value an earlier line gave included. Runs before logging, so nothing here
// logs. Not thread-safe (setenv).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::app {

inline constexpr std::string_view kDotenvFileName = ".env";

struct DotenvEntry {
  std::string name;
  std::string value;
  friend bool operator==(const DotenvEntry&, const DotenvEntry&) = default;
};

struct DotenvParse {
  std::vector<DotenvEntry> entries;  // in file order, values expanded
  bool complete = true;              // false: a line did not read; entries hold those before it
};

// Reads the text. Expansion takes `lookup` (the environment; null: unset), else the value an
// earlier line of the file gave a name that is not protected.
DotenvParse parse_dotenv(std::string_view text,
                         const std::function<std::optional<std::string>(std::string_view)>& lookup);

// PATH, every LD_* name, LOCALAPPDATA, HOME, XDG_*, GIO_*, GTK_*, GST_PLUGIN_*, PYTHONPATH,
// PYTHONSTARTUP, NODE_OPTIONS, PERL5OPT, RUBYOPT, BASH_ENV and ENV.
bool is_protected_variable(std::string_view name);

struct DotenvOutcome {
  std::optional<std::filesystem::path> file;  // the `.env` that was read
  std::vector<std::string> skipped;           // protected names the file tried to set, once each
};

// `.env` in `start` or its nearest parent holding one; nothing when there is none.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds and loads the file into the environment.
DotenvOutcome load_dotenv(const std::filesystem::path& start);

}  // namespace tarn_agent::app
