// Any text as an ignore file, and as one glob with and without braces, matched against a few
// paths: compiling and matching never crash, and a bad line is reported, not kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ignore.h"

namespace tools = zor_core::tools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<std::string_view> kPaths = {"a",    "src/main.rs",         "a/b/c.txt",
                                                       ".git", "node_modules/x/y.js", "dir/"};
  std::vector<std::string> errors;
  const tools::IgnoreRules rules = tools::IgnoreRules::parse(text, "fuzz", errors);
  for (std::string_view path : kPaths) {
    (void)rules.match(path, false);
    (void)rules.match(path, true);
  }
  for (bool braces : {false, true}) {
    auto glob = tools::GlobPattern::compile(text, braces);
    if (!glob) continue;
    for (std::string_view path : kPaths) (void)glob->matches(path, false);
    (void)glob->matches(text, true);
  }
  return 0;
}
