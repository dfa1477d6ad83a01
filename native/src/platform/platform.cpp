// The parts of the platform seam that are the same on every system.
#include "platform/platform.hpp"

namespace tavrin::platform {

std::string_view describe(FileType type) {
  switch (type) {
    case FileType::Pipe: return "a named pipe";
    case FileType::Socket: return "a socket";
    case FileType::Device: return "a device";
    case FileType::Directory: return "a folder";
    default: return "not a file";
  }
}

std::optional<std::string> sha256_hex(std::string_view bytes) {
  Sha256 hasher;
  hasher.update(bytes.data(), bytes.size());
  return hasher.finish();
}

}  // namespace tavrin::platform
