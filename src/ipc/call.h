// One command call from the page as the window shell delivers it, and its one reply.
//
// A call carries the command name, the argument value the page passed (a JSON value, normally an
// object with camelCase keys) or a raw byte payload, the application handle, and a reply that
// accepts exactly one outcome: a success value (JSON text) or a rejection (a plain text the shell
// sends to the page as a JSON string, with the command's error code beside it when a command
// rejected it). The reply may be used from any thread; copies share one reply, and every use
// after the first is ignored.
//
// The shell hands each call to the one command handler the application registers
// (`invoke_handler`, main/dispatcher.h). When the handler reports the name as not handled, the
// call is left untouched and the shell rejects it with command_not_found_text(name).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/app_handle.h"
#include "util/json/record.h"

namespace tarn_agent::ipc {

// Why a command failed, as the page receives it beside the text. A refusal: the input or a rule
// says no, and the same call keeps failing until its input changes. A fault: the store, a file, a
// program, the keyring or the network failed. Wire names "refused" and "fault".
enum class ErrorCode { kRefused, kFault };
std::string_view error_code_name(ErrorCode code);

struct CallReply {
  enum class Kind { kValue, kRejection };
  Kind kind = Kind::kValue;
  // kValue: the value as compact JSON text; kRejection: the error text itself.
  std::string text;
  // A command's rejection: its code. The shell's own rejections (a name no command has, a shell
  // service's failure) have none.
  std::optional<ErrorCode> code;
  bool operator==(const CallReply&) const = default;
};

// A rejection as the reply envelope carries it: {"error": text}, with "code" after it when the
// rejection has one.
struct CallFailure {
  std::string error;
  std::optional<ErrorCode> code;
};
const zor_core::json::Enum<ErrorCode>& json_enum(const ErrorCode*);
const zor_core::json::Record<CallFailure>& json_record(const CallFailure*);

class ReplySender {
 public:
  using Deliver = std::function<void(CallReply)>;

  ReplySender() = default;  // delivers nowhere
  explicit ReplySender(Deliver deliver);

  // Each delivers only when no outcome was delivered before; true when this one was.
  bool resolve(std::string json_value) const;
  bool reject(std::string text, std::optional<ErrorCode> code = std::nullopt) const;
  bool used() const;

 private:
  struct State {
    std::atomic<bool> used{false};
    Deliver deliver;
  };
  bool send(CallReply reply) const;
  std::shared_ptr<State> state_;
};

using Bytes = std::vector<std::uint8_t>;

struct Call {
  std::string name;
  // The argument value, or the raw byte payload no command of this system accepts.
  std::variant<nlohmann::json, Bytes> payload = nlohmann::json::object();
  // Shared, because an asynchronous command keeps it after the handler has returned.
  std::shared_ptr<AppHandle> app;
  ReplySender reply;
};

// The handler the shell calls for every call addressed to the application; true when handled.
using CommandHandler = std::function<bool(Call&)>;

// The shell's answer to a name no command has: "Command {name} not found".
std::string command_not_found_text(std::string_view name);

}  // namespace tarn_agent::ipc
