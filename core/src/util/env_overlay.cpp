#include "util/env_overlay.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>

extern char** environ;

namespace zor_core::env {
namespace {

using Values = std::map<std::string, std::string, std::less<>>;

std::mutex& values_mutex() {
  static std::mutex mu;
  return mu;
}

// Guarded by values_mutex(); replaced whole, so a reader keeps the copy it took.
std::shared_ptr<const Values>& values_slot() {
  static std::shared_ptr<const Values> values = std::make_shared<const Values>();
  return values;
}

std::shared_ptr<const Values> current_values() {
  std::lock_guard lock(values_mutex());
  return values_slot();
}

}  // namespace

void set_extra_variables(Values values) {
  auto next = std::make_shared<const Values>(std::move(values));
  std::lock_guard lock(values_mutex());
  values_slot() = std::move(next);
}

std::optional<std::string> lookup(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  const auto values = current_values();
  if (auto it = values->find(name); it != values->end()) return it->second;
  return std::nullopt;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> out;
  std::set<std::string_view> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    out.emplace_back(line);
    names.insert(line.substr(0, line.find('=')));
  }
  const auto values = current_values();
  for (const auto& [name, value] : *values) {
    if (!names.contains(name)) out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace zor_core::env
