/*
 * Describes skill entries, the skills reply and built-in tool information for the zor_core::json
 * layer. Each overload returns one function-local static record, built on the first call, and uses
 * its pointer argument only for overload choice.
 */
#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

const json::Record<SkillEntry>& json_record(const SkillEntry*) {
  // This record asks for json::KeyOrder::kByteOrder, which differs from the declared order: by
  // bytes, description comes before name.
  static const json::Record<SkillEntry> record{
      "SkillEntry",
      "",
      {json::required("name", &SkillEntry::name),
       json::required("description", &SkillEntry::description),
       json::required("path", &SkillEntry::path)},
      {},
      json::KeyOrder::kByteOrder};
  return record;
}

const json::Record<SkillsReply>& json_record(const SkillsReply*) {
  static const json::Record<SkillsReply> record{
      "SkillsReply",
      "",
      {json::required("skills", &SkillsReply::skills),
       json::required("skills_dir", &SkillsReply::skills_dir)}};
  return record;
}

}  // namespace tarn_agent::ipc

namespace zor_core::tools {

const json::Record<BuiltinToolInfo>& json_record(const BuiltinToolInfo*) {
  static const json::Record<BuiltinToolInfo> record{
      "BuiltinToolInfo",
      "",
      {json::required("name", &BuiltinToolInfo::name),
       json::required("description", &BuiltinToolInfo::description),
       json::required("default_skip_approval", &BuiltinToolInfo::default_skip_approval)}};
  return record;
}

}  // namespace zor_core::tools
