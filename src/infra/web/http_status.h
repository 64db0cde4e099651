// HTTP status codes as the failure texts show them: the code, a space and its standard reason
// phrase. Pure, thread-safe.
#pragma once

#include <string>

namespace tarn_agent::infra::web {

// "404 Not Found"; a code without a standard phrase gives "599 <unknown status code>".
std::string status_with_reason(long code);

}  // namespace tarn_agent::infra::web
