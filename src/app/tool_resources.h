// What the agents' tools of the whole process share: the web page cache, the document reader (and
// its cache) and the help index. Each locks itself; the handles never change.
#pragma once

#include <memory>

#include "tools/documents/cache.h"

namespace zor_core::help {
class HelpIndex;
}
namespace tarn_agent::infra::web {
class WebPageCache;
}

namespace tarn_agent::app {

struct ToolResources {
  // An empty page cache and the office document reader.
  explicit ToolResources(std::shared_ptr<zor_core::help::HelpIndex> help_index = nullptr);

  const std::shared_ptr<infra::web::WebPageCache> web_pages;
  const std::shared_ptr<zor_core::tools::DocumentReader> documents;
  const std::shared_ptr<zor_core::help::HelpIndex> help_index;  // null: absent
};

}  // namespace tarn_agent::app
