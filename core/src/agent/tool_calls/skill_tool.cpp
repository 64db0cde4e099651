// use_skill: loads one skill's instructions into the conversation and keeps them among the
// agent's injected skills. The skill file is read again from the path found when the skills
// were scanned, so an edit since then takes effect and a deleted file gives a read error; a
// skill whose text the caller checked (SkillEntry::checked_text) gives that text instead.
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "agent/prompt/prompt.h"
#include "agent/skills.h"
#include "agent/tool_calls/branches.h"
#include "tools/args/delegation_args.h"
#include "util/file_read.h"
#include "util/text.h"

namespace zor_core::agent::tool_calls {

namespace {

constexpr std::string_view kAlreadyInjected = "スキル「{}」はすでにこのターンで注入済みです";
constexpr std::string_view kSkillNotFound =
    "スキル「{}」が見つかりません。利用可能なスキルはシステムプロンプトを確認してください";
constexpr std::string_view kSkillUnreadable = "スキルファイルの読み込みに失敗しました: {}";
constexpr std::string_view kSkillUnparsable = "スキルのパースに失敗しました: {}";
constexpr std::string_view kNotUtf8 = "the file is not valid UTF-8";

struct ReadFailure {
  std::string message;
};

ReadFailure os_failure(int error) {
  return ReadFailure{std::error_code(error, std::generic_category()).message()};
}

// Skills may come with a project, so a FIFO, a device or a huge file under a skill's name is
// refused without blocking.
Result<std::string, ReadFailure> read_skill_file(const std::filesystem::path& path) {
  auto read = files::read_small_file(path);
  if (!read) {
    const files::ReadError& error = read.error();
    if (error.kind == files::ReadError::Kind::kMissing ||
        error.kind == files::ReadError::Kind::kIo) {
      return os_failure(error.error);
    }
    if (error.kind == files::ReadError::Kind::kNotRegular && S_ISDIR(error.mode)) {
      return os_failure(EISDIR);
    }
    return ReadFailure{error.display()};
  }
  if (!text::is_valid_utf8(read.value())) return ReadFailure{std::string(kNotUtf8)};
  return std::move(read).value();
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ToolCallResult use_skill_branch(const ToolCallContext& ctx) {
  auto args = branch_args(tools::args::parse_use_skill_args(ctx.call.arguments));
  if (!args) return std::move(args).error();
  const std::string& name = args->name;
  const AgentCore& agent = ctx.agent;
  TurnState& state = ctx.state;
  // Only this turn's loads count: a skill injected in an earlier turn is loaded again.
  if (contains(state.loaded_skill_names().copy(), name)) {
    return branch_result(fmt::format(kAlreadyInjected, name));
  }
  const std::vector<SkillEntry>& skills = agent.skills();
  const auto entry = std::find_if(skills.begin(), skills.end(),
                                  [&](const SkillEntry& skill) { return skill.name == name; });
  if (entry == skills.end()) return branch_error(fmt::format(kSkillNotFound, name));
  auto text = entry->checked_text ? Result<std::string, ReadFailure>(*entry->checked_text)
                                  : read_skill_file(entry->path);
  if (!text) return branch_error(fmt::format(kSkillUnreadable, text.error().message));
  auto parsed = parse_skill_frontmatter(*text);
  if (!parsed) return branch_error(fmt::format(kSkillUnparsable, parsed.error().display()));

  // Checked again as the name goes in: the calls of one reply run on their own threads, and
  // two loads of one name must still inject it once.
  const bool added = state.loaded_skill_names().with([&](std::vector<std::string>& names) {
    if (contains(names, name)) return false;
    names.push_back(name);
    return true;
  });
  if (!added) return branch_result(fmt::format(kAlreadyInjected, name));
  state.injected_skills().with([&](std::vector<InjectedSkill>& injected) {
    injected.push_back({name, parsed->body});
  });
  return branch_result(prompt::skill_loaded_text(name, parsed->body));
}

}  // namespace zor_core::agent::tool_calls
