// Built for Linux and for Windows alike (tests/windows): nothing here needs the tests' server.
#include "support/test_app.hpp"

#include "common/file_hash.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/platform.hpp"

namespace tavrin::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("tavrin-test-" + std::to_string(random()));
    std::error_code ec;
    // Creating is the claim: a folder that already exists is someone else's.
    if (fs::create_directory(candidate, ec)) {
      // The owner's alone, as a temporary folder should be; tests that hand one to another user
      // open it themselves.
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders and files behind; make them writable again before removing.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + platform::path_to_utf8(path));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string xxh32_text(std::string_view content) {
  StreamHash hash;
  hash.update(content.data(), content.size());
  return digest_text(hash.digest());
}

}  // namespace tavrin::test
