// The JSON Schema (draft 2020-12) generator of the tool-argument records. It walks the same field
// tables the argument reader uses (util/json/record.h), so what the model is told and what the
// reader accepts cannot drift apart.
//
// Settings, fixed for every document: nested records and enumerations are always referenced
// ("#/$defs/Name") and defined once under the root's "$defs"; every other kind is written in
// place; "$schema" is the draft 2020-12 meta-schema URI; documents describe what the reader
// accepts, so a field with a default is optional. Documents are nlohmann::json values, whose
// objects keep their members in ascending byte order of their keys.
//
// A generator lives for one root document and is used by one thread; generators share nothing.
// Generation cannot fail.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json/record.h"

namespace zor_core::tools::args {

inline constexpr std::string_view kMetaSchemaUri = "https://json-schema.org/draft/2020-12/schema";
inline constexpr std::string_view kDefinitionsPath = "/$defs";

class SchemaGenerator {
 public:
  // The root document of an argument record: its record schema with "title" (the type name),
  // "$schema" and, when nested types were met, "$defs".
  nlohmann::json root_schema(const json::RecordInfo& record);
  // The schema of a record (object schema with "properties", "required", "description") or of
  // an enumeration ("enum" or "oneOf"), registering the nested types its fields refer to.
  nlohmann::json record_schema(const json::RecordInfo& record);
  nlohmann::json enum_schema(const json::EnumInfo& enumeration);
  // The schema of one field's kind: in place, or a reference to a nested type, whose schema is
  // computed and stored for "$defs" the first time the type is met.
  nlohmann::json kind_schema(const json::Kind& kind);

  template <json::DeclaredRecord R>
  nlohmann::json root_schema() {
    return root_schema(json::RecordOf<R>::info());
  }
  template <json::DeclaredRecord R>
  nlohmann::json record_schema() {
    return record_schema(json::RecordOf<R>::info());
  }
  template <json::DeclaredEnum E>
  nlohmann::json enum_schema() {
    return enum_schema(json::EnumOf<E>::info());
  }

 private:
  template <typename Info, typename Compute>
  nlohmann::json reference(const Info& info, Compute compute);

  // Identity (the address of a type's RecordInfo or EnumInfo) to the name it is defined under.
  std::map<const void*, std::string> names_;
  std::map<std::string, nlohmann::json> definitions_;
};

// The schema `true` of a field of any value (AnyValue).
nlohmann::json any_value_subschema();

}  // namespace zor_core::tools::args
