// The command table: every command the page can call, one descriptor each. A descriptor gives
// the name, whether it runs on the calling thread (sync) or as a task on the worker pool
// (async), what it takes from the application (the handle, the state), its arguments (the
// field table of its body's argument record, so each key is written once, beside its member)
// and the body itself, which reads those members.
//
// The table is immutable after its first use; descriptors run from any thread. The calling
// thread is the window's: a sync body works in memory or on the store only; whatever can wait on
// a program, D-Bus (the keyring, the file manager), the network or a long search is async.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "ipc/call.h"
#include "ipc/command_arg.h"

namespace tarn_agent::main {

using commands::BodyResult;
using commands::CommandContext;
using commands::CommandKind;
using commands::Takes;
using Payload = std::variant<nlohmann::json, ipc::Bytes>;

// One argument as the table shows it.
struct ArgInfo {
  std::string_view key;
  ipc::ArgKind kind = ipc::ArgKind::kText;
  std::string_view type_name;  // a record's or a choice's name, else empty
};

struct CommandDescriptor {
  std::string_view name;
  CommandKind kind = CommandKind::kSync;
  Takes takes = Takes::kNothing;
  std::vector<ArgInfo> args;  // in reading order
  // Reads the arguments out of the payload (an unreadable one is refused with its rejection
  // text) and runs the body with them.
  std::function<BodyResult(const CommandContext&, const Payload&)> run;
};

// A descriptor for a body that takes the argument record Args.
template <typename Args>
CommandDescriptor command(std::string_view name, CommandKind kind, Takes takes,
                          BodyResult (*body)(const CommandContext&, const Args&)) {
  std::vector<ArgInfo> args;
  for (const ipc::ArgField<Args>& field : Args::fields()) {
    args.push_back({field.key, field.kind, field.type_name});
  }
  return {name, kind, takes, std::move(args),
          [body](const CommandContext& context, const Payload& payload) -> BodyResult {
            auto read = ipc::read_args(context.name, Args::fields(), payload);
            if (!read) return commands::refused(std::move(read).error());
            return body(context, *read);
          }};
}

// A descriptor for a body that reads no argument.
CommandDescriptor command(std::string_view name, CommandKind kind, Takes takes,
                          BodyResult (*body)(const CommandContext&));

// Every descriptor, grouped as the page's screens use them.
const std::vector<CommandDescriptor>& command_table();
// The descriptor of exactly this name (bytes compared, no trimming, case-sensitive), or null.
const CommandDescriptor* find_command(std::string_view name);

}  // namespace tarn_agent::main
