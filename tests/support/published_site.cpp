#include "support/published_site.hpp"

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
  return publish::publish(o);
}

}  // namespace tavrin::test
