/*
 * Fills publish::Options from the site's folders and the tests' key, then runs the publisher.
 * updates/ is passed only when it exists on disk, and test_signing() builds a default signing
 * pointed at the tests' release key.
 */
#include "support/published_site.hpp"

#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin::test {
namespace fs = std::filesystem;

Result<publish::Summary> PublishedSite::publish(const std::string& version,
                                                const std::optional<fs::path>& articles) const {
  publish::Options o;
  o.client_dir = client();
  if (fs::exists(updates())) o.updates_dir = updates();
  o.version = version;
  o.key = kTestKey;
  o.articles = articles;
  o.out_dir = site();
  o.signing = signing_;
  return publish::publish(o);
}

publish::Signing PublishedSite::test_signing() {
  publish::Signing signing;
  signing.key_file = release_key_file();
  return signing;
}

}  // namespace tavrin::test
