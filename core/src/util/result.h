// Result<T, E>: a value or an error, with std::expected's member names. Every fallible
// operation of the core returns one; TRY propagates the error unchanged.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace zor_core {

// Marks a value as an error, so that Result takes it as its error even where the bare value could
// also be read as a T.
template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// decay_t drops references and const, so the wrapper owns its error. Conversion to the Result's
// own error type waits until the Result is built.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

// Index 0 of state_ is the value and index 1 the error; going by index keeps the two apart even
// when T and E are the same type. Asking for the side that is not held throws
// std::bad_variant_access.
template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  // Leaves Result itself to the copy and move constructors, and E to the error constructor below.
  // When T and E are both std::string, returning a std::string therefore makes an error.
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
           !std::is_same_v<std::decay_t<U>, E>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <typename G>
  Result(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  // Moving the value out does not change the index: has_value() stays true over a moved-from
  // value.
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // f(T) -> Result<U, E>
  template <typename F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F, T&&>;
    // On an error f is not called. The Result f returns must be constructible from this E, which
    // is moved into it.
    if (!has_value()) return R(std::move(*this).error());
    return std::forward<F>(f)(std::move(*this).value());
  }
  // f(T) -> U
  template <typename F>
  auto transform(F&& f) && {
    using U = std::invoke_result_t<F, T&&>;
    if (!has_value()) return Result<U, E>(std::move(*this).error());
    // A void call yields nothing to pass to a constructor, so f runs first and an empty success is
    // returned.
    if constexpr (std::is_void_v<U>) {
      std::forward<F>(f)(std::move(*this).value());
      return Result<void, E>();
    } else {
      return Result<U, E>(std::forward<F>(f)(std::move(*this).value()));
    }
  }
  // f(E) -> G
  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::invoke_result_t<F, E&&>;
    if (has_value()) return Result<T, G>(std::move(*this).value());
    return Result<T, G>(std::forward<F>(f)(std::move(*this).error()));
  }

 private:
  std::variant<T, E> state_;
};

// With no value to store, a flag beside the error replaces the variant. E must be
// default-constructible, and error() on a success returns the default error instead of throwing.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}
  template <typename G>
  Result(Unexpected<G> error) : error_(std::move(error).error()), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {}

  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

  template <typename F>
  auto and_then(F&& f) && {
    using R = std::invoke_result_t<F>;
    if (!has_value()) return R(std::move(error_));
    return std::forward<F>(f)();
  }
  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::invoke_result_t<F, E&&>;
    if (has_value()) return Result<void, G>();
    return Result<void, G>(std::forward<F>(f)(std::move(error_)));
  }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace zor_core

// The extra step lets __LINE__ expand to its number before ## pastes it; pasting directly would
// yield the literal text __LINE__.
#define ZOR_CONCAT_INNER(a, b) a##b
#define ZOR_CONCAT(a, b) ZOR_CONCAT_INNER(a, b)

// TRY(auto x, expr): evaluates expr (a Result); on error returns the error unchanged from the
// enclosing function, else binds the value. TRY_VOID(expr) for Result<void, E>, or for a value
// nobody needs (a statement's count of changed rows): the error still goes up.
#define ZOR_TRY_IMPL(tmp, decl, expr)                  \
  auto tmp = (expr);                                   \
  if (!tmp.has_value()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
// The line number in the temporary's name lets one function use TRY many times, but only once per
// line. It expands to several statements, so it cannot be the body of an if without braces.
#define TRY(decl, expr) ZOR_TRY_IMPL(ZOR_CONCAT(zor_try_, __LINE__), decl, expr)
// The do-while makes it a single statement with its own scope, so the fixed name never clashes
// with another use.
#define TRY_VOID(expr)                                                     \
  do {                                                                     \
    auto zor_try_void = (expr);                                            \
    if (!zor_try_void.has_value()) return std::move(zor_try_void).error(); \
  } while (false)
