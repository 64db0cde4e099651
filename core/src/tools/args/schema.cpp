/*
 * Turns the field tables of argument records into JSON Schema documents. root_schema starts the
 * walk, record_schema visits the fields and kind_schema maps each field's kind, calling itself for
 * list and map elements. Nested records and enumerations go through reference, which stores their
 * schema once in definitions_ and hands back a "$ref". names_ and definitions_ fill up during the
 * walk, and root_schema moves the definitions into the document and clears both, so one generator
 * can serve many tools in turn.
 */
#include "tools/args/schema.h"

#include <utility>

#include "util/panic.h"

namespace zor_core::tools::args {

namespace {

using Json = nlohmann::json;

// The double braces make an object of one pair; with single braces nlohmann::json would build the
// array ["type", ...].
Json schema_of_type(std::string_view type) { return Json{{"type", type}}; }

Json integer_schema(std::string_view format, bool unsigned_kind) {
  Json schema{{"format", format}, {"type", "integer"}};
  // The integer 0, never 0.0.
  if (unsigned_kind) schema["minimum"] = 0;
  return schema;
}

// Adding a member to the schema `true` first makes it the empty object.
Json& as_object(Json& schema) {
  // A boolean schema can't hold members. The empty object accepts every value just as `true` does,
  // so the swap keeps the meaning.
  if (!schema.is_object()) schema = Json::object();
  return schema;
}

void add_description(Json& schema, std::string_view description) {
  if (!description.empty()) as_object(schema)["description"] = description;
}

void add_default(Json& schema, Json value) { as_object(schema)["default"] = std::move(value); }

// The optional form of an inner schema: a reference (or any combinator) is wrapped in "anyOf"
// with null; a single "type" becomes [type, "null"]; a "type" array gains "null".
Json optional_of(Json inner) {
  // A boolean schema such as `true` already settles null, so it goes back unchanged.
  if (!inner.is_object()) return inner;
  // These are tested before "type", because adding "null" to a type would not loosen the condition
  // a reference or combinator sets.
  for (const char* key : {"if", "allOf", "anyOf", "oneOf", "$ref"}) {
    if (inner.contains(key)) {
      return Json{{"anyOf", Json::array({std::move(inner), schema_of_type("null")})}};
    }
  }
  // For an optional unsigned 64-bit field, "integer" becomes ["integer", "null"]; "minimum" and
  // "format" can stay, since "minimum" applies to numbers alone.
  auto type = inner.find("type");
  if (type == inner.end()) return inner;
  if (type->is_string() && *type != "null") {
    *type = Json::array({*type, "null"});
  } else if (type->is_array()) {
    // Looks for "null" first, so that the array never names it twice.
    bool has_null = false;
    for (const Json& name : *type) has_null = has_null || name == "null";
    if (!has_null) type->push_back("null");
  }
  return inner;
}

// Both members come into being on first use, so a record without required fields has no "required"
// at all instead of an empty array.
void insert_property(Json& record, const std::string& name, Json schema, bool required) {
  record["properties"][name] = std::move(schema);
  if (required) record["required"].push_back(name);
}

}  // namespace

Json any_value_subschema() { return Json(true); }

// Gives a "$ref" to a named type and computes its schema on the first meeting only. Types are told
// apart by the address of their info object, so that object must stay the same one for as long as
// the generator is in use.
template <typename Info, typename Compute>
Json SchemaGenerator::reference(const Info& info, Compute compute) {
  const void* identity = &info;
  auto known = names_.find(identity);
  if (known == names_.end()) {
    // A new address with a name already taken means two different types; going on would let one
    // definition replace the other.
    if (definitions_.count(info.name) != 0) {
      panic("two argument types share the schema name " + info.name);
    }
    names_.emplace(identity, info.name);
    // Entered before computing, so a type that refers to itself finds its own name.
    definitions_.emplace(info.name, Json::object());
    Json schema = compute(info);
    // Looked up by name again, because computing may have added further definitions in the
    // meantime.
    definitions_[info.name] = std::move(schema);
  }
  // kDefinitionsPath has to point at the "$defs" member that root_schema writes, or the references
  // lead nowhere.
  return Json{{"$ref", "#" + std::string(kDefinitionsPath) + "/" + info.name}};
}

Json SchemaGenerator::kind_schema(const json::Kind& kind) {
  using json::KindTag;
  switch (kind.tag) {
    case KindTag::kText:
      return schema_of_type("string");
    case KindTag::kBool:
      return schema_of_type("boolean");
    case KindTag::kUnsigned:
      return integer_schema("uint", true);
    case KindTag::kU8:
      return integer_schema("uint8", true);
    case KindTag::kU32:
      return integer_schema("uint32", true);
    case KindTag::kU64:
      return integer_schema("uint64", true);
    case KindTag::kI32:
      return integer_schema("int32", false);
    case KindTag::kI64:
      return integer_schema("int64", false);
    case KindTag::kF32:
      return Json{{"format", "float"}, {"type", "number"}};
    case KindTag::kF64:
      return Json{{"format", "double"}, {"type", "number"}};
    case KindTag::kList:
      // The element may itself be a list, a map or a named type. A list of strings gives {"items":
      // {"type": "string"}, "type": "array"}.
      return Json{{"items", kind_schema(*kind.element)}, {"type", "array"}};
    case KindTag::kMap:
      return Json{{"additionalProperties", kind_schema(*kind.element)}, {"type", "object"}};
    case KindTag::kRecord:
      return reference(kind.record(),
                       [this](const json::RecordInfo& info) { return record_schema(info); });
    case KindTag::kEnum:
      return reference(kind.enumeration(),
                       [this](const json::EnumInfo& info) { return enum_schema(info); });
    case KindTag::kAny:
      return any_value_subschema();
  }
  // There is no default label, so compilers that check enum switches can report a new KindTag; a
  // value outside the enumeration ends here.
  panic("argument field of an unknown kind");
}

Json SchemaGenerator::record_schema(const json::RecordInfo& record) {
  Json schema = schema_of_type("object");
  for (const json::FieldInfo& field : record.fields) {
    Json property = kind_schema(*field.kind);
    // Runs before the description and default are added, so these sit beside "anyOf" and not
    // inside its first branch.
    if (field.presence == json::Presence::kOptional) property = optional_of(std::move(property));
    add_description(property, field.description);
    if (field.default_value) add_default(property, *field.default_value);
    // Optional and defaulted fields are both left out of "required"; a default shows up through
    // the line above.
    insert_property(schema, field.name, std::move(property),
                    field.presence == json::Presence::kRequired);
  }
  add_description(schema, record.description);
  return schema;
}

// Sorts variants into bare names and those needing a schema of their own. With A and B bare and C
// described, the result is "oneOf" of {"enum": ["A", "B"]} and {"const": "C"}, so bare names come
// first whatever their declared order.
Json SchemaGenerator::enum_schema(const json::EnumInfo& enumeration) {
  Json plain = Json::array();
  Json full = Json::array();
  for (const json::VariantInfo& variant : enumeration.variants) {
    if (variant.data == nullptr && variant.description.empty()) {
      plain.push_back(variant.name);
    } else if (variant.data == nullptr) {
      full.push_back(
          Json{{"const", variant.name}, {"description", variant.description}, {"type", "string"}});
    } else {
      // A variant with data is an object with exactly one member, named after the variant; the
      // closed, required form keeps the "oneOf" branches distinct.
      Json object{{"additionalProperties", false},
                  {"properties", {{variant.name, kind_schema(*variant.data)}}},
                  {"required", Json::array({variant.name})},
                  {"type", "object"}};
      add_description(object, variant.description);
      full.push_back(std::move(object));
    }
  }
  Json schema;
  Json plain_schema{{"enum", std::move(plain)}, {"type", "string"}};
  // When every variant is a bare name, a single "enum" is enough and no "oneOf" is written.
  if (full.empty()) {
    schema = std::move(plain_schema);
  } else {
    Json one_of = Json::array();
    if (!plain_schema["enum"].empty()) one_of.push_back(std::move(plain_schema));
    for (Json& variant : full) one_of.push_back(std::move(variant));
    schema = Json{{"oneOf", std::move(one_of)}};
  }
  add_description(schema, enumeration.description);
  return schema;
}

Json SchemaGenerator::root_schema(const json::RecordInfo& record) {
  // The root's own body is written in place and not entered in names_. A record that refers to
  // itself therefore also appears under "$defs", where the reference points.
  Json schema = record_schema(record);
  if (!schema.contains("title")) schema["title"] = record.name;
  schema["$schema"] = kMetaSchemaUri;
  if (!definitions_.empty()) {
    Json defs = Json::object();
    // The schemas are moved out, so definitions_ holds empty values until it is cleared below.
    for (auto& [name, definition] : definitions_) defs[name] = std::move(definition);
    schema["$defs"] = std::move(defs);
    definitions_.clear();
  }
  // Must go together with definitions_: a name left here would make the next document refer to a
  // type it never defines.
  names_.clear();
  return schema;
}

}  // namespace zor_core::tools::args
