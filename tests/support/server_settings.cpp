// The tests' server settings, apart from the server itself: the Windows build compiles these
// without the server (its TAVRIN_TEST_PKI_DIR is the Linux folder as wine sees it).
#include "common/app.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin::test {
namespace fs = std::filesystem;

fs::path pki_dir() { return TAVRIN_TEST_PKI_DIR; }
fs::path ca_file() { return pki_dir() / "ca.pem"; }

Settings settings_for(int port) {
  return Settings{.host = "localhost", .port = port, .key = kTestKey, .ca_file = ca_file().string()};
}

Settings signed_settings_for(int port) {
  Settings settings = settings_for(port);
  settings.release_key = TAVRIN_TEST_RELEASE_KEY;
  return settings;
}

fs::path release_key_file() { return pki_dir() / "release.key"; }

}  // namespace tavrin::test
