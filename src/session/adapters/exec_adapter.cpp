#include "session/adapters/exec_adapter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "infra/child_env/child_env.h"
#include "infra/packages/package_run.h"
#include "util/process.h"
#include "util/text.h"

namespace tarn_agent::session {

namespace process = zor_core::process;
namespace text = zor_core::text;
using zor_core::agent::ToolCallResult;

namespace {

ToolCallResult failed(std::string message) { return ToolCallResult{message, message}; }

ToolCallResult start_failed(std::string_view reason) {
  return failed(fmt::format(fmt::runtime(kExecStartFailed), reason));
}

bool has_nul(std::string_view value) { return value.find('\0') != std::string_view::npos; }

bool any_nul(const std::string& program, const std::vector<std::string>& args,
             const std::filesystem::path& cwd, const std::map<std::string, std::string>& env) {
  if (has_nul(program) || has_nul(cwd.native())) return true;
  for (const auto& arg : args) {
    if (has_nul(arg)) return true;
  }
  for (const auto& [name, value] : env) {
    if (has_nul(name) || has_nul(value)) return true;
  }
  return false;
}

size_t utf8_head_boundary(std::string_view bytes) {
  // Drop a sequence the cut left incomplete at the end (at most three bytes).
  size_t end = bytes.size();
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    if (byte >= 0xC0) {
      const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (length > back) end = bytes.size() - back;
    }
    break;
  }
  return end;
}

size_t utf8_tail_boundary(std::string_view bytes) {
  size_t start = 0;
  while (start < 3 && start < bytes.size() &&
         (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
    ++start;
  }
  return start;
}

// The bytes of a window taken from a stream, with where it starts in the stream.
struct Window {
  std::string bytes;
  uint64_t offset = 0;
};

enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be, kShiftJis };

// The encoding decode_process_line would choose for the kept bytes: head, then tail (contiguous
// with the head when nothing was dropped between them).
Encoding kept_encoding(std::string_view head, std::string_view tail, bool contiguous) {
  if (head.starts_with("\xFF\xFE")) return Encoding::kUtf16Le;
  if (head.starts_with("\xFE\xFF")) return Encoding::kUtf16Be;
  const size_t hb = tail.empty() ? head.size() : utf8_head_boundary(head);
  const size_t tb = utf8_tail_boundary(tail);
  bool valid = text::is_valid_utf8(head.substr(0, hb)) && text::is_valid_utf8(tail.substr(tb));
  if (valid && contiguous) {
    valid = text::is_valid_utf8(std::string(head.substr(hb)) + std::string(tail.substr(0, tb)));
  }
  if (valid) return Encoding::kUtf8;
  if (head.starts_with("\xEF\xBB\xBF")) return Encoding::kUtf8Bom;
  return Encoding::kShiftJis;
}

// A window as text. Cuts fall at character boundaries where the encoding shows them; Shift_JIS
// resynchronises at the next single-byte character.
std::string decode_window(const Window& window, Encoding encoding, bool first) {
  std::string_view bytes(window.bytes);
  switch (encoding) {
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom: {
      if (first && encoding == Encoding::kUtf8Bom) bytes.remove_prefix(3);
      if (first) {
        bytes = bytes.substr(0, utf8_head_boundary(bytes));
      } else {
        bytes.remove_prefix(utf8_tail_boundary(bytes));
      }
      return text::lossy_utf8(bytes);
    }
    case Encoding::kUtf16Le:
    case Encoding::kUtf16Be: {
      // A code unit starts at an even offset of the stream.
      if (window.offset % 2 != 0) bytes.remove_prefix(1);
      if (bytes.size() % 2 != 0) bytes.remove_suffix(1);
      std::string bom = encoding == Encoding::kUtf16Le ? "\xFF\xFE" : "\xFE\xFF";
      if (first) return infra::packages::decode_process_line(bytes);
      return infra::packages::decode_process_line(bom + std::string(bytes));
    }
    case Encoding::kShiftJis:
      break;
  }
  return infra::packages::decode_process_line(bytes);
}

// Bytes of a stream's window at each end. Each window holds more characters than the output
// limit in any encoding (at most four bytes a character), so the elision of the combined text
// always falls between the two and the model gets what the whole stream would have given.
constexpr size_t kDecodeWindow = 64 * 1024;

// One stream as text: decoded whole when small and kept whole, else its first and last windows
// joined (the middle is elided from the combined text anyway), so decoding never copies more
// than two windows.
std::string decode_stream(const std::string& head, const std::string& tail, uint64_t total) {
  const bool contiguous = head.size() + tail.size() == total;
  if (contiguous && total <= 2 * kDecodeWindow) {
    return infra::packages::decode_process_line(head + tail);
  }
  const Encoding encoding = kept_encoding(head, tail, contiguous);
  Window first{head.substr(0, std::min(head.size(), kDecodeWindow)), 0};
  Window last;
  const std::string_view h(head);
  const std::string_view t(tail);
  if (t.size() >= kDecodeWindow) {
    last.bytes = std::string(t.substr(t.size() - kDecodeWindow));
  } else {
    const size_t from_head = std::min(h.size(), kDecodeWindow - t.size());
    last.bytes = std::string(h.substr(h.size() - from_head)) + std::string(t);
  }
  last.offset = total - last.bytes.size();
  return decode_window(first, encoding, true) + decode_window(last, encoding, false);
}

}  // namespace

ExecEnvironment exec_environment(const infra::runtime_workspace::RuntimeWorkspace& workspace,
                                 std::shared_ptr<infra::secrets::CredentialStore> credentials,
                                 const infra::settings::Settings& settings,
                                 std::optional<std::string> project_id) {
  ExecEnvironment environment;
  environment.runtime = infra::runtime_workspace::build_runtime_env(workspace, settings);
  environment.project_id = std::move(project_id);
  environment.credentials = std::move(credentials);
  return environment;
}

std::string combine_exec_streams(std::string out, std::string_view err) {
  if (text::is_blank(err)) return out;
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += err;
  return out;
}

std::string trim_exec_output(std::string_view output) {
  if (text::char_count(output) <= kExecOutputLimit) return std::string(output);
  std::string_view head = text::take_chars(output, kExecHeadChars);
  const size_t total = text::char_count(output);
  std::string_view tail = text::drop_chars(output, total - kExecTailChars);
  std::string trimmed;
  trimmed.reserve(head.size() + kExecElision.size() + tail.size());
  trimmed += head;
  trimmed += kExecElision;
  trimmed += tail;
  return trimmed;
}

ToolCallResult run_exec_command(const ExecEnvironment& environment, const std::string& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::map<std::string, std::string>& env,
                                std::stop_token stop) {
  if (any_nul(program, args, cwd, env)) return start_failed(kExecNulByte);
  process::Spec spec;
  spec.program = infra::runtime_workspace::resolve_program(environment.runtime, program);
  spec.args = args;
  spec.cwd = cwd;
  std::optional<std::string_view> project;
  if (environment.project_id) project = *environment.project_id;
  spec.env = infra::child_env::program_child_env(environment.runtime, environment.credentials.get(),
                                                 project, env);
  spec.output_cap = kExecStreamKeep;
  spec.output_tail_cap = kExecStreamKeep;
  spec.time_limit = environment.time_limit;

  auto ran = process::run(spec, stop);
  if (!ran) {
    // A program that is not there reads as the system's own text for a missing file.
    if (ran.error().kind == process::SpawnError::Kind::kNotFound) {
      return start_failed(std::strerror(ENOENT));
    }
    return start_failed(ran.error().reason);
  }
  process::Outcome outcome = std::move(ran.value());
  switch (outcome.ending) {
    case process::Ending::kTimedOut:
      return failed(fmt::format(fmt::runtime(kExecTimedOut), environment.time_limit.count()));
    case process::Ending::kStopped:
      return failed(std::string(kExecStopped));
    case process::Ending::kExited:
    case process::Ending::kSignalled:
      break;
  }
  const int32_t code =
      outcome.ending == process::Ending::kSignalled ? -outcome.signal : outcome.exit_code;

  std::string out = decode_stream(outcome.out, outcome.out_tail, outcome.out_bytes);
  std::string().swap(outcome.out);
  std::string().swap(outcome.out_tail);
  std::string err = decode_stream(outcome.err, outcome.err_tail, outcome.err_bytes);
  std::string().swap(outcome.err);
  std::string().swap(outcome.err_tail);
  std::string combined = combine_exec_streams(std::move(out), err);
  std::string().swap(err);

  std::string joined;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) joined += ' ';
    joined += args[i];
  }
  ToolCallResult result;
  result.output =
      fmt::format("$ {} {} (exit {})\n{}", program, joined, code, trim_exec_output(combined));
  if (code != 0) result.failure = fmt::format(fmt::runtime(kExecExitFailed), code);
  return result;
}

}  // namespace tarn_agent::session
