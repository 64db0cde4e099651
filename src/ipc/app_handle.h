// The running application as commands, sessions and background tasks see it: its event emitter,
// its managed state and its process controls. One handle lives as long as the shell; calls and
// tasks keep it by std::shared_ptr because asynchronous work may outlive the call that started it.
// Every method may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn_agent::infra {
class AppState;
}

namespace tarn_agent::ipc {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends the event to every page that listens for it. The payload is written once, as compact
  // JSON (raw UTF-8, invalid UTF-8 replaced); delivery happens later on the shell's own thread,
  // in the order of the emits from one thread. An event nobody listens to is dropped.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  void emit(std::string_view event, const nlohmann::json& payload);
  // As emit, with the payload already written as compact JSON text.
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;

  // The managed state; null when none was registered (a shell started without one).
  virtual infra::AppState* state() = 0;

  // Ends the process with the code, without clean-up of the program's own. Returns at once; the
  // exit happens on the shell's thread.
  virtual void exit(int code) = 0;
  // Starts the executable again with the same arguments, then exits with code 0.
  virtual void restart() = 0;
};

// A handle for tests: records every emit, exit and restart, and hands out the state it was given.
class RecordingAppHandle : public AppHandle {
 public:
  struct Emitted {
    std::string event;
    std::string payload_json;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };

  explicit RecordingAppHandle(infra::AppState* state = nullptr) : state_(state) {}

  void emit_json(std::string_view event, std::string payload_json) override;
  infra::AppState* state() override { return state_; }
  void exit(int code) override;
  void restart() override;

  std::vector<Emitted> emitted() const;
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  infra::AppState* const state_;
  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;  // Guarded by mu_.
  std::optional<int> exit_code_;  // Guarded by mu_.
  int restarts_ = 0;              // Guarded by mu_.
};

}  // namespace tarn_agent::ipc
