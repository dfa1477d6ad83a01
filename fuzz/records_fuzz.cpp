// Arbitrary plain texts through every server record. What reads must write back to a text
// that reads to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<tavrin::VersionFile>(text);
  round_trip<tavrin::ListDistributionResult>(text);
  round_trip<tavrin::ArticlesFile>(text);
  return 0;
}
