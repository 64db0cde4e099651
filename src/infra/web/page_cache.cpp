/*
 * Holds recently fetched pages in a deque that is searched from front to back by key. Expired
 * entries leave when get meets them, surplus ones from the front in put.
 */
#include "infra/web/page_cache.h"

#include <algorithm>

#include "util/mutex.h"

namespace tarn_agent::infra::web {

WebPageCache::WebPageCache(const zor_core::time::Clock& clock) : clock_(clock) {}

std::optional<zor_core::agent::FetchedPage> WebPageCache::get(std::string_view url) {
  zor_core::MutexLock lock(mu_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [url](const Entry& entry) { return entry.key == url; });
  if (it == entries_.end()) return std::nullopt;
  // The comparison is strict: an entry aged exactly 600 seconds is still a hit.
  if (clock_.steady_now() - it->stored > kPageCacheLifetime) {
    entries_.erase(it);
    return std::nullopt;
  }
  zor_core::agent::FetchedPage page = it->page;
  page.from_cache = true;
  return page;
}

void WebPageCache::put(std::string_view url, const zor_core::agent::FetchedPage& page) {
  zor_core::MutexLock lock(mu_);
  // Removing the old entry first keeps keys unique, so replacing one of 16 entries evicts no
  // other.
  std::erase_if(entries_, [url](const Entry& entry) { return entry.key == url; });
  Entry entry{std::string(url), page, clock_.steady_now()};
  entry.page.from_cache = false;
  entries_.push_back(std::move(entry));
  while (entries_.size() > kPageCacheEntries) entries_.pop_front();
}

}  // namespace tarn_agent::infra::web
