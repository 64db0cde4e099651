/*
 * Serialises event payloads to compact JSON for emit_json, and implements a handle that records
 * each request instead of carrying it out. The recording calls append to or update members under
 * one mutex, and the readers return copies taken under it, so a caller can inspect them while
 * other threads go on recording.
 */
#include "ipc/app_handle.h"

#include <utility>

#include "util/json_write.h"
#include "util/mutex.h"

namespace tarn_agent::ipc {

// This overload keeps the object's keys in insertion order; the plain json one below writes them
// sorted.
void AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  emit_json(event, zor_core::json::write_compact(payload));
}

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  emit_json(event, zor_core::json::write_compact(payload));
}

void RecordingAppHandle::emit_json(std::string_view event, std::string payload_json) {
  zor_core::MutexLock lock(mu_);
  emitted_.push_back({std::string(event), std::move(payload_json)});
}

// An empty cue means stop, which lets plays and stops share one list in call order.
std::string_view sound_request_name(std::optional<SoundCue> cue) {
  if (!cue) return "stop";
  return *cue == SoundCue::Approval ? "approval" : "turn_end";
}

zor_core::Result<void, std::string> RecordingAppHandle::show_desktop_notification(
    std::string_view title, std::string_view body) {
  zor_core::MutexLock lock(mu_);
  notifications_.push_back({std::string(title), std::string(body)});
  // Recording cannot be refused, so the error branch of the result is never taken here.
  return {};
}

void RecordingAppHandle::play_sound(SoundCue cue) {
  zor_core::MutexLock lock(mu_);
  sounds_.emplace_back(sound_request_name(cue));
}

void RecordingAppHandle::stop_sound() {
  zor_core::MutexLock lock(mu_);
  sounds_.emplace_back(sound_request_name(std::nullopt));
}

// The process goes on running, and a second call overwrites the first code.
void RecordingAppHandle::exit(int code) {
  zor_core::MutexLock lock(mu_);
  exit_code_ = code;
}

void RecordingAppHandle::restart() {
  zor_core::MutexLock lock(mu_);
  ++restarts_;
}

std::vector<RecordingAppHandle::Emitted> RecordingAppHandle::emitted() const {
  zor_core::MutexLock lock(mu_);
  return emitted_;
}

std::vector<RecordingAppHandle::Notification> RecordingAppHandle::notifications() const {
  zor_core::MutexLock lock(mu_);
  return notifications_;
}

std::vector<std::string> RecordingAppHandle::sounds() const {
  zor_core::MutexLock lock(mu_);
  return sounds_;
}

std::optional<int> RecordingAppHandle::exit_code() const {
  zor_core::MutexLock lock(mu_);
  return exit_code_;
}

int RecordingAppHandle::restarts() const {
  zor_core::MutexLock lock(mu_);
  return restarts_;
}

}  // namespace tarn_agent::ipc
