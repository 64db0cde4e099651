// The `.env` file of start-up: found in the working folder or the nearest parent that has one,
// read line by line. Its values never enter this process's environment (which libraries read
// for modules and drivers as they start): the program's own lookups take the log filter,
// NO_COLOR and ZOR_LLM_MODEL from it (infra/own_variables.h), and the programs the program
// starts (exec, custom tools, MCP servers, package commands, runtime installs) get its values,
// as variables and through "$NAME" values, only once the user has trusted the file as it was
// read (dotenv_gate.h, infra/child_env/child_env.h): a `.env` of a cloned repository must not
// choose the compiler, the registry, the proxy or the start-up files of the tools the agent runs,
// and no list of names can tell those from plain application variables. A variable already set
// keeps its value; a name set twice has its first line's value, for the children and for
// `$NAME` inside the file alike (the later line sets a variable that is already set); the first
// line that does not read ends the loading silently (earlier lines stay). A file that is not
// read (missing, not a regular file, too large, owned by another user than this one or root)
// loads nothing, and the gate logs why. Names that change where code is found or loaded, or
// where the program or a library finds its data, are never taken from the file
// (is_protected_variable).
//
// Line forms: blank lines and `#` comments; `[export ]NAME=value` with NAME of letters, digits,
// `_` and `.` (not starting with a digit); the value unquoted (trimmed, ` #` starts a comment),
// in single quotes (taken as it stands) or in double quotes (\\ \" \n \r \t \$ escapes). Unquoted
// and double-quoted values expand `$NAME` and `${NAME}` from the environment as loaded so far
// (unset: empty), the value an earlier line gave included. Runs before logging, so nothing here
// logs. Call once, before other threads start.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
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

// Reads the text. Expansion takes `lookup` (the environment; null: unset), else the value the
// first line of the file that set a name that is not protected gave it.
DotenvParse parse_dotenv(std::string_view text,
                         const std::function<std::optional<std::string>(std::string_view)>& lookup);

// PATH, HOME, LOCALAPPDATA, the LD_*, XDG_*, OPENSSL_*, GTK_*, GDK_*, GIO_*, GST_*, GI_*,
// GSETTINGS_*, __EGL_*, LIBGL_*, MESA_*, VK_* families and the other names and families listed
// in dotenv.cpp: interpreters' start-up options and paths, loader, driver and plug-in folders,
// certificate and configuration files of libraries, the display and bus addresses.
bool is_protected_variable(std::string_view name);

struct DotenvOutcome {
  std::optional<std::filesystem::path> file;         // the `.env` as it was found (never resolved)
  std::optional<std::filesystem::path> link_target;  // what `file` links to, when it is a link
  // The SHA-256 of the bytes read, in lower-case hex: what trusting the file records.
  std::optional<std::string> fingerprint;
  std::vector<std::string> names;  // every name the file sets, once each, in file order
  // What the program's own lookups take (unset, unprotected names only).
  std::map<std::string, std::string, std::less<>> values;
  std::optional<std::string> unreadable;  // why the file found was not read
};

// Why a `.env` is not read by the user `me`: its owner, or when it is a link the link's
// (`link_owner`), is neither `me` nor root. None when it may be read.
std::optional<std::string> dotenv_owner_refusal(uid_t owner, std::optional<uid_t> link_owner,
                                                uid_t me);

// `.env` in `start` or its nearest parent holding one; nothing when there is none.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Finds and reads the file as the user `me` and keeps its values for the program's own lookups
// (infra::keep_own_variables), none of them for the programs it starts.
DotenvOutcome load_dotenv(const std::filesystem::path& start, uid_t me);
DotenvOutcome load_dotenv(const std::filesystem::path& start);  // as this process's user

}  // namespace tarn_agent::app
