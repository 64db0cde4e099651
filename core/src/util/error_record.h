// How the core's error records are made. Each is a plain struct with a `kind` and the fields its
// kinds carry; a factory names the kind and sets the one field that kind has, so the factories
// of every module read the same and none can forget to set the kind.
#pragma once

#include <utility>

namespace zor_core {

template <typename E>
E error_of(typename E::Kind kind) {
  E error;
  error.kind = kind;
  return error;
}

template <typename E, typename Field, typename Value>
E error_of(typename E::Kind kind, Field E::*field, Value&& value) {
  E error = error_of<E>(kind);
  error.*field = std::forward<Value>(value);
  return error;
}

}  // namespace zor_core
