/*
 * Keeps the extra variables as one immutable snapshot behind a shared pointer. Setting them builds
 * a new snapshot and swaps it in under the mutex. Readers copy the pointer under that mutex and
 * search without it, so a swap midway cannot change or free what they are reading.
 */
#include "util/env_overlay.h"

#include <cstdlib>
#include <memory>
#include <set>

#include "util/mutex.h"

extern char** environ;

namespace zor_core::env {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

struct Extra {
  Values values;    // for lookup
  Values children;  // the part of values a child gets
};

zor_core::Mutex& values_mutex() {
  static zor_core::Mutex mu;
  return mu;
}

// Replaced whole, so a reader keeps the copy it took.
std::shared_ptr<const Extra>& values_slot() REQUIRES(values_mutex()) {
  static std::shared_ptr<const Extra> values = std::make_shared<const Extra>();
  return values;
}

std::shared_ptr<const Extra> current_values() {
  zor_core::MutexLock lock(values_mutex());
  return values_slot();
}

}  // namespace

void set_extra_variables(Values values, const std::set<std::string, std::less<>>& for_children) {
  Extra extra;
  for (const auto& [name, value] : values) {
    if (for_children.contains(name)) extra.children.emplace(name, value);
  }
  // Only after the loop above, which still copies names and values out of this map.
  extra.values = std::move(values);
  auto next = std::make_shared<const Extra>(std::move(extra));
  zor_core::MutexLock lock(values_mutex());
  values_slot() = std::move(next);
}

std::optional<std::string> lookup(std::string_view name) {
  // A variable set to an empty string counts as present here, so it hides an extra one of the same
  // name.
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  const auto extra = current_values();
  if (auto it = extra->values.find(name); it != extra->values.end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  std::set<std::string_view> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    out.emplace_back(line);
    // These views point into the environ strings, not into `out`, whose strings can move as it
    // grows.
    names.insert(line.substr(0, line.find('=')));
  }
  const auto extra = current_values();
  for (const auto& [name, value] : extra->children) {
    if (!names.contains(name)) out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace zor_core::env
