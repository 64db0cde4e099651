// The command table: every command the page can call, written once. Each entry gives the name,
// whether it runs on the calling thread (sync) or as a task on the worker pool (async), what it
// takes from the application (the handle, the state), its argument keys with their kinds in
// reading order, and its body.
//
// Bodies reply one value: the JSON text of their result ("null" for none) or an error text.
// The table is immutable after its first use; bodies are called from any thread. The calling
// thread is the window's: a sync body works in memory or on the store only; whatever can wait on
// a program, D-Bus (the keyring, the file manager), the network or a long search is async.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/app_handle.h"
#include "main/command_args.h"
#include "util/result.h"

namespace tarn_agent::main {

enum class CommandKind { kSync, kAsync };
enum class Takes { kNothing, kApp, kState, kAppAndState };

bool takes_app(Takes takes);
bool takes_state(Takes takes);

// What a body gets besides its arguments. state is set whenever the entry takes it.
struct CommandContext {
  std::string_view name;
  ipc::AppHandle& app;
  app::AppState* state = nullptr;
  // The same handle, shared, for work that outlives the call (a session started by a command).
  std::shared_ptr<ipc::AppHandle> app_handle{};
};

// A successful reply: the result as compact JSON text. (A distinct type, so that a value and an
// error text can never be confused.)
struct ReplyJson {
  std::string text;
};
using BodyResult = zor_core::Result<ReplyJson, std::string>;
using CommandBody = BodyResult (*)(const CommandContext&, CommandArgs&);

struct CommandEntry {
  std::string_view name;
  CommandKind kind = CommandKind::kSync;
  Takes takes = Takes::kNothing;
  std::vector<ArgSpec> args;
  CommandBody body = nullptr;
};

// The 91 entries, grouped as the page's screens use them.
const std::vector<CommandEntry>& command_table();
// The entry of exactly this name (bytes compared, no trimming, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The argument kinds that name a record or a choice.
extern const RecordKind kSettingsRecord;
extern const RecordKind kMcpServerConfigRecord;
extern const ChoiceKind kPackageManagerChoice;
extern const ChoiceKind kPackageKindChoice;

}  // namespace tarn_agent::main
