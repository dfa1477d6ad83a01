// The publisher and the files it must not publish as they are: the realm files the launcher
// rewrites at every PLAY (named, left out on request), the launcher's own files (left out), and
// names Windows cannot store or takes for one file (refused).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"
#include "base/text.hpp"
#include "resources/container.hpp"
#include "resources/release.hpp"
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
  fs::permissions(tree / "not-a-key", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
  const std::string base = "--client " + (tree / "client").string() + " --version 1 --out " + (tree / "site").string();
  const std::string key = " --sign-key " + (tree / "keys/release.key").string();
  const std::pair<std::string, std::string> cases[] = {
      {key + " --mirror http://plain.example/dl",
       "tavrin-publish: a mirror must be an https:// URL without spaces, query or fragment: http://plain.example/dl\n"},
      {key + " --expires-days 0", "tavrin-publish: the expiry must be 1 to 36500 days\n"},
      {" --sign-key " + (tree / "not-a-key").string(),
       "tavrin-publish: " + (tree / "not-a-key").string() +
           " is not a private key in PEM (make one with tavrin-publish keygen)\n"},
      // A key file others may read is named before anything else is said about it.
      {" --sign-key " + (tree / "keys/release.pub").string(),
       "tavrin-publish: warning: " + (tree / "keys/release.pub").string() +
           " can be read by other users; it should be mode 0600\ntavrin-publish: " +
           (tree / "keys/release.pub").string() + " is not a private key in PEM (make one with tavrin-publish keygen)\n"},
  };
  for (const auto& [extra, said] : cases) {
    EXPECT_EQ(run_tool(base + extra, 1), said);
    EXPECT_FALSE(fs::exists(tree / "site"));
  }
  EXPECT_NE(run_tool(base + " --sequence 5", 2).find("name its key with --sign-key"), std::string::npos);
}

}  // namespace
}  // namespace tavrin
