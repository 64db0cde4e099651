// What every command body is made of: what it takes from the application, its typed
// arguments (ipc/command_arg.h), its reply and its error.
//
// A body is `Reply<T> body(...)` whose parameters name what it needs, each at most once and in
// any order: `const CommandContext&` for the call itself (its name and the application handle),
// the services of the application it uses by reference (`zor_core::store::Store&`,
// `session::Sessions&`, `const infra::DataPaths&`, ...: program/app_state.h lists them), and its
// argument record `const SomeArgs&` when it reads arguments. It replies one value of its reply type
// T, which the dispatcher writes with the record writer (ipc/replies.h; Reply<void> replies null),
// or a CommandError, whose message reaches the page with its code beside it. T is Written<U> where
// U's own codec has written the text already.
//
// Bodies are called from any thread; the calling thread is the window's for sync commands, so a
// sync body works in memory or on the store only.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ipc/app_handle.h"
#include "ipc/call.h"
#include "ipc/command_arg.h"
#include "ipc/replies.h"
#include "program/app_state.h"  // the services a body may name
#include "store/error.h"
#include "util/result.h"

namespace tarn_agent::commands {

namespace arg = ipc::arg;
using ipc::ArgFields;

enum class CommandKind { kSync, kAsync };

// The call itself: its command's name and the application handle it came through (events,
// notifications, sounds).
struct CommandContext {
  std::string_view name;
  ipc::AppHandle& app;
  // The same handle, shared, for work that outlives the call (a session started by a command).
  std::shared_ptr<ipc::AppHandle> app_handle{};
};

// Why a command failed. A refusal: the input or a rule says no (a blank title, a path outside
// the work roots, an id that names nothing, an unreadable argument); the same call keeps failing
// until its input changes. A fault: the store, a file, a program, the keyring or the network
// failed. The page receives the message byte for byte, and the code beside it; the dispatcher
// logs a fault.
struct CommandError {
  using Code = ipc::ErrorCode;
  Code code = Code::kFault;
  std::string message;

  bool operator==(const CommandError&) const = default;
};

CommandError refused(std::string message);
CommandError fault(std::string message);
// A store failure's display text: "not found" refuses, every other kind is a fault.
CommandError store_failure(const zor_core::store::StoreError& error);

// The text of a callee's error: a text itself, or its display text.
inline const std::string& error_message(const std::string& error) { return error; }
template <typename E>
requires requires(const E& e) { e.display(); }
std::string error_message(const E& error) { return error.display(); }

// A typed error of a service (the keyring's, the client's) as a refusal or a fault.
template <typename E>
requires requires(const E& e) { e.display(); }
CommandError refused(const E& error) { return refused(error.display()); }
template <typename E>
requires requires(const E& e) { e.display(); }
CommandError fault(const E& error) { return fault(error.display()); }

// A reply once written (what the dispatcher sends), or a free-form reply: compact JSON text.
// No command replies free-form JSON today; every body names its reply type. Built only through
// its factories, so that an error text can never pass for a value (a Result would otherwise
// take a bare string as its value).
class ReplyJson {
 public:
  // text is JSON already.
  static ReplyJson of_json(std::string text) { return ReplyJson(std::move(text)); }
  static ReplyJson null() { return ReplyJson("null"); }

  const std::string& text() const& { return text_; }
  std::string text() && { return std::move(text_); }

 private:
  explicit ReplyJson(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A reply of type T whose text T's own codec has written (the settings codec's records, a
// history streamed row by row): the page sees a T.
template <typename T>
struct Written {
  std::string text;
};

// A body's outcome: a T or a command error. A store failure converts to its command error
// (store_failure), so a body may TRY a store call directly; any other error is made a refusal
// or a fault by the body.
template <typename T>
class Reply : public zor_core::Result<T, CommandError> {
  using Base = zor_core::Result<T, CommandError>;

 public:
  using Base::Base;
  Reply() = default;
  Reply(const zor_core::store::StoreError& error) : Base(store_failure(error)) {}
};

// A text reply takes its value only through text(): a callee's error text must never pass for
// a reply.
template <>
class Reply<std::string> : public zor_core::Result<std::string, CommandError> {
  using Base = zor_core::Result<std::string, CommandError>;

 public:
  Reply(CommandError error) : Base(std::move(error)) {}
  template <typename G>
  Reply(zor_core::Unexpected<G> error) : Base(std::move(error)) {}
  Reply(const zor_core::store::StoreError& error) : Base(store_failure(error)) {}
  static Reply text(std::string value) { return Reply(std::in_place, std::move(value)); }

 private:
  Reply(std::in_place_t, std::string value) : Base(std::move(value)) {}
};

// What the dispatcher hands on: the reply's text, or the error.
using BodyResult = Reply<ReplyJson>;

// A callee's result with its error made a command error of the given code, the text unchanged.
template <typename T, typename E>
zor_core::Result<T, CommandError> with_code(CommandError::Code code,
                                            zor_core::Result<T, E>&& result) {
  if (!result) return CommandError{code, error_message(result.error())};
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(result).value();
  }
}
template <typename T, typename E>
zor_core::Result<T, CommandError> refuse_on_error(zor_core::Result<T, E> result) {
  return with_code(CommandError::Code::kRefused, std::move(result));
}
template <typename T, typename E>
zor_core::Result<T, CommandError> fault_on_error(zor_core::Result<T, E> result) {
  return with_code(CommandError::Code::kFault, std::move(result));
}

// A store result as a reply, or its store failure.
template <typename T>
Reply<T> reply(zor_core::store::StoreResult<T>&& result) {
  if (!result) return result.error();
  return std::move(result).value();
}
Reply<void> reply_null(const zor_core::store::StoreResult<void>& result);

}  // namespace tarn_agent::commands

namespace tarn_agent::commands {

// Argument records that several commands share.
struct ConvIdArgs {
  std::string conv_id;
  static const ArgFields<ConvIdArgs>& fields() {
    static const ArgFields<ConvIdArgs> table{arg::text("convId", &ConvIdArgs::conv_id)};
    return table;
  }
};

struct ProjectIdArgs {
  std::string project_id;
  static const ArgFields<ProjectIdArgs>& fields() {
    static const ArgFields<ProjectIdArgs> table{arg::text("projectId", &ProjectIdArgs::project_id)};
    return table;
  }
};

struct OptionalProjectIdArgs {
  std::optional<std::string> project_id;
  static const ArgFields<OptionalProjectIdArgs>& fields() {
    static const ArgFields<OptionalProjectIdArgs> table{
        arg::optional_text("projectId", &OptionalProjectIdArgs::project_id)};
    return table;
  }
};

struct IdArgs {
  std::string id;
  static const ArgFields<IdArgs>& fields() {
    static const ArgFields<IdArgs> table{arg::text("id", &IdArgs::id)};
    return table;
  }
};

}  // namespace tarn_agent::commands
