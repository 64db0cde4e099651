/*
 * Compiles the pattern of each "deny" hook in turn and searches the call text with it, giving back
 * the block message at the first match. Patterns are compiled afresh on every check, and a bad one
 * is passed over so that the hooks after it still count.
 */
#include "agent/pre_use_hooks.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <set>

#include "util/guarded.h"
#include "util/log.h"

namespace zor_core::agent {
namespace {

constexpr std::string_view kBlockMessage = "hook `{}` にマッチしたためブロックしました";
constexpr std::string_view kDeny = "deny";

void warn_invalid_once(const std::string& pattern, const std::string& error) {
  static Guarded<std::set<std::string>> warned("pre-use hook warnings");
  // insert reports true only for a pattern not seen before, so later checks with the same pattern
  // return here.
  if (!warned.with([&](std::set<std::string>& seen) { return seen.insert(pattern).second; }))
    return;
  log::warn("zor_core::agent::pre_use_hooks", "pre-use hook pattern does not compile",
            {log::text("regex", pattern), log::text("error", error)});
}

}  // namespace

std::optional<std::string> check_pre_use_hooks(const std::vector<tools::PreUseHook>& hooks,
                                               std::string_view call_text) {
  for (const tools::PreUseHook& hook : hooks) {
    if (hook.application != kDeny) continue;
    RE2::Options options;
    // RE2 logs compile errors itself by default; the warning below takes the place of that.
    options.set_log_errors(false);
    const RE2 pattern(hook.regex, options);
    if (!pattern.ok()) {
      warn_invalid_once(hook.regex, pattern.error());
      continue;
    }
    if (RE2::PartialMatch(call_text, pattern))
      return fmt::format(fmt::runtime(kBlockMessage), hook.regex);
  }
  return std::nullopt;
}

}  // namespace zor_core::agent
