// The page cache of the web fetch: one per process, shared by every conversation. At most 16
// entries, one per requested URL (the key, exactly as requested), oldest first; an entry lives
// 600 seconds on the clock's monotonic time, and a hit neither refreshes its age nor moves it.
// Thread-safe: one mutex held only inside get and put.
#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/host_traits.h"
#include "util/mutex.h"
#include "util/time.h"

namespace tarn_agent::infra::web {

inline constexpr size_t kPageCacheEntries = 16;
inline constexpr std::chrono::seconds kPageCacheLifetime{600};

class WebPageCache {
 public:
  explicit WebPageCache(const zor_core::time::Clock& clock = zor_core::time::system_clock());

  // A copy of the fresh entry's page with from_cache set; an expired entry is dropped.
  std::optional<zor_core::agent::FetchedPage> get(std::string_view url);
  // Replaces any entry of that key and appends it as the newest.
  void put(std::string_view url, const zor_core::agent::FetchedPage& page);

 private:
  struct Entry {
    std::string key;
    zor_core::agent::FetchedPage page;
    std::chrono::steady_clock::time_point stored;
  };
  const zor_core::time::Clock& clock_;
  zor_core::Mutex mu_;
  std::deque<Entry> entries_ GUARDED_BY(mu_);  // Oldest first.
};

}  // namespace tarn_agent::infra::web
