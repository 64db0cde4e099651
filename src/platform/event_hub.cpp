/*
 * Routes events from the application to connected pages. The hub keeps one entry per page under
 * its lock, picks the receivers there, and posts only after releasing it, so a page may call back
 * into the hub while handling a post. ShellAppHandle feeds the hub and forwards the application's
 * other requests to notifications, sounds and process control.
 */
#include "platform/event_hub.h"

#include <utility>
#include <vector>

#include "platform/desktop_notifications.h"
#include "util/mutex.h"

namespace tarn_agent::platform {

PageId EventHub::attach(std::shared_ptr<PageConnection> page, bool listens_to_all) {
  zor_core::MutexLock lock(mu_);
  // Ids count up from 1 and are not reused, so a late call with a detached page's id finds no
  // entry rather than a different page.
  const PageId id = next_id_++;
  pages_[id] = Entry{std::move(page), listens_to_all, {}};
  return id;
}

void EventHub::detach(PageId page) {
  std::shared_ptr<PageConnection> gone;  // released outside the lock
  // The lock is declared after `gone` and so is destroyed first; the page's destructor, if this
  // was the last reference, runs with mu_ free.
  zor_core::MutexLock lock(mu_);
  const auto it = pages_.find(page);
  if (it == pages_.end()) return;
  gone = std::move(it->second.page);
  pages_.erase(it);
}

void EventHub::listen(PageId page, std::string_view event) {
  zor_core::MutexLock lock(mu_);
  const auto it = pages_.find(page);
  if (it == pages_.end()) return;
  auto& listens = it->second.listens;
  auto entry = listens.find(event);
  if (entry == listens.end()) entry = listens.emplace(std::string(event), 0).first;
  ++entry->second;
}

void EventHub::unlisten(PageId page, std::string_view event) {
  zor_core::MutexLock lock(mu_);
  const auto it = pages_.find(page);
  if (it == pages_.end()) return;
  auto& listens = it->second.listens;
  const auto entry = listens.find(event);
  // Two listens for one name count 2: the first unlisten leaves 1 and events still arrive, the
  // second reaches 0 and erases the entry. An unlisten without a listen is ignored.
  if (entry != listens.end() && --entry->second <= 0) listens.erase(entry);
}

void EventHub::clear_listens(PageId page) {
  zor_core::MutexLock lock(mu_);
  const auto it = pages_.find(page);
  if (it != pages_.end()) it->second.listens.clear();
}

void EventHub::broadcast(std::string_view event, std::string_view payload_json) {
  std::vector<std::shared_ptr<PageConnection>> targets;
  {
    zor_core::MutexLock lock(mu_);
    for (const auto& [id, entry] : pages_) {
      if (entry.all || entry.listens.contains(event)) targets.push_back(entry.page);
    }
  }
  // The copied pointers keep each page alive here, so a page detached meanwhile can still get this
  // event.
  for (const auto& page : targets) page->post_event(event, payload_json);
}

void EventHub::post_to(PageId page, std::string_view event, std::string_view payload_json) {
  std::shared_ptr<PageConnection> target;
  {
    zor_core::MutexLock lock(mu_);
    const auto it = pages_.find(page);
    if (it == pages_.end()) return;
    target = it->second.page;
  }
  target->post_event(event, payload_json);
}

ShellAppHandle::ShellAppHandle(std::shared_ptr<EventHub> hub, Process process,
                               std::shared_ptr<infra::sound::SoundPlayer> sounds)
    : hub_(std::move(hub)), process_(std::move(process)), sounds_(std::move(sounds)) {}

void ShellAppHandle::emit_json(std::string_view event, std::string payload_json) {
  hub_->broadcast(event, payload_json);
}

zor_core::Result<void, std::string> ShellAppHandle::show_desktop_notification(
    std::string_view title, std::string_view body) {
  return show_notification(title, body);
}

void ShellAppHandle::play_sound(ipc::SoundCue cue) {
  if (sounds_) infra::sound::play_sound_setting(*sounds_, cue == ipc::SoundCue::Approval);
}

void ShellAppHandle::stop_sound() {
  if (sounds_) infra::sound::stop_sound(*sounds_);
}

void ShellAppHandle::exit(int code) {
  // An empty function makes the request a no-op; calling it unchecked would throw
  // std::bad_function_call.
  if (process_.exit) process_.exit(code);
}

void ShellAppHandle::restart() {
  if (process_.restart) process_.restart();
}

}  // namespace tarn_agent::platform
