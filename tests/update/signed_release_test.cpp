// Signed releases end to end: the publisher signs with the tests' release key (made by the openssl
// command), the tests' HTTPS server serves the site, and the checks of a launcher with that key
// pinned install it, or refuse what the key does not vouch for before any game file is asked for.
#include <gtest/gtest.h>

#include <functional>

#include "download/download.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/http_client.hpp"
#include "resources/release.hpp"
#include "resources/server.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"
#include "tools/publish/signing.hpp"
#include "update/update_check.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

const std::string kMirror = "https://mirror.example/tavrin/downloads";

// A calendar the test sets; the monotonic clock and sleeps are the system's.
class CalendarClock final : public Clock {
 public:
  explicit CalendarClock(Calendar at) : at_(at) {}
  Instant now() override { return std::chrono::steady_clock::now(); }
  Calendar calendar() override { return at_; }
  void sleep_for(std::chrono::nanoseconds wait) override { system_clock().sleep_for(wait); }

 private:
  Calendar at_;
};

Env at(Clock& clock) {
  Env env;
  env.clock = &clock;
  return env;
}

class SignedReleases : public ::testing::Test {
 protected:
  test::TempDir tree, game;
  test::PublishedSite site{tree.path()};
  test::HttpsServer server{site.site()};
  test::TestApp app{game.path(), test::signed_settings_for(server.port())};

  void SetUp() override {
    test::write_file(site.client() / "Wow.exe", "MZ the game");
    test::write_file(site.client() / "Data/common.bin", std::string(70000, 'c'));
    site.sign_with(signing());
    ASSERT_TRUE(site.publish("1.0"));
  }

  static publish::Signing signing(std::optional<std::uint64_t> sequence = std::nullopt) {
    auto s = test::PublishedSite::test_signing();
    s.sequence = sequence;
    // The tests' own numbers lie below the publishing time SetUp's release took, and go back on
    // purpose: the publisher refuses that unless forced.
    s.force_sequence = sequence.has_value();
    s.mirrors = {kMirror + "/"};
    return s;
  }

  fs::path downloads() const { return site.site() / "downloads"; }

  // Decrypts the published version file, lets `change` edit it and seals it again with the
  // container key: what a host that has that key (every launcher carries it) can do.
  void rewrite_version(const std::function<void(VersionFile&)>& change) const {
    const fs::path file = downloads() / "version.vn";
    auto plain = decrypt_resource(test::read_file(file), test::kTestKey);
    ASSERT_TRUE(plain);
    auto version = records::read_resource<VersionFile>(*plain);
    ASSERT_TRUE(version);
    change(*version);
    test::write_file(file, *encrypt_resource(records::write(*version), test::kTestKey, "fedcba9876543210"));
  }

  std::size_t game_file_requests() const {
    std::size_t n = 0;
    for (const auto& path : server.requests())
      n += path.starts_with("/downloads/game-files/") || path.starts_with("/downloads/updates/");
    return n;
  }
};

TEST_F(SignedReleases, InstallAndTheNextStartIsUpToDateWithTheKeyPinnedOrWithout) {
  const std::string common = std::string(70000, 'c');
  for (const bool pinned : {true, false}) {
    SCOPED_TRACE(pinned ? "key pinned" : "no key");
    test::TempDir folder;
    test::TestApp a(folder.path(), pinned ? test::signed_settings_for(server.port()) : test::settings_for(server.port()));

    auto first = check_for_updates(a, a.folder(), {});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(first->filesNeedingUpdate, 2u);
    // What the download gets from the check: the release's mirrors and each file's SHA-256, only
    // when a verified signature stands behind them.
    const auto proof = a.folder().latest_check();
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->signed_release, pinned);
    EXPECT_EQ(proof->mirrors, pinned ? std::vector<std::string>{kMirror} : std::vector<std::string>{});
    ASSERT_EQ(proof->files.size(), 2u);
    EXPECT_EQ(proof->files[0].path, "Data/common.bin");
    EXPECT_EQ(proof->expected[0].sha256, *platform::sha256_hex(common));
    EXPECT_EQ(proof->expected[1].sha256, *platform::sha256_hex("MZ the game"));

    auto done = download::download_updates(a, a.folder(), {}, {first->filesToDownload, std::nullopt});
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(test::read_file(folder / "Data/common.bin"), common);

    const std::size_t manifests = server.count("/downloads/listfile.nv");
    auto second = check_for_updates(a, a.folder(), {});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(second->upToDate);
    EXPECT_EQ(server.count("/downloads/listfile.nv"), manifests);  // the version shortcut
    EXPECT_EQ(fs::exists(folder / "release-sequence.txt"), pinned);
  }
}

TEST_F(SignedReleases, WhatTheKeyDidNotSignIsRefusedBeforeAnyManifestOrGameFile) {
  test::TempDir other_key;
  ASSERT_TRUE(publish::generate_release_key(other_key.path()));
  const struct {
    const char* what;
    std::function<void()> tamper;
    std::string_view text;
  } cases[] = {
      {"an unsigned site", [&] { site.sign_with(std::nullopt), (void)site.publish("1.0"); }, kUnsignedReleaseText},
      {"signed with another key",
       [&] {
         auto s = signing();
         s.key_file = other_key / "release.key";
         site.sign_with(s);
         (void)site.publish("1.0");
       },
       kWrongSignatureText},
      {"the signature taken out", [&] { rewrite_version([](VersionFile& v) { v.signature.reset(); }); },
       kUnsignedReleaseText},
      {"a signed field taken out", [&] { rewrite_version([](VersionFile& v) { v.expires.reset(); }); },
       kUnsignedReleaseText},
      {"another label", [&] { rewrite_version([](VersionFile& v) { v.version = "1.1"; }); }, kWrongSignatureText},
      {"a later expiry", [&] { rewrite_version([](VersionFile& v) { *v.expires += 86400; }); }, kWrongSignatureText},
      {"a mirror added",
       [&] { rewrite_version([](VersionFile& v) { v.mirrors->push_back("https://evil.example/downloads"); }); },
       kWrongSignatureText},
      {"another manifest named", [&] { rewrite_version([](VersionFile& v) { *v.manifestSize += 16; }); },
       kWrongSignatureText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site.sign_with(signing());
    ASSERT_TRUE(site.publish("1.0"));
    test::TempDir folder;
    test::TestApp a(folder.path(), test::signed_settings_for(server.port()));
    ASSERT_TRUE(check_for_updates(a, a.folder(), {}));  // the genuine release: a record to forget
    ASSERT_TRUE(a.folder().latest_check());
    c.tamper();
    const std::size_t manifests = server.count("/downloads/listfile.nv");

    auto update = check_for_updates(a, a.folder(), {});
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), c.text);
    EXPECT_FALSE(a.folder().latest_check());  // nothing left for a download to vouch with
    auto repair = repair_check(a, a.folder(), {}, {"quick"});
    ASSERT_FALSE(repair);
    EXPECT_EQ(repair.error(), c.text);
    EXPECT_EQ(server.count("/downloads/listfile.nv"), manifests);
    EXPECT_EQ(game_file_requests(), 0u);
    EXPECT_FALSE(fs::exists(folder / "version-cache.txt"));
  }
}

// A publish swaps the whole release at once, but a check asks for the version file and the list
// in two requests: one that straddles the swap sees the old version file beside the new list. It
// asks for the version file once more and goes on with the new release; should the version file
// have moved past that list too (two publishes within one check), the list is asked for again.
// A version file that does not move is refused as before, after that one more request.
TEST_F(SignedReleases, ACheckThatStraddlesAPublishAsksForTheVersionFileAgain) {
  const std::string v1 = test::read_file(downloads() / "version.vn");
  test::write_file(site.client() / "Wow.exe", "MZ the second game");
  ASSERT_TRUE(site.publish("2.0"));
  const std::string v2 = test::read_file(downloads() / "version.vn"), list2 = test::read_file(downloads() / "listfile.nv");
  test::write_file(site.client() / "Wow.exe", "MZ the third game!");
  ASSERT_TRUE(site.publish("3.0"));
  const std::string v3 = test::read_file(downloads() / "version.vn"), list3 = test::read_file(downloads() / "listfile.nv");
  const std::string version = "/downloads/version.vn", list = "/downloads/listfile.nv";

  const struct {
    std::vector<std::string> versions, lists;
    std::string wow;  // in the release the check went on with
  } cases[] = {{{v1, v2}, {list2}, "MZ the second game"},
               {{v1, v3}, {list2, list3}, "MZ the third game!"},
               {{v2, v3}, {list3}, "MZ the third game!"}};
  for (const auto& c : cases) {
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(repair ? "repair" : "update");
      test::TempDir folder;
      test::TestApp a(folder.path(), test::signed_settings_for(server.port()));
      server.bodies(version, c.versions);
      server.bodies(list, c.lists);
      const std::size_t versions = server.count(version), lists = server.count(list);
      auto r = repair ? repair_check(a, a.folder(), {}, {"quick"}) : check_for_updates(a, a.folder(), {});
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->filesToDownload.size(), 2u);
      const auto proof = a.folder().latest_check();
      ASSERT_TRUE(proof);
      EXPECT_EQ(proof->expected[1].sha256, *platform::sha256_hex(c.wow));
      EXPECT_EQ(server.count(version) - versions, 2u);
      EXPECT_EQ(server.count(list) - lists, c.lists.size());
    }
  }
  // A version file that stays the same beside another list: refused, after one more request.
  server.bodies(version, {v1});
  server.bodies(list, {list3});
  const std::size_t versions = server.count(version);
  auto r = check_for_updates(app, app.folder(), {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The server's list of files is not the one its release was signed with")) << r.error();
  EXPECT_EQ(server.count(version) - versions, 2u);
}

// A host holding the container key can decrypt the manifest and seal it again (with a new IV, or
// with its own entries): the bytes are no longer the signed ones.
TEST_F(SignedReleases, AManifestSealedAgainWithTheContainerKeyIsRefused) {
  const fs::path file = downloads() / "listfile.nv";
  const std::string genuine = test::read_file(file);
  const std::string plain = *decrypt_resource(genuine, test::kTestKey);
  std::string forged_plain = plain;
  const auto at = forged_plain.find(*platform::sha256_hex("MZ the game"));
  ASSERT_NE(at, std::string::npos);
  forged_plain.replace(at, 64, *platform::sha256_hex("MZ a forged game"));

  for (const std::string& sealed : {*encrypt_resource(plain, test::kTestKey, "another IV here!"),
                                    *encrypt_resource(forged_plain, test::kTestKey, "0123456789abcdef")}) {
    test::write_file(file, sealed);
    auto r = check_for_updates(app, app.folder(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The server's list of files is not the one its release was signed with: its SHA-256 is " +
                             *platform::sha256_hex(sealed) + " (" + std::to_string(sealed.size()) +
                             " bytes) where the release names " + *platform::sha256_hex(genuine) + " (" +
                             std::to_string(genuine.size()) + " bytes)");
    EXPECT_FALSE(app.folder().latest_check());
    EXPECT_EQ(game_file_requests(), 0u);
    EXPECT_FALSE(fs::exists(game / "update-checked-files.log"));  // refused before the scan
  }
}

// A signed release stands behind each file only through its SHA-256: a manifest (signed as it
// is) that leaves one out is refused rather than installed on the strength of XXH32.
TEST_F(SignedReleases, ASignedManifestMustNameEverySha256) {
  ListDistributionResult manifest{{{"Wow.exe", "Wow.exe", 11, "m", test::xxh32_text("MZ the game"), "exe",
                                    *platform::sha256_hex("MZ the game")},
                                   {"c", "Data/common.bin", 70000, "m", test::xxh32_text(std::string(70000, 'c')),
                                    "bin"}},
                                  {}};
  const std::string sealed = *encrypt_resource(records::write(manifest), test::kTestKey, "0123456789abcdef");
  test::write_file(downloads() / "listfile.nv", sealed);
  auto signer = publish::ReleaseSigner::load(test::release_key_file());
  ASSERT_TRUE(signer) << signer.error();
  rewrite_version([&](VersionFile& v) {
    v.manifestSha256 = *platform::sha256_hex(sealed);
    v.manifestSize = sealed.size();
    v.signature = *signer->sign(*release_signing_text(v));
  });

  auto r = check_for_updates(app, app.folder(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The server's list of files names no SHA-256 for Data/common.bin: a signed release must name one for every file");
  EXPECT_EQ(game_file_requests(), 0u);
}

TEST_F(SignedReleases, AnOlderSequenceAfterANewerOneIsRefusedInEveryLaterProcess) {
  site.sign_with(signing(200));
  ASSERT_TRUE(site.publish("2.0"));
  ASSERT_TRUE(check_for_updates(app, app.folder(), {}));
  EXPECT_EQ(test::read_file(game / "release-sequence.txt"), "200");

  site.sign_with(signing(100));
  ASSERT_TRUE(site.publish("1.0"));
  const std::string refused =
      "The server's release (sequence 100) is older than one this launcher has already accepted (sequence 200): it "
      "will not go back to it";
  test::TestApp later(game.path(), test::signed_settings_for(server.port()));  // another process, same folder
  for (test::TestApp* a : {&app, &later}) {
    std::string kind;
    auto update = check_for_updates(*a, a->folder(), {}, &kind);
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), refused);
    EXPECT_EQ(kind, "older-release");
    kind.clear();
    auto repair = repair_check(*a, a->folder(), {}, {"full"}, &kind);
    ASSERT_FALSE(repair);
    EXPECT_EQ(repair.error(), refused);
    EXPECT_EQ(kind, "older-release");
  }
  EXPECT_EQ(game_file_requests(), 0u);

  // The same release again is no rollback; a newer one moves the mark up.
  for (const std::uint64_t sequence : {200u, 300u}) {
    site.sign_with(signing(sequence));
    ASSERT_TRUE(site.publish("2.0"));
    auto r = check_for_updates(later, later.folder(), {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_file(game / "release-sequence.txt"), std::to_string(sequence));
  }
}

TEST_F(SignedReleases, AnExpiredReleaseIsRefusedWithItsDate) {
  auto s = signing();
  s.now = std::chrono::system_clock::time_point(seconds(1767225600));  // 2026-01-01 00:00 UTC
  s.expires_days = 30;
  site.sign_with(s);
  ASSERT_TRUE(site.publish("1.0"));

  CalendarClock last_second(s.now + seconds(30 * 86400 - 1)), expiry(s.now + seconds(30 * 86400));
  auto before = check_for_updates(app, app.folder(), at(last_second));
  ASSERT_TRUE(before) << before.error();
  std::string kind;
  auto after = check_for_updates(app, app.folder(), at(expiry), &kind);
  ASSERT_FALSE(after);
  EXPECT_EQ(kind, "expired-release");
  EXPECT_EQ(after.error(),
            "The server's release expired on 2026-01-31 00:00 UTC: the launcher cannot confirm it is current");
  // Installed files do not make an expired release current: the shortcut is not taken either.
  test::write_file(game / "version-cache.txt", "1.0");
  EXPECT_FALSE(check_for_updates(app, app.folder(), at(expiry)));
}

// What a download that no check prepared asks for: the same refusals as the checks'.
TEST_F(SignedReleases, AManifestFetchedWithoutACheckIsHeldToTheRelease) {
  const auto now = std::chrono::system_clock::now();
  const auto fetch = [&](const Settings& settings, std::chrono::system_clock::time_point when,
                         std::optional<std::uint64_t> seen) {
    auto client = HttpClient::create(settings, {}, std::chrono::seconds(30));
    EXPECT_TRUE(client);
    return fetch_verified_manifest(*client, settings, when, seen);
  };
  auto good = fetch(test::signed_settings_for(server.port()), now, std::nullopt);
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->manifest.gameFiles.size(), 2u);
  EXPECT_TRUE(good->manifest.gameFiles[0].has_sha256);
  ASSERT_TRUE(good->release);
  EXPECT_EQ(good->release->mirrors, std::vector<std::string>{kMirror});

  auto expired = fetch(test::signed_settings_for(server.port()), now + std::chrono::hours(24 * 31), std::nullopt);
  ASSERT_FALSE(expired);
  EXPECT_NE(expired.error().find("The server's release expired on "), std::string::npos);
  auto rolled_back = fetch(test::signed_settings_for(server.port()), now, UINT64_MAX);
  ASSERT_FALSE(rolled_back);
  EXPECT_NE(rolled_back.error().find("is older than one this launcher has already accepted"), std::string::npos);

  site.sign_with(std::nullopt);
  ASSERT_TRUE(site.publish("1.0"));
  auto refused = fetch(test::signed_settings_for(server.port()), now, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kUnsignedReleaseText);
  auto unpinned = fetch(test::settings_for(server.port()), now, std::nullopt);  // no key: as before
  ASSERT_TRUE(unpinned) << unpinned.error();
  EXPECT_FALSE(unpinned->release);
  EXPECT_EQ(game_file_requests(), 0u);
}

TEST_F(SignedReleases, NewsWhoseSignatureFailsIsNotShown) {
  test::write_file(tree / "news.json",
                   R"({"articles":[{"badge":"New","title":"Patch 2","link":"https://x","order":1,"description":"d"}]})");
  ASSERT_TRUE(site.publish("1.0", tree / "news.json"));
  const fs::path news = downloads() / "articles.nv";
  const std::string genuine = test::read_file(news);
  std::string tampered = genuine;
  tampered.replace(tampered.find("Patch 2"), 7, "Patch 3");
  std::string unsigned_news = genuine.substr(0, genuine.find(",\"signature\"")) + "}";

  const auto titles = [&](const Settings& settings) {
    auto articles = fetch_articles(settings, {});
    EXPECT_TRUE(articles);
    std::string out;
    for (const auto& a : articles.value_or(std::vector<Article>{})) out += a.title;
    return out;
  };
  const struct {
    const std::string* body;
    const char* pinned;    // titles shown with the key pinned
    const char* unpinned;  // and without it: as before
  } cases[] = {{&genuine, "Patch 2", "Patch 2"}, {&tampered, "", "Patch 3"}, {&unsigned_news, "", "Patch 2"}};
  for (const auto& c : cases) {
    test::write_file(news, *c.body);
    EXPECT_EQ(titles(test::signed_settings_for(server.port())), c.pinned) << *c.body;
    EXPECT_EQ(titles(test::settings_for(server.port())), c.unpinned) << *c.body;
  }
}

}  // namespace
}  // namespace tavrin
