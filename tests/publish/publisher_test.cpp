// The publisher: the files it must not publish as they are (the realm files the launcher rewrites
// at every PLAY, named and left out on request; the launcher's own files, left out; names Windows
// cannot store or takes for one file, refused), signing, and the release folders it makes live
// one whole release at a time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"
#include "base/text.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"
#include "resources/release.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"
#include "tools/publish/publisher.hpp"
#include "tools/publish/signing.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

TEST(Publisher, KnowsTheRealmFilesTheLauncherRewrites) {
  const std::pair<const char*, bool> cases[] = {
      {"WTF/Config.wtf", true},
      {"wtf/config.WTF", true},
      {"Data/enUS/realmlist.wtf", true},
      {"Data/enGB/realmlist.wtf", true},
      {"Data/frFR/realmlist.wtf", false},  // the launcher edits only these two locales
      {"Data/enUS/sub/realmlist.wtf", false},
      {"realmlist.wtf", false},
      {"WTF/Account/X/config-cache.wtf", false},
  };
  for (const auto& [path, realm] : cases) EXPECT_EQ(publish::is_realm_file(path), realm) << path;
}

TEST(Publisher, NamesRealmFilesAndLeavesThemOutOnRequest) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "client/Data/enUS/realmlist.wtf", "set realmlist old\n");
  test::write_file(tree / "client/WTF/Config.wtf", "SET realmList \"old\"\n");
  test::write_file(tree / "updates/Data/enGB/realmlist.wtf", "set realmlist old\n");
  const std::vector<std::string> found{"game-files/Data/enUS/realmlist.wtf", "game-files/WTF/Config.wtf",
                                       "updates/Data/enGB/realmlist.wtf"};

  for (const bool leave_out : {false, true}) {
    const fs::path out = tree / (leave_out ? "without" : "with");
    publish::Options o{.client_dir = tree / "client", .updates_dir = tree / "updates", .version = "1",
                       .key = test::kTestKey, .out_dir = out};
    o.leave_out_realm_files = leave_out;
    auto summary = publish::publish(o);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->realm_files, found);
    EXPECT_EQ(summary->manifest.gameFiles.size(), leave_out ? 1u : 3u);
    EXPECT_EQ(summary->manifest.updates.size(), leave_out ? 0u : 1u);
    EXPECT_EQ(fs::exists(out / "downloads/game-files/WTF/Config.wtf"), !leave_out);
    EXPECT_TRUE(fs::exists(out / "downloads/game-files/Wow.exe"));
  }
}

// The launcher's own files, by Windows' rules wherever the publisher runs: left out always.
TEST(Publisher, LeavesOutTheLaunchersOwnFiles) {
  test::TempDir tree;
  for (const char* name : {"Wow.exe", "Data/launcher.lock", "launcher.lock", "Version-Cache.txt", "tavrin-launcher.exe",
                           "Data/x.mpq.tavrin-part"})
    test::write_file(tree / "client" / name, "x");
  test::write_file(tree / "updates/update-checked-files.log", "x");
  publish::Options o{.client_dir = tree / "client", .updates_dir = tree / "updates", .version = "1",
                     .key = test::kTestKey, .out_dir = tree / "site"};
  auto summary = publish::publish(o);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->launcher_files,
            (std::vector<std::string>{"game-files/Data/x.mpq.tavrin-part", "game-files/Version-Cache.txt",
                                      "game-files/launcher.lock", "game-files/tavrin-launcher.exe",
                                      "updates/update-checked-files.log"}));
  std::vector<std::string> published;
  for (const auto& e : summary->manifest.gameFiles) published.push_back(e.path);
  EXPECT_EQ(published, (std::vector<std::string>{"Data/launcher.lock", "Wow.exe"}));
  EXPECT_TRUE(summary->manifest.updates.empty());
  EXPECT_FALSE(fs::exists(tree / "site/downloads/game-files/launcher.lock"));
}

// A distribution must install on Windows: a name it cannot store, or two names it takes for one
// file, refuse the whole folder before anything is published.
TEST(Publisher, RefusesNamesWindowsCannotStoreOrTakesForOneFile) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"Data/CON.MPQ"}, "a name Windows cannot store: game-files/Data/CON.MPQ"},
      {{"nul.txt"}, "a name Windows cannot store: game-files/nul.txt"},
      {{"Data/a:b.mpq"}, "a name Windows cannot store: game-files/Data/a:b.mpq"},
      {{"Data/.. /x"}, "a name Windows cannot store: game-files/Data/.. /x"},
      {{"Data/a\nb"}, "a name with control characters: game-files/Data/a\\nb"},
      {{"Data/a.mpq", "data/A.MPQ"}, "two names that are one file on Windows: game-files/Data/a.mpq and game-files/data/A.MPQ"},
      {{"Data/x", "Data/x. "}, "two names that are one file on Windows: game-files/Data/x and game-files/Data/x. "},
      {{"Interface/\xC3\x84.lua", "Interface/\xC3\xA4.lua"},
       "two names that are one file on Windows: game-files/Interface/\xC3\x84.lua and game-files/Interface/\xC3\xA4.lua"},
  };
  for (const auto& [names, error] : cases) {
    SCOPED_TRACE(error);
    test::TempDir tree;
    test::write_file(tree / "client/Wow.exe", "MZ");
    for (const auto& name : names) test::write_file(tree / "client" / name, name);
    publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey, .out_dir = tree / "site"};
    auto summary = publish::publish(o);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), error);
    EXPECT_FALSE(fs::exists(tree / "site"));
  }
}

// The label names the exact bytes of the manifest published with it, as the launcher fetches them.
TEST(Publisher, TheVersionFileNamesItsManifestsBytes) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  publish::Options o;
  o.client_dir = tree / "client";
  o.version = " 3.1\n";
  o.key = test::kTestKey;
  o.out_dir = tree / "site";
  ASSERT_TRUE(publish::publish(o));
  const std::string listfile = test::read_file(tree / "site/downloads/listfile.nv");
  const auto plain = decrypt_resource(test::read_file(tree / "site/downloads/version.vn"), test::kTestKey);
  ASSERT_TRUE(plain) << plain.error();
  const auto v = records::read_resource<VersionFile>(*plain);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->version, "3.1");
  EXPECT_EQ(v->manifestSha256, platform::sha256_hex(listfile));
  EXPECT_EQ(v->manifestSize, listfile.size());
}

TEST(Publisher, TheToolNamesWhatItLeavesOutAndWarnsAboutEachRealmFile) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "client/launcher.lock", "");
  test::write_file(tree / "client/Data/enUS/realmlist.wtf", "set realmlist old\n");
  auto run = [&](const std::string& extra) {
    const std::string cmd = std::string(TAVRIN_PUBLISH_BIN) + " --client " + (tree / "client").string() +
                            " --version 1 --out " + (tree / "site").string() + extra + " 2>&1 >/dev/null";
    std::string text;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    EXPECT_EQ(p ? ::pclose(p) : -1, 0) << text;
    return text;
  };
  const std::string own = "tavrin-publish: left out the launcher's own file game-files/launcher.lock\n";
  EXPECT_EQ(run(""),
            own + "tavrin-publish: warning: game-files/Data/enUS/realmlist.wtf is a realm file: the launcher rewrites "
            "it at every PLAY, so it never stays verified and every later check offers it for download again. "
            "Leave it out with --leave-out-realm-files.\n");
  EXPECT_EQ(run(" --leave-out-realm-files"),
            own + "tavrin-publish: left out the realm file game-files/Data/enUS/realmlist.wtf\n");
}

std::string run_tool(const std::string& arguments, int expected_status) {
  const std::string cmd = std::string(TAVRIN_PUBLISH_BIN) + " " + arguments + " 2>&1";
  std::string text;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expected_status) << cmd << "\n" << text;
  return text;
}

// keygen makes the pair once: the private half only the owner can read, in the standard PEM form
// the openssl command reads, never shown; the public half in the text a launcher build pins.
TEST(Publisher, KeygenMakesAPrivateFileAndAPublicTextAndNeverReplacesThem) {
  test::TempDir tree;
  const fs::path dir = tree / "keys";
  const std::string said = run_tool("keygen --out " + dir.string(), 0);
  const std::string private_pem = test::read_file(dir / "release.key");
  EXPECT_TRUE(private_pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << private_pem.substr(0, 40);
  EXPECT_EQ(fs::status(dir / "release.key").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string body = private_pem.substr(28, 40);  // a piece of the key's own base64
  EXPECT_EQ(said.find(body), std::string::npos);
  EXPECT_EQ(said.find("PRIVATE KEY"), std::string::npos);

  auto point = read_release_public_key(test::read_file(dir / "release.pub"));
  ASSERT_TRUE(point) << point.error();
  auto signer = publish::ReleaseSigner::load(dir / "release.key");
  ASSERT_TRUE(signer) << signer.error();
  EXPECT_EQ(signer->public_point(), *point);
  EXPECT_EQ(std::system(("openssl pkey -in " + (dir / "release.key").string() + " -noout").c_str()), 0);

  EXPECT_EQ(run_tool("keygen --out " + dir.string(), 1),
            "tavrin-publish: refusing to replace the key in " + dir.string() + " (a release key is made once)\n");
  EXPECT_EQ(test::read_file(dir / "release.key"), private_pem);
}

// What a signed publish writes: every field the signature covers, with the defaults (the
// publishing time as sequence, 30 days), verified as a launcher verifies it; the news signed too.
TEST(Publisher, ASignedReleaseVerifiesWithItsPublicKey) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "news.json", R"({"articles":[{"badge":"","title":"T","link":"l","order":2,"description":"d","author":"a"}]})");
  ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
  const std::string key_hex = hex_encode(*read_release_public_key(test::read_file(tree / "keys/release.pub")));
  publish::Options o{.client_dir = tree / "client", .version = "2", .key = test::kTestKey,
                     .articles = tree / "news.json", .out_dir = tree / "site"};
  publish::Signing signing;
  signing.key_file = tree / "keys/release.key";
  signing.mirrors = {"https://a.example/dl/", "HTTPS://b.example/x"};
  signing.now = std::chrono::system_clock::time_point(std::chrono::seconds(1800000000));
  o.signing = signing;
  auto summary = publish::publish(o);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->manifest.gameFiles.at(0).sha256, platform::sha256_hex("MZ"));

  const auto plain = decrypt_resource(test::read_file(tree / "site/downloads/version.vn"), test::kTestKey);
  const auto v = records::read_resource<VersionFile>(*plain);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->sequence, 1800000000u);
  EXPECT_EQ(v->expires, 1800000000u + 30 * 86400);
  EXPECT_EQ(v->mirrors, (std::vector<std::string>{"https://a.example/dl", "HTTPS://b.example/x"}));
  auto release = verify_release(*v, key_hex);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->mirrors, *v->mirrors);

  auto news = records::read_resource<ArticlesFile>(test::read_file(tree / "site/downloads/articles.nv"));
  ASSERT_TRUE(news) << news.error();
  EXPECT_TRUE(news_signed_by(*news, key_hex));
  // Another key's launcher accepts neither.
  ASSERT_TRUE(publish::generate_release_key(tree / "other"));
  const std::string other_hex = hex_encode(*read_release_public_key(test::read_file(tree / "other/release.pub")));
  EXPECT_FALSE(verify_release(*v, other_hex));
  EXPECT_FALSE(news_signed_by(*news, other_hex));
}

TEST(Publisher, SigningMistakesStopThePublishBeforeAnythingIsWritten) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "not-a-key", "hello");
  ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
  // Both readable by others: what a file is comes before a warning about who may read it.
  for (const char* name : {"not-a-key", "keys/release.pub"})
    fs::permissions(tree / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const std::string base = "--client " + (tree / "client").string() + " --version 1 --out " + (tree / "site").string();
  const std::string key = " --sign-key " + (tree / "keys/release.key").string();
  const std::pair<std::string, std::string> cases[] = {
      {key + " --mirror http://plain.example/dl",
       "tavrin-publish: a mirror must be an https:// URL without spaces, query or fragment: http://plain.example/dl\n"},
      {key + " --expires-days 0", "tavrin-publish: the expiry must be 1 to 36500 days\n"},
      {" --sign-key " + (tree / "not-a-key").string(),
       "tavrin-publish: " + (tree / "not-a-key").string() +
           " is not a private key in PEM (make one with tavrin-publish keygen)\n"},
      {" --sign-key " + (tree / "keys/release.pub").string(),
       "tavrin-publish: " + (tree / "keys/release.pub").string() +
           " is the public half of a release key: sign with the private release.key made beside it\n"},
  };
  for (const auto& [extra, said] : cases) {
    EXPECT_EQ(run_tool(base + extra, 1), said);
    EXPECT_FALSE(fs::exists(tree / "site"));
  }
  EXPECT_NE(run_tool(base + " --sequence 5", 2).find("name its key with --sign-key"), std::string::npos);

  // The private key itself, readable by others: named, and the release is still published.
  fs::permissions(tree / "keys/release.key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string said = run_tool(base + key, 0);
  EXPECT_TRUE(said.starts_with("tavrin-publish: warning: " + (tree / "keys/release.key").string() +
                               " can be read by other users; it should be mode 0600\n"))
      << said;
}

// The layout a host serves: downloads/ is a link to the live release's folder; a new release is
// a new folder, made live by one rename of that link; the one it replaced is kept, older ones go.
// Unchanged files are shared by hard links, never written again.
TEST(Publisher, EachReleaseGoesLiveWholeByOneLinkAndTheOneBeforeIsKept) {
  test::TempDir tree;
  const fs::path client = tree / "client", site = tree / "site";
  test::write_file(client / "Wow.exe", "MZ one");
  test::write_file(client / "Data/same.bin", std::string(5000, 's'));
  test::write_file(client / "Data/gone.bin", "gone");
  publish::Options o{.client_dir = client, .version = "1", .key = test::kTestKey, .out_dir = site};
  auto first = publish::publish(o);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(fs::read_symlink(site / "downloads"), "releases/1");
  EXPECT_FALSE(first->kept);
  EXPECT_EQ(first->diff.added, 3u);
  EXPECT_EQ(test::read_file(site / "downloads/key-fingerprints.txt"), fingerprints_file_text(test::kTestKey, ""));

  test::write_file(client / "Wow.exe", "MZ two");
  fs::remove(client / "Data/gone.bin");
  test::write_file(client / "Data/new.bin", "new");
  o.version = "2";
  auto second = publish::publish(o);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(fs::read_symlink(site / "downloads"), "releases/2");
  EXPECT_EQ(second->release_dir, site / "releases/2");
  EXPECT_EQ(second->kept, site / "releases/1");
  EXPECT_EQ(second->linked_files, 1u);
  EXPECT_TRUE(fs::equivalent(site / "releases/1/game-files/Data/same.bin", site / "releases/2/game-files/Data/same.bin"));
  EXPECT_EQ(test::read_file(site / "releases/1/game-files/Wow.exe"), "MZ one");
  EXPECT_FALSE(fs::exists(site / "downloads/game-files/Data/gone.bin"));
  EXPECT_EQ(publish::diff_text(second->diff),
            "removed  game-files/Data/gone.bin  4 bytes\n"
            "added    game-files/Data/new.bin  3 bytes\n"
            "changed  game-files/Wow.exe  6 bytes -> 6 bytes\n"
            "1 added (3 bytes), 1 changed (6 bytes new), 1 removed (4 bytes), 1 unchanged\n");
  auto live = publish::verify_release_folder(site / "downloads", test::kTestKey, "");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->version.version, "2");

  o.version = "3";
  auto third = publish::publish(o);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->pruned, std::vector<std::string>{"1"});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(site / "releases")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2", "3", "publish.lock"}));
}

// A file of the live release changed on the host after it was published (same size, other
// bytes) is not linked into the next release: it is copied from the client, and the kept release
// keeps what it had.
TEST(Publisher, AFileAlteredOnTheHostIsCopiedFromTheClientAgain) {
  test::TempDir tree;
  const fs::path site = tree / "site";
  test::write_file(tree / "client/Data/a.bin", "genuine");
  publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey, .out_dir = site};
  ASSERT_TRUE(publish::publish(o));
  test::write_file(site / "downloads/game-files/Data/a.bin", "altered");
  o.version = "2";
  auto second = publish::publish(o);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->linked_files, 0u);
  EXPECT_EQ(test::read_file(site / "downloads/game-files/Data/a.bin"), "genuine");
  EXPECT_EQ(test::read_file(site / "releases/1/game-files/Data/a.bin"), "altered");
  EXPECT_TRUE(publish::verify_release_folder(site / "downloads", test::kTestKey, ""));
}

// An earlier publisher wrote downloads/ as a folder: it is swapped for the link in one step
// (both names exchanged, so the host always finds a release there) and kept as the release before.
TEST(Publisher, AFolderFromAnEarlierPublisherBecomesTheKeptRelease) {
  test::TempDir tree;
  const fs::path site = tree / "site";
  test::write_file(tree / "client/Wow.exe", "MZ one");
  publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey, .out_dir = site};
  ASSERT_TRUE(publish::publish(o));
  fs::copy(site / "releases/1", tree / "folder", fs::copy_options::recursive);
  fs::remove_all(site);
  fs::create_directories(site);
  fs::rename(tree / "folder", site / "downloads");

  test::write_file(tree / "client/Wow.exe", "MZ two");
  o.version = "2";
  auto second = publish::publish(o);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(fs::read_symlink(site / "downloads"), "releases/2");
  EXPECT_EQ(second->kept, site / "releases/1");
  auto kept = publish::verify_release_folder(site / "releases/1", test::kTestKey, "");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->version.version, "1");
  EXPECT_FALSE(fs::exists(site / "downloads.tavrin-new"));
  EXPECT_EQ(test::read_file(site / "downloads/game-files/Wow.exe"), "MZ two");
}

// Each release is a folder of its own: the news published with the live one is carried into the
// next when none is given (signed again by the next one's key), so that a client update does not
// take the news off the screen.
TEST(Publisher, TheLiveNewsIsKeptWhenNoneIsGiven) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  test::write_file(tree / "news.json", R"({"articles":[{"badge":"","title":"T","link":"l","order":2,"description":"d"}]})");
  publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey,
                     .articles = tree / "news.json", .out_dir = tree / "site"};
  ASSERT_TRUE(publish::publish(o));
  o.articles.reset();
  o.version = "2";
  o.signing = test::PublishedSite::test_signing();
  auto second = publish::publish(o);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->notes,
            std::vector<std::string>{"the news of the live release (articles.nv) is kept: give --articles to replace it"});
  auto news = records::read_resource<ArticlesFile>(test::read_file(tree / "site/downloads/articles.nv"));
  ASSERT_TRUE(news) << news.error();
  ASSERT_EQ(news->articles.size(), 1u);
  EXPECT_TRUE(news_signed_by(*news, hex_encode(*read_release_public_key(test::read_file(test::pki_dir() / "release.pub")))));
}

TEST(Publisher, ASecondPublishIntoOneFolderAtOnceIsRefused) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey, .out_dir = tree / "site"};
  ASSERT_TRUE(publish::publish(o));
  auto held = platform::FolderLock::try_acquire(tree / "site/releases/publish.lock");  // a publish running
  ASSERT_TRUE(held) << held.error();
  o.version = "2";
  auto refused = publish::publish(o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "another publish into " + (tree / "site").string() + " is running");
  EXPECT_EQ(fs::read_symlink(tree / "site/downloads"), "releases/1");
}

// A site sealed with another resource key is not replaced: launchers built with that key could
// read nothing of the new release. Both keys are named by fingerprint, never shown.
TEST(Publisher, ASiteSealedWithAnotherKeyIsNotReplaced) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  publish::Options o{.client_dir = tree / "client", .version = "1", .key = test::kTestKey, .out_dir = tree / "site"};
  ASSERT_TRUE(publish::publish(o));
  o.key = "Other0123456789abcdefABCDEF01234";
  o.version = "2";
  auto refused = publish::publish(o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (tree / "site/downloads/version.vn").string() + " does not open with this key (fingerprint " +
                                 resource_key_fingerprint(o.key) + "): the site is sealed with the key of fingerprint " +
                                 resource_key_fingerprint(test::kTestKey) +
                                 " (Decrypt failed: Unpad): launchers built with the site's key could read nothing of "
                                 "this release. Publish with that key (--key-file), or into a new --out folder to "
                                 "change keys");
  EXPECT_EQ(fs::read_symlink(tree / "site/downloads"), "releases/1");
  EXPECT_FALSE(fs::exists(tree / "site/releases/2"));
}

// Signed launchers refuse a sequence below one they saw: the publisher refuses it first, unless
// forced, and then says what it costs. Without --sequence the default is above the live one.
TEST(Publisher, ASequenceNotAboveTheLiveOneIsRefusedUnlessForced) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
  const fs::path site = tree / "site";
  test::write_file(tree / "key.txt", test::kTestKey);
  const std::string base = "--client " + (tree / "client").string() + " --out " + site.string() + " --sign-key " +
                           (tree / "keys/release.key").string() + " --key-file " + (tree / "key.txt").string();
  const auto live_sequence = [&] {
    auto plain = decrypt_resource(test::read_file(site / "downloads/version.vn"), test::kTestKey);
    return records::read_resource<VersionFile>(*plain)->sequence.value_or(0);
  };
  run_tool(base + " --version 11 --sequence 11", 0);
  const std::string refused = " is not above the live release's (11): signed launchers that saw 11 refuse it. Leave "
                              "--sequence out (the default is above the live one), or force it with --force-sequence\n";
  EXPECT_EQ(run_tool(base + " --version 3 --sequence 3", 1), "tavrin-publish: the sequence 3" + refused);
  EXPECT_EQ(run_tool(base + " --version 3 --sequence 11", 1), "tavrin-publish: the sequence 11" + refused);
  EXPECT_FALSE(fs::exists(site / "releases/2"));
  EXPECT_EQ(live_sequence(), 11u);

  const std::string forced = run_tool(base + " --version 3 --sequence 3 --force-sequence", 0);
  EXPECT_TRUE(forced.starts_with("tavrin-publish: warning: the sequence 3 is not above the live release's (11): signed "
                                 "launchers that saw the higher sequence will refuse this release\nPublished version 3"))
      << forced;
  EXPECT_EQ(live_sequence(), 3u);

  // A live sequence from the future (an operator's own numbering): the default goes above it.
  run_tool(base + " --version 4 --sequence 99999999999", 0);
  run_tool(base + " --version 5", 0);
  EXPECT_EQ(live_sequence(), 100000000000u);
}

// What a publish says: the keys' fingerprints, the changes, an expiry that is near.
TEST(Publisher, ThePublishNamesTheKeysTheChangesAndANearExpiry) {
  test::TempDir tree;
  test::write_file(tree / "client/Wow.exe", "MZ");
  ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
  const std::string key_hex = hex_encode(*read_release_public_key(test::read_file(tree / "keys/release.pub")));
  test::write_file(tree / "key.txt", test::kTestKey);
  const std::string base = "--client " + (tree / "client").string() + " --version 1 --out " + (tree / "site").string() +
                           " --sign-key " + (tree / "keys/release.key").string() + " --key-file " +
                           (tree / "key.txt").string();
  const std::string said = run_tool(base + " --expires-days 3", 0);
  EXPECT_NE(said.find("tavrin-publish: warning: this release expires in 3 days, on "), std::string::npos) << said;
  EXPECT_NE(said.find(": signed launchers refuse it after that, so publish again before then\n"), std::string::npos);
  EXPECT_NE(said.find("\nResource key fingerprint: " + resource_key_fingerprint(test::kTestKey) +
                      "\nRelease key fingerprint: " + release_key_fingerprint(key_hex) + "\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Changed from the release before: 1 added, 0 changed, 0 removed, 0 unchanged\n"), std::string::npos);
  EXPECT_EQ(test::read_file(tree / "site/downloads/key-fingerprints.txt"),
            fingerprints_file_text(test::kTestKey, key_hex));
  EXPECT_EQ(run_tool(base + " --expires-days 7", 0).find("warning"), std::string::npos);

  test::TempDir keys;
  const std::string made = run_tool("keygen --out " + (keys / "k").string(), 0);
  const std::string made_hex = hex_encode(*read_release_public_key(test::read_file(keys / "k/release.pub")));
  EXPECT_TRUE(made.ends_with("\nRelease key fingerprint: " + release_key_fingerprint(made_hex) + "\n")) << made;
}

// Every file of a folder, with what links point at: a dry run must leave all of it as it was.
std::vector<std::string> everything_in(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string line = it->path().lexically_relative(root).string();
    if (it->is_symlink()) line += " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) line += " " + test::read_file(it->path());
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Publisher, ADryRunSaysWhatWouldChangeAndWritesNothing) {
  test::TempDir tree;
  const fs::path client = tree / "client", site = tree / "site";
  const std::string base = "--client " + client.string() + " --out " + site.string() + " --dry-run";
  test::write_file(client / "Wow.exe", "MZ one");
  test::write_file(client / "Data/gone.bin", "gone");
  EXPECT_EQ(run_tool(base + " --version 1", 0),
            "Dry run: nothing was written. Against no live release (" + (site / "downloads").string() +
                " holds none):\n"
                "added    game-files/Data/gone.bin  4 bytes\n"
                "added    game-files/Wow.exe  6 bytes\n"
                "2 added (10 bytes), 0 changed (0 bytes new), 0 removed (0 bytes), 0 unchanged\n"
                "Would publish version 1: 2 game files, 0 updates, 10 bytes\n");
  EXPECT_FALSE(fs::exists(site));

  run_tool("--client " + client.string() + " --out " + site.string() + " --version 1", 0);
  const auto before = everything_in(site);
  fs::remove(client / "Data/gone.bin");
  test::write_file(client / "Wow.exe", "MZ two!");
  EXPECT_EQ(run_tool(base + " --version 2", 0),
            "Dry run: nothing was written. Against the live release 1 (unsigned) in " + (site / "downloads").string() +
                ":\n"
                "removed  game-files/Data/gone.bin  4 bytes\n"
                "changed  game-files/Wow.exe  6 bytes -> 7 bytes\n"
                "0 added (0 bytes), 1 changed (7 bytes new), 1 removed (4 bytes), 0 unchanged\n"
                "Would publish version 2: 1 game files, 0 updates, 7 bytes\n");
  EXPECT_EQ(everything_in(site), before);
}

}  // namespace
}  // namespace tavrin
