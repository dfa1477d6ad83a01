#include "records/compact_manifest.hpp"

#include <array>
#include <optional>

#include "records/json.hpp"

namespace tavrin {
namespace {

constexpr std::array<std::string_view, 2> kListKeys{"gameFiles", "updates"};
// The first six are required; "sha256" came later (a signing publisher's), and an entry's array
// form may end before it.
constexpr std::array<std::string_view, 7> kEntryKeys{"name", "path", "size", "modified", "hash", "fileType", "sha256"};
constexpr std::size_t kRequiredEntryKeys = 6;
constexpr int kPath = 1, kSize = 2, kHash = 4, kSha256 = 6;
// About the least text a publisher writes for one entry.
constexpr std::size_t kLeastEntryText = 100;

// What the next value stands for.
enum class Slot : std::uint8_t { Root, List, Entry, Field, Skip, Duplicate };

struct Level {
  enum class Kind : std::uint8_t { RootObject, RootArray, List, EntryObject, EntryArray, Skip };
  Kind kind;
  bool reports = false;    // Skip: the skipped value is the one the pending message is about
  std::uint8_t seen = 0;   // objects: bit k set once field k has been read
  std::uint32_t items = 0; // arrays: values so far
};

json::Node scalar_node(json::Kind kind) {
  json::Node n;
  n.kind = kind;
  return n;
}

// Follows the record decoder's rules on the event stream: the first mismatch is kept with the
// offset the tape decoder would report, and everything after it is only syntax-checked, so a
// syntax fault further on still wins as it does with a tape.
class Reader final : public json::Events {
 public:
  CompactManifest out;
  std::optional<std::pair<std::string, std::size_t>> error;
  std::size_t expected_entries = 0;  // room made in the first list opened

  void null(std::size_t end) override {
    if (error) return;
    int which = 0;
    // An optional field's null is its absence, as the record reader has it.
    if (next(which) == Slot::Field && which == kSha256) return advance();
    mismatch_unless_skipped(scalar_node(json::Kind::Null), end);
  }
  void boolean(bool value, std::size_t end) override {
    auto n = scalar_node(json::Kind::Bool);
    n.boolean = value;
    mismatch_unless_skipped(n, end);
  }
  void uint(std::uint64_t value, std::size_t end) override {
    if (error) return;
    int which = 0;
    const Slot s = next(which);
    if (s == Slot::Field && which == kSize) {
      entry_.size = value;
    } else if (s != Slot::Skip) {
      auto n = scalar_node(json::Kind::UInt);
      n.uint = value;
      mismatch(s, which, n, end);
    }
    advance();
  }
  void negint(std::int64_t value, std::size_t end) override {
    auto n = scalar_node(json::Kind::NegInt);
    n.sint = value;
    mismatch_unless_skipped(n, end);
  }
  void number(double value, std::size_t end) override {
    auto n = scalar_node(json::Kind::Float);
    n.number = value;
    mismatch_unless_skipped(n, end);
  }
  void string(std::string_view text, std::size_t end) override {
    if (error) return;
    int which = 0;
    const Slot s = next(which);
    if (s == Slot::Field && which != kSize) {
      if (which == kPath) {
        entry_.path_at = out.text.size();
        entry_.path_len = static_cast<std::uint32_t>(text.size());
        out.text.append(text);
      } else if (which == kHash) {
        entry_.hash_at = out.text.size();
        entry_.hash_len = static_cast<std::uint32_t>(text.size());
        out.text.append(text);
      } else if (which == kSha256) {
        entry_.sha256_at = out.text.size();
        entry_.sha256_len = static_cast<std::uint32_t>(text.size());
        entry_.has_sha256 = true;
        out.text.append(text);
      }
    } else if (s != Slot::Skip) {
      auto n = scalar_node(json::Kind::String);
      n.text.assign(text);
      mismatch(s, which, n, end);
    }
    advance();
  }
  void key(std::string_view text) override {
    if (error || levels_.empty()) return;
    Level& top = levels_.back();
    if (top.kind == Level::Kind::RootObject) {
      match(top, kListKeys, text, Slot::List);
    } else if (top.kind == Level::Kind::EntryObject) {
      match(top, kEntryKeys, text, Slot::Field);
    }
  }
  void start_object() override { open(true); }
  void start_array() override { open(false); }
  void end_object(std::uint32_t members, std::size_t end) override { close(members, end); }
  void end_array(std::uint32_t items, std::size_t end) override { close(items, end); }

 private:
  template <std::size_t N>
  void match(Level& top, const std::array<std::string_view, N>& keys, std::string_view text, Slot slot) {
    slot_ = Slot::Skip;  // unknown keys are skipped with their whole value
    for (std::size_t k = 0; k < N; ++k) {
      if (keys[k] != text) continue;
      if (top.seen & (1u << k)) {
        slot_ = Slot::Duplicate;
        pending_ = "duplicate field `" + std::string(text) + "`";
      } else {
        top.seen = static_cast<std::uint8_t>(top.seen | (1u << k));
        slot_ = slot;
        which_ = static_cast<int>(k);
      }
      return;
    }
  }

  Slot next(int& which) {
    if (levels_.empty()) return Slot::Root;
    const Level& top = levels_.back();
    switch (top.kind) {
      case Level::Kind::RootObject:
      case Level::Kind::EntryObject:
        which = which_;
        return slot_;
      case Level::Kind::RootArray:
        which = static_cast<int>(top.items);
        return top.items < kListKeys.size() ? Slot::List : Slot::Skip;
      case Level::Kind::List:
        return Slot::Entry;
      case Level::Kind::EntryArray:
        which = static_cast<int>(top.items);
        return top.items < kEntryKeys.size() ? Slot::Field : Slot::Skip;
      case Level::Kind::Skip:
        return Slot::Skip;
    }
    return Slot::Skip;
  }

  void advance() {
    if (error || levels_.empty()) return;
    Level& top = levels_.back();
    if (top.kind == Level::Kind::RootArray || top.kind == Level::Kind::List ||
        top.kind == Level::Kind::EntryArray)
      ++top.items;
  }

  static std::string expected_for(Slot s, int which) {
    switch (s) {
      case Slot::Root: return "struct ListDistributionResult";
      case Slot::List: return "a sequence";
      case Slot::Entry: return "struct FileEntry";
      default: return which == kSize ? "u64" : "a string";
    }
  }

  void mismatch_unless_skipped(const json::Node& n, std::size_t end) {
    if (error) return;
    int which = 0;
    const Slot s = next(which);
    if (s != Slot::Skip) mismatch(s, which, n, end);
    advance();
  }

  void mismatch(Slot s, int which, const json::Node& n, std::size_t end) {
    if (s == Slot::Duplicate) return fail(pending_, end);
    const bool out_of_range = s == Slot::Field && which == kSize && n.kind == json::Kind::NegInt;
    fail(std::string(out_of_range ? "invalid value: " : "invalid type: ") + json::describe(n) +
             ", expected " + expected_for(s, which),
         end);
  }

  void open(bool object) {
    if (error) return;
    int which = 0;
    const Slot s = next(which);
    Level level{Level::Kind::Skip};
    const std::string kind_name = object ? "map" : "sequence";
    switch (s) {
      case Slot::Root:
        level.kind = object ? Level::Kind::RootObject : Level::Kind::RootArray;
        break;
      case Slot::List:
        if (object) {
          level.reports = true;
          pending_ = "invalid type: map, expected a sequence";
        } else {
          level.kind = Level::Kind::List;
          list_ = which == 0 ? &out.gameFiles : &out.updates;
          // The first list is nearly always the whole client: room for it at once, rather than
          // a list that doubles its way there, leaving every smaller copy behind.
          if (!reserved_) list_->reserve(expected_entries);
          reserved_ = true;
        }
        break;
      case Slot::Entry:
        level.kind = object ? Level::Kind::EntryObject : Level::Kind::EntryArray;
        entry_ = {};
        break;
      case Slot::Field:
        level.reports = true;
        pending_ = "invalid type: " + kind_name + ", expected " + expected_for(s, which);
        break;
      case Slot::Duplicate:
        level.reports = true;
        break;
      case Slot::Skip:
        break;
    }
    levels_.push_back(level);
  }

  void close(std::uint32_t count, std::size_t end) {
    if (error) return;
    const Level level = levels_.back();
    levels_.pop_back();
    switch (level.kind) {
      case Level::Kind::Skip:
        if (level.reports) fail(pending_, end);
        break;
      case Level::Kind::RootObject:
        missing(level, kListKeys, kListKeys.size(), end);
        break;
      case Level::Kind::RootArray:
        length(count, kListKeys.size(), kListKeys.size(), "ListDistributionResult", end);
        break;
      case Level::Kind::List:
        break;
      case Level::Kind::EntryObject:
        missing(level, kEntryKeys, kRequiredEntryKeys, end);
        if (!error) list_->push_back(entry_);
        break;
      case Level::Kind::EntryArray:
        length(count, kRequiredEntryKeys, kEntryKeys.size(), "FileEntry", end);
        if (!error) list_->push_back(entry_);
        break;
    }
    advance();
  }

  // The first `required` keys must be there.
  template <std::size_t N>
  void missing(const Level& level, const std::array<std::string_view, N>& keys, std::size_t required,
               std::size_t end) {
    for (std::size_t k = 0; k < required; ++k) {
      if (!(level.seen & (1u << k))) return fail("missing field `" + std::string(keys[k]) + "`", end);
    }
  }

  // An array form holds at least the `least` required values and at most all `most` fields.
  void length(std::uint32_t count, std::size_t least, std::size_t most, std::string_view record, std::size_t end) {
    if (count < least) {
      fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(record) +
               " with " + std::to_string(least) + " elements",
           end);
    } else if (count > most) {
      fail("trailing elements in struct " + std::string(record) + " (expected " +
               std::to_string(most) + " elements)",
           end);
    }
  }

  void fail(std::string message, std::size_t end) { error.emplace(std::move(message), end); }

  std::vector<Level> levels_;
  Slot slot_ = Slot::Skip;
  int which_ = 0;
  std::string pending_;
  CompactManifest::Entry entry_;
  std::vector<CompactManifest::Entry>* list_ = nullptr;
  bool reserved_ = false;
};

}  // namespace

Result<CompactManifest> read_compact_manifest(std::string_view text) {
  Reader reader;
  // Paths and hashes are about a quarter of a publisher's manifest; growing past that is rare.
  reader.out.text.reserve(text.size() / 4);
  // A publisher's entry takes about 100 bytes of text at the least (six keys, a date and a
  // digest besides its name and path), so this is room for every entry of its manifest; room
  // that stays unused is never touched, so the system gives it no pages.
  reader.expected_entries = text.size() / kLeastEntryText;
  if (auto ok = json::read_events(text, reader); !ok) return fail(ok.error());
  if (reader.error) return fail(reader.error->first + json::position_text(text, reader.error->second));
  return std::move(reader.out);
}

}  // namespace tavrin
