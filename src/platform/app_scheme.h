// The tarn:// scheme of the page: tarn://app/<path> answers the page file of that path with its
// MIME type and the page's Content-Security-Policy; anything else is 404. Main thread.
#pragma once

#include "platform/page_assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tarn_agent::platform {

// Registers the scheme on the context, marked secure; `assets` must outlive the context.
void register_app_scheme(WebKitWebContext* context, const AssetSource& assets);

}  // namespace tarn_agent::platform
