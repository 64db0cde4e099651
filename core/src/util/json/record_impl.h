// Template definitions behind record.h. Include record.h, not this file.
#pragma once

#include <algorithm>
#include <bitset>
#include <cmath>
#include <limits>

#include "util/panic.h"

namespace zor_core::json {

namespace detail {

// Record's constructor panics above this count. The readers depend on that, because they track the
// fields already read in a bitset of this size and index it by field number.
inline constexpr std::size_t kMaxFields = 64;

std::string_view expected_name(KindTag tag);

// Ends an array or object read as a value: the closing step runs whatever the body gave (it
// takes the closing bracket when that comes next), and a position-less error of the body is
// placed where the reader then stands. The body's error wins over the closing step's.
inline JsonStatus close(TextReader& in, JsonStatus body, bool array) {
  JsonStatus end = array ? in.end_array() : in.end_object();
  if (!body) return in.fix(std::move(body).error());
  return end;
}

// Looks at the first character only, to tell a value of another type from a number. Whether the
// rest is a well-formed number is left to read_number.
inline bool starts_number(char c) { return c == '-' || (c >= '0' && c <= '9'); }

// A JSON value's number in the reader's three kinds; a non-negative signed value counts as
// unsigned. Fails "invalid type: {found}, expected {expected}" for other values.
JsonResult<Number> value_number(const nlohmann::json& value, std::string_view expected);

// Narrows a number to T or fails without a position, which a text reader has to add through fix.
// For T = uint8_t, 255 passes, while 300 and -1 fail as invalid values and 2.5 fails as an invalid
// type.
template <typename T>
JsonResult<T> whole_in_range(const Number& n, std::string_view expected) {
  switch (n.kind) {
    case Number::Kind::kUnsigned:
      // The maximum is widened to 64 bits rather than n.u narrowed, so nothing wraps before the
      // test: for int32_t, 2147483648 is compared with 2147483647 and refused.
      if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(n.u);
      }
      return data_error(invalid_value(found_unsigned(n.u), expected));
    case Number::Kind::kSigned:
      // Only the lower bound is tested, which relies on the signed kind holding negative numbers.
      // For an unsigned T this branch is compiled out, and the number falls through to the error.
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          return static_cast<T>(n.i);
        }
      }
      return data_error(invalid_value(found_signed(n.i), expected));
    case Number::Kind::kFloat:
      break;
  }
  // A float is refused whatever its value, so 3.0 does not read as the integer 3.
  return data_error(invalid_type(found_float(n.f), expected));
}

// Any number as a float or double; a double beyond the float range becomes an infinity.
template <typename T>
T to_floating(const Number& n) {
  // Integers go through double even when T is float, so one beyond 2^53 may lose its low digits
  // here.
  double d = n.kind == Number::Kind::kUnsigned ? static_cast<double>(n.u)
             : n.kind == Number::Kind::kSigned ? static_cast<double>(n.i)
                                               : n.f;
  if constexpr (std::is_same_v<T, float>) {
    // Past the largest float plus half its spacing, rounding gives an infinity; converting
    // such a double directly is undefined.
    constexpr double kEdge = 3.4028235677973366e38;
    // 1e39 becomes infinity and -1e39 negative infinity, as copysign keeps the sign. A double
    // between the largest float and the edge still goes to the cast below, which rounds it to a
    // finite float.
    if (std::fabs(d) >= kEdge) return std::copysign(std::numeric_limits<float>::infinity(), d);
  }
  return static_cast<T>(d);
}

// Peels one std::optional layer off a member type, so that codecs deal with the plain inner type
// and FieldMaker handles emptiness itself.
template <typename T>
struct OptionalInner {
  using type = T;
  static constexpr bool kOptional = false;
};
template <typename T>
struct OptionalInner<std::optional<T>> {
  using type = T;
  static constexpr bool kOptional = true;
};

// Picks the codec for a field: the one named by the caller, or the default for the type when C is
// void. DefaultCodec is mentioned only in the void case, so a type without a default codec still
// works when its codec is named.
template <typename C, typename T>
struct CodecFor {
  using type = C;
};
template <typename T>
struct CodecFor<void, T> {
  using type = DefaultCodec<T>;
};

// Builds the type-erased Field<R> shared by required, optional and defaulted. The closures capture
// the member pointer by value, so Record can drive fields of different types through one interface
// and the Field does not depend on make's arguments staying alive.
template <typename C, typename R, typename T>
struct FieldMaker {
  using Inner = typename OptionalInner<T>::type;
  static constexpr bool kOptionalMember = OptionalInner<T>::kOptional;
  using Codec = typename CodecFor<C, Inner>::type;
  static_assert(std::is_same_v<typename Codec::Value, Inner>,
                "the codec reads another type than the member holds");

  // Gives the codec an object to read into. An optional member is engaged with a fresh value
  // before the read starts, so after a failed read it may hold a partial value; a plain member is
  // passed with whatever it holds.
  static Inner& slot(T& member) {
    if constexpr (kOptionalMember) {
      return member.emplace();
    } else {
      return member;
    }
  }
  // Empties the member. A plain member becomes T{}, which can differ from the value that the
  // record's init function gave it.
  static void clear(T& member) {
    if constexpr (kOptionalMember) {
      member.reset();
    } else {
      member = T{};
    }
  }

  static Field<R> make(std::string name, T R::*member, Presence presence, std::string description) {
    Field<R> field;
    field.info_.name = std::move(name);
    field.info_.presence = presence;
    // Only the address is kept, so Codec::kind() has to return a reference to an object that
    // outlives the field.
    field.info_.kind = &Codec::kind();
    field.info_.description = std::move(description);
    // Null handling follows the declared presence, not the member's type. A std::optional member
    // declared required passes null on to its codec, and a plain member declared optional turns
    // null into T{}.
    const bool nullable = presence == Presence::kOptional;
    field.read_text_ = [member, nullable](TextReader& in, R& record) -> JsonStatus {
      if (nullable) {
        auto peek = in.peek_token();
        // No other JSON value starts with n, so one character decides. A failed peek falls through
        // to the codec, which peeks again and reports the error itself.
        if (peek && *peek == 'n') {
          TRY_VOID(in.read_null());
          clear(record.*member);
          return {};
        }
      }
      return Codec::read(in, slot(record.*member));
    };
    field.read_value_ = [member, nullable](ValueIn in, R& record) -> JsonStatus {
      if (nullable && in.get().is_null()) {
        clear(record.*member);
        return {};
      }
      return Codec::read(in, slot(record.*member));
    };
    // Run by Record when the key of an optional field is absent, so absence and null leave the
    // member in the same state.
    field.clear_ = [member](R& record) { clear(record.*member); };
    if constexpr (kOptionalMember) {
      field.has_value_ = [member](const R& record) { return (record.*member).has_value(); };
    } else {
      // A plain member counts as present even when it holds T{}, so omit_when_absent does not drop
      // it from the output.
      field.has_value_ = [](const R&) { return true; };
    }
    // A codec without a matching write leaves write_ empty. Such a record can still be read;
    // Record::write panics if it reaches the field.
    if constexpr (requires(std::string & out, const Inner& v) { Codec::write(out, v); }) {
      field.write_ = [member](std::string& out, const R& record) {
        if constexpr (kOptionalMember) {
          if (!(record.*member)) {
            out += "null";
            return;
          }
          Codec::write(out, *(record.*member));
        } else {
          Codec::write(out, record.*member);
        }
      };
    }
    // Record's constructor calls this on a freshly initialised record to describe the field's
    // default. An empty result means that the codec has no JSON form for the value, which differs
    // from a JSON null.
    field.to_json_ = [member](const R& record) -> std::optional<nlohmann::json> {
      if constexpr (kOptionalMember) {
        if (!(record.*member)) return nlohmann::json(nullptr);
        return Codec::to_json(*(record.*member));
      } else {
        return Codec::to_json(record.*member);
      }
    };
    return field;
  }
};

// Makes the two sorts of variant. Enum tells them apart by unit_value_: a unit variant sets it and
// has no readers, while a variant with data has both readers and leaves it empty.
template <typename E>
struct VariantMaker {
  static Variant<E> unit(std::string name, E value, std::string description) {
    Variant<E> variant;
    variant.info_ = VariantInfo{std::move(name), std::move(description), nullptr};
    variant.unit_value_ = std::move(value);
    return variant;
  }
  template <typename T, typename C>
  static Variant<E> newtype(std::string name, std::function<void(E&, T)> set,
                            std::string description) {
    Variant<E> variant;
    variant.info_ = VariantInfo{std::move(name), std::move(description), &C::kind()};
    // The data is read into a local first and handed to set only on success, so a failed read
    // leaves the enumeration value untouched.
    variant.read_text_ = [set](TextReader& in, E& out) -> JsonStatus {
      T value{};
      TRY_VOID(C::read(in, value));
      set(out, std::move(value));
      return {};
    };
    variant.read_value_ = [set](ValueIn in, E& out) -> JsonStatus {
      T value{};
      TRY_VOID(C::read(in, value));
      set(out, std::move(value));
      return {};
    };
    return variant;
  }
};

}  // namespace detail

// ---- Codecs --------------------------------------------------------------------------------

template <typename T, KindTag kTag>
JsonStatus Integer<T, kTag>::read(TextReader& in, Value& out) {
  const std::string_view expected = detail::expected_name(kTag);
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  // Checked before read_number so that a string or an object is reported as a wrong type with the
  // expected name, not as a malformed number.
  if (!detail::starts_number(*peek)) return in.invalid_type_here(expected);
  TRY(Number n, in.read_number());
  auto value = detail::whole_in_range<T>(n, expected);
  // The range check knows nothing of the text, so its error gets its position here, once the
  // number has been read.
  if (!value) return in.fix(std::move(value).error());
  out = *value;
  return {};
}

// Applies the same range rules as the text form. A parsed value has no text position, so errors
// are returned without one.
template <typename T, KindTag kTag>
JsonStatus Integer<T, kTag>::read(ValueIn in, Value& out) {
  const std::string_view expected = detail::expected_name(kTag);
  TRY(Number n, detail::value_number(in.get(), expected));
  TRY(out, detail::whole_in_range<T>(n, expected));
  return {};
}

// Accepts integers as well as floats and has no range error: to_floating rounds, or gives an
// infinity for a float.
template <typename T, KindTag kTag>
JsonStatus Float<T, kTag>::read(TextReader& in, Value& out) {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (!detail::starts_number(*peek)) return in.invalid_type_here(detail::expected_name(kTag));
  TRY(Number n, in.read_number());
  out = detail::to_floating<T>(n);
  return {};
}

template <typename T, KindTag kTag>
JsonStatus Float<T, kTag>::read(ValueIn in, Value& out) {
  TRY(Number n, detail::value_number(in.get(), detail::expected_name(kTag)));
  out = detail::to_floating<T>(n);
  return {};
}

template <typename J>
JsonStatus AnyOf<J>::read(ValueIn in, Value& out) {
  if constexpr (std::is_same_v<J, nlohmann::json>) {
    out = in.take();
  } else {
    // Reached when J is another JSON type, such as ordered_json. The source keeps its object keys
    // sorted, so the converted copy starts out in that order and not in the order of the original
    // text.
    out = J(in.get());
  }
  return {};
}

template <typename C>
JsonStatus List<C>::read(TextReader& in, Value& out) {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek != '[') return in.invalid_type_here(kExpectSequence);
  TRY_VOID(in.enter());
  // The list is replaced, not extended, so elements that a default put there do not survive.
  out.clear();
  // The body is a lambda so that every early return inside it, including those of TRY, still
  // passes through leave and detail::close below.
  JsonStatus body = [&]() -> JsonStatus {
    bool first = true;
    while (true) {
      TRY(bool more, in.next_element(first));
      if (!more) return {};
      typename C::Value element{};
      TRY_VOID(C::read(in, element));
      out.push_back(std::move(element));
    }
  }();
  in.leave();
  return detail::close(in, std::move(body), true);
}

// On failure, out holds the elements read before the bad one; callers should use it only after
// success.
template <typename C>
JsonStatus List<C>::read(ValueIn in, Value& out) {
  const nlohmann::json& value = in.get();
  if (!value.is_array()) return data_error(invalid_type(found_value(value), kExpectSequence));
  out.clear();
  out.reserve(value.size());
  for (const nlohmann::json& item : value) {
    typename C::Value element{};
    TRY_VOID(C::read(in.child(item), element));
    out.push_back(std::move(element));
  }
  return {};
}

template <typename C>
std::optional<nlohmann::json> List<C>::to_json(const Value& v) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& element : v) {
    auto item = C::to_json(element);
    // One element without a JSON form makes the whole list have none, rather than a list with a
    // gap.
    if (!item) return std::nullopt;
    out.push_back(std::move(*item));
  }
  return out;
}

template <typename C>
void List<C>::write(std::string& out, const Value& v) {
  out += '[';
  bool first = true;
  for (const auto& element : v) {
    if (!first) out += ',';
    first = false;
    C::write(out, element);
  }
  out += ']';
}

template <typename C, typename Container>
void Map<C, Container>::write(std::string& out, const Value& v) {
  // Byte order whatever the container keeps.
  std::vector<const typename Value::value_type*> members;
  members.reserve(v.size());
  for (const auto& member : v) members.push_back(&member);
  // Sorting pointers avoids copying the members. Keys are unique, so the output is the same for
  // equal maps even when an unordered container iterates differently.
  std::sort(members.begin(), members.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    append_string(out, members[i]->first);
    out += ':';
    C::write(out, members[i]->second);
  }
  out += '}';
}

template <typename C, typename Container>
JsonStatus Map<C, Container>::read(TextReader& in, Value& out) {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek != '{') return in.invalid_type_here(kExpectMap);
  TRY_VOID(in.enter());
  out.clear();
  JsonStatus body = [&]() -> JsonStatus {
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (true) {
      TRY(bool more, in.next_key(first, scratch, key));
      if (!more) return {};
      // The key is only a view, possibly into scratch, which is reused on the next round, so the
      // map needs its own copy.
      std::string name(key);
      TRY_VOID(in.colon());
      typename C::Value member{};
      TRY_VOID(C::read(in, member));
      // A repeated key keeps its last value: {"a":1,"a":2} gives a = 2. Records differ here and
      // refuse duplicates.
      out.insert_or_assign(std::move(name), std::move(member));
    }
  }();
  in.leave();
  return detail::close(in, std::move(body), false);
}

template <typename C, typename Container>
JsonStatus Map<C, Container>::read(ValueIn in, Value& out) {
  const nlohmann::json& value = in.get();
  if (!value.is_object()) return data_error(invalid_type(found_value(value), kExpectMap));
  out.clear();
  for (auto it = value.begin(); it != value.end(); ++it) {
    typename C::Value member{};
    TRY_VOID(C::read(in.child(it.value()), member));
    out.insert_or_assign(it.key(), std::move(member));
  }
  return {};
}

template <typename C, typename Container>
std::optional<nlohmann::json> Map<C, Container>::to_json(const Value& v) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, member] : v) {
    auto item = C::to_json(member);
    if (!item) return std::nullopt;
    out[name] = std::move(*item);
  }
  return out;
}

template <>
struct DefaultCodecOf<std::string> {
  using type = Text;
};
template <>
struct DefaultCodecOf<bool> {
  using type = Bool;
};
// Members of type std::size_t find their codec through the uint64_t entry below. Where the two are
// distinct types, they would match no entry, so the build stops here instead.
static_assert(std::is_same_v<std::size_t, std::uint64_t>,
              "the unsigned machine word is read as the 64-bit unsigned type");
template <>
struct DefaultCodecOf<std::uint64_t> {
  using type = Unsigned;
};
template <>
struct DefaultCodecOf<std::uint8_t> {
  using type = U8;
};
template <>
struct DefaultCodecOf<std::uint32_t> {
  using type = U32;
};
template <>
struct DefaultCodecOf<std::int32_t> {
  using type = I32;
};
template <>
struct DefaultCodecOf<std::int64_t> {
  using type = I64;
};
template <>
struct DefaultCodecOf<float> {
  using type = F32;
};
template <>
struct DefaultCodecOf<double> {
  using type = F64;
};
template <>
struct DefaultCodecOf<nlohmann::json> {
  using type = Any;
};
template <>
struct DefaultCodecOf<nlohmann::ordered_json> {
  using type = OrderedAny;
};
// Container codecs compose from the element's default, so a vector of vectors of int32_t reads
// through List<List<I32>>.
template <typename T>
struct DefaultCodecOf<std::vector<T>> {
  using type = List<DefaultCodec<T>>;
};
template <typename T>
struct DefaultCodecOf<std::map<std::string, T>> {
  using type = Map<DefaultCodec<T>>;
};
template <typename T>
struct DefaultCodecOf<std::unordered_map<std::string, T>> {
  using type = Map<DefaultCodec<T>, std::unordered_map<std::string, T>>;
};
template <DeclaredRecord T>
struct DefaultCodecOf<T> {
  using type = RecordOf<T>;
};
template <DeclaredEnum T>
struct DefaultCodecOf<T> {
  using type = EnumOf<T>;
};

// ---- Fields and records --------------------------------------------------------------------

template <typename C, typename R, typename T>
Field<R> required(std::string name, T R::*member, std::string description) {
  return detail::FieldMaker<C, R, T>::make(std::move(name), member, Presence::kRequired,
                                           std::move(description));
}
// An absent key and a null both clear the member, even if the init function gave it a value.
template <typename C, typename R, typename T>
Field<R> optional(std::string name, T R::*member, std::string description) {
  return detail::FieldMaker<C, R, T>::make(std::move(name), member, Presence::kOptional,
                                           std::move(description));
}
// An absent key keeps the value from the init function. Null gets no special treatment and goes to
// the codec.
template <typename C, typename R, typename T>
Field<R> defaulted(std::string name, T R::*member, std::string description) {
  return detail::FieldMaker<C, R, T>::make(std::move(name), member, Presence::kDefaulted,
                                           std::move(description));
}

template <typename R>
Record<R>::Record(std::string name, std::string description, std::vector<Field<R>> fields,
                  std::function<R()> init, KeyOrder key_order)
    : fields_(std::move(fields)), init_(std::move(init)) {
  if (fields_.size() > detail::kMaxFields) panic("json record with more than 64 fields: " + name);
  info_.name = std::move(name);
  info_.description = std::move(description);
  info_.key_order = key_order;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // Holds field indices, so only the output order changes with key_order. The fields themselves
    // stay in declaration order, which the array form and find depend on.
    write_order_.push_back(i);
    // Written once here: a reply of many rows would escape the same keys for every row.
    std::string key;
    append_string(key, fields_[i].info_.name);
    key += ':';
    // Indexed by declaration position, like fields_, not by output position. A field named id is
    // stored as "id": with quotes and colon included.
    written_keys_.push_back(std::move(key));
  }
  if (key_order == KeyOrder::kByteOrder) {
    std::sort(write_order_.begin(), write_order_.end(), [this](std::size_t a, std::size_t b) {
      return fields_[a].info_.name < fields_[b].info_.name;
    });
  }
  const R start = initial();
  for (const Field<R>& field : fields_) {
    // Entries are appended one for each field in the same order, so info_.fields[i] describes
    // fields_[i]; the readers use one index for both.
    FieldInfo described = field.info_;
    // Required fields have no default to describe, and kinds that involve nested ones are left
    // without one, so to_json_ is not called for them.
    if (described.presence == Presence::kRequired || involves_nested(*described.kind)) {
      described.default_value.reset();
    } else if (described.presence == Presence::kOptional) {
      described.default_value = nlohmann::json(nullptr);
    } else {
      described.default_value = field.to_json_(start);
    }
    info_.fields.push_back(std::move(described));
  }
}

template <typename R>
void Record<R>::write(std::string& out, const R& value) const {
  out += '{';
  bool first = true;
  for (std::size_t i : write_order_) {
    const Field<R>& field = fields_[i];
    // Skipping comes before the writer check and the comma, so an omitted field neither needs a
    // writer nor leaves a stray comma.
    if (field.info_.omit_when_absent && !field.has_value_(value)) continue;
    if (!field.write_)
      panic("json record field without a writer: " + info_.name + "." + field.info_.name);
    if (!first) out += ',';
    first = false;
    out += written_keys_[i];
    field.write_(out, value);
  }
  out += '}';
}

// Returns the index of the first field whose name or alias matches, or -1. If two fields share a
// key, the one declared earlier gets it.
template <typename R>
int Record<R>::find(std::string_view key) const {
  for (std::size_t i = 0; i < info_.fields.size(); ++i) {
    const FieldInfo& field = info_.fields[i];
    if (field.name == key) return static_cast<int>(i);
    for (const std::string& alias : field.aliases) {
      if (alias == key) return static_cast<int>(i);
    }
  }
  return -1;
}

template <typename R>
JsonStatus Record<R>::read(TextReader& in, R& out) const {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek != '{' && *peek != '[') return in.invalid_type_here(info_.expected());
  const bool array = *peek == '[';
  TRY_VOID(in.enter());
  // Starts from the init function's value, so whatever the caller had in out is dropped and
  // defaulted fields are filled before any member is read.
  out = initial();
  JsonStatus body = array ? read_array(in, out) : read_object(in, out);
  // Runs whether or not the body succeeded, to pair with enter, and before the closing bracket is
  // handled.
  in.leave();
  return detail::close(in, std::move(body), array);
}

template <typename R>
JsonStatus Record<R>::read_object(TextReader& in, R& out) const {
  // Tracks field indices, not key texts, so a field given once by name and once by alias is a
  // duplicate too.
  std::bitset<detail::kMaxFields> seen;
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (true) {
    TRY(bool more, in.next_key(first, scratch, key));
    if (!more) break;
    const int i = find(key);
    if (i < 0) {
      // Unknown keys are ignored, but their values must still be read past to reach the next key.
      TRY_VOID(in.colon());
      TRY_VOID(in.skip_value());
      continue;
    }
    if (seen[i]) return data_error(duplicate_field(info_.fields[i].name));
    TRY_VOID(in.colon());
    TRY_VOID(fields_[i].read_text_(in, out));
    seen[i] = true;
  }
  // Runs in declaration order, so with several required fields missing, the first declared is the
  // one reported. Defaulted fields need no step, as they already hold their initial value.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen[i]) continue;
    if (info_.fields[i].presence == Presence::kRequired) {
      return data_error(missing_field(info_.fields[i].name));
    }
    if (info_.fields[i].presence == Presence::kOptional) fields_[i].clear_(out);
  }
  return {};
}

// Reads fields by position. It returns after the last field without looking further, so the
// closing bracket or a surplus element is left to detail::close.
template <typename R>
JsonStatus Record<R>::read_array(TextReader& in, R& out) const {
  bool first = true;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TRY(bool more, in.next_element(first));
    if (!more) return fill_from(out, i);
    TRY_VOID(fields_[i].read_text_(in, out));
  }
  return {};
}

// Settles the fields that a short array did not reach, where first is the number of elements read.
template <typename R>
JsonStatus Record<R>::fill_from(R& out, std::size_t first) const {
  for (std::size_t i = first; i < fields_.size(); ++i) {
    switch (info_.fields[i].presence) {
      case Presence::kRequired:
        // The length reported is the index of the missing field. With three fields, the second
        // defaulted and the third required, a one-element array is reported as length 2.
        return data_error(invalid_length(i, struct_with_elements(info_.name, fields_.size())));
      case Presence::kOptional:
        fields_[i].clear_(out);
        break;
      case Presence::kDefaulted:
        break;
    }
  }
  return {};
}

template <typename R>
JsonStatus Record<R>::read(ValueIn in, R& out) const {
  const nlohmann::json& value = in.get();
  out = initial();
  if (value.is_object()) {
    std::bitset<detail::kMaxFields> seen;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const int i = find(it.key());
      if (i < 0) continue;
      // A parsed object holds each key once, so this catches a field given under both its name and
      // an alias.
      if (seen[i]) return data_error(duplicate_field(info_.fields[i].name));
      TRY_VOID(fields_[i].read_value_(in.child(it.value()), out));
      seen[i] = true;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (info_.fields[i].presence == Presence::kRequired) {
        return data_error(missing_field(info_.fields[i].name));
      }
      if (info_.fields[i].presence == Presence::kOptional) fields_[i].clear_(out);
    }
    return {};
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= value.size()) return fill_from(out, i);
      TRY_VOID(fields_[i].read_value_(in.child(value[i]), out));
    }
    // Surplus elements are reported only after every field has been read, so a bad element within
    // the fields is reported first. Two fields and three elements give length 3.
    if (value.size() > fields_.size()) {
      return data_error(invalid_length(value.size(), kExpectFewerInArray));
    }
    return {};
  }
  return data_error(invalid_type(found_value(value), info_.expected()));
}

// ---- Enumerations --------------------------------------------------------------------------

template <typename E>
Variant<E> unit(std::string name, E value, std::string description) {
  return detail::VariantMaker<E>::unit(std::move(name), std::move(value), std::move(description));
}

template <typename E, typename T, typename C>
Variant<E> newtype(std::string name, std::function<void(E&, T)> set, std::string description) {
  return detail::VariantMaker<E>::template newtype<T, C>(std::move(name), std::move(set),
                                                         std::move(description));
}

template <typename E>
Enum<E>::Enum(std::string name, std::string description, std::vector<Variant<E>> variants)
    : variants_(std::move(variants)) {
  info_.name = std::move(name);
  info_.description = std::move(description);
  for (const Variant<E>& variant : variants_) info_.variants.push_back(variant.info_);
}

template <typename E>
void Enum<E>::write(std::string& out, const E& value) const {
  // Types without == still compile, but writing one panics. So does writing a value that equals no
  // unit variant, which includes variants with data.
  if constexpr (std::equality_comparable<E>) {
    for (const Variant<E>& variant : variants_) {
      if (variant.unit_value_ && *variant.unit_value_ == value) {
        append_string(out, variant.info_.name);
        return;
      }
    }
  }
  panic("json enumeration value without a unit variant: " + info_.name);
}

template <typename E>
int Enum<E>::find(std::string_view name) const {
  for (std::size_t i = 0; i < variants_.size(); ++i) {
    if (variants_[i].info_.name == name) return static_cast<int>(i);
  }
  return -1;
}

template <typename E>
std::vector<std::string> Enum<E>::names() const {
  std::vector<std::string> out;
  for (const Variant<E>& variant : variants_) out.push_back(variant.info_.name);
  return out;
}

template <typename E>
JsonStatus Enum<E>::read(TextReader& in, E& out) const {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek == '{') {
    TRY_VOID(in.enter());
    JsonStatus status = read_object_form(in, out);
    // read_object_form takes the closing brace itself, so only leave is needed here and
    // detail::close is not used.
    in.leave();
    return status;
  }
  if (*peek != '"') return in.peek_error(kExpectedValue);
  std::string scratch;
  // The name may be a view into scratch, which therefore has to live until the lookup and the
  // error text are done.
  TRY(std::string_view name, in.read_string_view(scratch));
  const int i = find(name);
  if (i < 0) return in.fix(data_error(unknown_variant(name, names())));
  const Variant<E>& variant = variants_[i];
  // A variant with data named alone: the enclosing record or list places the error.
  if (!variant.unit_value_)
    return data_error(invalid_type(kFoundUnitVariant, kExpectNewtypeVariant));
  out = *variant.unit_value_;
  return {};
}

template <typename E>
JsonStatus Enum<E>::read_object_form(TextReader& in, E& out) const {
  auto peek = in.peek_token();
  if (!peek) return in.peek_error(kEofWhileParsingValue);
  if (*peek != '"') return in.invalid_type_here(kExpectVariantIdentifier);
  std::string scratch;
  TRY(std::string_view name, in.read_string_view(scratch));
  const int i = find(name);
  if (i < 0) return in.fix(data_error(unknown_variant(name, names())));
  TRY_VOID(in.colon());
  const Variant<E>& variant = variants_[i];
  if (variant.unit_value_) {
    auto value = in.peek_token();
    if (!value) return in.peek_error(kEofWhileParsingValue);
    // A unit variant may also be written as an object, but only with null as its data, as in
    // {"name":null}.
    if (*value != 'n') return in.invalid_type_here(kExpectUnit);
    TRY_VOID(in.read_null());
    out = *variant.unit_value_;
  } else {
    TRY_VOID(variant.read_text_(in, out));
  }
  auto close = in.peek_token();
  if (!close) return in.error(kEofWhileParsingObject);
  // The object must hold exactly one member, so a comma before a second one fails here.
  if (*close != '}') return in.error(kExpectedValue);
  in.take();
  return {};
}

template <typename E>
JsonStatus Enum<E>::read(ValueIn in, E& out) const {
  const nlohmann::json& value = in.get();
  // Stays null for the string form. That keeps a variant named alone apart from an object whose
  // data is a JSON null.
  const nlohmann::json* data = nullptr;
  std::string_view name;
  if (value.is_string()) {
    // Taken by reference because name is only a view; a copied string would be gone before the
    // lookup.
    name = value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    // The size check also guarantees that begin() below points at a member, since an empty object
    // is refused here.
    if (value.size() != 1) return data_error(invalid_value(kFoundMap, kExpectSingleKeyMap));
    name = value.begin().key();
    data = &value.begin().value();
  } else {
    return data_error(invalid_type(found_value(value), kExpectStringOrMap));
  }
  const int i = find(name);
  if (i < 0) return data_error(unknown_variant(name, names()));
  const Variant<E>& variant = variants_[i];
  if (variant.unit_value_) {
    if (data && !data->is_null()) return data_error(invalid_type(found_value(*data), kExpectUnit));
    out = *variant.unit_value_;
    return {};
  }
  if (!data) return data_error(invalid_type(kFoundUnitVariant, kExpectNewtypeVariant));
  return variant.read_value_(in.child(*data), out);
}

// ---- Entry points --------------------------------------------------------------------------

template <typename T, typename C>
JsonResult<T> from_text(std::string_view text, LoneSurrogates lone) {
  TextReader in(text, lone);
  T out{};
  JsonStatus status = C::read(in, out);
  // Places errors that the codec left without a position, such as a variant with data named alone
  // at the top level.
  if (!status) return in.fix(std::move(status).error());
  // Has to follow the read, as it judges the text after the value. If it fails, the value already
  // read is discarded.
  TRY_VOID(in.finish());
  return out;
}

template <typename T, typename C>
JsonResult<T> from_value(const nlohmann::json& value) {
  T out{};
  TRY_VOID(C::read(ValueIn::borrow(value), out));
  return out;
}

// Reads in consuming mode, so the caller should treat the argument as spent afterwards, even when
// the read fails.
template <typename T, typename C>
JsonResult<T> from_value(nlohmann::json&& value) {
  T out{};
  TRY_VOID(C::read(ValueIn::consume(value), out));
  return out;
}

}  // namespace zor_core::json
