// Any text as an issue file and as its YAML front matter: the readers answer a value or an error
// and never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/issue_file.h"

namespace store = zor_core::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)store::parse_issue_file(text);
  (void)store::read_issue_frontmatter(text);
  return 0;
}
