// Faults and hostile input, end to end through the headless driver against the real HTTPS
// server and real folders. Every case states what must hold afterwards:
//  - every request is answered exactly once, and the driver still answers the next command;
//  - nothing appears or changes outside the launcher directory;
//  - no file that was complete before is lost, except the one being replaced;
//  - the version cache never claims a state that was not verified;
//  - every output line is valid UTF-8 JSON (test::answers fails on any other line).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <bit>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "common/file_hash.hpp"
#include "base/text.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"
#include "records/records.hpp"
#include "support/cli_driver.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DriverRun;

const std::string kManifest = "/downloads/listfile.nv";
const std::string kFingerprints = "/downloads/key-fingerprints.txt";
const std::string kNext = R"({"id":999,"cmd":"get_install_dir"})";
const std::string kAnyOneFile = "*";

std::string sealed(const std::string& plain, const std::string& key = test::kTestKey) {
  return *encrypt_resource(plain, key, "0123456789abcdef");
}

// Path -> size and digest of every regular file below `dir`, `skip` excluded.
std::map<std::string, std::string> snapshot(const fs::path& dir, const fs::path& skip = {}) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!skip.empty() && it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      auto h = hash_file(it->path());
      out[it->path().lexically_relative(dir).string()] =
          std::to_string(it->file_size()) + ":" + digest_text(h.digest);
    } else if (!it->is_directory()) {
      out[it->path().lexically_relative(dir).string()] = "other";
    }
  }
  return out;
}

// Other bytes of the same size and the same XXH32 as `original` (at least 32 bytes): its first
// 16 bytes are replaced, and the next 16 chosen so that XXH32's four lanes are back where the
// original had them. XXH32 is no proof of anything against whoever chooses the bytes.
std::string xxh32_twin(const std::string& original) {
  constexpr std::uint32_t P1 = 2654435761u, P2 = 2246822519u;
  const auto inverse = [](std::uint32_t odd) {  // of an odd number, modulo 2^32 (Newton's steps)
    std::uint32_t x = odd;
    for (int i = 0; i < 5; ++i) x *= 2u - odd * x;
    return x;
  };
  const auto lane = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = (v << 8) | static_cast<unsigned char>(s[at + b]);
    return v;
  };
  const auto round = [](std::uint32_t acc, std::uint32_t in) { return std::rotl(acc + in * P2, 13) * P1; };
  std::string twin = original;
  for (std::size_t i = 0; i < 16; ++i) twin[i] = static_cast<char>(~twin[i]);
  const std::uint32_t seeds[4] = {P1 + P2, P2, 0, 0u - P1};
  for (int k = 0; k < 4; ++k) {
    const std::uint32_t want = round(round(seeds[k], lane(original, 4 * k)), lane(original, 16 + 4 * k));
    const std::uint32_t have = round(seeds[k], lane(twin, 4 * k));
    const std::uint32_t in = (std::rotr(want * inverse(P1), 13) - have) * inverse(P2);
    for (int b = 0; b < 4; ++b) twin[16 + 4 * k + b] = static_cast<char>(in >> (8 * b));
  }
  return twin;
}

class Faults : public ::testing::Test {
 protected:
  test::TempDir root;  // root/game is the launcher directory; all else in root is outside it
  fs::path game = root / "game";
  test::PublishedSite published{root.path()};  // root/client, root/updates, root/site
  fs::path site = published.site();
  std::unique_ptr<test::HttpsServer> server;
  ListDistributionResult manifest;

  void SetUp() override {
    test::write_file(root / "client/Wow.exe", "MZ stand-in");
    test::write_file(root / "client/Data/common.bin", std::string(200 * 1024, 'c'));
    test::write_file(root / "client/Data/enUS/locale.bin", std::string(1000, 'l'));
    test::write_file(root / "client/Interface/AddOns/My Addon/ä.lua", "return {}");
    test::write_file(root / "updates/Data/patch.bin", std::string(50 * 1024, 'p'));
    auto summary = published.publish("2.0");
    ASSERT_TRUE(summary) << summary.error();
    manifest = summary->manifest;
    fs::create_directories(game);
    // A complete file from an earlier install, which no fault may take away.
    test::write_file(game / "Data/enUS/locale.bin", std::string(1000, 'l'));
    server = std::make_unique<test::HttpsServer>(site, TAVRIN_TEST_CLI_PORT);
  }

  bool in_turn = false;  // run_checked sends each request once the previous one is answered

  std::string download_request(int id) const {
    DownloadUpdatesArgs args;
    for (const auto& e : manifest.gameFiles) args.filesToDownload.push_back({e.path, "game-files", e.size});
    for (const auto& e : manifest.updates) args.filesToDownload.push_back({e.path, "updates", e.size});
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"download_updates\",\"params\":{\"args\":" +
           records::write(args) + "}}";
  }
  static std::string check_request(int id) {
    return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"check_for_updates\"}";
  }

  // Runs `requests` (one per line) and then the next command, and checks the invariants.
  // `replaced` is the one file that may legitimately change.
  DriverRun run_checked(const std::vector<std::string>& requests, const std::string& replaced = "",
                        const std::string& wrapper = "", const std::string& shell_prefix = "",
                        const fs::path& driver = {}) {
    const auto outside_before = snapshot(root.path(), game);
    const auto game_before = snapshot(game);
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    input += kNext + "\n";
    std::vector<std::string> all = requests;
    all.push_back(kNext);
    DriverRun run = in_turn ? test::run_driver_in_turn(all, game, {}, driver)
                            : test::run_driver(input, game, wrapper, shell_prefix, driver);
    EXPECT_EQ(run.status, 0);

    auto got = test::answers(run.lines);
    EXPECT_EQ(got.size(), requests.size() + 1) << ::testing::PrintToString(run.lines);
    EXPECT_TRUE(got.count("999") && got["999"].ok) << "the driver stopped answering";
    EXPECT_EQ(snapshot(root.path(), game), outside_before) << "something changed outside the launcher directory";
    const auto game_after = snapshot(game);
    std::vector<std::string> changed;
    for (const auto& [path, state] : game_before) {
      // The launcher's own files, and what a download keeps of a file in hand beside it.
      if (path == replaced || path == "version-cache.txt" || path == "update-checked-files.log" ||
          path.ends_with(".tavrin-part"))
        continue;
      auto it = game_after.find(path);
      if (it == game_after.end() || it->second != state) changed.push_back(path);
    }
    // kAnyOneFile: a download cancelled at an unknown moment may leave the file in hand partial.
    EXPECT_LE(changed.size(), replaced == kAnyOneFile ? 1u : 0u)
        << ::testing::PrintToString(changed) << " lost or changed";
    expect_cache_truthful();
    return run;
  }

  // A version cache may only exist when every manifest file is in place byte for byte.
  void expect_cache_truthful() {
    if (!fs::exists(game / "version-cache.txt")) return;
    for (const auto& [list, folder] : {std::pair{&manifest.gameFiles, "game-files"}, {&manifest.updates, "updates"}}) {
      for (const auto& e : *list) {
        EXPECT_TRUE(test::read_file(game / e.path) == test::read_file(site / "downloads" / folder / e.path))
            << "version cache written although " << e.path << " does not match";
      }
    }
  }

  static std::string error_of(const DriverRun& run, const std::string& id) {
    auto got = test::answers(run.lines);
    return got.count(id) && got[id].error ? *got[id].error : "(no error) " + ::testing::PrintToString(run.lines);
  }
};

TEST_F(Faults, TheServerMisbehaves) {
  const std::string common = "/downloads/game-files/Data/common.bin";
  const std::string exe = "/downloads/game-files/Wow.exe";
  test::PlainHttpServer plain("MZ replaced on the way");
  const std::string refused_http = "Protocol \"http\" not supported or disabled in libcurl";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool download;        // run a download (else a check)
    std::string error;    // expected prefix of the answer's error
    std::string replaced;
    std::string kind;     // the kind of failure named beside it ("" for none)
  };
  const auto listfile = test::read_file(site / "downloads/listfile.nv");
  const Case cases[] = {
      {"manifest_500", [&] { server->status(kManifest, 500); }, false,
       "Listfile request failed with status: 500 Internal Server Error", "", "server-error"},
      {"manifest_503", [&] { server->status(kManifest, 503); }, false,
       "Listfile request failed with status: 503 Service Unavailable", "", "busy"},
      {"nested_10000_deep",
       [&] { server->body(kManifest, sealed("{\"gameFiles\":" + std::string(10000, '[') + std::string(10000, ']') + ",\"updates\":[]}")); },
       false, "Invalid listfile: recursion limit exceeded at line 1 column "},
      {"wrong_key",
       [&] {
         server->body(kManifest, sealed(R"({"gameFiles":[],"updates":[]})", "OtherKey0123456789abcdefABCDEF01"));
         server->body(kFingerprints, fingerprints_file_text("OtherKey0123456789abcdefABCDEF01", ""));
       },
       false, "The server's files are sealed with another key than this launcher's (fingerprint ", "", "foreign-key"},
      {"truncated_container",
       [&] {
         server->body(kManifest, listfile.substr(0, listfile.size() - 7));
         server->body(kFingerprints, fingerprints_file_text(test::kTestKey, ""));
       },
       false, "Failed to read response: it is damaged: it does not open with the key the server names (", "",
       "damaged-file"},
      {"manifest_redirect_loop", [&] { server->redirect(kManifest, kManifest); }, false,
       "Failed to fetch listfile: Maximum (10) redirects followed"},
      {"file_redirect_loop", [&] { server->redirect(common, common); }, true,
       "Failed to request https://localhost:" + std::to_string(TAVRIN_TEST_CLI_PORT) + common + ": "},
      {"file_404", [&] { server->status(common, 404); }, true, "Download failed: 404 Not Found for Data/common.bin\nURL: "},
      {"manifest_redirect_to_http", [&] { server->redirect(kManifest, plain.origin() + kManifest, 301); }, false,
       "Failed to fetch listfile: " + refused_http},
      {"manifest_redirect_to_ftp", [&] { server->redirect(kManifest, "ftp://127.0.0.1/listfile.nv", 302); }, false,
       "Failed to fetch listfile: Protocol \"ftp\" not supported or disabled in libcurl"},
      {"exe_redirect_to_http", [&] { server->redirect(exe, plain.origin() + exe, 301); }, true,
       "Failed to request https://localhost:" + std::to_string(TAVRIN_TEST_CLI_PORT) + exe + ": " + refused_http,
       "Data/common.bin"},  // fetched before Wow.exe, over https: it replaces an earlier case's partial file
      {"manifest_200_MiB_streamed", [&] { server->generated(kManifest, 200u << 20, false); }, false,
       "Failed to read response: response body larger than the limit of 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->clear(kManifest);
    server->clear(kFingerprints);
    server->clear(common);
    server->clear(exe);
    c.arrange();
    auto run = run_checked({c.download ? download_request(1) : check_request(1)}, c.replaced);
    EXPECT_THAT(error_of(run, "1"), ::testing::StartsWith(c.error));
    EXPECT_EQ(test::answers(run.lines)["1"].kind.value_or(""), c.kind);
    EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  }
  EXPECT_EQ(plain.requests(), 0u);  // nothing was fetched over http, so nothing of it was written
}

// A body of the right size but the wrong bytes (a stale CDN object) fails the run and is never
// installed, whether a check in the same process listed the file or the run asked the server's
// list itself; the next check selects the file again.
TEST_F(Faults, WrongBytesOfTheRightSize) {
  server->body("/downloads/game-files/Data/common.bin", std::string(200 * 1024, 'X'));
  test::write_file(game / "Data/common.bin", "the old file");
  in_turn = true;
  for (const auto& requests : {std::vector<std::string>{download_request(1)},
                               std::vector<std::string>{check_request(1), download_request(2)}}) {
    auto run = run_checked(requests);
    const std::string id = requests.size() == 1 ? "1" : "2";
    EXPECT_THAT(error_of(run, id),
                ::testing::StartsWith("Downloaded Data/common.bin does not match the server's list: its digest is "));
    // Named as the server's damaged file: the page offers no Retry that would fetch it again.
    EXPECT_EQ(test::answers(run.lines)[id].kind, "damaged-file");
    EXPECT_EQ(test::read_file(game / "Data/common.bin"), "the old file");
    EXPECT_FALSE(fs::exists(game / "Data/common.bin.tavrin-part"));
    EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  }
  auto check = run_checked({check_request(3)});
  auto got = test::answers(check.lines);
  ASSERT_TRUE(got["3"].ok) << error_of(check, "3");
  EXPECT_THAT(*got["3"].ok, ::testing::HasSubstr(R"({"path":"Data/common.bin","source":"game-files")"));

  // With the right bytes the file is installed, and the next check finds everything in place.
  server->clear("/downloads/game-files/Data/common.bin");
  run_checked({download_request(4), check_request(5)}, "Data/common.bin");
  EXPECT_EQ(test::read_file(game / "Data/common.bin"), std::string(200 * 1024, 'c'));
  EXPECT_EQ(test::read_file(game / "version-cache.txt"), "2.0");
}

// The operator publishes between the start-up check and UPDATE a version that changes only a file
// the check found in place: the run of the old list vouches for nothing, in one process or
// across two, and the next check selects the changed file.
TEST_F(Faults, APublishBetweenTheCheckAndUpdate) {
  const auto republish = [&] {
    test::write_file(root / "client/Data/common.bin", std::string(200 * 1024, 'C'));
    ASSERT_TRUE(published.publish("2.1"));
  };
  const auto prepare = [&] {
    fs::remove_all(game);
    fs::copy(root / "client", game, fs::copy_options::recursive);
    fs::copy(root / "updates", game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::remove(game / "Wow.exe");
  };
  const std::string check = check_request(1);
  // Only Wow.exe is missing: the list the page holds when UPDATE is pressed.
  const std::string download =
      R"({"id":2,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"Wow.exe","source":"game-files","size":11}]}}})";
  for (const bool one_process : {true, false}) {
    SCOPED_TRACE(one_process ? "one process" : "two processes");
    test::write_file(root / "client/Data/common.bin", std::string(200 * 1024, 'c'));
    ASSERT_TRUE(published.publish("2.0"));
    prepare();
    DriverRun run;
    if (one_process) {
      run = test::run_driver_in_turn({check, download}, game, [&](std::size_t i) {
        if (i == 0) republish();
      });
    } else {
      run = test::run_driver(check + "\n", game);
      republish();
      const auto second = test::run_driver(download + "\n", game);
      run.lines.insert(run.lines.end(), second.lines.begin(), second.lines.end());
    }
    auto got = test::answers(run.lines);
    ASSERT_TRUE(got["1"].ok) << error_of(run, "1");
    EXPECT_THAT(*got["1"].ok, ::testing::HasSubstr(R"("filesNeedingUpdate":1,"filesToDownload":[{"path":"Wow.exe")"));
    EXPECT_EQ(got["2"].ok, "null") << error_of(run, "2");
    EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
    auto next = test::run_driver(check_request(3) + "\n", game);
    auto again = test::answers(next.lines);
    ASSERT_TRUE(again["3"].ok) << error_of(next, "3");
    EXPECT_THAT(*again["3"].ok, ::testing::HasSubstr(R"("filesNeedingUpdate":1,"filesToDownload":[{"path":"Data/common.bin")"));
  }
}

// The label is bound to the manifest it was published with. A stale edge serving the new label
// beside the old manifest, and a half-published site (new manifest, still the old label) that is
// then rolled back, both leave no version cache: every later check scans and finds what differs.
TEST_F(Faults, AVersionLabelBesideAnotherManifest) {
  const fs::path next_site = root / "site-2.1";
  test::write_file(root / "client/Data/common.bin", std::string(200 * 1024, 'C'));
  publish::Options o{.client_dir = root / "client", .updates_dir = root / "updates", .version = "2.1",
                     .key = test::kTestKey, .out_dir = next_site};
  ASSERT_TRUE(publish::publish(o));
  test::write_file(root / "client/Data/common.bin", std::string(200 * 1024, 'c'));
  // Every file of 2.0 in place.
  fs::remove_all(game);
  fs::copy(root / "client", game, fs::copy_options::recursive);
  fs::copy(root / "updates", game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const std::string common_selected = R"("filesToDownload":[{"path":"Data/common.bin","source":"game-files")";

  // The edge has 2.1's label but still 2.0's manifest, which the folder matches.
  server->set_root(next_site);
  server->body(kManifest, test::read_file(site / "downloads/listfile.nv"));
  auto stale = run_checked({check_request(1)});
  EXPECT_EQ(test::answers(stale.lines)["1"].ok, R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  server->clear(kManifest);  // the edge catches up
  auto caught_up = run_checked({check_request(2)});
  EXPECT_THAT(test::answers(caught_up.lines)["2"].ok.value_or(error_of(caught_up, "2")),
              ::testing::HasSubstr(common_selected));

  // Half-published: 2.1's manifest and files, 2.0's label. The check and the download of its list
  // bring in 2.1's common.bin, and claim no label for it.
  server->body("/downloads/version.vn", test::read_file(site / "downloads/version.vn"));
  in_turn = true;
  auto half = run_checked({check_request(3),
                           R"({"id":4,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"Data/common.bin","source":"game-files","size":204800}]}}})"},
                          "Data/common.bin");
  EXPECT_EQ(test::answers(half.lines)["4"].ok, "null") << error_of(half, "4");
  EXPECT_EQ(test::read_file(game / "Data/common.bin"), std::string(200 * 1024, 'C'));
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  // Rolled back to 2.0: its label is no shortcut past the file that differs.
  server->set_root(site);
  server->clear("/downloads/version.vn");
  in_turn = false;
  auto rolled_back = run_checked({check_request(5)});
  EXPECT_THAT(test::answers(rolled_back.lines)["5"].ok.value_or(error_of(rolled_back, "5")),
              ::testing::HasSubstr(common_selected));
}

// Two launchers on one folder: the second one's download is refused at once and writes nothing,
// the first one completes.
TEST_F(Faults, ASecondLauncherOnTheSameFolder) {
  server->trickle("/downloads/game-files/Data/common.bin", std::string(200 * 1024, 'c'), 2 * 1024, 40ms);
  auto first = std::async(std::launch::async, [&] { return test::run_driver(download_request(1) + "\n", game); });
  const fs::path part = game / "Data/common.bin.tavrin-part";  // where the file in hand is written
  for (int i = 0; i < 1000 && !(fs::exists(part) && fs::file_size(part) > 0); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(fs::file_size(part), 0u) << "the first download never started";
  const auto second = test::run_driver(download_request(2) + "\n", game);
  EXPECT_EQ(error_of(second, "2"), "Another launcher is updating this folder");
  EXPECT_TRUE(test::events(second.lines).empty());
  EXPECT_LT(fs::file_size(part), 200u * 1024) << "the first one should still be writing";
  const auto done = first.get();
  EXPECT_EQ(test::answers(done.lines)["1"].ok, "null") << error_of(done, "1");
  EXPECT_EQ(test::read_file(game / "Data/common.bin"), std::string(200 * 1024, 'c'));
  EXPECT_EQ(server->count("/downloads/game-files/Wow.exe"), 1u);
}

// Pipes where the game files, the client or a realm file should be: every command answers at
// once, and the next one works.
TEST_F(Faults, PipesInTheGameFolder) {
  for (const char* name : {"Data/common.bin", "Wow.exe", "Data/enUS/realmlist.wtf"})
    ASSERT_EQ(::mkfifo((game / name).c_str(), 0755), 0) << name;
  const std::string launch = R"({"id":2,"cmd":"launch_game","params":{"args":{"deleteCacheBeforeLaunch":false}}})";
  auto run = run_checked({download_request(1), launch, check_request(3)});
  EXPECT_EQ(error_of(run, "1"), "Failed to create file " + (game / "Data/common.bin").string() + ": Not a regular file: a named pipe");
  EXPECT_EQ(error_of(run, "2"), "Failed to launch Wow.exe: Permission denied");
  auto got = test::answers(run.lines);
  ASSERT_TRUE(got["3"].ok) << error_of(run, "3");
  EXPECT_THAT(*got["3"].ok, ::testing::HasSubstr(R"({"path":"Wow.exe","source":"game-files")"));
  EXPECT_TRUE(fs::is_fifo(game / "Data/enUS/realmlist.wtf"));

  fs::remove(game / "Data/common.bin");
  fs::remove(game / "Wow.exe");
  auto next = run_checked({download_request(4)}, "Data/common.bin");
  EXPECT_EQ(test::answers(next.lines)["4"].ok, "null");
}

// A launcher folder whose name is not UTF-8: every failure that shows a path, and every other
// answer and event, still arrives as valid UTF-8 (the bytes become U+FFFD).
TEST_F(Faults, ALauncherFolderWhoseNameIsNotUtf8) {
  game = root / "g\xFF\xC3" "ame";
  const std::string shown = (root / "g\xEF\xBF\xBD\xEF\xBF\xBD" "ame").string();
  test::write_file(game / "Data/enUS/locale.bin", std::string(1000, 'l'));
  test::write_file(game / "Data/common.bin/keep.txt", "a folder where a file goes");
  test::write_file(game / "Wow.exe", "#!/bin/sh\n");
  fs::permissions(game / "Wow.exe", fs::perms::owner_all);
  test::write_file(game / "Cache", "a file where the cache folder goes");
  auto run = test::run_driver(download_request(1) + "\n" +
                                  R"({"id":2,"cmd":"launch_game","params":{"args":{"deleteCacheBeforeLaunch":true}}})" "\n"
                                  R"({"id":3,"cmd":"get_install_dir"})" "\n" + check_request(4) + "\n"
                                  R"({"id":5,"cmd":"repair_check","params":{"args":{"mode":"quick"}}})" "\n",
                              game);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(test::answers(run.lines).size(), 5u);
  EXPECT_FALSE(test::events(run.lines).empty());
  for (const auto& line : run.lines) EXPECT_TRUE(is_valid_utf8(line)) << line;
  EXPECT_EQ(error_of(run, "1"), "Failed to create file " + shown + "/Data/common.bin: Is a directory");
  EXPECT_EQ(error_of(run, "2"), "Failed to delete Cache folder '" + shown + "/Cache': Not a directory");
  EXPECT_EQ(error_of(run, "3"), "Invalid path");
  auto got = test::answers(run.lines);
  EXPECT_TRUE(got["4"].ok && got["5"].ok);
}

TEST_F(Faults, NoServerAtAll) {
  server->stop();
  auto run = run_checked({check_request(1), download_request(2)});
  EXPECT_THAT(error_of(run, "1"), ::testing::StartsWith("Failed to fetch listfile: "));
  EXPECT_EQ(test::answers(run.lines)["1"].kind, "no-answer");
  // A download no check in this process listed asks the server's list for the files' digests first.
  EXPECT_THAT(error_of(run, "2"), ::testing::StartsWith("Failed to fetch listfile: "));
  EXPECT_EQ(test::answers(run.lines)["2"].kind, "no-answer");
}

TEST_F(Faults, ManifestTrickledPastTheTimeLimit) {
  server->trickle(kManifest, test::read_file(site / "downloads/listfile.nv"), 8, 1s);
  auto run = run_checked({check_request(1)});
  EXPECT_THAT(error_of(run, "1"), ::testing::StartsWith("Failed to read response: "));
  EXPECT_FALSE(fs::exists(game / "update-checked-files.log"));
}

// The one test that waits the real minute (the download suite tests the rule with its own clock):
// a transfer that stalls ends its attempt by itself, through the driver, and the next attempt of
// the same run asks only for the rest.
TEST_F(Faults, ATransferSilentForAMinuteIsResumedByItself) {
  const std::string common = std::string(200 * 1024, 'c');
  server->answers("/downloads/game-files/Data/common.bin",
                  {{.content = common, .etag = "\"c1\"", .cut_after = 1000, .stall = true}, {.content = common, .etag = "\"c1\""}});
  auto run = run_checked({download_request(1)}, "Data/common.bin");
  EXPECT_EQ(test::answers(run.lines)["1"].ok, "null") << error_of(run, "1");
  EXPECT_EQ(test::read_file(game / "Data/common.bin"), common);
  const auto seen = server->seen("/downloads/game-files/Data/common.bin");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=1000-");
  EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& l) {
    return l.find("Connection lost \u2014 resuming in") != std::string::npos ||
           l.find("Connection lost \\u2014 resuming in") != std::string::npos;
  })) << "the wait was never shown";
}

// A connection reset mid-body costs only the rest of the file, within the same UPDATE.
TEST_F(Faults, AResetMidBodyIsResumedWithinTheSameRun) {
  const std::string common = std::string(200 * 1024, 'c');
  server->answers("/downloads/game-files/Data/common.bin",
                  {{.content = common, .etag = "\"c1\"", .cut_after = 120 * 1024}, {.content = common, .etag = "\"c1\""}});
  auto run = run_checked({download_request(1)}, "Data/common.bin");
  EXPECT_EQ(test::answers(run.lines)["1"].ok, "null") << error_of(run, "1");
  std::size_t sent = 0;
  for (const auto& seen : server->seen("/downloads/game-files/Data/common.bin")) sent += seen.sent;
  EXPECT_EQ(sent, common.size());  // within 1.15 times the file: here exactly once
}

// A launcher killed (SIGKILL) in the middle of a file leaves the old file whole and its part
// beside it; the next launcher's UPDATE resumes from that part.
TEST_F(Faults, ALauncherKilledMidFileLeavesTheOldFileAndTheNextResumes) {
  // Larger than a body gathered in memory: what arrived is on the disk when the launcher dies.
  const std::string big = std::string(600 * 1024, 'b');
  test::write_file(root / "client/Data/big.bin", big);
  auto summary = published.publish("2.0");
  ASSERT_TRUE(summary) << summary.error();
  manifest = summary->manifest;
  test::write_file(game / "Data/big.bin", "an older big.bin");
  server->answers("/downloads/game-files/Data/big.bin",
                  {{.content = big, .etag = "\"b1\"", .cut_after = 100 * 1024, .stall = true},
                   {.content = big, .etag = "\"b1\""}});
  const fs::path pid_file = root / "driver.pid";
  auto first = std::async(std::launch::async, [&] {
    return test::run_driver(download_request(1) + "\n", game, "exec", "echo $$ > '" + pid_file.string() + "';");
  });
  const fs::path part = game / "Data/big.bin.tavrin-part";
  for (int i = 0; i < 1000 && !(fs::exists(part) && fs::file_size(part) >= 100 * 1024); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fs::file_size(part), 100u * 1024) << "the first download never reached the stall";
  const pid_t pid = std::stoi(test::read_file(pid_file));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(first.get().status, 128 + SIGKILL);
  EXPECT_EQ(test::read_file(game / "Data/big.bin"), "an older big.bin");
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));

  auto run = run_checked({download_request(2)}, "Data/big.bin");
  EXPECT_EQ(test::answers(run.lines)["2"].ok, "null") << error_of(run, "2");
  EXPECT_EQ(test::read_file(game / "Data/big.bin"), big);
  const auto seen = server->seen("/downloads/game-files/Data/big.bin");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=102400-");
  EXPECT_EQ(seen[1].sent, big.size() - 100 * 1024);
}

// Not in sanitizer builds, which therefore do not claim to run it: a sanitizer's runtime must
// come first among the driver's libraries, before libfaketime.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The launcher's clocks run 360 times as fast as the server's (libfaketime): the file trickles
// for 13 s, over an hour of the launcher's time, and completes; nothing bounds a game file's
// whole transfer.
TEST_F(Faults, AFileThatTakesMoreThanAnHourCompletes) {
  const fs::path lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
  if (!fs::exists(lib)) TAVRIN_SKIP_UNLESS_CI("libfaketime is not installed (scripts/setup.sh installs it)");
  const std::string common(200 * 1024, 'c');
  server->trickle("/downloads/game-files/Data/common.bin", common, 1024, 65ms);
  auto run = run_checked({download_request(1)}, "Data/common.bin", "env LD_PRELOAD=" + lib.string() + " FAKETIME='+0 x360'");
  EXPECT_EQ(test::answers(run.lines)["1"].ok, "null") << error_of(run, "1");
  EXPECT_EQ(test::read_file(game / "Data/common.bin"), common);
}
#endif

TEST_F(Faults, ManifestOfAHundredThousandEntries) {
  ListDistributionResult big;
  for (int i = 0; i < 100000; ++i) {
    big.gameFiles.push_back({"f", "Data/bulk/" + std::to_string(i) + ".bin", 1, "m", "02cc5d05", "bin"});
  }
  server->body(kManifest, sealed(records::write(big)));
  auto run = run_checked({check_request(1)});
  auto got = test::answers(run.lines);
  ASSERT_TRUE(got["1"].ok) << error_of(run, "1");
  EXPECT_THAT(*got["1"].ok, ::testing::StartsWith(R"({"upToDate":false,"filesNeedingUpdate":100000,)"));
  std::ifstream log(game / "update-checked-files.log");
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, 100002u);
}

TEST_F(Faults, TheDiskRefuses) {
  // A folder where a file must go: the check calls it missing, the download refuses to touch it.
  test::write_file(game / "Data/common.bin/keep.txt", "mine");
  auto run = run_checked({check_request(1), download_request(2)});
  auto got = test::answers(run.lines);
  ASSERT_TRUE(got["1"].ok);
  EXPECT_THAT(*got["1"].ok, ::testing::HasSubstr(R"({"path":"Data/common.bin","source":"game-files")"));
  EXPECT_EQ(error_of(run, "2"), "Failed to create file " + (game / "Data/common.bin").string() + ": Is a directory");
  EXPECT_EQ(test::read_file(game / "Data/common.bin/keep.txt"), "mine");
}

TEST_F(Faults, ReadOnlyFolderForTheLaunchersUser) {
  // Root ignores permissions, so the driver runs as nobody.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(game, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // nobody may not reach the build folder (a checkout under /root): it gets copies of the
  // driver and the tests' CA in a folder of its own, the driver trusting ca.pem where it runs.
  test::TempDir copies;
  fs::copy_file(TAVRIN_CLI_LOCAL_CA_BIN, copies / "driver");
  fs::copy_file(test::ca_file(), copies / "ca.pem");
  fs::permissions(copies.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(copies / "ca.pem", fs::perms::others_read, fs::perm_options::add);
  auto run = run_checked({check_request(1), download_request(2)}, "", "setpriv --reuid=65534 --regid=65534 --clear-groups",
                         "cd '" + copies.path().string() + "' &&", copies / "driver");
  auto got = test::answers(run.lines);
  ASSERT_TRUE(got["1"].ok) << error_of(run, "1");  // the scan still answers; its log is skipped
  EXPECT_FALSE(fs::exists(game / "update-checked-files.log"));
  EXPECT_EQ(error_of(run, "2"), "Failed to lock the launcher folder: Permission denied");
}

// The disk refuses a write midway (a file-size limit stands in for a full disk that the
// free-space test before the first byte could not foresee).
TEST_F(Faults, DiskFillsUpDuringADownload) {
  auto run = run_checked({download_request(1)}, "Data/common.bin", "", "trap '' XFSZ; ulimit -f 128;");
  EXPECT_THAT(error_of(run, "1"), ::testing::MatchesRegex("Failed to write .*/Data/common.bin: File too large"));
}

// Too little room for what is still to write, on a small tmpfs: refused before anything is
// written, naming both figures. What a file at a path already holds counts as written.
TEST_F(Faults, NotEnoughRoomForTheDownload) {
  if (::mount("tmpfs", game.c_str(), "tmpfs", 0, "size=128k") != 0) TAVRIN_SKIP_UNLESS_CI("cannot mount a tmpfs here (not root?)");
  test::write_file(game / "Data/enUS/locale.bin", std::string(1000, 'l'));
  auto run = run_checked({download_request(1)});
  // Every listed size but locale.bin's, which is already in place: 256,020 bytes.
  EXPECT_THAT(error_of(run, "1"), ::testing::MatchesRegex("Not enough free space: 250\\.02 KB needed, 1[0-9][0-9]\\.[0-9][0-9] KB free"));
  EXPECT_TRUE(server->requests().empty());
  std::set<std::string> present;
  for (const auto& e : fs::recursive_directory_iterator(game)) present.insert(e.path().lexically_relative(game).string());
  EXPECT_EQ(present, (std::set<std::string>{"Data", "Data/enUS", "Data/enUS/locale.bin"}));
  ::umount2(game.c_str(), MNT_DETACH);
}

TEST_F(Faults, MalformedCallsFromThePage) {
  struct Case {
    std::string request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"nope"})", "Command nope not found"},
      {R"({"id":2,"cmd":"Check_for_updates"})", "Command Check_for_updates not found"},
      {R"({"id":3,"cmd":"greet","params":{"name":"x"}})", "Command greet not allowed by ACL"},
      {R"({"id":4,"cmd":"repair_check"})", "invalid args `args` for command `repair_check`: command repair_check missing required key args"},
      {R"({"id":5,"cmd":"repair_check","params":{"args":{"mode":1}}})", "invalid args `args` for command `repair_check`: invalid type: integer `1`, expected a string"},
      {R"({"id":6,"cmd":"repair_check","params":{"args":null}})", "invalid args `args` for command `repair_check`: invalid type: null, expected struct RepairCheckArgs"},
      {R"({"id":7,"cmd":"download_updates","params":{"args":{}}})", "invalid args `args` for command `download_updates`: missing field `filesToDownload`"},
      {R"({"id":8,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"a","source":"updates","size":-1}]}}})",
       "invalid args `args` for command `download_updates`: invalid value: integer `-1`, expected u64"},
      {R"({"id":9,"cmd":"download_updates","params":{"args":{"filesToDownload":[],"speedLimitMbps":"fast"}}})",
       "invalid args `args` for command `download_updates`: invalid type: string \"fast\", expected f64"},
      {R"({"id":10,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"../escape","source":"updates","size":1}]}}})",
       "Refusing to write outside the launcher directory: ../escape"},
      {R"({"id":11,"cmd":"launch_game","params":{"args":{"deleteCacheBeforeLaunch":null}}})",
       "invalid args `args` for command `launch_game`: invalid type: null, expected a boolean"},
      {R"({"id":12,"cmd":"launch_game","params":[]})", "invalid args `args` for command `launch_game`: invalid type: sequence, expected a map"},
      {R"({"id":13,"cmd":"launch_game","params":{"args":{}}})", "Wow.exe not found in the launcher directory."},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) requests.push_back(c.request);
  auto run = run_checked(requests);
  auto got = test::answers(run.lines);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& a = got[std::to_string(i + 1)];
    EXPECT_EQ(a.error.value_or("(ok)"), cases[i].error) << cases[i].request;
  }
  EXPECT_TRUE(test::events(run.lines).empty()) << "a refused call ran its body";
}

TEST_F(Faults, ThreeHundredCallsInFlight) {
  const std::vector<std::string> kinds = {
      check_request(0), R"({"id":0,"cmd":"repair_check","params":{"args":{"mode":"quick"}}})",
      R"({"id":0,"cmd":"fetch_articles"})", R"({"id":0,"cmd":"cancel_download"})",
      R"({"id":0,"cmd":"get_install_dir"})", R"({"id":0,"cmd":"launch_game","params":{"args":{}}})",
      download_request(0)};
  std::vector<std::string> requests;
  for (int i = 1; i <= 300; ++i) {
    std::string r = kinds[static_cast<std::size_t>(i) % kinds.size()];
    r.replace(r.find("\"id\":0"), 6, "\"id\":" + std::to_string(i));
    requests.push_back(r);
  }
  auto run = run_checked(requests, kAnyOneFile);
  auto got = test::answers(run.lines);
  EXPECT_EQ(got.size(), 301u);
  for (const auto& [id, a] : got) EXPECT_NE(a.ok.has_value(), a.error.has_value()) << id;
}

// A game that prints and keeps running: the driver's output stays pure JSON lines and ends
// while the game still runs; what the game prints goes to the driver's standard error.
TEST_F(Faults, TheGameKeepsOffTheDriversOutput) {
  test::write_file(game / "Wow.exe",
                   "#!/bin/sh\n"
                   "echo 'game says hello'\n"
                   "echo 'game warns' >&2\n"
                   "read -r line && echo \"game read $line\"\n"
                   "echo $$ > game.pid.tmp && mv game.pid.tmp game.pid\n"
                   "exec sleep 30\n");
  fs::permissions(game / "Wow.exe", fs::perms::owner_all);
  test::TempDir io;
  auto run = test::run_driver_piped(R"({"id":1,"cmd":"launch_game","params":{"args":{"deleteCacheBeforeLaunch":false}}})"
                                    "\n" + kNext + "\n",
                                    game, io / "stderr.txt");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.size(), 2u) << ::testing::PrintToString(run.lines);
  auto got = test::answers(run.lines);  // fails on any line that is not a JSON object
  EXPECT_EQ(got["1"].ok, "null");
  EXPECT_EQ(got["999"].ok, "\"" + game.string() + "\"");
  for (int i = 0; i < 400 && !fs::exists(game / "game.pid"); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(fs::exists(game / "game.pid")) << "the game never got past its first lines";
  const pid_t pid = std::stoi(test::read_file(game / "game.pid"));
  EXPECT_EQ(::kill(pid, 0), 0) << "the output ended only after the game did";
  ::kill(pid, SIGKILL);
  // Standard input was /dev/null: the game read nothing of the driver's requests.
  EXPECT_EQ(test::read_file(io / "stderr.txt"), "game says hello\ngame warns\n");
}

// With the release key, a file in place counts only by its signed SHA-256: files overwritten with
// other bytes of the same size and XXH32 are listed by the check without a cache and by both
// repairs, never vouched for by a version cache, and UPDATE puts the true files back. Without the
// key, XXH32 decides as it always did.
TEST_F(Faults, FilesInPlaceWithTheListedXxh32ButAnotherSha256) {
  published.sign_with(test::PublishedSite::test_signing());
  auto summary = published.publish("2.0");
  ASSERT_TRUE(summary) << summary.error();
  manifest = summary->manifest;
  fs::copy(root / "client", game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::copy(root / "updates", game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto forge = [&] {
    for (const char* path : {"Data/common.bin", "Data/patch.bin"}) {
      const std::string twin = xxh32_twin(test::read_file(game / path));
      ASSERT_NE(twin, test::read_file(game / path));
      const auto before = hash_file(game / path).digest;
      test::write_file(game / path, twin);
      ASSERT_EQ(hash_file(game / path).digest, before);
    }
  };
  forge();
  const auto repair = [](int id, const char* mode) {
    return "{\"id\":" + std::to_string(id) + R"(,"cmd":"repair_check","params":{"args":{"mode":")" + mode + "\"}}}";
  };
  const std::string forged_listed = R"("filesNeedingUpdate":2,"filesToDownload":[)"
                                    R"({"path":"Data/common.bin","source":"game-files","size":204800},)"
                                    R"({"path":"Data/patch.bin","source":"updates","size":51200}],)";
  in_turn = true;
  auto checked = run_checked({check_request(1), repair(2, "quick"), repair(3, "full")}, "", "", "", TAVRIN_CLI_SIGNED_BIN);
  auto got = test::answers(checked.lines);
  for (const char* id : {"1", "2"}) {
    ASSERT_TRUE(got[id].ok) << error_of(checked, id);
    EXPECT_THAT(*got[id].ok, ::testing::HasSubstr(forged_listed)) << id;
    EXPECT_THAT(*got[id].ok, ::testing::EndsWith(R"("releaseVerified":true})")) << id;
  }
  ASSERT_TRUE(got["3"].ok) << error_of(checked, "3");
  EXPECT_THAT(*got["3"].ok, ::testing::HasSubstr(R"("filesNeedingUpdate":5,)"));
  EXPECT_FALSE(fs::exists(game / "version-cache.txt"));
  EXPECT_THAT(test::read_file(game / "update-checked-files.log"),
              ::testing::HasSubstr("  game-files  Data/common.bin  NEEDS_UPDATE  expected="));
  EXPECT_THAT(test::read_file(game / "update-checked-files.log"), ::testing::HasSubstr("(not the signed SHA-256)\n"));

  // The download holds them to the SHA-256 as well: neither counts as already in place.
  auto updated = run_checked({download_request(4), check_request(5)}, kAnyOneFile, "", "", TAVRIN_CLI_SIGNED_BIN);
  EXPECT_EQ(test::answers(updated.lines)["4"].ok, "null") << error_of(updated, "4");
  EXPECT_THAT(test::answers(updated.lines)["5"].ok.value_or(error_of(updated, "5")),
              ::testing::StartsWith(R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":true})"));
  EXPECT_TRUE(test::read_file(game / "Data/common.bin") == test::read_file(root / "client/Data/common.bin"));
  EXPECT_TRUE(test::read_file(game / "Data/patch.bin") == test::read_file(root / "updates/Data/patch.bin"));
  EXPECT_EQ(server->count("/downloads/game-files/Wow.exe"), 0u);

  forge();
  fs::remove(game / "version-cache.txt");
  const auto unsigned_run = test::run_driver(check_request(6) + "\n", game);
  EXPECT_EQ(test::answers(unsigned_run.lines)["6"].ok,
            R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
}

// A link, a second name or a folder planted at the part file's path while the run waits out a
// busy host: the launcher never writes through it. The run puts a regular file of its own in
// place, or fails naming the file; the file outside keeps its bytes. With and without a key.
TEST_F(Faults, SomethingPlantedAtThePartPathDuringABusyWait) {
  published.sign_with(test::PublishedSite::test_signing());
  ASSERT_TRUE(published.publish("2.0"));
  const std::string common(200 * 1024, 'c');
  const fs::path outside = root / "outside.bin", part = game / "Data/common.bin.tavrin-part";
  test::write_file(outside, "the player's own file, elsewhere");
  const std::string only_common =
      R"({"id":1,"cmd":"download_updates","params":{"args":{"filesToDownload":[{"path":"Data/common.bin","source":"game-files","size":204800}]}}})";
  struct Plant {
    const char* name;
    std::function<void()> plant;
    bool succeeds;
  };
  const Plant plants[] = {
      {"a link", [&] { fs::create_symlink(outside, part); }, true},
      {"a second name", [&] { fs::create_hard_link(outside, part); }, true},
      {"a folder", [&] { fs::create_directories(part / "inside"); }, false},
  };
  for (const fs::path driver : {fs::path(TAVRIN_CLI_TEST_BIN), fs::path(TAVRIN_CLI_SIGNED_BIN)}) {
    for (const Plant& p : plants) {
      SCOPED_TRACE(std::string(p.name) + " for " + driver.filename().string());
      fs::remove_all(part);
      fs::remove(game / "Data/common.bin");
      server->answers("/downloads/game-files/Data/common.bin",
                      {{.status = 503, .retry_after = "1"}, {.content = common, .etag = "\"c1\""}});
      const auto asked = [&, before = server->count("/downloads/game-files/Data/common.bin")] {
        return server->count("/downloads/game-files/Data/common.bin") - before;
      };
      auto running = std::async(std::launch::async, [&] {
        return run_checked({only_common}, "Data/common.bin", "", "", driver);
      });
      for (int i = 0; i < 1000 && asked() == 0; ++i) std::this_thread::sleep_for(5ms);
      ASSERT_EQ(asked(), 1u) << "the host was never asked";
      p.plant();
      const auto run = running.get();
      EXPECT_EQ(asked(), 2u);
      EXPECT_EQ(test::read_file(outside), "the player's own file, elsewhere");
      EXPECT_EQ(fs::hard_link_count(outside), 1u);
      if (p.succeeds) {
        EXPECT_EQ(test::answers(run.lines)["1"].ok, "null") << error_of(run, "1");
        EXPECT_EQ(fs::symlink_status(game / "Data/common.bin").type(), fs::file_type::regular);
        EXPECT_EQ(test::read_file(game / "Data/common.bin"), common);
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
      } else {
        EXPECT_EQ(error_of(run, "1"), "Failed to create file " + (game / "Data/common.bin").string() + ": Is a directory");
        EXPECT_FALSE(fs::exists(game / "Data/common.bin"));
      }
    }
  }
}

// The sequence a signed launcher remembers is that of a release whose list of files matched: a
// version file seen before its list was uploaded (or whose list never matches) holds no folder to
// it, and the operator's rollback to the release before it is accepted. Something else than a file
// where the sequence is kept is refused with a plain text.
TEST_F(Faults, TheSequenceOfAReleaseWhoseListNeverMatchedIsNotRemembered) {
  auto signing = test::PublishedSite::test_signing();
  signing.sequence = 100;
  published.sign_with(signing);
  ASSERT_TRUE(published.publish("2.0"));
  const std::string version_100 = test::read_file(site / "downloads/version.vn");
  const std::string list_100 = test::read_file(site / "downloads/listfile.nv");
  test::write_file(root / "client/Data/new.bin", "new in 2.1");
  signing.sequence = 200;
  published.sign_with(signing);
  ASSERT_TRUE(published.publish("2.1"));
  server->body(kManifest, list_100);  // 2.1's version file is up, its list not yet

  auto half = run_checked({check_request(1)}, "", "", "", TAVRIN_CLI_SIGNED_BIN);
  EXPECT_THAT(error_of(half, "1"), ::testing::StartsWith("The server's list of files is not the one its release was signed with"));
  EXPECT_FALSE(fs::exists(game / "release-sequence.txt"));

  server->body("/downloads/version.vn", version_100);  // the operator rolls back
  auto rolled_back = run_checked({check_request(2)}, "", "", "", TAVRIN_CLI_SIGNED_BIN);
  EXPECT_THAT(test::answers(rolled_back.lines)["2"].ok.value_or(error_of(rolled_back, "2")),
              ::testing::HasSubstr(R"("releaseVerified":true)"));
  EXPECT_EQ(test::read_file(game / "release-sequence.txt"), "100");

  fs::remove(game / "release-sequence.txt");
  fs::create_directory(game / "release-sequence.txt");
  auto blocked = run_checked({check_request(3)}, "", "", "", TAVRIN_CLI_SIGNED_BIN);
  EXPECT_EQ(error_of(blocked, "3"),
            "The launcher cannot keep its record of the releases it accepted: release-sequence.txt is not a file but "
            "a folder: remove it, then try again");
}

}  // namespace
}  // namespace tavrin
