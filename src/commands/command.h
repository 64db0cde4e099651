// What every command body is made of: what it takes from the application, its typed
// arguments (ipc/command_arg.h), its reply and its error.
//
// A body is `BodyResult body(const CommandContext&, const SomeArgs&)` (or without the
// arguments when it reads none). It replies one value: the JSON text of its result ("null" for
// none) or a CommandError, whose message alone reaches the page.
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
#include "ipc/command_arg.h"
#include "ipc/replies.h"
#include "store/error.h"
#include "util/result.h"

namespace tarn_agent::commands {

namespace arg = ipc::arg;
using ipc::ArgFields;

enum class CommandKind { kSync, kAsync };
enum class Takes { kNothing, kApp, kState, kAppAndState };

bool takes_app(Takes takes);
bool takes_state(Takes takes);

// What a body gets besides its arguments. state is set whenever the command takes it.
struct CommandContext {
  std::string_view name;
  ipc::AppHandle& app;
  app::AppState* state = nullptr;
  // The same handle, shared, for work that outlives the call (a session started by a command).
  std::shared_ptr<ipc::AppHandle> app_handle{};
};

// The application state of a call: the one the dispatcher took, else the handle's. A command
// that reaches the state must have it registered; its absence is a fault of the start-up and
// ends the process.
app::AppState& state_of(const CommandContext& context);
app::AppState& state_of(ipc::AppHandle& app);
zor_core::store::Store& store_of(const CommandContext& context);

// Why a command failed. A refusal: the input or a rule says no (a blank title, a path outside
// the work roots, an id that names nothing, an unreadable argument); the same call keeps failing
// until its input changes. A fault: the store, a file, a program, the keyring or the network
// failed. The page receives the message alone, byte for byte.
struct CommandError {
  enum class Code { kRefused, kFault };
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

// A successful reply: the result as compact JSON text. Built only through its factories, so that
// an error text can never pass for a value (a Result would otherwise take a bare string as
// its value).
class ReplyJson {
 public:
  // text is JSON already.
  static ReplyJson of_json(std::string text) { return ReplyJson(std::move(text)); }
  static ReplyJson null() { return ReplyJson("null"); }
  // The value written by the reply writers (ipc/replies.h).
  template <typename T>
  static ReplyJson of(const T& value) {
    return ReplyJson(ipc::reply_text(value));
  }
  // A text as a JSON string.
  static ReplyJson of_text(std::string_view text);
  static ReplyJson of_value(const nlohmann::ordered_json& value);

  const std::string& text() const { return text_; }

 private:
  explicit ReplyJson(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A body's outcome. A store failure converts to its command error (store_failure), so a body
// may TRY a store call directly; any other error is made a refusal or a fault by the body.
class BodyResult : public zor_core::Result<ReplyJson, CommandError> {
 public:
  using Result::Result;
  BodyResult(const zor_core::store::StoreError& error) : Result(store_failure(error)) {}
};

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

// A store result replied through the reply writers, or its store failure.
template <typename T>
BodyResult reply(const zor_core::store::StoreResult<T>& result) {
  if (!result) return result.error();
  return ReplyJson::of(*result);
}
BodyResult reply_null(const zor_core::store::StoreResult<void>& result);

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
