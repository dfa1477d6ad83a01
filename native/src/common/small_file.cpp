/*
 * Reads a whole file in 16 KiB blocks up to a byte limit, and replaces a file's contents through
 * the platform's File.
 */
#include "common/small_file.hpp"

#include "platform/platform.hpp"

namespace tavrin {

std::optional<std::string> read_small_file(const std::filesystem::path& file, std::size_t limit) {
  auto in = platform::File::open(file, platform::OpenMode::Read);
  if (!in) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const auto n = in->read(buf, sizeof buf);
    // The limit is checked before appending, so a file of exactly `limit` bytes is read and one
    // byte more gives none.
    if (!n || text.size() + *n > limit) return std::nullopt;
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

Result<void> write_small_file(const std::filesystem::path& file, std::string_view text) {
  auto out = platform::File::open(file, platform::OpenMode::Replace);
  // A path that is not a regular file gets the fixed text; any other failure keeps the OS text.
  if (!out) return fail(out.error().not_regular ? "not a regular file" : out.error().text);
  if (auto written = out->write_all(text.data(), text.size()); !written) return written;
  // The close is the answer, so a failure on close is reported, not only a failed write.
  return out->close();
}

}  // namespace tavrin
