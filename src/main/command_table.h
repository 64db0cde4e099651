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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command.h"
#include "ipc/call.h"
#include "ipc/command_arg.h"
#include "util/json/record.h"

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
  std::string_view type_name;                    // a record's or a choice's name, else empty
  const zor_core::json::Kind* record = nullptr;  // a record's kind, when it has a table
  const ipc::ChoiceKind* choice = nullptr;       // a choice's names
};

// A command's reply type as the table shows it.
struct ReplyInfo {
  enum class Shape {
    kNull,      // always null (Reply<void>)
    kValue,     // a value of `kind`, or null when `nullable`
    kFreeForm,  // any JSON (ReplyJson)
  };
  Shape shape = Shape::kNull;
  const zor_core::json::Kind* kind = nullptr;
  bool nullable = false;
};

namespace detail {

// How a body's reply type is described and written.
template <typename T>
struct ReplyOf {
  static ReplyInfo info() {
    return {ReplyInfo::Shape::kValue, &zor_core::json::DefaultCodec<T>::kind(), false};
  }
  static std::string text(const T& value) { return zor_core::json::to_text(value); }
};
template <typename T>
struct ReplyOf<std::optional<T>> {
  static ReplyInfo info() {
    ReplyInfo out = ReplyOf<T>::info();
    out.nullable = true;
    return out;
  }
  static std::string text(const std::optional<T>& value) {
    return value ? ReplyOf<T>::text(*value) : std::string("null");
  }
};
template <typename T>
struct ReplyOf<commands::Written<T>> {
  static ReplyInfo info() { return ReplyOf<T>::info(); }
  static std::string text(commands::Written<T>&& value) { return std::move(value.text); }
};
template <>
struct ReplyOf<commands::ReplyJson> {
  static ReplyInfo info() { return {ReplyInfo::Shape::kFreeForm}; }
  static std::string text(commands::ReplyJson&& value) { return std::move(value).text(); }
};

// The body's outcome with its value written.
template <typename T>
BodyResult written(commands::Reply<T>&& reply) {
  if (!reply) return std::move(reply).error();
  if constexpr (std::is_void_v<T>) {
    return commands::ReplyJson::null();
  } else if constexpr (std::is_same_v<T, commands::ReplyJson>) {
    return std::move(reply).value();
  } else {
    return commands::ReplyJson::of_json(ReplyOf<T>::text(std::move(*reply)));
  }
}

template <typename T>
ReplyInfo reply_info() {
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return ReplyOf<T>::info();
  }
}

}  // namespace detail

struct CommandDescriptor {
  std::string_view name;
  CommandKind kind = CommandKind::kSync;
  Takes takes = Takes::kNothing;
  std::vector<ArgInfo> args;  // in reading order
  ReplyInfo reply;
  // Reads the arguments out of the payload (an unreadable one is refused with its rejection
  // text), runs the body with them and writes its reply.
  std::function<BodyResult(const CommandContext&, const Payload&)> run;
};

// A descriptor for a body that takes the argument record Args and replies a T.
template <typename Args, typename T>
CommandDescriptor command(std::string_view name, CommandKind kind, Takes takes,
                          commands::Reply<T> (*body)(const CommandContext&, const Args&)) {
  std::vector<ArgInfo> args;
  for (const ipc::ArgField<Args>& field : Args::fields()) {
    args.push_back({field.key, field.kind, field.type_name, field.record, field.choice});
  }
  return {name,
          kind,
          takes,
          std::move(args),
          detail::reply_info<T>(),
          [body](const CommandContext& context, const Payload& payload) -> BodyResult {
            auto read = ipc::read_args(context.name, Args::fields(), payload);
            if (!read) return commands::refused(std::move(read).error());
            return detail::written(body(context, *read));
          }};
}

// A descriptor for a body that reads no argument.
template <typename T>
CommandDescriptor command(std::string_view name, CommandKind kind, Takes takes,
                          commands::Reply<T> (*body)(const CommandContext&)) {
  return {name,
          kind,
          takes,
          {},
          detail::reply_info<T>(),
          [body](const CommandContext& context, const Payload&) -> BodyResult {
            return detail::written(body(context));
          }};
}

// Every descriptor, grouped as the page's screens use them.
const std::vector<CommandDescriptor>& command_table();
// The descriptor of exactly this name (bytes compared, no trimming, case-sensitive), or null.
const CommandDescriptor* find_command(std::string_view name);

}  // namespace tarn_agent::main
