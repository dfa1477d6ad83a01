// The download of a signed release: every file held to the SHA-256 its signed list names, and the
// release's mirrors taking over from a server host that does not serve a file or serves it wrong.
// A real HTTPS server plays the host and another one the mirror; the launcher has the tests'
// release key pinned.
#include <gtest/gtest.h>

#include <functional>

#include "download/download.hpp"
#include "download/part_sha256.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/release.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"
#include "tools/publish/signing.hpp"
#include "update/update_check.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;

const std::string kCommonPath = "/downloads/game-files/Data/common.bin";
const std::string kExePath = "/downloads/game-files/Wow.exe";

std::string bytes(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7919) % 23);
  return s;
}

// Big enough that its SHA-256 is read back by the download's hashing thread.
const std::string kCommon = bytes(PartSha256::kThreadFrom + 70000, 'c');

HttpsServer::Answer answer(std::string content, std::string etag = "", std::optional<std::size_t> cut_after = {}) {
  HttpsServer::Answer a;
  a.content = std::move(content);
  a.etag = std::move(etag);
  a.cut_after = cut_after;
  return a;
}
const std::string kExe = "MZ the game";

class SignedDownload : public ::testing::Test {
 protected:
  test::TempDir tree, game;
  test::PublishedSite site{tree.path()};
  HttpsServer host{site.site()};
  // Two copies of the site on another server: /one/downloads and /two/downloads.
  HttpsServer mirrors;
  test::TestApp app{game.path(), test::signed_settings_for(host.port())};

  std::string mirror(int n) const { return mirrors.origin() + (n == 1 ? "/one" : "/two") + "/downloads"; }
  std::string on_mirror(int n, const std::string& path) const {
    return (n == 1 ? "/one" : "/two") + path;
  }

  void SetUp() override {
    test::write_file(site.client() / "Wow.exe", kExe);
    test::write_file(site.client() / "Data/common.bin", kCommon);
    auto signing = test::PublishedSite::test_signing();
    signing.mirrors = {mirror(1), mirror(2)};
    site.sign_with(signing);
    ASSERT_TRUE(site.publish("1.0"));
  }

  // Retries with waits of milliseconds, and few of them.
  static Env quick() {
    Env env;
    env.retry.first = 1ms;
    env.retry.longest = 4ms;
    env.retry.attempts = 2;
    return env;
  }

  // Both files, as the check lists them (with a check first) or as a download that no check in
  // this process prepared names them.
  Result<std::nullptr_t> download(bool checked) {
    std::vector<FileToDownload> list = {{"Data/common.bin", "game-files", kCommon.size()},
                                        {"Wow.exe", "game-files", kExe.size()}};
    app.folder().record_check(nullptr);
    if (checked) {
      auto check = check_for_updates(app, app.folder(), {});
      if (!check) return fail("check: " + check.error());
      list = check->filesToDownload;
    }
    return download::download_updates(app, app.folder(), quick(), {list, std::nullopt});
  }

  // Lists Data/common.bin with `size`, `xxh32` and `sha256` in place of its true ones, the
  // release signed again over that list: what the operator's key would vouch for.
  void list_common_as(std::uint64_t size, const std::string& xxh32, const std::string& sha256) {
    ListDistributionResult manifest{{{"c", "Data/common.bin", size, "m", xxh32, "bin", sha256},
                                     {"Wow.exe", "Wow.exe", kExe.size(), "m", test::xxh32_text(kExe), "exe",
                                      *platform::sha256_hex(kExe)}},
                                    {}};
    const std::string sealed = *encrypt_resource(records::write(manifest), test::kTestKey, "0123456789abcdef");
    const fs::path downloads = site.site() / "downloads";
    test::write_file(downloads / "listfile.nv", sealed);
    auto signer = publish::ReleaseSigner::load(test::release_key_file());
    ASSERT_TRUE(signer) << signer.error();
    auto version = records::read_resource<VersionFile>(
        *decrypt_resource(test::read_file(downloads / "version.vn"), test::kTestKey));
    ASSERT_TRUE(version);
    version->manifestSha256 = *platform::sha256_hex(sealed);
    version->manifestSize = sealed.size();
    version->signature = *signer->sign(*release_signing_text(*version));
    test::write_file(downloads / "version.vn",
                     *encrypt_resource(records::write(*version), test::kTestKey, "fedcba9876543210"));
  }

  bool installed(const std::string& content) const {
    return fs::exists(game / "Data/common.bin") && test::read_file(game / "Data/common.bin") == content;
  }
};

// The forged file has the listed size and XXH32 (the list's XXH32 is the forgery's, which anyone
// can steer to), only its SHA-256 is not the signed one: it never takes the path, from the host or
// from a mirror, whether a check listed it or the run learned it from the release itself.
TEST_F(SignedDownload, BytesWithTheListedSizeAndXxh32ButAnotherSha256AreNeverInstalled) {
  const std::string forged = bytes(kCommon.size(), 'f');
  list_common_as(forged.size(), test::xxh32_text(forged), *platform::sha256_hex(kCommon));
  host.body(kCommonPath, forged);
  for (int n : {1, 2}) mirrors.body(on_mirror(n, kCommonPath), forged);
  const std::string refused = "Downloaded Data/common.bin does not match the server's list: its SHA-256 is " +
                              *platform::sha256_hex(forged) + " where the list says " + *platform::sha256_hex(kCommon);
  for (const bool checked : {true, false}) {
    SCOPED_TRACE(checked ? "listed by a check" : "learned by the run");
    test::write_file(game / "Data/common.bin", "the old file");
    auto r = download(checked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);  // the last source's
    EXPECT_EQ(test::read_file(game / "Data/common.bin"), "the old file");
    EXPECT_FALSE(fs::exists(game / "Data/common.bin.tavrin-part"));
    EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
    EXPECT_EQ(mirrors.count(on_mirror(2, kCommonPath)), checked ? 1u : 2u);  // every source was tried
  }
}

// A host that holds no game files (or refuses them) leaves them to the mirrors, in the signed order;
// a mirror whose bytes are not the listed file is passed over like one that fails.
TEST_F(SignedDownload, TheMirrorsServeWhatTheHostDoesNotInTheirSignedOrder) {
  const struct {
    const char* what;
    std::function<void()> serve;
    const char* served_by;  // "" when the run fails
    std::string error;
  } cases[] = {
      {"the host has no game files",
       [&] {
         for (const auto& p : {kCommonPath, kExePath}) host.status(p, 404);
       },
       "/one", ""},
      {"the host refuses, the first mirror has none",
       [&] {
         for (const auto& p : {kCommonPath, kExePath}) host.status(p, 403), mirrors.status(on_mirror(1, p), 404);
       },
       "/two", ""},
      {"the first mirror's file is another",
       [&] {
         host.status(kCommonPath, 404);
         mirrors.body(on_mirror(1, kCommonPath), bytes(kCommon.size(), 'x'));
       },
       "/two", ""},
      {"no source has it",
       [&] {
         host.status(kCommonPath, 404);
         mirrors.status(on_mirror(1, kCommonPath), 404);
         mirrors.body(on_mirror(2, kCommonPath), bytes(kCommon.size(), 'x'));
       },
       "",
       "Downloaded Data/common.bin does not match the server's list: its digest is " +
           test::xxh32_text(bytes(kCommon.size(), 'x')) + " where the list says " + test::xxh32_text(kCommon)},
  };
  for (const bool checked : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (checked ? ", listed by a check" : ", learned by the run"));
      for (const auto& p : {kCommonPath, kExePath}) {
        host.clear(p);
        for (int n : {1, 2}) mirrors.clear(on_mirror(n, p));
      }
      mirrors.set_root(tree / "mirrors");
      fs::remove_all(tree / "mirrors");
      fs::create_directories(tree / "mirrors");
      for (const char* n : {"one", "two"}) fs::copy(site.site(), tree / "mirrors" / n, fs::copy_options::recursive);
      fs::remove(game / "Data/common.bin");
      fs::remove(game / "Wow.exe");
      fs::remove(game / "version-cache.txt");
      c.serve();
      const std::size_t served_before = mirrors.count(std::string(c.served_by) + kCommonPath);

      auto r = download(checked);
      if (*c.served_by) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(installed(kCommon));
        EXPECT_EQ(test::read_file(game / "Wow.exe"), kExe);
        EXPECT_EQ(mirrors.count(c.served_by + kCommonPath), served_before + 1);
        // Only a run of the check's own list vouches for the installation.
        EXPECT_EQ(fs::exists(game / "version-cache.txt"), checked);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        EXPECT_FALSE(fs::exists(game / "Data/common.bin"));
        EXPECT_FALSE(fs::exists(game / "Data/common.bin.tavrin-part"));
      }
    }
  }
}

// Bytes kept from the host go on from the mirror by their range alone: an If-Range names one
// host's version of the file, which another host's could match by chance.
TEST_F(SignedDownload, APartFromTheHostGoesOnFromTheMirrorWithoutTheHostsValidator) {
  const std::size_t cut = 30000;
  // Cut once the part holds `cut` bytes, then at every head: the retries there run out.
  host.answers(kCommonPath, {answer(kCommon, "\"host-1\"", cut), answer(kCommon, "\"host-1\"", 0)});
  mirrors.answers(on_mirror(1, kCommonPath), {answer(kCommon, "\"host-1\"")});
  auto r = download(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(installed(kCommon));
  const auto seen = mirrors.seen(on_mirror(1, kCommonPath));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(cut) + "-");
  EXPECT_EQ(seen[0].if_range, "");
  EXPECT_EQ(seen[0].sent, kCommon.size() - cut);
}

// Both digests go on from the bytes an earlier run kept (one request finishes the file); a kept
// part that is not the file's beginning fails the check and the file is fetched whole, once.
TEST_F(SignedDownload, AKeptPartIsHashedIntoBothDigests) {
  const struct {
    const char* what;
    std::string part;
    std::size_t requests;
  } cases[] = {
      {"the file's beginning, past where the thread starts", kCommon.substr(0, kCommon.size() - 35000), 1},
      {"other bytes", bytes(kCommon.size() - 35000, 'z'), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(game / "Data/common.bin");
    fs::remove(game / "version-cache.txt");
    host.answers(kCommonPath, {answer(kCommon)});
    const std::size_t before = host.seen(kCommonPath).size();
    auto check = check_for_updates(app, app.folder(), {});
    ASSERT_TRUE(check) << check.error();
    test::write_file(game / "Data/common.bin.tavrin-part", c.part);
    auto r = download::download_updates(app, app.folder(), quick(), {check->filesToDownload, std::nullopt});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(installed(kCommon));
    EXPECT_EQ(host.seen(kCommonPath).size() - before, c.requests);
  }
}

// The download's own guard: with the key pinned it holds every file to a SHA-256, so a record
// that names none for an entry ends the run before any game file is asked for.
TEST_F(SignedDownload, AnEntryWithoutSha256IsRefusedBeforeAnyRequest) {
  auto proof = std::make_shared<CheckProof>();
  proof->version = "1.0";
  proof->files = {{"Wow.exe", "game-files", kExe.size()}};
  proof->expected = {{kExe.size(), test::xxh32_text(kExe)}};
  app.folder().record_check(proof);
  auto r = download::download_updates(app, app.folder(), quick(), {proof->files, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The server's list of files names no SHA-256 for Wow.exe: a signed release must name one for every file");
  EXPECT_TRUE(host.requests().empty());
}

}  // namespace
}  // namespace tavrin
