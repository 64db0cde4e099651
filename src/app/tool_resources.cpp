/*
 * Gives each ToolResources object its own new page cache, obtains the document reader, and takes
 * over the caller's index handle, null included.
 */
#include "app/tool_resources.h"

#include <utility>

#include "help/help_index.h"
#include "infra/web/page_cache.h"
#include "tools/documents/office.h"

namespace tarn_agent::app {

ToolResources::ToolResources(std::shared_ptr<zor_core::help::HelpIndex> index)
    : web_pages(std::make_shared<infra::web::WebPageCache>()),
      documents(zor_core::tools::office_document_reader()),
      help_index(std::move(index)) {}

}  // namespace tarn_agent::app
