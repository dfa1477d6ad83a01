// One table-driven mechanism for every JSON record: a record declares its fields once
// (key, member, presence) and this header reads and writes all of them. Reading follows the
// strict rules (exact keys in any order, unknown keys skipped, duplicate/missing fields,
// strict types and widths, the array form); writing is compact, in field order.
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "records/json.hpp"
#include "records/shared_list.hpp"

namespace tavrin::records {

enum class Presence {
  Required,  // absent fails with missing field `k`
  Optional,  // absent leaves the default; when written, an empty optional is written as null
  Omitted,   // like Optional, but an empty optional is left out when written
  // A field later writers added to a record readers already knew: like Omitted, and an array
  // form may end before it (an older writer's). Such fields come last.
  Appended,
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence = Presence::Required;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member, Presence p = Presence::Required) {
  return {key, member, p};
}

// Specialised by each record: `name` (as used in messages) and `fields` (a tuple of Field).
template <class T>
struct RecordDef;

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordDef<T>::fields)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_shared_list : std::false_type {};
template <class T>
struct is_shared_list<SharedList<T>> : std::true_type {};

// A decoding failure: the message and the tape index where it was found.
struct DecodeError {
  std::string message;
  std::uint32_t at;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

namespace detail {

inline std::unexpected<DecodeError> type_error(const json::Document& d, std::uint32_t i,
                                               std::string_view expected) {
  return std::unexpected(
      DecodeError{"invalid type: " + json::describe(d.nodes[i]) + ", expected " + std::string(expected), i});
}

template <class M>
std::string expected_name() {
  if constexpr (std::is_same_v<M, std::string>) return "a string";
  else if constexpr (std::is_same_v<M, bool>) return "a boolean";
  else if constexpr (std::is_same_v<M, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<M, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<M, double>) return "f64";
  else if constexpr (is_optional<M>::value) return expected_name<typename M::value_type>();
  else if constexpr (is_vector<M>::value || is_shared_list<M>::value) return "a sequence";
  else return "struct " + std::string(RecordDef<M>::name);
}

template <class M>
Decoded<M> decode(const json::Document& d, std::uint32_t i);

template <class T>
Decoded<T> decode_record(const json::Document& d, std::uint32_t i) {
  const json::Node& n = d.nodes[i];
  constexpr auto& fields = RecordDef<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  T out{};
  std::optional<DecodeError> err;

  if (n.kind == json::Kind::Array) {
    // The array form holds exactly the record's values in field order (appended ones may be
    // missing at its end).
    std::size_t base_length = 0;
    std::apply([&](const auto&... f) { ((base_length += f.presence != Presence::Appended), ...); }, fields);
    std::uint32_t child = i + 1;
    std::size_t k = 0;
    auto one = [&](const auto& f) {
      if (err) return;
      if (k >= n.count) {
        if (f.presence == Presence::Appended) return;
        err = DecodeError{"invalid length " + std::to_string(n.count) + ", expected struct " +
                              std::string(RecordDef<T>::name) + " with " + std::to_string(base_length) +
                              " elements",
                          i};
        return;
      }
      auto v = decode<std::remove_cvref_t<decltype(out.*(f.member))>>(d, child);
      if (!v) { err = v.error(); return; }
      out.*(f.member) = std::move(*v);
      child = d.nodes[child].next;
      ++k;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    if (err) return std::unexpected(*err);
    if (n.count > count) {
      return std::unexpected(DecodeError{"trailing elements in struct " + std::string(RecordDef<T>::name) +
                                             " (expected " + std::to_string(count) + " elements)",
                                         i});
    }
    return out;
  }
  if (n.kind != json::Kind::Object) return type_error(d, i, expected_name<T>());

  bool seen[count > 0 ? count : 1] = {};
  std::uint32_t child = i + 1;
  for (std::uint32_t m = 0; m < n.count && !err; ++m) {
    const std::string& key = d.nodes[child].text;
    std::uint32_t value = d.nodes[child].next;
    std::size_t k = 0;
    bool matched = false;
    auto one = [&](const auto& f) {
      if (!matched && !err && f.key == key) {
        matched = true;
        if (seen[k]) {
          err = DecodeError{"duplicate field `" + key + "`", value};
          return;
        }
        seen[k] = true;
        auto v = decode<std::remove_cvref_t<decltype(out.*(f.member))>>(d, value);
        if (!v) { err = v.error(); return; }
        out.*(f.member) = std::move(*v);
      }
      ++k;
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, fields);
    child = d.nodes[value].next;  // unknown keys are skipped with their whole value
  }
  if (err) return std::unexpected(*err);
  std::size_t k = 0;
  auto missing = [&](const auto& f) {
    if (!err && !seen[k] && f.presence == Presence::Required)
      err = DecodeError{"missing field `" + std::string(f.key) + "`", i};
    ++k;
  };
  std::apply([&](const auto&... f) { (missing(f), ...); }, fields);
  if (err) return std::unexpected(*err);
  return out;
}

template <class M>
Decoded<M> decode(const json::Document& d, std::uint32_t i) {
  const json::Node& n = d.nodes[i];
  if constexpr (is_optional<M>::value) {
    if (n.kind == json::Kind::Null) return M{};
    auto v = decode<typename M::value_type>(d, i);
    if (!v) return std::unexpected(v.error());
    return M{std::move(*v)};
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (n.kind != json::Kind::String) return type_error(d, i, "a string");
    return n.text;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (n.kind != json::Kind::Bool) return type_error(d, i, "a boolean");
    return n.boolean;
  } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::uint32_t>) {
    if (n.kind == json::Kind::NegInt ||
        (n.kind == json::Kind::UInt && n.uint > std::numeric_limits<M>::max()))
      return std::unexpected(
          DecodeError{"invalid value: " + json::describe(n) + ", expected " + expected_name<M>(), i});
    if (n.kind != json::Kind::UInt) return type_error(d, i, expected_name<M>());
    return static_cast<M>(n.uint);
  } else if constexpr (std::is_same_v<M, double>) {
    if (n.kind == json::Kind::UInt) return static_cast<double>(n.uint);
    if (n.kind == json::Kind::NegInt) return static_cast<double>(n.sint);
    if (n.kind == json::Kind::Float) return n.number;
    return type_error(d, i, "f64");
  } else if constexpr (is_vector<M>::value) {
    if (n.kind != json::Kind::Array) return type_error(d, i, "a sequence");
    M out;
    out.reserve(n.count);
    std::uint32_t child = i + 1;
    for (std::uint32_t k = 0; k < n.count; ++k) {
      auto v = decode<typename M::value_type>(d, child);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
      child = d.nodes[child].next;
    }
    return out;
  } else if constexpr (is_shared_list<M>::value) {
    auto items = decode<std::vector<typename M::value_type>>(d, i);
    if (!items) return std::unexpected(items.error());
    return M(std::move(*items));
  } else {
    static_assert(is_record<M>::value, "no JSON mapping for this member type");
    return decode_record<M>(d, i);
  }
}

// ---- writing ----

// About the length of v's text: exact for texts without escapes, an upper bound for numbers.
template <class M>
std::size_t text_size(const M& v) {
  if constexpr (is_optional<M>::value) {
    return v ? text_size(*v) : 4;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return v.size() + 2;
  } else if constexpr (std::is_same_v<M, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::uint32_t> ||
                       std::is_same_v<M, double>) {
    return 24;
  } else if constexpr (is_vector<M>::value) {
    std::size_t n = 2 + v.size();
    for (const auto& item : v) n += text_size(item);
    return n;
  } else if constexpr (is_shared_list<M>::value) {
    return text_size(v.items());
  } else {
    std::size_t n = 2;
    std::apply([&](const auto&... f) { ((n += f.key.size() + 4 + text_size(v.*(f.member))), ...); },
               RecordDef<M>::fields);
    return n;
  }
}

template <class M>
void encode(std::string& out, const M& v);

template <class T>
void encode_record(std::string& out, const T& r) {
  out += '{';
  bool first = true;
  auto one = [&](const auto& f) {
    const auto& v = r.*(f.member);
    if constexpr (is_optional<std::remove_cvref_t<decltype(v)>>::value) {
      if (!v && (f.presence == Presence::Omitted || f.presence == Presence::Appended)) return;
    }
    if (!first) out += ',';
    first = false;
    json::append_string(out, f.key);
    out += ':';
    encode(out, v);
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, RecordDef<T>::fields);
  out += '}';
}

template <class M>
void encode(std::string& out, const M& v) {
  if constexpr (is_optional<M>::value) {
    if (v) encode(out, *v);
    else out += "null";
  } else if constexpr (std::is_same_v<M, std::string>) {
    json::append_string(out, v);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_same_v<M, std::uint64_t> || std::is_same_v<M, std::uint32_t>) {
    out += std::to_string(v);
  } else if constexpr (std::is_same_v<M, double>) {
    json::append_double(out, v);
  } else if constexpr (is_vector<M>::value) {
    out += '[';
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k) out += ',';
      encode(out, v[k]);
    }
    out += ']';
  } else if constexpr (is_shared_list<M>::value) {
    encode(out, v.items());
  } else {
    encode_record(out, v);
  }
}

}  // namespace detail

// Decodes a whole resource text as record T. Failures read "<message> at line L column C".
template <class T>
Result<T> read_resource(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  auto v = detail::decode<T>(*doc, 0);
  if (!v) return fail(v.error().message + doc->at(v.error().at));
  return std::move(*v);
}

// Decodes the value at tape index `i` of an already parsed document; the message carries no
// position (command arguments are reported without one).
template <class T>
Result<T> read_value(const json::Document& doc, std::uint32_t i) {
  auto v = detail::decode<T>(doc, i);
  if (!v) return fail(v.error().message);
  return std::move(*v);
}

template <class T>
std::string write(const T& value) {
  // Sized first: a list of 100,000 files would otherwise grow through every power of two on
  // its way, each step a fresh buffer and a copy.
  std::string out;
  out.reserve(detail::text_size(value));
  detail::encode(out, value);
  return out;
}

}  // namespace tavrin::records
