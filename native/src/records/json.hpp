// The strict JSON reader every record goes through (protocol arguments, server resources,
// news), and a compact writer. Parsing builds a flat tape of nodes, each with its source
// offset, so record decoding can report " at line L column C"; a large resource can instead take
// the reader's events straight into records of its own. Pure code, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tavrin::json {

enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Float, String, Array, Object };

// One value of the tape. Containers are followed by their children: an array by its items, an
// object by key/value pairs (the key is a String node). `next` is the index just past the
// subtree, so siblings are walked without recursion.
struct Node {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t uint = 0;   // UInt
  std::int64_t sint = 0;    // NegInt
  double number = 0;        // Float
  std::string text;         // String (also object keys)
  std::uint32_t count = 0;  // Array items or Object members
  std::uint32_t next = 0;
  std::size_t end_offset = 0;  // byte offset just past the value in the source text
};

struct Document {
  std::string source;  // kept to turn offsets into line and column
  std::vector<Node> nodes;

  struct Position {
    std::size_t line, column;
  };
  Position position(std::size_t offset) const;
  // " at line L column C" for the end of node `index`.
  std::string at(std::uint32_t index) const;
};

inline constexpr unsigned kMaxDepth = 128;

// The reader's events, for records read straight from the text without a tape (the manifest,
// whose tape would be many times its size). Each value event carries its end offset, the same
// offset the tape would give its node; a container's comes with its end event.
class Events {
 public:
  virtual ~Events() = default;
  virtual void null(std::size_t end) = 0;
  virtual void boolean(bool value, std::size_t end) = 0;
  virtual void uint(std::uint64_t value, std::size_t end) = 0;
  virtual void negint(std::int64_t value, std::size_t end) = 0;
  virtual void number(double value, std::size_t end) = 0;
  // `text` is decoded and lives only for the call.
  virtual void string(std::string_view text, std::size_t end) = 0;
  virtual void key(std::string_view text) = 0;
  virtual void start_object() = 0;
  virtual void end_object(std::uint32_t members, std::size_t end) = 0;
  virtual void start_array() = 0;
  virtual void end_array(std::uint32_t items, std::size_t end) = 0;
};

// Runs the reader of parse() over `text` and hands every value to `events`; it fails exactly
// where and as parse() does, after the events up to the fault have been delivered.
Result<void> read_events(std::string_view text, Events& events);

// " at line L column C" for a byte offset into `source`.
std::string position_text(std::string_view source, std::size_t offset);

// Parses exactly one JSON value (white space around it allowed, nothing else). Rejects a
// byte-order mark, invalid UTF-8 in strings and nesting deeper than kMaxDepth. The error text
// is the reader's message followed by " at line L column C".
Result<Document> parse(std::string_view text);

// Re-serialises the subtree at `index` compactly.
std::string to_text(const Document& doc, std::uint32_t index = 0);

// Human description of a value for type errors: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe(const Node& node);

// Appends `text` as a JSON string literal.
void append_string(std::string& out, std::string_view text);
// Appends a number; non-finite values become null.
void append_double(std::string& out, double value);

}  // namespace tavrin::json
