// Typed reading of JSON into records declared once, as a table of fields. The same table serves
// the reader (from a text, through TextReader, or from an already parsed nlohmann::json value)
// and whoever describes the record (the JSON Schema generator walks RecordInfo / Kind).
//
// Declaring a record: next to the struct, in the struct's namespace, declare
//     const zor_core::json::Record<SetCwdArgs>& json_record(const SetCwdArgs*);
// and define it with a function-local static table, fields in declaration order:
//     const json::Record<SetCwdArgs>& json_record(const SetCwdArgs*) {
//       static const json::Record<SetCwdArgs> record{
//           "SetCwdArgs", kSetCwdDescription,
//           {json::required("path", &SetCwdArgs::path, kPathDescription)}};
//       return record;
//     }
// The record is found by argument-dependent lookup; it can then be read on its own
// (from_text<SetCwdArgs>(text)), as a field of another record, or as list elements.
// Enumerations the same way with json_enum(const E*) returning an Enum<E>:
//     json::Enum<SearchSessionsMode>{"SearchSessionsMode", kModeDescription,
//         {json::unit("linked", SearchSessionsMode::kLinked), ...}}
//     json::Enum<DocxTarget>{"DocxTarget", "",
//         {json::newtype<DocxTarget, std::uint64_t>("index",
//              [](DocxTarget& t, std::uint64_t v) { t = DocxTarget{v}; }, kIndexDescription), ...}}
//
// Fields: required(...), optional(...), defaulted(...) take the JSON name, the member, and the
// description; the member's type picks the codec (DefaultCodec), or name one explicitly:
// required<json::U64>(...). A std::optional<T> member holds an optional field's "no value"; any
// other member type, given null or absent as an optional field, is reset to T{}. Defaults of
// defaulted fields are the members of the record's initial value (R{}, or the init function).
// alias("other") adds a name accepted on input for the same field.
// A record has at most 64 fields (a larger table ends the process when it is built).
//
// Reading rules (every form):
//   - a record is a JSON object (members in any order, names compared exactly, unknown members
//     skipped whatever they hold, a field named twice fails "duplicate field `x`" as soon as
//     the second name is read, then the first absent required field in declaration order fails
//     "missing field `x`") or a JSON array of the field values in declaration order (when it
//     ends early, optional fields get no value and defaulted fields their defaults until a
//     required field fails "invalid length N, expected struct X with K elements"; from text, a
//     further value fails "trailing characters", from a value "invalid length N, expected fewer
//     elements in array"); anything else fails "invalid type: {found}, expected struct X";
//   - required: must be present; optional: absent or null mean no value; defaulted: absent takes
//     the default, null is a wrong type like any other;
//   - an enumeration is the variant name as a string (unit variants), or an object whose only
//     member is the name with the data (null for unit variants).
// Errors from a text carry a position (text_reader.h); errors a record finds itself (missing,
// duplicate, length, a unit variant where data was wanted, custom codec errors) take the
// position where the innermost enclosing record, list or map has skipped the white space after
// the point of error and taken its closing bracket if that comes next. Errors from a value carry
// no position. The first error ends the read; nothing of the record is kept.
//
// Writing (write / to_text below) follows the same table, compact (the pretty form is that text
// laid out again, form.h), with the escapes of util/json_write.h: a record is an object whose keys
// come in field order (in byte order when the table says KeyOrder::kByteOrder), every field
// written, an optional field without a value as null with its key kept, except a field marked
// omitted_when_absent(), which is then left out. Lists are arrays; maps objects in byte order of
// their keys; a unit variant its name; a whole number its digits; a floating-point number its
// shortest round-trip text, always with a fraction or an exponent ("3.0", "1e+21"), null when not
// finite; an Any value as write_compact writes it. A variant with data, or a field whose codec has
// no writer, cannot be written: writing it ends the process (a fault of the table, never of the
// value).
//
// Tables are immutable after construction; reading and writing are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/json/error.h"
#include "util/json/form.h"
#include "util/json/text_reader.h"
#include "util/json_write.h"

namespace zor_core::json {

namespace detail {
// The writers' number texts.
void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);
void append_double(std::string& out, double value);
}  // namespace detail

// ---- Descriptions, for the reader and for whoever describes the records --------------------

enum class Presence { kRequired, kOptional, kDefaulted };

// The order a record's keys are written in.
enum class KeyOrder { kFieldOrder, kByteOrder };

enum class KindTag {
  kText,      // a string
  kBool,      // true or false
  kUnsigned,  // whole number, unsigned machine word (64 bits): "unsigned integer"
  kU8,
  kU32,
  kU64,
  kI32,
  kI64,
  kF32,  // single-precision number
  kF64,
  kList,    // element: Kind::element
  kMap,     // object of text keys; member value: Kind::element
  kRecord,  // Kind::record
  kEnum,    // Kind::enumeration
  kAny,     // any JSON value, kept as it is
};

struct RecordInfo;
struct EnumInfo;

// The kind of a value. One static Kind per codec; records and enumerations are reached through
// functions so that tables may refer to each other in any order. The address of a RecordInfo or
// EnumInfo is the type's identity.
struct Kind {
  KindTag tag = KindTag::kAny;
  const Kind* element = nullptr;
  const RecordInfo& (*record)() = nullptr;
  const EnumInfo& (*enumeration)() = nullptr;
};

// True when the kind is or holds (through lists and maps) a record or an enumeration.
bool involves_nested(const Kind& kind);

struct FieldInfo {
  std::string name;                  // the JSON member name
  std::vector<std::string> aliases;  // further names accepted on input
  Presence presence = Presence::kRequired;
  const Kind* kind = nullptr;  // the value's kind (of the value inside, for optional fields)
  std::string description;     // may be empty
  // The value an absent field takes, as JSON: null for optional fields, the initial value for
  // defaulted ones. None for required fields and for fields whose kind involves a record or an
  // enumeration (their defaults are never shown).
  std::optional<nlohmann::json> default_value;
  // Written only when it has a value (an optional field whose key is left out, not null).
  bool omit_when_absent = false;
};

struct RecordInfo {
  std::string name;               // the type name, "SetCwdArgs"
  std::string description;        // may be empty
  std::vector<FieldInfo> fields;  // declaration order
  KeyOrder key_order = KeyOrder::kFieldOrder;

  std::string expected() const { return "struct " + name; }
};

struct VariantInfo {
  std::string name;
  std::string description;     // may be empty
  const Kind* data = nullptr;  // nullptr: a unit variant (no data)
};

struct EnumInfo {
  std::string name;
  std::string description;
  std::vector<VariantInfo> variants;  // declaration order
};

// ---- Values read from a parsed JSON value --------------------------------------------------

// A JSON value being read: borrowed (texts copied out) or consumed (texts, lists and maps moved
// out; the caller must not use the value afterwards).
class ValueIn {
 public:
  static ValueIn borrow(const nlohmann::json& value) {
    return ValueIn(const_cast<nlohmann::json*>(&value), false);
  }
  static ValueIn consume(nlohmann::json& value) { return ValueIn(&value, true); }

  const nlohmann::json& get() const { return *value_; }
  ValueIn child(const nlohmann::json& value) const {
    return ValueIn(const_cast<nlohmann::json*>(&value), consume_);
  }
  std::string take_string() const;  // the value must be a string
  nlohmann::json take() const;

 private:
  ValueIn(nlohmann::json* value, bool consume) : value_(value), consume_(consume) {}
  nlohmann::json* value_;  // never written unless consume_
  bool consume_;
};

// ---- Codecs --------------------------------------------------------------------------------
// A codec reads one kind of value:
//   using Value = ...;
//   static const Kind& kind();
//   static JsonStatus read(TextReader& in, Value& out);  // white space may come first
//   static JsonStatus read(ValueIn in, Value& out);
//   static std::optional<nlohmann::json> to_json(const Value&);  // a default, as JSON
//   static void write(std::string& out, const Value&);           // optional: the writer
// A custom codec (tool_args.h LenientUnsigned) may return position-less errors from its text
// read; the enclosing record places them.

struct Text {
  using Value = std::string;
  static const Kind& kind();
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
  static void write(std::string& out, const Value& v);
};

struct Bool {
  using Value = bool;
  static const Kind& kind();
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
  static void write(std::string& out, const Value& v) { out += v ? "true" : "false"; }
};

// Whole numbers: a number without fraction or exponent inside the type's range; a negative or
// out-of-range one fails "invalid value: integer `N`, expected u32", one with a fraction
// "invalid type: floating point `2.5`, expected u32".
template <typename T, KindTag kTag>
struct Integer {
  using Value = T;
  static const Kind& kind() {
    static const Kind k{kTag};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
  static void write(std::string& out, const Value& v) {
    if constexpr (std::is_signed_v<T>) {
      detail::append_signed(out, v);
    } else {
      detail::append_unsigned(out, v);
    }
  }
};
using Unsigned = Integer<std::uint64_t, KindTag::kUnsigned>;  // "usize"
using U8 = Integer<std::uint8_t, KindTag::kU8>;
using U32 = Integer<std::uint32_t, KindTag::kU32>;
using U64 = Integer<std::uint64_t, KindTag::kU64>;
using I32 = Integer<std::int32_t, KindTag::kI32>;
using I64 = Integer<std::int64_t, KindTag::kI64>;

// Floating-point numbers: any number.
template <typename T, KindTag kTag>
struct Float {
  using Value = T;
  static const Kind& kind() {
    static const Kind k{kTag};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) {
    return nlohmann::json(static_cast<double>(v));
  }
  static void write(std::string& out, const Value& v) {
    if constexpr (std::is_same_v<T, float>) {
      detail::append_double(out, f32_value(v));
    } else {
      detail::append_double(out, v);
    }
  }
};
using F32 = Float<float, KindTag::kF32>;
using F64 = Float<double, KindTag::kF64>;

// Any JSON value, kept unchanged (null included), built by the reader's rules.
template <typename J>
struct AnyOf {
  using Value = J;
  static const Kind& kind() {
    static const Kind k{KindTag::kAny};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out) { return in.read_any(out); }
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v) { return nlohmann::json(v); }
  static void write(std::string& out, const Value& v) { out += write_compact(v); }
};
using Any = AnyOf<nlohmann::json>;
using OrderedAny = AnyOf<nlohmann::ordered_json>;

template <typename C>
struct List {
  using Value = std::vector<typename C::Value>;
  static const Kind& kind() {
    static const Kind k{KindTag::kList, &C::kind()};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v);
  static void write(std::string& out, const Value& v);
};

// An object of text keys; a name given twice keeps its last value.
template <typename C, typename Container = std::map<std::string, typename C::Value>>
struct Map {
  using Value = Container;
  static const Kind& kind() {
    static const Kind k{KindTag::kMap, &C::kind()};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out);
  static JsonStatus read(ValueIn in, Value& out);
  static std::optional<nlohmann::json> to_json(const Value& v);
  static void write(std::string& out, const Value& v);
};

template <typename R>
class Record;
template <typename E>
class Enum;

template <typename R>
concept DeclaredRecord = requires(const R* r) {
  { json_record(r) } -> std::convertible_to<const Record<R>&>;
};
template <typename E>
concept DeclaredEnum = requires(const E* e) {
  { json_enum(e) } -> std::convertible_to<const Enum<E>&>;
};

template <DeclaredRecord R>
struct RecordOf {
  using Value = R;
  static const Record<R>& record() { return json_record(static_cast<const R*>(nullptr)); }
  static const RecordInfo& info() { return record().info(); }
  static const Kind& kind() {
    static const Kind k{KindTag::kRecord, nullptr, &RecordOf::info};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out) { return record().read(in, out); }
  static JsonStatus read(ValueIn in, Value& out) { return record().read(in, out); }
  static std::optional<nlohmann::json> to_json(const Value&) { return std::nullopt; }
  static void write(std::string& out, const Value& v) { record().write(out, v); }
};

template <DeclaredEnum E>
struct EnumOf {
  using Value = E;
  static const Enum<E>& enumeration() { return json_enum(static_cast<const E*>(nullptr)); }
  static const EnumInfo& info() { return enumeration().info(); }
  static const Kind& kind() {
    static const Kind k{KindTag::kEnum, nullptr, nullptr, &EnumOf::info};
    return k;
  }
  static JsonStatus read(TextReader& in, Value& out) { return enumeration().read(in, out); }
  static JsonStatus read(ValueIn in, Value& out) { return enumeration().read(in, out); }
  static std::optional<nlohmann::json> to_json(const Value&) { return std::nullopt; }
  static void write(std::string& out, const Value& v) { enumeration().write(out, v); }
};

// The codec a C++ type is read with when none is named: std::string, bool, std::uint64_t
// (= std::size_t, the unsigned machine word: Unsigned), std::uint8_t, std::uint32_t,
// std::int32_t, std::int64_t, float, double, nlohmann::json, nlohmann::ordered_json,
// std::vector<T>, std::map / std::unordered_map<std::string, T>, declared records and enums.
template <typename T>
struct DefaultCodecOf;
template <typename T>
using DefaultCodec = typename DefaultCodecOf<T>::type;

// ---- Fields and records --------------------------------------------------------------------

namespace detail {
template <typename C, typename R, typename T>
struct FieldMaker;
template <typename E>
struct VariantMaker;
}  // namespace detail

template <typename R>
class Field {
 public:
  Field alias(std::string other) && {
    info_.aliases.push_back(std::move(other));
    return std::move(*this);
  }
  // Written only when the member has a value (for optional members).
  Field omitted_when_absent() && {
    info_.omit_when_absent = true;
    return std::move(*this);
  }
  const FieldInfo& info() const { return info_; }

 private:
  template <typename, typename, typename>
  friend struct detail::FieldMaker;
  template <typename>
  friend class Record;

  FieldInfo info_;
  std::function<JsonStatus(TextReader&, R&)> read_text_;
  std::function<JsonStatus(ValueIn, R&)> read_value_;
  std::function<void(R&)> clear_;  // no value
  std::function<std::optional<nlohmann::json>(const R&)> to_json_;
  std::function<bool(const R&)> has_value_;
  std::function<void(std::string&, const R&)> write_;  // empty: the codec has no writer
};

// C = void: DefaultCodec of the member type (of T inside std::optional<T>).
template <typename C = void, typename R, typename T>
Field<R> required(std::string name, T R::*member, std::string description = {});
template <typename C = void, typename R, typename T>
Field<R> optional(std::string name, T R::*member, std::string description = {});
template <typename C = void, typename R, typename T>
Field<R> defaulted(std::string name, T R::*member, std::string description = {});

template <typename R>
class Record {
 public:
  // init: the record absent fields take their values from; R{} when empty.
  Record(std::string name, std::string description, std::vector<Field<R>> fields,
         std::function<R()> init = {}, KeyOrder key_order = KeyOrder::kFieldOrder);

  const RecordInfo& info() const { return info_; }
  R initial() const { return init_ ? init_() : R{}; }

  // The record's value at the reader (object or array form); out starts from initial().
  JsonStatus read(TextReader& in, R& out) const;
  JsonStatus read(ValueIn in, R& out) const;
  // Appends the record's object (the writing rules above).
  void write(std::string& out, const R& value) const;

 private:
  int find(std::string_view key) const;
  JsonStatus read_object(TextReader& in, R& out) const;
  JsonStatus read_array(TextReader& in, R& out) const;
  JsonStatus fill_from(R& out, std::size_t first) const;

  RecordInfo info_;
  std::vector<Field<R>> fields_;
  std::function<R()> init_;
  std::vector<std::size_t> write_order_;   // field indices in the order keys are written
  std::vector<std::string> written_keys_;  // by field index: the key as written, with its colon
};

template <typename E>
class Variant {
 public:
  const VariantInfo& info() const { return info_; }

 private:
  template <typename>
  friend class Enum;
  template <typename>
  friend struct detail::VariantMaker;

  VariantInfo info_;
  std::optional<E> unit_value_;                           // unit variants
  std::function<JsonStatus(TextReader&, E&)> read_text_;  // variants with data
  std::function<JsonStatus(ValueIn, E&)> read_value_;
};

// A variant without data: the value the enumeration takes.
template <typename E>
Variant<E> unit(std::string name, E value, std::string description = {});
// A variant with a value of type T (codec C), handed to set.
template <typename E, typename T, typename C = DefaultCodec<T>>
Variant<E> newtype(std::string name, std::function<void(E&, T)> set, std::string description = {});

template <typename E>
class Enum {
 public:
  Enum(std::string name, std::string description, std::vector<Variant<E>> variants);

  const EnumInfo& info() const { return info_; }
  JsonStatus read(TextReader& in, E& out) const;
  JsonStatus read(ValueIn in, E& out) const;
  // The name of the unit variant equal to value.
  void write(std::string& out, const E& value) const;

 private:
  int find(std::string_view name) const;
  std::vector<std::string> names() const;
  JsonStatus read_object_form(TextReader& in, E& out) const;

  EnumInfo info_;
  std::vector<Variant<E>> variants_;
};

// ---- Entry points --------------------------------------------------------------------------

// The whole text as one T: white space, the value, white space ("trailing characters").
template <typename T, typename C = DefaultCodec<T>>
JsonResult<T> from_text(std::string_view text, LoneSurrogates lone = LoneSurrogates::kRefuse);
// One T from a parsed value, borrowed or consumed; errors carry no position.
template <typename T, typename C = DefaultCodec<T>>
JsonResult<T> from_value(const nlohmann::json& value);
template <typename T, typename C = DefaultCodec<T>>
JsonResult<T> from_value(nlohmann::json&& value);

// Appends value's compact JSON text; std::nullopt is null.
template <typename T, typename C = DefaultCodec<T>>
void write(std::string& out, const T& value) {
  C::write(out, value);
}
template <typename T, typename C = DefaultCodec<T>>
void write(std::string& out, const std::optional<T>& value) {
  if (value) {
    C::write(out, *value);
  } else {
    out += "null";
  }
}
// The compact JSON text of value.
template <typename T>
std::string to_text(const T& value) {
  std::string out;
  write(out, value);
  return out;
}
// The text of value in either form; in the pretty form, lines after the first are indented by
// `depth` further units (pretty_layout).
template <typename T>
std::string to_text(const T& value, JsonForm form, int depth = 0) {
  std::string text = to_text(value);
  return form == JsonForm::kCompact ? text : pretty_layout(text, depth);
}

}  // namespace zor_core::json

#include "util/json/record_impl.h"
