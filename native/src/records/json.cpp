#include "records/json.hpp"

#include "base/number.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>


namespace tavrin::json {
namespace {

// The reader's input. RapidJSON copies its own string stream into a local while parsing, so
// that stream's position is stale inside handler calls; a stream without that optimisation is
// read through by reference, so Tell() is exact at every event.
// It is also bounded: the reader's UTF-8 validation takes the continuation bytes of a sequence
// without looking for the end, so a text that stops inside a sequence must read as NULs past
// its end rather than run off the buffer.
class TrackedStream {
 public:
  using Ch = char;
  explicit TrackedStream(std::string_view text)
      : begin_(text.data()), head_(text.data()), end_(text.data() + text.size()) {}
  Ch Peek() const { return head_ < end_ ? *head_ : '\0'; }
  Ch Take() { return head_ < end_ ? *head_++ : '\0'; }
  std::size_t Tell() const { return static_cast<std::size_t>(head_ - begin_); }
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char* begin_;
  const char* head_;
  const char* end_;
};

// Numbers reach the handlers as their text and are converted here. RapidJSON 1.1's own
// decimal-to-binary conversion reads outside its table of powers for a long run of fraction
// digits ("0." and a few hundred zeros crash the process), and any server can send that.
// Integers keep the reader's kinds: unsigned when they fit 64 bits, negative when they fit a
// signed 64-bit value, otherwise a double, as before.
template <class Handler>
bool number_event(Handler& handler, const char* text, std::size_t length, bool& too_big) {
  const char* end = text + length;
  if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
    if (*text == '-') {
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(text, end, value);
      if (ec == std::errc{} && ptr == end) return handler.Int64(value);
    } else {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(text, end, value);
      if (ec == std::errc{} && ptr == end) return handler.Uint64(value);
    }
  }
  // Locale-free and correctly rounded at any length. The text ends in a NUL the reader put
  // there; a JSON number's text can only come out infinite by being too large.
  const double value = parse_double(text);
  if (std::isinf(value)) {
    too_big = true;
    return false;
  }
  return handler.Double(value);
}

// Builds the tape from the reader's events. Containers are patched with their count and
// `next` when they close.
class TapeBuilder {
 public:
  TapeBuilder(std::vector<Node>& nodes, const TrackedStream& stream)
      : nodes_(nodes), stream_(stream) {}

  bool Null() { return scalar(Node{}); }
  bool Bool(bool b) {
    Node n;
    n.kind = Kind::Bool;
    n.boolean = b;
    return scalar(std::move(n));
  }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Uint64(u); }
  bool Int64(std::int64_t i) {
    if (i >= 0) return Uint64(static_cast<std::uint64_t>(i));
    Node n;
    n.kind = Kind::NegInt;
    n.sint = i;
    return scalar(std::move(n));
  }
  bool Uint64(std::uint64_t u) {
    Node n;
    n.kind = Kind::UInt;
    n.uint = u;
    return scalar(std::move(n));
  }
  bool Double(double d) {
    Node n;
    n.kind = Kind::Float;
    n.number = d;
    return scalar(std::move(n));
  }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    return number_event(*this, s, len, number_too_big);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    Node n;
    n.kind = Kind::String;
    n.text.assign(s, len);
    return scalar(std::move(n));
  }
  bool Key(const char* s, rapidjson::SizeType len, bool copy) { return String(s, len, copy); }
  bool StartObject() { return open(Kind::Object); }
  bool EndObject(rapidjson::SizeType members) { return close(members); }
  bool StartArray() { return open(Kind::Array); }
  bool EndArray(rapidjson::SizeType items) { return close(items); }

  bool too_deep = false;
  bool number_too_big = false;

 private:
  bool scalar(Node n) {
    n.end_offset = stream_.Tell();
    n.next = static_cast<std::uint32_t>(nodes_.size() + 1);
    nodes_.push_back(std::move(n));
    return true;
  }
  bool open(Kind kind) {
    if (open_.size() >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    Node n;
    n.kind = kind;
    open_.push_back(static_cast<std::uint32_t>(nodes_.size()));
    nodes_.push_back(std::move(n));
    return true;
  }
  bool close(rapidjson::SizeType count) {
    Node& n = nodes_[open_.back()];
    open_.pop_back();
    n.count = count;
    n.next = static_cast<std::uint32_t>(nodes_.size());
    // The closing bracket is still ahead of the stream when the reader reports the close.
    n.end_offset = stream_.Tell() + ((stream_.Peek() == '}' || stream_.Peek() == ']') ? 1 : 0);
    return true;
  }

  std::vector<Node>& nodes_;
  const TrackedStream& stream_;
  std::vector<std::uint32_t> open_;
};

// Hands the reader's events on to json::Events with each value's end offset, the way the tape
// builder records them.
class EventForwarder {
 public:
  EventForwarder(Events& events, const TrackedStream& stream) : events_(events), stream_(stream) {}

  bool Null() { events_.null(stream_.Tell()); return true; }
  bool Bool(bool b) { events_.boolean(b, stream_.Tell()); return true; }
  bool Int(int i) { return Int64(i); }
  bool Uint(unsigned u) { return Uint64(u); }
  bool Int64(std::int64_t i) {
    if (i >= 0) return Uint64(static_cast<std::uint64_t>(i));
    events_.negint(i, stream_.Tell());
    return true;
  }
  bool Uint64(std::uint64_t u) { events_.uint(u, stream_.Tell()); return true; }
  bool Double(double d) { events_.number(d, stream_.Tell()); return true; }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    return number_event(*this, s, len, number_too_big);
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    events_.string(std::string_view(s, len), stream_.Tell());
    return true;
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    events_.key(std::string_view(s, len));
    return true;
  }
  bool StartObject() {
    if (!enter()) return false;
    events_.start_object();
    return true;
  }
  bool EndObject(rapidjson::SizeType members) {
    --depth_;
    events_.end_object(members, closed_at());
    return true;
  }
  bool StartArray() {
    if (!enter()) return false;
    events_.start_array();
    return true;
  }
  bool EndArray(rapidjson::SizeType items) {
    --depth_;
    events_.end_array(items, closed_at());
    return true;
  }

  bool too_deep = false;
  bool number_too_big = false;

 private:
  bool enter() {
    if (depth_ >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    ++depth_;
    return true;
  }
  std::size_t closed_at() const {
    return stream_.Tell() + ((stream_.Peek() == '}' || stream_.Peek() == ']') ? 1 : 0);
  }

  Events& events_;
  const TrackedStream& stream_;
  unsigned depth_ = 0;
};

std::string trim_period(const char* message) {
  std::string text(message);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

namespace {

Document::Position position_in(std::string_view source, std::size_t offset) {
  Document::Position pos{1, 0};
  for (std::size_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// Runs the strict reader over `text` with `handler`; the failure text with its position, or
// nothing.
template <class Handler>
Result<void> run_reader(std::string_view text, TrackedStream& stream, Handler& handler) {
  rapidjson::Reader reader;
  constexpr unsigned flags = rapidjson::kParseValidateEncodingFlag |
                             rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
  rapidjson::ParseResult ok = reader.Parse<flags>(stream, handler);
  std::string message;
  std::size_t offset = 0;
  if (!ok) {
    offset = ok.Offset();
    if (handler.too_deep) {
      message = "recursion limit exceeded";
    } else if (handler.number_too_big) {
      message = trim_period(rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig));
    } else {
      message = trim_period(rapidjson::GetParseError_En(ok.Code()));
    }
  } else if (stream.Tell() != text.size()) {
    offset = stream.Tell();
    message = "trailing characters";
  }
  if (!message.empty()) return fail(message + position_text(text, offset + 1));
  return {};
}

}  // namespace

std::string position_text(std::string_view source, std::size_t offset) {
  auto pos = position_in(source, offset);
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

Document::Position Document::position(std::size_t offset) const { return position_in(source, offset); }

std::string Document::at(std::uint32_t index) const {
  return position_text(source, nodes[index].end_offset);
}

Result<Document> parse(std::string_view text) {
  Document doc;
  doc.source.assign(text);
  // The reader stops at a NUL, so an embedded one shows up as unread text afterwards.
  TrackedStream stream(doc.source);
  TapeBuilder builder(doc.nodes, stream);
  if (auto ok = run_reader(doc.source, stream, builder); !ok) return fail(ok.error());
  return doc;
}

Result<void> read_events(std::string_view text, Events& events) {
  TrackedStream stream(text);
  EventForwarder forwarder(events, stream);
  return run_reader(text, stream, forwarder);
}

void append_string(std::string& out, std::string_view text) {
  // Most texts (every key, nearly every path) need no escape: those are copied as they are,
  // without the writer's buffer of their own, which an answer of 100,000 paths made 500,000 times.
  // The test is the writer's: control characters, '"' and '\\' are the ones it escapes.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
    return;
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  out.append(buffer.GetString(), buffer.GetSize());
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest text that reads back as the same double.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}

namespace {
void write_node(const Document& doc, std::uint32_t index, std::string& out) {
  const Node& n = doc.nodes[index];
  switch (n.kind) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += n.boolean ? "true" : "false"; break;
    case Kind::UInt: out += std::to_string(n.uint); break;
    case Kind::NegInt: out += std::to_string(n.sint); break;
    case Kind::Float: append_double(out, n.number); break;
    case Kind::String: append_string(out, n.text); break;
    case Kind::Array:
    case Kind::Object: {
      const bool object = n.kind == Kind::Object;
      out += object ? '{' : '[';
      std::uint32_t child = index + 1;
      for (std::uint32_t k = 0; k < n.count; ++k) {
        if (k) out += ',';
        if (object) {
          append_string(out, doc.nodes[child].text);
          out += ':';
          child = doc.nodes[child].next;
        }
        write_node(doc, child, out);
        child = doc.nodes[child].next;
      }
      out += object ? '}' : ']';
      break;
    }
  }
}
}  // namespace

std::string to_text(const Document& doc, std::uint32_t index) {
  std::string out;
  write_node(doc, index, out);
  return out;
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (n.boolean ? "true" : "false") + "`";
    case Kind::UInt: return "integer `" + std::to_string(n.uint) + "`";
    case Kind::NegInt: return "integer `" + std::to_string(n.sint) + "`";
    case Kind::Float: {
      std::string s;
      append_double(s, n.number);
      return "floating point `" + s + "`";
    }
    case Kind::String: {
      std::string s;
      append_string(s, n.text);
      return "string " + s;
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

}  // namespace tavrin::json
