// A call from the page as the bridge hands it to the command handler: the command's name, its
// argument object (or raw bytes), the application handle and a one-shot reply.
// The reply may be given from any thread; the transport carries it back on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/app_handle.h"

namespace tarn_agent::platform {

// Raw bytes instead of a JSON argument object.
struct CallBytes {
  std::string bytes;
};

using CallArgs = std::variant<nlohmann::json, CallBytes>;

// One reply to one call: a success value or a rejection text. Only the first answer counts;
// later ones are ignored. Copies share the one answer. Thread-safe.
class CallReply {
 public:
  // Gets the reply's JSON envelope, {"ok":value} or {"error":text}, once.
  using Sink = std::function<void(std::string envelope)>;
  explicit CallReply(Sink sink);

  void resolve(const nlohmann::ordered_json& value);
  void resolve(const nlohmann::json& value);
  // The value already written as compact JSON.
  void resolve_json(std::string_view value_json);
  void reject(std::string_view text);
  bool answered() const;

 private:
  void send(std::string envelope);
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

struct Call {
  std::string name;
  CallArgs args;
  std::shared_ptr<ipc::AppHandle> app;
  CallReply reply;
};

// Gets every call whose name is not a shell service. Returns false, leaving the call untouched,
// for a name it does not know; the bridge then rejects it with "Command {name} not found".
// Called on the transport's thread.
using CommandHandler = std::function<bool(Call& call)>;

}  // namespace tarn_agent::platform
