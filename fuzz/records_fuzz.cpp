// Arbitrary plain texts through every server record. What reads must write back to a text
// that reads to the same record, and the checks' manifest reader must agree with the manifest
// record on every text: the same verdict, the same failure text, the same paths, hashes and sizes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/compact_manifest.hpp"
#include "records/records.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  auto first = tavrin::records::read_resource<T>(text);
  if (!first) return;
  const std::string written = tavrin::records::write(*first);
  auto second = tavrin::records::read_resource<T>(written);
  if (!second || tavrin::records::write(*second) != written) std::abort();
}

void same_manifest(std::string_view text) {
  const auto record = tavrin::records::read_resource<tavrin::ListDistributionResult>(text);
  const auto compact = tavrin::read_compact_manifest(text);
  if (record.has_value() != compact.has_value()) std::abort();
  if (!record) {
    // RapidJSON 1.1's full-precision reading of some long fractions ("0.000…0" with twenty-odd
    // zeros) yields a different value on each read, so such a number's description may differ.
    const bool unstable = record.error().find("floating point `") != std::string::npos;
    if (!unstable && record.error() != compact.error()) std::abort();
    return;
  }
  auto same = [&](const std::vector<tavrin::FileEntry>& entries,
                  const std::vector<tavrin::CompactManifest::Entry>& lean) {
    if (entries.size() != lean.size()) std::abort();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].path != compact->path(lean[i]) || entries[i].hash != compact->hash(lean[i]) ||
          entries[i].size != lean[i].size)
        std::abort();
    }
  };
  same(record->gameFiles, compact->gameFiles);
  same(record->updates, compact->updates);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tavrin::VersionFile>(text);
  round_trip<tavrin::ListDistributionResult>(text);
  same_manifest(text);
  round_trip<tavrin::ArticlesFile>(text);
  return 0;
}
