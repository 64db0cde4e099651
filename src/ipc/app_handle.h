// The running application as commands, sessions and background tasks see it: its event emitter,
// its notifications and sounds, and its process controls (the services are handed over apart). One
// handle lives as long as the shell; calls and tasks keep it by std::shared_ptr because
// asynchronous work may outlive the call that started it. Every method may be called from any
// thread.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/mutex.h"
#include "util/result.h"

namespace tarn_agent::ipc {

// The two notification sounds the settings configure.
enum class SoundCue { TurnEnd, Approval };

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

  // Shows a desktop notification under the application's name. Whether notifications are
  // enabled is the caller's check. The error is the notification service's text.
  virtual zor_core::Result<void, std::string> show_desktop_notification(std::string_view title,
                                                                        std::string_view body) = 0;
  // Plays what the settings configure for the cue; returns at once and never fails.
  virtual void play_sound(SoundCue cue) = 0;
  // Stops any notification sound that is playing.
  virtual void stop_sound() = 0;

  // Ends the process with the code, without clean-up of the program's own. Returns at once; the
  // exit happens on the shell's thread.
  virtual void exit(int code) = 0;
  // Starts the executable again with the same arguments, then exits with code 0.
  virtual void restart() = 0;
};

// "turn_end", "approval" or "stop", as recorders write sound requests.
std::string_view sound_request_name(std::optional<SoundCue> cue);

// A handle for tests: records every emit, notification, sound request, exit and restart.
class RecordingAppHandle : public AppHandle {
 public:
  struct Emitted {
    std::string event;
    std::string payload_json;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };
  struct Notification {
    std::string title;
    std::string body;
    friend bool operator==(const Notification&, const Notification&) = default;
  };

  RecordingAppHandle() = default;

  void emit_json(std::string_view event, std::string payload_json) override;
  zor_core::Result<void, std::string> show_desktop_notification(std::string_view title,
                                                                std::string_view body) override;
  void play_sound(SoundCue cue) override;
  void stop_sound() override;
  void exit(int code) override;
  void restart() override;

  std::vector<Emitted> emitted() const;
  std::vector<Notification> notifications() const;
  // Sound requests in order, named as sound_request_name writes them.
  std::vector<std::string> sounds() const;
  std::optional<int> exit_code() const;
  int restarts() const;

 private:
  mutable zor_core::Mutex mu_;
  std::vector<Emitted> emitted_ GUARDED_BY(mu_);
  std::vector<Notification> notifications_ GUARDED_BY(mu_);
  std::vector<std::string> sounds_ GUARDED_BY(mu_);
  std::optional<int> exit_code_ GUARDED_BY(mu_);
  int restarts_ GUARDED_BY(mu_) = 0;
};

}  // namespace tarn_agent::ipc
