// The server side of the end-to-end tests: a game client and its updates as an operator keeps
// them, published with the publisher and served over HTTPS on 127.0.0.1 with the tests' CA.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "support/https_server.hpp"
#include "tools/publish/publisher.hpp"

namespace tavrin::test {

// Everything lives below a folder the test owns: client/ (the base files), updates/ (published
// only when the test made it) and site/ (what the server serves). Tests write the client's
// files themselves, then publish and serve.
class PublishedSite {
 public:
  explicit PublishedSite(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path client() const { return folder_ / "client"; }
  std::filesystem::path updates() const { return folder_ / "updates"; }
  std::filesystem::path site() const { return folder_ / "site"; }

  // Publishes client/ and updates/ as `version` with the tests' key into site/ (site/downloads is
  // then a link to the new release's folder). Publishing again makes a new release: a file no
  // longer in the client is no longer served.
  Result<publish::Summary> publish(const std::string& version,
                                   const std::optional<std::filesystem::path>& articles = std::nullopt) const;

  // Later publishes sign their release so (none: unsigned again).
  void sign_with(std::optional<publish::Signing> signing) { signing_ = std::move(signing); }
  // A signing with the tests' release key, its defaults otherwise.
  static publish::Signing test_signing();

  // Serves site/ until the server is destroyed, on the port the test driver is built for unless
  // told otherwise.
  [[nodiscard]] HttpsServer serve(int port = TAVRIN_TEST_CLI_PORT) const { return HttpsServer(site(), port); }

 private:
  std::filesystem::path folder_;
  std::optional<publish::Signing> signing_;
};

}  // namespace tavrin::test
