// A minimal std::expected for toolchains whose standard library lacks a usable one (clang with
// libstdc++ 12, used for the fuzzing build). Only what the launcher uses: value or error,
// observers, and construction from either. Never included when <expected> works.
#pragma once

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// Holds the error that an expected is built from; error() returns it by reference, or moves it out
// when called on an rvalue.
template <class E>
class unexpected {
 public:
  template <class G = E>
  explicit unexpected(G&& e) : error_(std::forward<G>(e)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};
// Deduction guide: unexpected(x) takes the type of x, decayed as a by-value parameter, as E.
template <class E>
unexpected(E) -> unexpected<E>;

// Value or error is kept in one variant, index 0 the value and index 1 the error, so has_value is
// only an index check.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  // Leaving out expected itself keeps this from taking over copy and move construction; the
  // constraint lets a Result be returned straight from anything T can be built from.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> && std::is_constructible_v<T, U>)
  expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Unchecked like the standard type: on an error state std::get throws bad_variant_access, not
  // the logic_error that value() throws.
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& value() & { check(); return std::get<0>(v_); }
  const T& value() const& { check(); return std::get<0>(v_); }
  T&& value() && { check(); return std::get<0>(std::move(v_)); }
  // Assumes an error is held; on a value std::get throws bad_variant_access.
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  // Returns a copy of the value when one is held, else `other` converted to T.
  template <class U>
  T value_or(U&& other) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(other)); }

 private:
  void check() const {
    if (!has_value()) throw std::logic_error("bad expected access");
  }
  std::variant<T, E> v_;
};

// The void case holds monostate in place of a value, so a default-built expected<void, E> means
// success.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() : v_(std::in_place_index<0>) {}
  template <class G>
  expected(const unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Returns nothing; it exists so that *r compiles as it does for the standard type.
  void operator*() const {}
  void value() const {
    if (!has_value()) throw std::logic_error("bad expected access");
  }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }

 private:
  std::variant<std::monostate, E> v_;
};

}  // namespace std
