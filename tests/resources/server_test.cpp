// Fetching the server's resources over real HTTPS: the texts of every step, and the news.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"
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

  HttpClient client(std::chrono::milliseconds limit = Limits{}.server_file) {
    return std::move(*HttpClient::create(settings, Env{}, limit));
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
      {"empty_body", [&] { server.body(m, ""); }, &kManifestResource,
       "!The server's files do not open with this launcher's key (fingerprint " + resource_key_fingerprint(test::kTestKey) +
           "), and the server names no key: Ciphertext too short"},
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
  auto r = fetch_compact_manifest(http, settings);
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
    auto r = fetch_compact_manifest(http, settings);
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
  // A body of the limit's size is read whole, then found not to open.
  const std::string kUnopened = "The server's files do not open with this launcher's key (fingerprint ";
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
      {"manifest_64_MiB_is_read", &m, 64 * MiB, false, kUnopened},
      {"version_1_MiB_and_1_streamed", &v, MiB + 1, false,
       "Failed to read version response: response body larger than the limit of 1 MiB"},
      {"version_1_MiB_is_read", &v, MiB, true, kUnopened},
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
  EXPECT_TRUE(fetch_articles(settings, Env{}).value().empty());
}

TEST_F(ServerResources, NoServerFailsToSend) {
  server.stop();
  auto http = client();
  auto r = fetch_compact_manifest(http, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to fetch listfile: ")) << r.error();
}

TEST_F(ServerResources, VersionAndManifestParsing) {
  const std::string v = "/downloads/version.vn", m = "/downloads/listfile.nv";
  auto http = client();
  server.body(v, sealed("{\"version\":\" 1.0.7\\n\",\"build\":12}"));
  EXPECT_EQ(fetch_version(http, settings).value().label, "1.0.7");
  server.body(v, sealed("{\"version\":107}"));
  auto bad = fetch_version(http, settings);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid version file: invalid type: integer `107`")) << bad.error();
  EXPECT_NE(bad.error().find(" at line 1 column "), std::string::npos);
  server.body(v, sealed("{}"));
  EXPECT_EQ(fetch_version(http, settings).error(), "Invalid version file: missing field `version` at line 1 column 2");
  server.body(v, sealed(R"({"version":""})"));
  EXPECT_EQ(fetch_version(http, settings).value().label, "");

  server.body(m, sealed(R"({"gameFiles":[]})"));
  auto manifest = fetch_compact_manifest(http, settings);
  ASSERT_FALSE(manifest);
  EXPECT_TRUE(manifest.error().starts_with("Invalid listfile: missing field `updates` at line 1")) << manifest.error();
  server.body(m, *encrypt_resource(R"({"gameFiles":[],"updates":[]})", "OtherKey0123456789abcdefABCDEF01", "fedcba9876543210"));
  auto wrong_key = fetch_compact_manifest(http, settings);
  ASSERT_FALSE(wrong_key);
  EXPECT_TRUE(wrong_key.error().starts_with("The server's files do not open with this launcher's key (fingerprint ") ||
              wrong_key.error().starts_with("Invalid listfile: "))
      << wrong_key.error();
}

// A sealed file that does not open is told apart by the fingerprint the site names beside it:
// another server's key, or a damaged file of this one.
TEST_F(ServerResources, ASiteSealedWithAnotherKeyIsNamedByBothFingerprints) {
  const std::string other_key = "OtherKey0123456789abcdefABCDEF01";
  const std::string fingerprints = "/downloads/key-fingerprints.txt";
  const std::string ours = resource_key_fingerprint(settings.key);
  ASSERT_EQ(ours.size(), 19u);
  ASSERT_NE(resource_key_fingerprint(other_key), ours);
  auto http = client();
  // A body that surely fails its padding, whichever key sealed it.
  server.body("/downloads/version.vn", std::string(33, 'x'));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error, kind;
  } cases[] = {
      {"other_key_named", [&] { server.body(fingerprints, fingerprints_file_text(other_key, "")); },
       "The server's files are sealed with another key than this launcher's (fingerprint " + ours +
           "; the server's key: " + resource_key_fingerprint(other_key) + ")",
       "foreign-key"},
      {"own_key_named", [&] { server.body(fingerprints, fingerprints_file_text(settings.key, "")); },
       "Failed to read version response: it is damaged: it does not open with the key the server names (" + ours +
           "): Decrypt failed: Unpad",
       "damaged-file"},
      {"none_named", [&] { server.status(fingerprints, 404); },
       "The server's files do not open with this launcher's key (fingerprint " + ours +
           "), and the server names no key: Decrypt failed: Unpad",
       "foreign-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear(fingerprints);
    c.arrange();
    std::string kind;
    auto version = fetch_version(http, settings, nullptr, &kind);
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error(), c.error);
    EXPECT_EQ(kind, c.kind);
  }
}

// A version file binds its label to the manifest bytes it names; the bytes are those that
// arrived, before decryption.
TEST_F(ServerResources, AVersionFileNamesTheManifestItWasPublishedWith) {
  const std::string listfile = sealed(R"({"gameFiles":[],"updates":[]})");
  const std::string digest = platform::sha256_hex(listfile).value();
  server.body("/downloads/listfile.nv", listfile);
  auto http = client();
  ResourceBytes bytes;
  ASSERT_TRUE(fetch_compact_manifest(http, settings, &bytes));
  EXPECT_EQ(bytes.sha256, digest);
  EXPECT_EQ(bytes.size, listfile.size());

  const auto size = listfile.size();
  server.body("/downloads/version.vn",
              sealed(R"({"version":"2","manifestSha256":")" + digest + R"(","manifestSize":)" + std::to_string(size) + "}"));
  const auto v = fetch_version(http, settings).value();
  EXPECT_EQ(v.manifest_sha256, digest);
  EXPECT_EQ(v.manifest_size, size);

  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    ServerVersion version;
    bool other;
  };
  const Case cases[] = {
      {"names_nothing", {"2", std::nullopt, std::nullopt}, false},
      {"same_bytes", {"2", digest, size}, false},
      {"digest_in_capitals", {"2", upper, std::nullopt}, false},
      {"other_digest", {"2", std::string(64, '0'), size}, true},
      {"other_size", {"2", digest, size + 16}, true},
      {"size_alone_other", {"2", std::nullopt, size - 16}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(names_other_manifest(c.version, bytes), c.other) << c.name;
  EXPECT_TRUE(names_other_manifest({"2", digest, std::nullopt}, {std::nullopt, size})) << "a digest not taken";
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
    auto r = fetch_articles(settings, Env{});
    ASSERT_TRUE(r) << r.error();
    std::vector<std::uint32_t> orders;
    for (const auto& art : *r) orders.push_back(art.order);
    EXPECT_EQ(orders, c.orders);
  }
  server.stop();
  EXPECT_TRUE(fetch_articles(settings, Env{}).value().empty());
}

// A server that goes quiet ends the request by itself, named by host, whether it went quiet
// before its head or within its body; bytes that keep coming, however slowly, do not.
TEST_F(ServerResources, SilenceEndsARequest) {
  server.silent("/quiet-head");
  server.stall("/quiet-body", std::string(4096, 'x'), 1000);
  server.trickle("/slow-body", std::string(40, 'y'), 4, 300ms);
  const std::string host = "localhost:" + std::to_string(server.port());
  Env quick;
  quick.limits.no_data = 1s;
  auto c = std::move(*HttpClient::create(settings, quick, 30s));
  const auto ignore_head = [](const ResponseHead&) { return true; };
  std::size_t received = 0;
  const auto count = [&](const char*, std::size_t n) {
    received += n;
    return true;
  };
  auto head = c.stream(server.origin() + "/quiet-head", ignore_head, count);
  EXPECT_EQ(head.stage, StreamOutcome::Stage::NoHead);
  EXPECT_EQ(head.error, "No data received for 1 s from " + host);
  auto body = c.stream(server.origin() + "/quiet-body", ignore_head, count);
  EXPECT_EQ(body.stage, StreamOutcome::Stage::Body);
  EXPECT_EQ(body.error, "No data received for 1 s from " + host);
  EXPECT_EQ(received, 1000u);
  EXPECT_EQ(c.stream(server.origin() + "/slow-body", ignore_head, count).stage, StreamOutcome::Stage::Done);
  EXPECT_EQ(no_data_text(Limits{}.no_data, "example.org"), "No data received for 60 s from example.org");
}

// A raised cancel flag ends a request wherever it waits: in the TLS handshake with a peer that
// never answers, before the head, between chunks.
TEST_F(ServerResources, ACancelReachesEveryWait) {
  // A listener that never accepts: the kernel completes the TCP handshake, TLS never starts.
  const int mute = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(mute, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(mute, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(mute, 4), 0);
  ASSERT_EQ(::getsockname(mute, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string mute_origin = "https://localhost:" + std::to_string(ntohs(addr.sin_port));
  server.silent("/quiet-head");
  server.stall("/quiet-body", std::string(4096, 'x'), 1000);
  for (const std::string& url : {mute_origin + "/x", server.origin() + "/quiet-head", server.origin() + "/quiet-body"}) {
    SCOPED_TRACE(url);
    std::atomic<bool> cancel{false};
    auto c = std::move(*HttpClient::create(settings, Env{}, 3600s));
    auto outcome = std::async(std::launch::async, [&] {
      return c.stream(url, [](const ResponseHead&) { return true; }, [](const char*, std::size_t) { return true; }, &cancel);
    });
    // Left waiting for a while first: the flag is raised while nothing moves.
    EXPECT_EQ(outcome.wait_for(1500ms), std::future_status::timeout);
    cancel.store(true);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready) << "the cancel was never seen";
    EXPECT_EQ(outcome.get().stage, StreamOutcome::Stage::Cancelled);
  }
  ::close(mute);
}

// A release carries its CA's bytes rather than a path: those bytes alone are trusted, and a
// path configured beside them is not read.
TEST(CertificateTrust, ACompiledInCaIsTheOnlyTrust) {
  HttpsServer server;
  server.body("/x", "trusted");
  const auto pem_of = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string own = pem_of(test::ca_file());
  const std::string other = pem_of(std::filesystem::path(TAVRIN_TEST_OTHER_PKI_DIR) / "ca.pem");
  ASSERT_FALSE(own.empty());
  ASSERT_FALSE(other.empty());
  struct Case {
    const std::string* pem;
    std::string ca_file;
    bool accepted;
  } cases[] = {
      {&own, "", true},
      {&own, "/nonexistent/ca.pem", true},
      {&other, test::ca_file().string(), false},
  };
  for (const auto& c : cases) {
    Settings s = test::settings_for(server.port());
    s.ca_file = c.ca_file;
    s.ca_pem = *c.pem;
    auto client = HttpClient::create(s, Env{}, 10s);
    ASSERT_TRUE(client) << client.error();
    const auto r = client->get(server.origin() + "/x", 100);
    EXPECT_EQ(r.outcome.stage == StreamOutcome::Stage::Done && r.body == "trusted", c.accepted)
        << "ca_file=" << c.ca_file << " own pem=" << (c.pem == &own);
  }
}

// Not in the ThreadSanitizer build, which therefore does not claim to run it: the child is forked
// from a process with threads and starts its own (the name resolver), and ThreadSanitizer ends
// such a child. Trust has nothing to do with threads; the other builds run it.
#ifndef __SANITIZE_THREAD__
// With a CA file configured, that file is the only trust: a server whose root sits in the
// system's certificate folder is refused. The system folder is replaced, for one child process
// only, by a folder holding just that root (a private mount namespace; needs root).
TEST(CertificateTrust, TheConfiguredCaReplacesTheSystemStore) {
  test::TempDir store;
  // Debian's libcurl reads the bundle in that folder and the folder's hashed names alike.
  std::filesystem::copy_file(std::filesystem::path(TAVRIN_TEST_OTHER_PKI_DIR) / "ca.pem", store / "ca-certificates.crt");
  (void)std::system(("openssl rehash '" + store.path().string() + "' >/dev/null 2>&1").c_str());
  HttpsServer other({}, 0, TAVRIN_TEST_OTHER_PKI_DIR);
  other.body("/x", "trusted");
  // The outcome of one request from a child whose system store is `store`: 0 accepted, 1 refused,
  // 2 the child could not set up the store.
  const auto attempt = [&](const std::string& ca_file) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(store.path().c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(2);
      Settings s = test::settings_for(other.port());
      s.ca_file = ca_file;
      auto c = HttpClient::create(s, Env{}, 10s);
      if (!c) ::_exit(3);
      const auto r = c->get(other.origin() + "/x", 100);
      ::_exit(r.outcome.stage == StreamOutcome::Stage::Done && r.body == "trusted" ? 0 : 1);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  const int with_system_store = attempt("");
  if (with_system_store == 2) TAVRIN_SKIP_UNLESS_CI("no private mount namespace here (not root?)");
  ASSERT_EQ(with_system_store, 0) << "the stand-in system store is not what libcurl reads";
  EXPECT_EQ(attempt(test::ca_file().string()), 1);
}
#endif

}  // namespace
}  // namespace tavrin
