// The command table: every command the page can call, one descriptor each. A descriptor gives
// the name, whether it runs on the calling thread (sync) or as a task on the worker pool
// (async), what it takes from the application (the call's handle, services), its arguments (the
// field table of its body's argument record, so each key is written once, beside its member)
// and the body itself, which reads those members. What the body takes is read from its
// parameter list at compile time; the dispatcher hands each service over from the application
// state, and a parameter that is neither the call, a service nor the argument record does not
// build.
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
#include "program/app_state.h"
#include "util/json/record.h"

namespace tarn_agent::main {

using commands::BodyResult;
using commands::CommandContext;
using commands::CommandKind;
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
    kNull,   // always null (Reply<void>)
    kValue,  // a value of `kind`, or null when `nullable`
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

// The body's outcome with its value written.
template <typename T>
BodyResult written(commands::Reply<T>&& reply) {
  if (!reply) return std::move(reply).error();
  if constexpr (std::is_void_v<T>) {
    return commands::ReplyJson::null();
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

template <typename V>
inline constexpr bool kIsArgRecord = requires {
  V::fields();
};

// What a body's parameter P is handed: the call (const CommandContext&), the argument record
// (by const reference) or a service of the application (by reference).
template <typename P>
inline constexpr bool kIsCall = std::is_same_v<P, const CommandContext&>;
template <typename P>
inline constexpr bool kIsArgs =
    kIsArgRecord<std::remove_cvref_t<P>>&& std::is_same_v<P, const std::remove_cvref_t<P>&>;
template <typename P>
inline constexpr bool kIsServiceParam =
    std::is_lvalue_reference_v<P>&& program::kIsService<std::remove_cvref_t<P>>;
template <typename P>
inline constexpr bool kHandedOver = kIsCall<P> || kIsArgs<P> || kIsServiceParam<P>;

// The argument record among the parameters, or void.
template <typename... Ps>
struct ArgsOf {
  using type = void;
};
template <typename P, typename... Ps>
struct ArgsOf<P, Ps...> {
  using type = std::conditional_t<kIsArgs<P>, std::remove_cvref_t<P>, typename ArgsOf<Ps...>::type>;
};

template <typename P, typename Args>
decltype(auto) hand_over(const CommandContext& context, program::AppState& state,
                         const Args* args) {
  using V = std::remove_cvref_t<P>;
  if constexpr (kIsCall<P>) {
    return (context);
  } else if constexpr (kIsArgs<P>) {
    return (*args);
  } else {
    return (program::service_of<V>(state));
  }
}

}  // namespace detail

struct CommandDescriptor {
  std::string_view name;
  CommandKind kind = CommandKind::kSync;
  bool takes_app = false;     // the body takes the call (its handle)
  bool takes_state = false;   // the body takes at least one service of the application state
  std::vector<ArgInfo> args;  // in reading order
  ReplyInfo reply;
  // Reads the arguments out of the payload (an unreadable one is refused with its rejection
  // text), runs the body with them and the services it takes, and writes its reply.
  std::function<BodyResult(const CommandContext&, program::AppState&, const Payload&)> run;
};

// The descriptor of a body replying a T; what it takes is read from its parameters.
template <typename T, typename... Ps>
CommandDescriptor command(std::string_view name, CommandKind kind,
                          commands::Reply<T> (*body)(Ps...)) {
  static_assert((detail::kHandedOver<Ps> && ...),
                "a body takes only const CommandContext&, services of the application state by "
                "reference and its argument record by const reference");
  static_assert((int(detail::kIsArgs<Ps>) + ... + 0) <= 1, "a body reads one argument record");
  using Args = typename detail::ArgsOf<Ps...>::type;
  std::vector<ArgInfo> args;
  if constexpr (!std::is_void_v<Args>) {
    for (const ipc::ArgField<Args>& field : Args::fields()) {
      args.push_back({field.key, field.kind, field.type_name, field.record, field.choice});
    }
  }
  return {name,
          kind,
          (detail::kIsCall<Ps> || ...),
          (detail::kIsServiceParam<Ps> || ...),
          std::move(args),
          detail::reply_info<T>(),
          [body](const CommandContext& context, program::AppState& state,
                 const Payload& payload) -> BodyResult {
            if constexpr (std::is_void_v<Args>) {
              return detail::written(body(detail::hand_over<Ps, void>(context, state, nullptr)...));
            } else {
              auto read = ipc::read_args(context.name, Args::fields(), payload);
              if (!read) return commands::refused(std::move(read).error());
              const Args& record = *read;
              return detail::written(body(detail::hand_over<Ps, Args>(context, state, &record)...));
            }
          }};
}

// Every descriptor, grouped as the page's screens use them.
const std::vector<CommandDescriptor>& command_table();
// The descriptor of exactly this name (bytes compared, no trimming, case-sensitive), or null.
const CommandDescriptor* find_command(std::string_view name);

}  // namespace tarn_agent::main
