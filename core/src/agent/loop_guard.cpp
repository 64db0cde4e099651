/*
 * Turns each tool call into a 64-bit key, counts how often that key has come up, and maps the
 * count to a verdict that the notice functions put into words. The arguments are parsed and
 * written back in canonical form first, so a call that only reorders keys or changes spacing
 * counts as the same one. The repeat and failure warnings are independent, so one answer can carry
 * both.
 */
#include "agent/loop_guard.h"

#include <fmt/format.h>

#include "util/json/text_reader.h"
#include "util/json_write.h"
#include "util/text.h"

namespace zor_core::agent {
namespace {

constexpr std::string_view kStopNotice =
    "⚠ ツール `{}` が同じ引数で {} 回呼ばれたため、ツールの往復を打ち切りました。";
constexpr std::string_view kRepeatWarning =
    "⚠ ツール `{}` は同じ引数で既に {} 回呼ばれています。同じ呼び出しを繰り返しても結果は変わり"
    "ません。引数を変えるか別の手段を検討し、それも無いなら行き詰まっている旨を宣言してユーザー"
    "の判断を仰いでください。";
constexpr std::string_view kFailureWarning =
    "⚠ ツールの実行が {} 回続けて失敗しています。同じ方向で試し続けても進展しない可能性が高い"
    "です。前提を疑って別の手段を検討するか、行き詰まっているならその旨を宣言してユーザーの判断"
    "を仰いでください。";

constexpr uint32_t kWarnFrom = 3;
constexpr uint32_t kStopFrom = 5;
constexpr uint32_t kFailuresBeforeWarning = 4;

// FNV-1a, 64-bit, with its fixed offset basis as the key: deterministic across calls and runs.
constexpr uint64_t kHashKey = 0xcbf29ce484222325ULL;
constexpr uint64_t kHashPrime = 0x100000001b3ULL;
constexpr unsigned char kSeparator = 0xff;  // never a byte of UTF-8 text

void mix(uint64_t& hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= kHashPrime;
  }
  // The separator ends each part, so the pairs ("ab", "c") and ("a", "bc") feed different byte
  // runs into the hash instead of both giving abc.
  hash ^= kSeparator;
  hash *= kHashPrime;
}

}  // namespace

std::string args_signature(const nlohmann::json& value) {
  // nlohmann::json keeps object keys in a std::map, ascending by bytes.
  return json::write_compact(value);
}

uint64_t call_key(std::string_view tool_name, std::string_view signature) {
  uint64_t hash = kHashKey;
  mix(hash, tool_name);
  mix(hash, signature);
  return hash;
}

GuardVerdict LoopGuard::check(std::string_view tool_name, std::string_view argument_text) {
  const json::JsonResult<nlohmann::json> value = json::parse_value(argument_text);
  const std::string signature =
      value ? args_signature(*value) : std::string(text::trim(argument_text));
  // Only the hash is stored, not the texts; operator[] starts a new key at 0, so the first call
  // gives n = 1.
  const uint32_t n = ++counts_[call_key(tool_name, signature)];
  // The higher limit is tested first, since 5 also passes the test for 3.
  if (n >= kStopFrom) return {GuardVerdict::Kind::kStop, n};
  if (n >= kWarnFrom) return {GuardVerdict::Kind::kWarn, n};
  return {GuardVerdict::Kind::kOk, n};
}

std::optional<std::string> repeated_call_stop_notice(const std::vector<llm::ToolCall>& calls,
                                                     const std::vector<GuardVerdict>& verdicts) {
  // The bound on both sizes keeps a shorter verdict list from being read past its end.
  for (size_t i = 0; i < calls.size() && i < verdicts.size(); ++i) {
    if (verdicts[i].kind == GuardVerdict::Kind::kStop)
      return fmt::format(fmt::runtime(kStopNotice), calls[i].name, verdicts[i].count);
  }
  return std::nullopt;
}

std::string loop_guard_notice(std::string_view output, std::string_view tool_name,
                              const GuardVerdict& verdict, const LoopGuard& guard) {
  std::string text(output);
  if (verdict.kind == GuardVerdict::Kind::kWarn)
    text += "\n\n" + fmt::format(fmt::runtime(kRepeatWarning), tool_name, verdict.count);
  // Strictly greater, so a streak of 4 adds nothing and 5 is the first to warn.
  if (guard.consecutive_failures > kFailuresBeforeWarning)
    text += "\n\n" + fmt::format(fmt::runtime(kFailureWarning), guard.consecutive_failures);
  return text;
}

}  // namespace zor_core::agent
