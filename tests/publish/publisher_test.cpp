// The publisher and the files it must not publish as they are: the realm files the launcher
// rewrites at every PLAY (named, left out on request), the launcher's own files (left out), and
// names Windows cannot store or takes for one file (refused).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "support/test_app.hpp"
#include "tools/publish/publisher.hpp"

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

}  // namespace
}  // namespace tavrin
