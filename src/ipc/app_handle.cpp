#include "ipc/app_handle.h"

#include <utility>

#include "util/json_write.h"

namespace tarn_agent::ipc {

void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_json(event, zor_core::json::write_compact(payload));
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  emit_json(event, zor_core::json::write_compact(payload));
}

void RecordingAppHandle::emit_json(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mu_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
}

std::string_view sound_request_name(std::optional<SoundCue> cue) {
  if (!cue) return "stop";
  return *cue == SoundCue::Approval ? "approval" : "turn_end";
}

zor_core::Result<void, std::string> RecordingAppHandle::show_desktop_notification(
    std::string_view title, std::string_view body) {
  std::lock_guard lock(mu_);
  notifications_.push_back({std::string(title), std::string(body)});
  return {};
}

void RecordingAppHandle::play_sound(SoundCue cue) {
  std::lock_guard lock(mu_);
  sounds_.emplace_back(sound_request_name(cue));
}

void RecordingAppHandle::stop_sound() {
  std::lock_guard lock(mu_);
  sounds_.emplace_back(sound_request_name(std::nullopt));
}

void RecordingAppHandle::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code_ = code;
}

void RecordingAppHandle::restart() {
  std::lock_guard lock(mu_);
  ++restarts_;
}

std::vector<RecordingAppHandle::Emitted> RecordingAppHandle::emitted() const {
  std::lock_guard lock(mu_);
  return emitted_;
}

std::vector<RecordingAppHandle::Notification> RecordingAppHandle::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

std::vector<std::string> RecordingAppHandle::sounds() const {
  std::lock_guard lock(mu_);
  return sounds_;
}

std::optional<int> RecordingAppHandle::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

int RecordingAppHandle::restarts() const {
  std::lock_guard lock(mu_);
  return restarts_;
}

}  // namespace tarn_agent::ipc
