// The structured-log facade every module calls: an event has a level, a target (the module path
// as text, e.g. "zor_core::store::db"), a message and named fields. Where events go is decided
// once by whoever installs the pipeline (the application, or a test); until then events are
// dropped. Thread-safe: any thread may log at any time.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zor_core::log {

enum class Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// A named field. A text field is written in double quotes with escapes; a display field is
// written as it displays.
struct Field {
  std::string name;
  std::string value;
  bool quoted = false;
};

inline Field text(std::string_view name, std::string_view value) {
  return Field{std::string(name), std::string(value), true};
}
template <typename T>
Field display(std::string_view name, const T& value) {
  return Field{std::string(name), fmt::format("{}", value), false};
}

struct Event {
  std::chrono::system_clock::time_point time;
  Level level = Level::kInfo;
  std::string target;
  std::string message;
  std::vector<Field> fields;
};

// A destination of events. consume() may be called from any thread at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void consume(const Event& event) = 0;
};

// A filter in the form "info,zor_core=debug": a default level, then target prefixes (matched at
// "::" boundaries) with their own levels; the longest matching prefix wins.
class Filter {
 public:
  static Filter parse_or_default(std::string_view spec);        // invalid text gives the default
  static std::unique_ptr<Filter> parse(std::string_view spec);  // null when invalid
  bool allows(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::kInfo;
  std::vector<Directive> directives_;
};

inline constexpr std::string_view kDefaultFilter = "info,zor_core=debug";

struct Pipeline {
  Filter filter;
  std::vector<std::shared_ptr<Sink>> sinks;
};

// Installs the process-wide pipeline once; a second call changes nothing and returns false.
bool install_pipeline(Pipeline pipeline);
// Replaces the pipeline whatever is installed (tests only); null removes it.
void replace_pipeline_for_testing(std::shared_ptr<const Pipeline> pipeline);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::kTrace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::kDebug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::kInfo, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::kWarn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::kError, target, message, fields);
}

// The one line format of every sink, with a final line feed:
// "2025-01-02T03:04:05.123456Z  WARN zor_core::store::db: message key=\"v\" n=3\n".
// With colour, ANSI codes as the console sink uses them.
std::string format_line(const Event& event, bool colour = false);

}  // namespace zor_core::log
