// Fetching the server's resources over real HTTPS: the texts of every step, the version cache,
// and the news.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "resources/container.hpp"
#include "resources/server.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::HttpsServer;

std::string sealed(const std::string& plain) {
  return *encrypt_resource(plain, test::kTestKey, "fedcba9876543210");
}

class ServerResources : public ::testing::Test {
 protected:
  HttpsServer server;
  Settings settings = test::settings_for(server.port());

  HttpClient client(std::chrono::milliseconds limit = kCheckTimeLimit) {
    return std::move(*HttpClient::create(settings, limit));
  }
};

TEST_F(ServerResources, ManifestAndVersionTexts) {
  const std::string manifest = R"({"gameFiles":[{"name":"a","path":"Data\\a","size":1,"modified":"m","hash":"H","fileType":"t"}],"updates":[]})";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const EncryptedResource* resource;
    std::string expect;  // plain text, or "!" + error prefix (or whole error)
  };
  const std::string m = "/downloads/listfile.nv", v = "/downloads/version.vn";
  const Case cases[] = {
      {"ok", [&] { server.body(m, sealed(manifest)); }, &kManifestResource, manifest},
      {"status_299_accepted", [&] { server.status(m, 299, sealed(manifest)); }, &kManifestResource, manifest},
      {"404", [&] { server.status(m, 404); }, &kManifestResource, "!Listfile request failed with status: 404 Not Found"},
      {"503_version", [&] { server.status(v, 503); }, &kVersionResource,
       "!Version file request failed with status: 503 Service Unavailable"},
      {"unknown_status", [&] { server.status(m, 599); }, &kManifestResource,
       "!Listfile request failed with status: 599 <unknown status code>"},
      {"redirect_followed", [&] { server.redirect(m, "/elsewhere"); server.body("/elsewhere", sealed(manifest)); },
       &kManifestResource, manifest},
      {"redirect_loop", [&] { server.redirect(m, m); }, &kManifestResource, "!Failed to fetch listfile: "},
      {"empty_body", [&] { server.body(m, ""); }, &kManifestResource, "!Ciphertext too short"},
      {"cut_mid_body", [&] { server.cut(m, std::string(4096, 'x'), 100); }, &kManifestResource,
       "!Failed to read response: "},
      {"cut_version", [&] { server.cut(v, std::string(4096, 'x'), 100); }, &kVersionResource,
       "!Failed to read version response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear(m);
    server.clear(v);
    c.arrange();
    auto http = client();
    auto r = fetch_encrypted_resource(http, settings, *c.resource);
    if (c.expect.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.expect.substr(1))) << r.error();
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expect);
    }
  }
}

TEST_F(ServerResources, BodyTrickledPastTheLimitFailsWhileReading) {
  server.trickle("/downloads/listfile.nv", std::string(64, 'x'), 1, 100ms);
  auto http = client(1s);
  auto r = fetch_manifest(http, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to read response: ")) << r.error();
}

// Only TLS protects what the launcher installs and runs: a redirect may change the host, never
// the scheme.
TEST_F(ServerResources, RedirectsStayOnHttps) {
  const std::string m = "/downloads/listfile.nv";
  const std::string manifest = R"({"gameFiles":[],"updates":[]})";
  test::PlainHttpServer plain(sealed(manifest));
  struct Case {
    const char* name;
    std::string location;
    std::string expect;  // the manifest's plain text, or "!" + the whole error
  };
  const Case cases[] = {
      {"to_http", plain.origin() + m, "!Failed to fetch listfile: Protocol \"http\" not supported or disabled in libcurl"},
      {"to_ftp", "ftp://127.0.0.1/listfile.nv", "!Failed to fetch listfile: Protocol \"ftp\" not supported or disabled in libcurl"},
      {"to_file", "file:///etc/hostname", "!Failed to fetch listfile: Protocol \"file\" not supported or disabled in libcurl"},
      {"to_another_https_host", "https://127.0.0.1:" + std::to_string(server.port()) + "/cdn/listfile.nv", manifest},
  };
  server.body("/cdn/listfile.nv", sealed(manifest));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.redirect(m, c.location, 301);
    auto http = client();
    auto r = fetch_manifest(http, settings);
    if (c.expect.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expect.substr(1));
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
  EXPECT_EQ(plain.requests(), 0u);
}

// Bodies are refused while they stream, before more than the limit is held.
TEST_F(ServerResources, BodiesLargerThanTheirLimitAreRefused) {
  const std::string m = "/downloads/listfile.nv", v = "/downloads/version.vn";
  constexpr std::size_t MiB = 1024 * 1024;
  struct Case {
    const char* name;
    const std::string* path;
    std::size_t size;
    bool announced;
    std::string expect;  // the error's beginning
  };
  const Case cases[] = {
      {"manifest_200_MiB_announced", &m, 200 * MiB, true, "Failed to read response: response body larger than the limit of 64 MiB"},
      {"manifest_64_MiB_and_1_streamed", &m, 64 * MiB + 1, false,
       "Failed to read response: response body larger than the limit of 64 MiB"},
      {"manifest_64_MiB_is_read", &m, 64 * MiB, false, "Decrypt failed: "},
      {"version_1_MiB_and_1_streamed", &v, MiB + 1, false,
       "Failed to read version response: response body larger than the limit of 1 MiB"},
      {"version_1_MiB_is_read", &v, MiB, true, "Decrypt failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.generated(*c.path, c.size, c.announced);
    auto http = client();
    auto r = fetch_encrypted_resource(http, settings, *c.path == m ? kManifestResource : kVersionResource);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.expect)) << r.error();
  }
  // The news answers an empty list instead.
  server.generated("/downloads/articles.nv", MiB + 1, false);
  EXPECT_TRUE(fetch_articles(settings).value().empty());
}

TEST_F(ServerResources, NoServerFailsToSend) {
  server.stop();
  auto http = client();
  auto r = fetch_manifest(http, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch listfile: ")) << r.error();
}

TEST_F(ServerResources, VersionAndManifestParsing) {
  const std::string v = "/downloads/version.vn", m = "/downloads/listfile.nv";
  auto http = client();
  server.body(v, sealed("{\"version\":\" 1.0.7\\n\",\"build\":12}"));
  EXPECT_EQ(fetch_version(http, settings).value(), "1.0.7");
  server.body(v, sealed("{\"version\":107}"));
  auto bad = fetch_version(http, settings);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid version file: invalid type: integer `107`")) << bad.error();
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos);
  server.body(v, sealed("{}"));
  EXPECT_EQ(fetch_version(http, settings).error(), "Invalid version file: missing field `version` at line 1 column 2");
  server.body(v, sealed(R"({"version":""})"));
  EXPECT_EQ(fetch_version(http, settings).value(), "");

  server.body(m, sealed(R"({"gameFiles":[]})"));
  auto manifest = fetch_manifest(http, settings);
  ASSERT_FALSE(manifest);
  EXPECT_TRUE(manifest.error().starts_with("Invalid listfile: missing field `updates` at line 1")) << manifest.error();
  server.body(m, *encrypt_resource(R"({"gameFiles":[],"updates":[]})", "OtherKey0123456789abcdefABCDEF01", "fedcba9876543210"));
  auto wrong_key = fetch_manifest(http, settings);
  ASSERT_FALSE(wrong_key);
  EXPECT_TRUE(wrong_key.error() == "Decrypt failed: Unpad" || wrong_key.error().starts_with("Invalid listfile: "))
      << wrong_key.error();
}

TEST(VersionCache, ReadWriteRules) {
  test::TempDir dir;
  const auto file = dir / "version-cache.txt";
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
  struct Case {
    std::string content;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"1.0.7\r\n", "1.0.7"},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"\xFF\xFE" "1.0", std::nullopt},
      {"\xE2\x80\x83" "2.0\xC2\xA0", "2.0"},  // Unicode white space is trimmed too
  };
  for (const auto& c : cases) {
    test::write_file(file, c.content);
    EXPECT_EQ(read_version_cache(dir.path()), c.read) << c.content;
  }
  ASSERT_TRUE(write_version_cache(dir.path(), "  3.1 \n"));
  EXPECT_EQ(test::read_file(file), "3.1");
  ASSERT_TRUE(write_version_cache(dir.path(), ""));
  EXPECT_EQ(test::read_file(file), "");
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
  auto bad = write_version_cache(dir / "missing-folder", "1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to write version cache: ")) << bad.error();
  delete_version_cache(dir.path());
  EXPECT_FALSE(std::filesystem::exists(file));
  delete_version_cache(dir.path());  // absence is no error

  // Whatever stands at the name, reading gives no version at once and writing leaves it alone.
  std::filesystem::create_directory(file);
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
  EXPECT_FALSE(write_version_cache(dir.path(), "1"));
  std::filesystem::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
  EXPECT_FALSE(write_version_cache(dir.path(), "1"));
  EXPECT_TRUE(std::filesystem::is_fifo(file));
  std::filesystem::remove(file);
  std::filesystem::create_symlink("/dev/zero", file);
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
  std::filesystem::remove(file);
  test::write_file(file, std::string(1024 * 1024 + 1, '1'));  // larger than any version file
  EXPECT_EQ(read_version_cache(dir.path()), std::nullopt);
}

TEST_F(ServerResources, ArticlesNeverFailTheCommand) {
  const std::string a = "/downloads/articles.nv";
  const std::string article = R"({"badge":"","title":"T","link":"l","order":%,"description":"d"})";
  auto with_order = [&](const std::string& order) {
    std::string s = article;
    s.replace(s.find('%'), 1, order);
    return s;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::uint32_t> orders;
  };
  const Case cases[] = {
      {"404", [&] { server.status(a, 404); }, {}},
      {"500", [&] { server.status(a, 500); }, {}},
      {"encrypted", [&] { server.body(a, sealed(R"({"articles":[]})")); }, {}},
      {"empty", [&] { server.body(a, R"({"articles":[]})"); }, {}},
      {"server_order_kept",
       [&] { server.body(a, "{\"articles\":[" + with_order("3") + "," + with_order("1") + "," + with_order("2") + "]}"); },
       {3, 1, 2}},
      {"extra_key_ignored", [&] { server.body(a, R"({"articles":[{"badge":"b","title":"T","link":"l","order":1,"description":"d","author":"x"}]})"); },
       {1}},
      {"one_lacks_description",
       [&] { server.body(a, "{\"articles\":[" + with_order("1") + R"(,{"badge":"","title":"T","link":"l","order":2}]})"); },
       {}},
      {"order_negative", [&] { server.body(a, "{\"articles\":[" + with_order("-1") + "]}"); }, {}},
      {"order_too_big", [&] { server.body(a, "{\"articles\":[" + with_order("4294967296") + "]}"); }, {}},
      {"cut", [&] { server.cut(a, std::string(1000, ' '), 10); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear(a);
    c.arrange();
    auto r = fetch_articles(settings);
    ASSERT_TRUE(r) << r.error();
    std::vector<std::uint32_t> orders;
    for (const auto& art : *r) orders.push_back(art.order);
    EXPECT_EQ(orders, c.orders);
  }
  server.stop();
  EXPECT_TRUE(fetch_articles(settings).value().empty());
}

}  // namespace
}  // namespace tavrin
