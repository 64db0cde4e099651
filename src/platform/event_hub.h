// Which pages are connected and which events each listens to, and the application handle that
// emits to them. A page listens by name (counted: each listen needs its unlisten); a page that
// listens to everything (page-server's event streams) filters on its own side.
// Thread-safe; the lock is never held while a page is given an event.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "infra/sound/sound.h"
#include "ipc/app_handle.h"
#include "util/mutex.h"

namespace tarn_agent::platform {

// One page as the transport sees it. post_event may be called from any thread; the transport
// delivers on its own thread, in the order of the posts.
class PageConnection {
 public:
  virtual ~PageConnection() = default;
  virtual void post_event(std::string_view event, std::string_view payload_json) = 0;
};

using PageId = std::uint64_t;

class EventHub {
 public:
  PageId attach(std::shared_ptr<PageConnection> page, bool listens_to_all = false);
  void detach(PageId page);
  void listen(PageId page, std::string_view event);
  void unlisten(PageId page, std::string_view event);
  // Forgets the page's listens (its document was replaced).
  void clear_listens(PageId page);

  void broadcast(std::string_view event, std::string_view payload_json);
  // To one page, listening or not (replies in the form of events, such as update progress).
  void post_to(PageId page, std::string_view event, std::string_view payload_json);

 private:
  struct Entry {
    std::shared_ptr<PageConnection> page;
    bool all = false;
    std::map<std::string, int, std::less<>> listens;
  };
  zor_core::Mutex mu_;
  PageId next_id_ GUARDED_BY(mu_) = 1;
  std::map<PageId, Entry> pages_ GUARDED_BY(mu_);
};

// The application handle of a shell: emits through the hub; notifications go to libnotify;
// sounds to the sound player given (none: sounds are not played); exit and restart go to the
// given functions, which the shell runs on its own thread.
class ShellAppHandle : public ipc::AppHandle {
 public:
  struct Process {
    std::function<void(int code)> exit;
    std::function<void()> restart;
  };
  ShellAppHandle(std::shared_ptr<EventHub> hub, Process process,
                 std::shared_ptr<infra::sound::SoundPlayer> sounds = nullptr);

  void emit_json(std::string_view event, std::string payload_json) override;
  zor_core::Result<void, std::string> show_desktop_notification(std::string_view title,
                                                                std::string_view body) override;
  void play_sound(ipc::SoundCue cue) override;
  void stop_sound() override;
  void exit(int code) override;
  void restart() override;

 private:
  std::shared_ptr<EventHub> hub_;
  Process process_;
  const std::shared_ptr<infra::sound::SoundPlayer> sounds_;
};

}  // namespace tarn_agent::platform
