// What the publisher reads back from real sites: inspect (a local folder and the same site over
// HTTPS), diff between two releases, and check-mirror against mirrors served over HTTPS on
// 127.0.0.1, one of them lagging.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

#include "base/text.hpp"
#include "platform/platform.hpp"
#include "resources/fingerprint.hpp"
#include "resources/release.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"
#include "tools/publish/publisher.hpp"
#include "tools/publish/reports.hpp"
#include "tools/publish/signing.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Runs the publish binary through the shell with the given arguments and returns what it printed
// on stdout. Stderr goes to a file in a scratch folder, so it is read apart from stdout and handed
// back through err when asked. The exit status is checked against expected_status, and the
// command, stdout and stderr are shown on a mismatch.
std::string run_tool(const std::string& arguments, int expected_status, std::string* err = nullptr) {
  test::TempDir scratch;
  // The scratch folder lives until the function returns, so the stderr file is still there when it
  // is read after pclose.
  const std::string cmd = std::string(TAVRIN_PUBLISH_BIN) + " " + arguments + " 2>" + (scratch / "err").string();
  std::string text;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  // Reads 512 bytes at a time until the end of the stream; a failed popen leaves p null and the
  // loop never runs.
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = p ? ::pclose(p) : -1;
  const std::string said = test::read_file(scratch / "err");
  // Only a normal exit yields its code; a process ended by a signal, or a failed popen, counts as
  // -1, which no test here expects.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, expected_status) << cmd << "\n" << text << said;
  if (err) *err = said;
  return text;
}

// Two signed releases in one OUT: 1.0, then 2.0 with Wow.exe changed, a file added, one removed.
class Sites : public ::testing::Test {
 protected:
  test::TempDir tree;
  // The published site: the releases land under releases/ and downloads is what inspect reports as
  // the live one.
  fs::path out = tree / "site";
  // Signed now (to the minute, so that the expiry's text is exact): the tool reads the clock.
  const std::chrono::system_clock::time_point signed_at =
      std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  // The expiry the tests expect is the signing time plus 30 days, in whole seconds, as a UTC
  // minute. Because signed_at is floored to the minute, this text matches what the tool prints for
  // the same instant.
  std::string expiry_text() const {
    return utc_minute_text(static_cast<std::uint64_t>(
        std::chrono::duration_cast<seconds>(signed_at.time_since_epoch()).count() + 30 * 86400));
  }
  std::string release_hex;

  // Publishes two releases from one client folder. Release 1.0 holds Wow.exe (6 bytes),
  // Data/common.bin (6000), Data/gone.bin (4) and the update patch.MPQ (5). Release 2.0 makes
  // Wow.exe 7 bytes, drops gone.bin and adds Data/new.bin (3), for 6000+7+3+5 = 6015 bytes in 4
  // files: the numbers inspect and diff print below.
  void SetUp() override {
    ASSERT_TRUE(publish::generate_release_key(tree / "keys"));
    release_hex = hex_encode(*read_release_public_key(test::read_file(tree / "keys/release.pub")));
    test::write_file(tree / "key.txt", test::kTestKey);
    test::write_file(tree / "client/Wow.exe", "MZ one");
    test::write_file(tree / "client/Data/common.bin", std::string(6000, 'c'));
    test::write_file(tree / "client/Data/gone.bin", "gone");
    test::write_file(tree / "updates/Data/patch.MPQ", "patch");
    // The sequence rises by one between the two releases; diff and check-mirror print it beside
    // each label.
    ASSERT_TRUE(publish("1.0", 1800000000));
    test::write_file(tree / "client/Wow.exe", "MZ two!");
    fs::remove(tree / "client/Data/gone.bin");
    test::write_file(tree / "client/Data/new.bin", "new");
    ASSERT_TRUE(publish("2.0", 1800000001));
  }

  // One signed publish into out with the given label and sequence. The signing clock is pinned to
  // signed_at so the expiry is known, and the two default mirrors are the ones inspect lists.
  Result<publish::Summary> publish(const std::string& label, std::uint64_t sequence,
                                   std::vector<std::string> mirrors = {"https://a.example/dl", "https://b.example/dl"}) {
    publish::Options o{.client_dir = tree / "client", .updates_dir = tree / "updates", .version = label,
                       .key = test::kTestKey, .out_dir = out};
    publish::Signing s;
    s.key_file = tree / "keys/release.key";
    s.sequence = sequence;
    s.now = signed_at;
    s.mirrors = std::move(mirrors);
    o.signing = s;
    return publish::publish(o);
  }

  // The resource key file opens the site's sealed files, and the CA file lets the tool trust the
  // test HTTPS server's certificate.
  std::string common_flags() const {
    return " --key-file " + (tree / "key.txt").string() + " --ca-file " + test::ca_file().string();
  }
};

TEST_F(Sites, InspectPrintsTheLiveRelease) {
  auto site = publish::Site::open(out.string(), {});
  ASSERT_TRUE(site) << site.error();
  // The hex key checks the signature; the second field is only the name the report prints after
  // "by".
  const publish::ReleaseKey pub{release_hex, "release.pub"};
  // Each key line prints the fingerprint recorded on the site and the fingerprint of the key
  // given. Here they agree, because the site was sealed and signed with these same keys.
  const std::string tail =
      "Resource key: " + resource_key_fingerprint(test::kTestKey) + " (key-fingerprints.txt); this key: " +
      resource_key_fingerprint(test::kTestKey) + "\n" + "Release key:  " + release_key_fingerprint(release_hex) +
      " (key-fingerprints.txt); release.pub: " + release_key_fingerprint(release_hex) + "\n";
  // At 18 days and 5 seconds after signing, 30 - 18 = 12 days less 5 seconds remain, which reads
  // as 11 days left: only whole days count.
  auto report = publish::inspect_site(*site, test::kTestKey, pub, signed_at + seconds(18 * 86400 + 5));
  // 6015 bytes / 1024 = 5.874, printed as 5.87 KiB; the Site line names the link and the release
  // folder it points to.
  EXPECT_EQ(report.out, "Site:         " + (out / "downloads").string() + " (a link to releases/2)\n"
                        "Label:        2.0\n"
                        "Sequence:     1800000001\n"
                        "Expires:      " + expiry_text() + " (11 days left)\n"
                        "Mirrors:      https://a.example/dl\n"
                        "              https://b.example/dl\n"
                        "Files:        4 (3 game files, 1 update), 5.87 KiB (6015 bytes)\n"
                        "List:         the one the version file names\n"
                        "On disk:      every listed file, of its listed size\n" +
                            tail + "Signature:    valid, by release.pub\n");
  EXPECT_EQ(report.status, 0);
  EXPECT_TRUE(report.warnings.empty());

  // Near the end: a warning; past it: an error.
  report = publish::inspect_site(*site, test::kTestKey, pub, signed_at + seconds(25 * 86400));
  // At day 25 exactly 5 days remain: close enough to the expiry to warn, but not to fail, so the
  // status stays 0.
  EXPECT_NE(report.out.find("Expires:      " + expiry_text() + " (5 days left)\n"), std::string::npos);
  EXPECT_EQ(report.warnings, std::vector<std::string>{"the release expires in 5 days, on " + expiry_text() +
                                                      ": publish again before then, or signed launchers refuse it"});
  EXPECT_EQ(report.status, 0);
  // At day 32 the release is 2 days past its expiry, and that alone makes the status 1.
  report = publish::inspect_site(*site, test::kTestKey, pub, signed_at + seconds(32 * 86400));
  EXPECT_NE(report.out.find("Expires:      " + expiry_text() + " (expired 2 days ago)\n"), std::string::npos);
  EXPECT_EQ(report.status, 1);

  // Another key's release.pub, and a file gone from the disk.
  ASSERT_TRUE(publish::generate_release_key(tree / "other"));
  const std::string other = hex_encode(*read_release_public_key(test::read_file(tree / "other/release.pub")));
  // Removing the file through downloads removes it from releases/2, the folder the link points to.
  fs::remove(out / "downloads/updates/Data/patch.MPQ");
  // The clock is back at signing time, so the only faults are the missing file and a release.pub
  // from another key.
  report = publish::inspect_site(*site, test::kTestKey, publish::ReleaseKey{other, "other.pub"}, signed_at);
  EXPECT_NE(report.out.find("On disk:      1 listed file missing or of another size; the first: "
                            "updates/Data/patch.MPQ: missing\n"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("Signature:    NOT valid with other.pub: " + std::string(kWrongSignatureText) + "\n"),
            std::string::npos);
  EXPECT_EQ(report.status, 1);
}

// The same site over HTTPS, through the tool: what a player's launcher would fetch.
TEST_F(Sites, InspectReadsASiteOverHttpsAndNamesAForeignKey) {
  // Serves the site folder over HTTPS for as long as server lives.
  test::HttpsServer server(out);
  // The key is copied under another path, so the last line shows which file checked the signature.
  test::write_file(tree / "release.pub", test::read_file(tree / "keys/release.pub"));
  std::string err;
  const std::string said = run_tool("inspect " + server.origin() + "/downloads/" + common_flags() + " --release-pub " +
                                        (tree / "release.pub").string(),
                                    0, &err);
  // The trailing slash given on the command line is dropped in the Site line.
  EXPECT_TRUE(said.starts_with("Site:         " + server.origin() + "/downloads\nLabel:        2.0\n")) << said;
  EXPECT_NE(said.find("\nFiles:        4 (3 game files, 1 update), 5.87 KiB (6015 bytes)\n"), std::string::npos);
  // A site read over HTTPS has no disk to look at, so the On disk line is left out.
  EXPECT_EQ(said.find("On disk"), std::string::npos);
  EXPECT_TRUE(said.ends_with("Signature:    valid, by " + (tree / "release.pub").string() + "\n")) << said;
  EXPECT_EQ(err, "");

  // A key that is not the site's: the version file fails to decrypt, and the tool exits with 1 and
  // names both fingerprints on stderr.
  test::write_file(tree / "other-key.txt", "Other0123456789abcdefABCDEF01234");
  run_tool("inspect " + server.origin() + "/downloads --key-file " + (tree / "other-key.txt").string() +
               " --ca-file " + test::ca_file().string(),
           1, &err);
  EXPECT_EQ(err, "tavrin-publish: " + server.origin() + "/downloads/version.vn does not open with this key (fingerprint " +
                     resource_key_fingerprint("Other0123456789abcdefABCDEF01234") +
                     "): the site is sealed with the key of fingerprint " + resource_key_fingerprint(test::kTestKey) +
                     " (Decrypt failed: Unpad)\n");
}

TEST_F(Sites, DiffListsWhatChangedBetweenTwoReleases) {
  // The old side is a release folder and the new side is the site root, which diff follows to its
  // live downloads. The sizes come from SetUp: gone.bin 4, new.bin 3, Wow.exe 6 then 7. Common.bin
  // and patch.MPQ are the 2 unchanged.
  EXPECT_EQ(run_tool("diff " + (out / "releases/1").string() + " " + out.string() + common_flags(), 0),
            "Old:          " + (out / "releases/1").string() + ": release 1.0 (sequence 1800000000)\n" +
                "New:          " + (out / "downloads").string() + ": release 2.0 (sequence 1800000001)\n" +
                "removed  game-files/Data/gone.bin  4 bytes\n"
                "added    game-files/Data/new.bin  3 bytes\n"
                "changed  game-files/Wow.exe  6 bytes -> 7 bytes\n"
                "1 added (3 bytes), 1 changed (7 bytes new), 1 removed (4 bytes), 2 unchanged\n");
  // A site compared with itself: all 4 files are unchanged.
  EXPECT_TRUE(run_tool("diff " + out.string() + " " + out.string() + common_flags(), 0)
                  .ends_with("no file changed (4 unchanged)\n"));
}

// Mirrors as an operator keeps them: copies of downloads/ on another HTTPS host. One is up to
// date, one still holds the release before, one never got the version file, one has a file
// altered in place.
TEST_F(Sites, CheckMirrorSaysWhichMirrorServesTheLiveReleaseAndNamesALaggingOne) {
  const fs::path mirrors = tree / "mirrors";
  fs::create_directories(mirrors);
  // Each mirror is a plain copy of one release folder, not of the link, under its own path on one
  // server.
  fs::copy(out / "releases/2", mirrors / "current", fs::copy_options::recursive);
  fs::copy(out / "releases/1", mirrors / "behind", fs::copy_options::recursive);
  fs::copy(out / "releases/2", mirrors / "bare", fs::copy_options::recursive);
  fs::remove(mirrors / "bare/version.vn");
  fs::copy(out / "releases/2", mirrors / "altered", fs::copy_options::recursive);
  // The file keeps its 6000-byte size but its last byte changes, so only the digest check can tell
  // it apart.
  test::write_file(mirrors / "altered/game-files/Data/common.bin", std::string(5999, 'c') + "X");
  test::HttpsServer server(mirrors);
  // Checks one mirror against the live release of the local site and expects the given exit
  // status.
  const auto check = [&](const std::string& name, int status) {
    return run_tool("check-mirror " + server.origin() + "/" + name + " --site " + out.string() + common_flags(), status);
  };
  const std::string m = server.origin();
  const std::string live = "Live:         release 2.0 (sequence 1800000001) at " + (out / "downloads").string() + "\n";
  // The live release's four files, each prefixed with its source folder, in the order the report
  // lists them.
  const std::string files[] = {"game-files/Data/common.bin", "game-files/Data/new.bin", "game-files/Wow.exe",
                               "updates/Data/patch.MPQ"};
  const auto ok = [&](const std::string& name) {
    std::string text;
    for (const auto& f : files) text += "ok       " + m + "/" + name + "/" + f + "\n";
    return text;
  };

  // Up to date: every file is ok and the exit status is 0.
  EXPECT_EQ(check("current", 0), live + "ok       " + m + "/current/version.vn\n" + ok("current") +
                                     "The mirror " + m + "/current serves the live release 2.0 (sequence 1800000001) "
                                     "(4 of 4 files checked by their digests)\n");
  // A mirror without version.vn is reported as none but still passes, since its files match.
  EXPECT_EQ(check("bare", 0), live + "none     " + m + "/bare/version.vn: no version file (a mirror needs only "
                                     "game-files/ and updates/)\n" + ok("bare") + "The mirror " + m +
                                     "/bare serves the live release 2.0 (sequence 1800000001) (4 of 4 files checked "
                                     "by their digests)\n");
  // The lagging mirror has the version file of 1.0, no new.bin, and a Wow.exe still 6 bytes long.
  // The closing count of 3 matches the three lines not marked ok, and the status is 1.
  EXPECT_EQ(check("behind", 1),
            live + "LAGS     " + m + "/behind/version.vn: release 1.0 (sequence 1800000000), not the live release 2.0 "
                   "(sequence 1800000001)\n"
                   "ok       " + m + "/behind/game-files/Data/common.bin\n"
                   "MISSING  " + m + "/behind/game-files/Data/new.bin\n"
                   "DIFFERS  " + m + "/behind/game-files/Wow.exe: its size is 6 bytes where the list says 7\n"
                   "ok       " + m + "/behind/updates/Data/patch.MPQ\n"
                   "The mirror " + m + "/behind lags: it does not serve the live release 2.0 (sequence 1800000001) "
                   "(3 files differ)\n");
  const std::string altered = check("altered", 1);
  // Only the start of the line is checked, since the digest printed after it depends on the
  // altered bytes.
  EXPECT_NE(altered.find("DIFFERS  " + m + "/altered/game-files/Data/common.bin: its XXH32 is "), std::string::npos)
      << altered;
  EXPECT_TRUE(altered.ends_with("The mirror " + m + "/altered lags: it does not serve the live release 2.0 (sequence "
                                "1800000001) (1 file differs)\n"));
}

// The sample is the same for the same list: the files modified last, then ones spread over the
// list by path; none too large to fetch cheaply.
TEST(MirrorSample, TakesTheNewestThenSpreadsOverTheList) {
  ListDistributionResult list;
  // Twenty entries f00..f19 of 10 bytes each, with f<i> dated day 1 + (i*7) % 20. Since 7 and 20
  // share no factor, each day 1..20 comes once. For example, f17 gets 1 + 119 % 20 = 20, f14 gets
  // 19, f11 18 and f08 17.
  for (int i = 0; i < 20; ++i) {
    char path[16], stamp[32];
    std::snprintf(path, sizeof path, "f%02d", i);
    std::snprintf(stamp, sizeof stamp, "2026-01-%02dT00:00:00Z", 1 + (i * 7) % 20);
    list.gameFiles.push_back(FileEntry{path, path, 10, stamp, "00000000", "file"});
  }
  // f19 now has the latest date of all, yet its size is one byte over the limit, so it must not be
  // picked.
  list.gameFiles[19].modified = "2027-01-01T00:00:00Z";
  list.gameFiles[19].size = publish::kSampleMaxBytes + 1;  // the newest, but too large
  std::vector<std::string> picked;
  // Eight are picked: the four newest that fit, and four spread ones, f00, f06, f12 and f18. Their
  // paths carry the game-files/ prefix, and the expected list is in path order.
  for (const auto& f : publish::mirror_sample(list)) picked.push_back(f.path);
  // Newest four: f17 (2026-01-20), f14 (-19), f11 (-18), f08 (-17); then spread over f00…f18.
  EXPECT_EQ(picked, (std::vector<std::string>{"game-files/f00", "game-files/f06", "game-files/f08", "game-files/f11",
                                              "game-files/f12", "game-files/f14", "game-files/f17", "game-files/f18"}));
}

}  // namespace
}  // namespace tavrin
