/*
 * Filters log events by level and target and hands those that pass to the installed sinks, on the
 * calling thread. The pipeline is read-only once published and sits behind one shared pointer.
 * Installing swaps that pointer atomically, while enabled() and emit() take a reference of their
 * own, so a pipeline replaced in the middle of an event lives until that event is done. While the
 * pointer is null, events are dropped. format_line() turns an event into text without touching
 * this shared state.
 */
#include "util/log.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "util/mutex.h"
#include "util/text.h"
#include "util/time.h"

namespace zor_core::log {
namespace {

zor_core::Mutex install_mu;
// Kept apart from current, so a pipeline set by replace_pipeline_for_testing() does not count as
// installed and install_pipeline() can still succeed after it.
bool installed GUARDED_BY(install_mu) = false;
std::shared_ptr<const Pipeline> current;  // Read with std::atomic_load.

std::shared_ptr<const Pipeline> pipeline() { return std::atomic_load(&current); }

std::optional<Level> level_from(std::string_view word) {
  if (word == "trace") return Level::kTrace;
  if (word == "debug") return Level::kDebug;
  if (word == "info") return Level::kInfo;
  if (word == "warn") return Level::kWarn;
  if (word == "error") return Level::kError;
  return std::nullopt;
}

// After the prefix the target must end or go on with "::", so "zor_core" matches "zor_core::store"
// but not "zor_corelib".
bool target_has_prefix(std::string_view target, std::string_view prefix) {
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Indexed by the Level value, so the order must follow the enum, here and in the colours. The
// padding to five characters keeps the columns aligned.
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kLevelColours[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                              "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

void append_styled(std::string& out, std::string_view style, std::string_view part, bool colour) {
  if (colour) out += style;
  out += part;
  if (colour) out += kReset;
}

}  // namespace

// Empty items are skipped, so an empty spec is valid. An unknown level word, a second bare level
// or an empty target makes the whole text invalid.
std::unique_ptr<Filter> Filter::parse(std::string_view spec) {
  auto filter = std::make_unique<Filter>();
  bool have_default = false;
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = level_from(item);
      if (!level || have_default) return nullptr;
      filter->default_level_ = *level;
      have_default = true;
      continue;
    }
    auto level = level_from(item.substr(eq + 1));
    if (!level || eq == 0) return nullptr;
    filter->directives_.push_back({std::string(item.substr(0, eq)), *level});
  }
  return filter;
}

Filter Filter::parse_or_default(std::string_view spec) {
  if (auto parsed = parse(spec)) return *parsed;
  return *parse(kDefaultFilter);
}

// With "info,a=warn,a::b=trace", target "a::b::c" gets trace, "a::x" gets warn and "c" gets info.
// The order of directives matters only for equal targets, where >= lets the later one win.
bool Filter::allows(Level level, std::string_view target) const {
  Level threshold = default_level_;
  size_t best = 0;
  for (const Directive& d : directives_) {
    if (d.target.size() >= best && target_has_prefix(target, d.target)) {
      best = d.target.size();
      threshold = d.level;
    }
  }
  return level >= threshold;
}

bool install_pipeline(Pipeline p) {
  zor_core::MutexLock lock(install_mu);
  if (installed) return false;
  installed = true;
  std::atomic_store(&current,
                    std::shared_ptr<const Pipeline>(std::make_shared<Pipeline>(std::move(p))));
  return true;
}

void replace_pipeline_for_testing(std::shared_ptr<const Pipeline> p) {
  std::atomic_store(&current, std::move(p));
}

bool enabled(Level level, std::string_view target) {
  auto p = pipeline();
  return p && p->filter.allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  auto p = pipeline();
  // Filtering comes first, so a dropped event costs no clock read and no copies here.
  if (!p || !p->filter.allows(level, target)) return;
  Event event{std::chrono::system_clock::now(), level, std::string(target), std::string(message),
              std::vector<Field>(fields)};
  for (const auto& sink : p->sinks) sink->consume(event);
}

std::string format_line(const Event& event, bool colour) {
  const auto level = static_cast<size_t>(event.level);
  std::string out;
  out.reserve(64 + event.target.size() + event.message.size());
  append_styled(out, kDim, time::format_rfc3339_micros(event.time), colour);
  out += ' ';
  append_styled(out, kLevelColours[level], kLevelNames[level], colour);
  out += ' ';
  append_styled(out, kDim, event.target + ":", colour);
  out += ' ';
  out += event.message;
  // With an empty message the space after the target already sets off the first field.
  bool first = event.message.empty();
  for (const Field& field : event.fields) {
    if (!first) out += ' ';
    first = false;
    append_styled(out, kItalic, field.name, colour);
    append_styled(out, kDim, "=", colour);
    if (field.quoted) {
      text::append_debug_quoted(out, field.value);
    } else {
      out += field.value;
    }
  }
  out += '\n';
  return out;
}

}  // namespace zor_core::log
