// Arbitrary bodies through the container and, when they decrypt, through the manifest reader.
#include <cstdint>
#include <string_view>

#include "common/app.hpp"
#include "resources/container.hpp"
#include "records/records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto plain = tavrin::decrypt_resource(body, tavrin::build_settings().key);
  if (plain) (void)tavrin::records::read_resource<tavrin::ListDistributionResult>(*plain);
  return 0;
}
