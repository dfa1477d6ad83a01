// Arbitrary plain texts through every server record. What reads must write back to a text
// that reads to the same record, and the checks' manifest reader must agree with the manifest
// record on every text: the same verdict, the same failure text, the same paths, hashes, sizes
// and SHA-256 texts. A version file or news that reads goes through the signature check, which
// must refuse it (nothing here holds the private key) without crashing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/compact_manifest.hpp"
#include "records/records.hpp"
#include "resources/release.hpp"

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
          entries[i].size != lean[i].size || entries[i].sha256.has_value() != lean[i].has_sha256 ||
          (entries[i].sha256 && *entries[i].sha256 != compact->sha256(lean[i])))
        std::abort();
    }
  };
  same(record->gameFiles, compact->gameFiles);
  same(record->updates, compact->updates);
}

// The platform test's throwaway key, whose private half was deleted after it signed that test's
// vector: no input may verify with it.
constexpr std::string_view kKey =
    "04b9fa70d72d9f2d9dd282b44860c344e210976409009b8a3d1e676099566e8fa9"
    "bc74e6c738f8bd9a5e49c2efcf573fc8c9544fd453d60715ddbddfdeda43d680";

void never_verifies(std::string_view text) {
  if (auto version = tavrin::records::read_resource<tavrin::VersionFile>(text)) {
    (void)tavrin::release_signing_text(*version);
    if (tavrin::verify_release(*version, kKey)) std::abort();
  }
  if (auto news = tavrin::records::read_resource<tavrin::ArticlesFile>(text)) {
    if (tavrin::news_signed_by(*news, kKey)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tavrin::VersionFile>(text);
  round_trip<tavrin::ListDistributionResult>(text);
  same_manifest(text);
  round_trip<tavrin::ArticlesFile>(text);
  never_verifies(text);
  return 0;
}
