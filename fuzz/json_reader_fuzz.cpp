// libFuzzer target of the strict JSON reader: any bytes through the syntax check, the value
// builder, and typed records with nested records, lists, maps, enumerations and any-values.
// Traps when the entry points disagree or when another parser accepts what this one refuses
// for a reason other than its nesting limit or number range.
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/args/tool_args.h"
#include "util/json/record.h"
#include "util/json/text_reader.h"

namespace fuzz_records {

namespace json = zor_core::json;

enum class Mode { kA, kB, kC };
inline const json::Enum<Mode>& json_enum(const Mode*) {
  static const json::Enum<Mode> e{
      "Mode",
      "",
      {json::unit("a", Mode::kA), json::unit("b", Mode::kB), json::unit("c", Mode::kC)}};
  return e;
}

struct Target {
  std::uint64_t index = 0;
  std::string text;
};
inline const json::Enum<Target>& json_enum(const Target*) {
  static const json::Enum<Target> e{
      "Target",
      "",
      {json::newtype<Target, std::uint64_t>("index",
                                            [](Target& t, std::uint64_t v) { t.index = v; }),
       json::newtype<Target, std::string>("text", [](Target& t, std::string v) { t.text = v; }),
       json::unit("none", Target{})}};
  return e;
}

struct Inner {
  std::string name;
  std::optional<float> weight;
  Target target;
};
inline const json::Record<Inner>& json_record(const Inner*) {
  static const json::Record<Inner> record{
      "Inner",
      "",
      {json::required("name", &Inner::name), json::optional("weight", &Inner::weight),
       json::defaulted("target", &Inner::target)}};
  return record;
}

struct Outer {
  std::string path;
  std::vector<Inner> items;
  std::map<std::string, std::string> env;
  Mode mode = Mode::kA;
  std::uint32_t count = 0;
  std::int64_t delta = 0;
  std::vector<nlohmann::json> params;
  std::uint64_t step = 0;
  bool flag = false;
};
inline const json::Record<Outer>& json_record(const Outer*) {
  static const json::Record<Outer> record{
      "Outer",
      "",
      {json::required("path", &Outer::path), json::defaulted("items", &Outer::items),
       json::defaulted("env", &Outer::env), json::defaulted("mode", &Outer::mode),
       json::defaulted("count", &Outer::count).alias("n"), json::defaulted("delta", &Outer::delta),
       json::defaulted("params", &Outer::params),
       json::defaulted<zor_core::tools::args::LenientUnsigned>("step", &Outer::step),
       json::defaulted("flag", &Outer::flag)}};
  return record;
}

}  // namespace fuzz_records

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = zor_core::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // nlohmann stops at a NUL byte outside strings, so it only judges texts without one.
  const bool oracle = text.find('\0') == std::string_view::npos;
  auto built = json::parse_value(text);
  auto checked = json::check_syntax(text);
  if (built.has_value() != checked.has_value()) __builtin_trap();
  if (!built) {
    if (!(built.error() == checked.error())) __builtin_trap();
    if (built.error().message != json::kRecursionLimitExceeded &&
        built.error().message != json::kNumberOutOfRange && oracle &&
        nlohmann::json::accept(text)) {
      __builtin_trap();
    }
  } else {
    if (oracle && !nlohmann::json::accept(text)) __builtin_trap();
    // The other parser's value of the same text equals ours.
    if (oracle && *built != nlohmann::json::parse(text)) __builtin_trap();
    auto again = json::from_value<fuzz_records::Outer>(*built);
    (void)again;
  }

  auto record = json::from_text<fuzz_records::Outer>(text);
  if (!record && !record.error().has_position()) __builtin_trap();
  auto list = json::from_text<std::vector<fuzz_records::Inner>>(text);
  if (!list && !list.error().has_position()) __builtin_trap();
  (void)zor_core::tools::args::tool_args_text(record ? json::JsonError{} : record.error(), text);
  return 0;
}
