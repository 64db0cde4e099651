// Prints ui/src/generated/wire.ts: an object type per record and a type per enumeration the
// commands, events and the reply envelope's failure use (by name, in byte order), the `Commands`
// map of every descriptor's arguments and reply, and the `Events` map of every event's payload.
// Written from the record tables and the command table, so the page's types follow the program's.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "ipc/event_payloads.h"
#include "main/command_table.h"
#include "util/json/record.h"
#include "util/panic.h"

namespace {

namespace json = zor_core::json;
using tarn_agent::ipc::ArgKind;
using tarn_agent::main::ReplyInfo;

// Every record and enumeration reached, by name; the first table of a name wins, and a second
// table of the same name with other fields ends the program (two records would share a type).
struct Declarations {
  std::map<std::string, const json::RecordInfo*> records;
  // Records as command arguments: what the reader accepts, so absent defaults may be left out.
  std::map<std::string, const json::RecordInfo*> inputs;
  std::map<std::string, const json::EnumInfo*> enums;
};

std::string ts_string(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string type_of(const json::Kind& kind, Declarations& seen, bool input = false);

void reach_record(const json::RecordInfo& info, Declarations& seen, bool input) {
  auto [it, fresh] = (input ? seen.inputs : seen.records).emplace(info.name, &info);
  if (!fresh) {
    if (it->second != &info) zor_core::panic("two record tables named " + info.name);
    return;
  }
  for (const json::FieldInfo& field : info.fields) type_of(*field.kind, seen, input);
}

std::string type_of(const json::Kind& kind, Declarations& seen, bool input) {
  switch (kind.tag) {
    case json::KindTag::kText:
      return "string";
    case json::KindTag::kBool:
      return "boolean";
    case json::KindTag::kUnsigned:
    case json::KindTag::kU8:
    case json::KindTag::kU32:
    case json::KindTag::kU64:
    case json::KindTag::kI32:
    case json::KindTag::kI64:
    case json::KindTag::kF32:
    case json::KindTag::kF64:
      return "number";
    case json::KindTag::kList:
      return type_of(*kind.element, seen, input) + "[]";
    case json::KindTag::kMap:
      return "Record<string, " + type_of(*kind.element, seen, input) + ">";
    case json::KindTag::kRecord: {
      const json::RecordInfo& info = kind.record();
      reach_record(info, seen, input);
      return input ? info.name + "Input" : info.name;
    }
    case json::KindTag::kEnum: {
      const json::EnumInfo& info = kind.enumeration();
      seen.enums.emplace(info.name, &info);
      for (const json::VariantInfo& variant : info.variants) {
        if (variant.data) type_of(*variant.data, seen);
      }
      return info.name;
    }
    case json::KindTag::kAny:
      break;
  }
  return "unknown";
}

std::string field_line(const json::FieldInfo& field, Declarations& seen, bool input) {
  const std::string type = type_of(*field.kind, seen, input);
  if (input && field.presence == json::Presence::kDefaulted) {
    return "  " + field.name + "?: " + type + ";\n";
  }
  if (input && field.presence == json::Presence::kOptional) {
    return "  " + field.name + "?: " + type + " | null;\n";
  }
  if (field.presence != json::Presence::kOptional) return "  " + field.name + ": " + type + ";\n";
  if (field.omit_when_absent) return "  " + field.name + "?: " + type + ";\n";
  return "  " + field.name + ": " + type + " | null;\n";
}

std::string arg_type(const tarn_agent::main::ArgInfo& arg, Declarations& seen) {
  switch (arg.kind) {
    case ArgKind::kText:
    case ArgKind::kOptionalText:
      return "string";
    case ArgKind::kFlag:
    case ArgKind::kOptionalFlag:
      return "boolean";
    case ArgKind::kOptionalCount:
      return "number";
    case ArgKind::kRecord:
      return arg.record ? type_of(*arg.record, seen, true) : "unknown";
    case ArgKind::kChoice: {
      std::string out;
      for (std::string_view name : arg.choice->names)
        out += (out.empty() ? "" : " | ") + ts_string(name);
      return out;
    }
    case ArgKind::kJson:
    case ArgKind::kCustom:
      break;
  }
  return "unknown";
}

std::string reply_type(const ReplyInfo& reply, Declarations& seen) {
  switch (reply.shape) {
    case ReplyInfo::Shape::kNull:
      return "null";
    case ReplyInfo::Shape::kValue:
      break;
  }
  const std::string type = type_of(*reply.kind, seen);
  return reply.nullable ? type + " | null" : type;
}

std::string commands_map(Declarations& seen) {
  std::string out = "export interface Commands {\n";
  for (const tarn_agent::main::CommandDescriptor& entry : tarn_agent::main::command_table()) {
    std::string args;
    for (const tarn_agent::main::ArgInfo& arg : entry.args) {
      const bool optional = tarn_agent::ipc::arg_may_be_absent(arg.kind);
      const bool nullable = arg.kind == ArgKind::kOptionalText ||
                            arg.kind == ArgKind::kOptionalFlag ||
                            arg.kind == ArgKind::kOptionalCount;
      args += " " + std::string(arg.key) + (optional ? "?: " : ": ") + arg_type(arg, seen) +
              (nullable ? " | null" : "") + ";";
    }
    out += "  " + std::string(entry.name) + ": {\n";
    out +=
        "    args: " + (args.empty() ? std::string("Record<string, never>") : "{" + args + " }") +
        ";\n";
    out += "    reply: " + reply_type(entry.reply, seen) + ";\n";
    out += "  };\n";
  }
  return out + "}\n";
}

std::string events_map(Declarations& seen) {
  std::string out = "export interface Events {\n";
  for (const tarn_agent::ipc::EventInfo& event : tarn_agent::ipc::event_table()) {
    out += "  " + ts_string(event.name) + ": " + type_of(*event.payload, seen) + ";\n";
  }
  return out + "}\n";
}

std::string declarations(Declarations& seen) {
  // Fields may reach further records; walk until nothing new appears.
  std::size_t count = 0;
  while (count != seen.records.size() + seen.inputs.size() + seen.enums.size()) {
    count = seen.records.size() + seen.inputs.size() + seen.enums.size();
    const Declarations now = seen;
    for (const auto& [name, info] : now.records) {
      for (const json::FieldInfo& field : info->fields) type_of(*field.kind, seen);
    }
    for (const auto& [name, info] : now.inputs) {
      for (const json::FieldInfo& field : info->fields) type_of(*field.kind, seen, true);
    }
  }
  std::string out;
  for (const auto& [name, info] : seen.enums) {
    std::string variants;
    for (const json::VariantInfo& variant : info->variants) {
      if (!variants.empty()) variants += " | ";
      variants += variant.data
                      ? "{ " + ts_string(variant.name) + ": " + type_of(*variant.data, seen) + " }"
                      : ts_string(variant.name);
    }
    out += "export type " + name + " = " + variants + ";\n\n";
  }
  for (const auto& [name, info] : seen.records) {
    // A type literal, not an interface: it may go where the page keeps a record as a map.
    out += "export type " + name + " = {\n";
    for (const json::FieldInfo& field : info->fields) out += field_line(field, seen, false);
    out += "};\n\n";
  }
  for (const auto& [name, info] : seen.inputs) {
    out += "export type " + name + "Input = {\n";
    for (const json::FieldInfo& field : info->fields) out += field_line(field, seen, true);
    out += "};\n\n";
  }
  return out;
}

}  // namespace

int main() {
  Declarations seen;
  const std::string commands = commands_map(seen);
  const std::string events = events_map(seen);
  // How a rejected call arrives: its text and, for a command's, the error code.
  type_of(json::DefaultCodec<tarn_agent::ipc::CallFailure>::kind(), seen);
  const std::string text =
      "// Written by tools/dump_wire_types from the program's record and command tables; do not "
      "edit.\n// Regenerate: build-asan/bin/dump_wire_types > ui/src/generated/wire.ts\n\n" +
      declarations(seen) + commands + "\n" + events;
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
