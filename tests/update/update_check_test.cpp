// The update check and the repair check against the real HTTPS test server and a real game
// folder: the version shortcut, scans, the version cache, the log, and every manifest failure.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <future>
#include <regex>

#include "dispatch/dispatcher.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"
#include "update/update_check.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Runs check_for_updates and repair_check against a local HTTPS server, with a temporary game
// folder as the client. The server serves a sealed version file and a sealed manifest. The Checks
// fixture owns the folder, the server and an app pointed at the server's port. Its helpers seal
// JSON with the test key, and local() writes a file and returns the manifest entry whose XXH32
// digest and size match it. Each test sets up server answers and files, runs a check, then
// compares the JSON answer, the emitted events, the request counts, the version cache and the
// checked-files log.
const std::string kVersionPath = "/downloads/version.vn";
const std::string kManifestPath = "/downloads/listfile.nv";

// Wraps plain text in the encrypted container the checks expect from the server, using the shared
// test key, so the server's bodies open the way published ones do.
std::string sealed(std::string_view plain) {
  return *encrypt_resource(plain, test::kTestKey, "0123456789abcdef");
}

// Formats the XXH32 digest (seed 0) as eight lowercase hex digits, zero-padded, which is the form
// the manifest hashes take in these tests; the buffer holds the eight digits plus the terminator.
std::string digest_of(std::string_view content) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", XXH32(content.data(), content.size(), 0));
  return text;
}

// Casting to unsigned char before std::toupper keeps the call defined for bytes above 0x7F.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The answer's list as JSON, without what it says about the folder beside it (the free space
// depends on the machine; CheckAnswerDescribesTheFolderBesideAList tests those fields).
std::string list_json(UpdateCheckResult r) {
  // A reset optional is left out of records::write's output, as the up-to-date answers elsewhere
  // show, so the expected strings compare only the list part.
  r.totalFiles.reset();
  r.totalBytes.reset();
  r.freeBytes.reset();
  r.folderNotWritable.reset();
  return records::write(r);
}

// The name, date and kind are placeholders the tests never vary; the default size of 1 is the size
// the unsafe-path test expects back in its answer.
FileEntry entry(std::string path, std::string hash, std::uint64_t size = 1) {
  return FileEntry{"name", std::move(path), size, "2025-01-01T00:00:00Z", std::move(hash), "bin"};
}

class Checks : public ::testing::Test {
 protected:
  test::TempDir game;
  test::HttpsServer server;
  // Members are built in declaration order, so the folder and the server exist before app takes
  // the folder's path and the server's port.
  test::TestApp app{game.path(), test::settings_for(server.port())};

  // Both files sit in the game folder's root; tests plant them, read them, or replace them with a
  // directory or a pipe.
  fs::path cache_file() const { return game / "version-cache.txt"; }
  fs::path log_file() const { return game / "update-checked-files.log"; }

  // The version file names only a label, with no manifest digest or size, which the binding test
  // treats as an older publisher's file.
  void serve_version(std::string_view version) {
    server.body(kVersionPath, sealed("{\"version\":\"" + std::string(version) + "\"}"));
  }
  void serve_manifest(const ListDistributionResult& manifest) {
    server.body(kManifestPath, sealed(records::write(manifest)));
  }
  // A local file and the manifest entry that matches it.
  FileEntry local(const std::string& path, const std::string& content) {
    test::write_file(game / path, content);
    return entry(path, digest_of(content), content.size());
  }
  // Each update check that scans emits exactly one verifying phase event; the shortcut and the
  // repair check emit none in these tests.
  std::vector<std::pair<std::string, std::string>> verifying_events(std::size_t n) {
    return std::vector<std::pair<std::string, std::string>>(n, {"update-check-phase", "\"verifying\""});
  }
};

// The cache matches the server label, so the check answers at once: no manifest request, no event,
// and the log and cache are left as they were. The manifest names an absent file, so any scan
// would have shown up in the answer.
TEST_F(Checks, EqualVersionsTakeTheShortcutWithoutLookingAtAnything) {
  test::write_file(cache_file(), "1.0.7\n");
  test::write_file(log_file(), "previous report");
  // The escaped \n becomes a newline when the JSON is parsed, so the label is " 1.0.7" plus a
  // newline and equals the cached "1.0.7\n" only once both are trimmed.
  serve_version(" 1.0.7\\n");
  serve_manifest({{entry("Data/absent.bin", "00000000")}, {}});

  auto r = check_for_updates(app, app.folder(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(records::write(*r), R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(server.count(kManifestPath), 0u);
  EXPECT_EQ(test::read_file(log_file()), "previous report");
  EXPECT_EQ(test::read_file(cache_file()), "1.0.7\n");
}

TEST_F(Checks, ScanSelectsEveryDifferingListingInManifestOrderAndLogsIt) {
  const auto common = local("Data/common.bin", "common");
  auto shouting = local("Data/loud.bin", "loud");
  // The log shows this entry as Data/loud.bin, so leading separators and backslashes are
  // normalised before the file is looked up.
  shouting.path = "\\Data\\loud.bin";
  // Padding and uppercase hex still match: the log shows the lowercase digest as both expected and
  // actual.
  shouting.hash = "  " + upper(shouting.hash) + "\n";
  test::write_file(game / "Data/changed.bin", "local edit");
  // A directory at a listed file's path counts as missing rather than stopping the scan.
  fs::create_directories(game / "Data/folder.bin");
  test::write_file(log_file(), "previous report");
  serve_version("2.0");
  // Data/dup.bin is listed in both lists and is selected once for each list with its own source.
  // The answer keeps game-files before updates, each in manifest order.
  serve_manifest({{common, shouting, entry("Data/dup.bin", "11111111", 7)},
                  {entry("Data/dup.bin", "11111111", 7), entry("Data/changed.bin", digest_of("server"), 6),
                   entry("/Data/folder.bin", "22222222", 9)}});

  auto r = check_for_updates(app, app.folder(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(list_json(*r),
            R"({"upToDate":false,"filesNeedingUpdate":4,"filesToDownload":[)"
            R"({"path":"Data/dup.bin","source":"game-files","size":7},)"
            R"({"path":"Data/dup.bin","source":"updates","size":7},)"
            R"({"path":"Data/changed.bin","source":"updates","size":6},)"
            R"({"path":"Data/folder.bin","source":"updates","size":9}],"releaseVerified":false})");
  EXPECT_EQ(app.events(), verifying_events(1));
  EXPECT_FALSE(fs::exists(cache_file()));  // files differ: the version is not recorded

  const std::string log = test::read_file(log_file());
  std::smatch header;
  // The timestamp varies, so only the header's shape is matched; everything after it is compared
  // exactly.
  ASSERT_TRUE(std::regex_search(log, header, std::regex(R"(^=== Update check at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC ===\n)")))
      << log;
  // Six checked: two ok game files plus four needing update, matching filesNeedingUpdate in the
  // answer.
  EXPECT_EQ(log.substr(header.length()),
            "  game-files  Data/common.bin  ok  expected=" + common.hash + "  actual=" + common.hash + "\n"
            "  game-files  Data/loud.bin  ok  expected=" + digest_of("loud") + "  actual=" + digest_of("loud") + "\n"
            "  game-files  Data/dup.bin  NEEDS_UPDATE  expected=11111111  actual=missing\n"
            "  updates  Data/dup.bin  NEEDS_UPDATE  expected=11111111  actual=missing\n"
            "  updates  Data/changed.bin  NEEDS_UPDATE  expected=" + digest_of("server") +
                "  actual=" + digest_of("local edit") + "\n"
            "  updates  Data/folder.bin  NEEDS_UPDATE  expected=22222222  actual=missing\n"
            "Total checked: 6, needing update: 4\n");
}

TEST_F(Checks, ACompleteScanRecordsTheServersVersionOnlyWhenItIsKnown) {
  struct Case {
    const char* name;
    std::optional<std::string> cache_before;
    std::optional<std::string> server_version;  // none: the version file answers 503
    bool empty_manifest;
    std::optional<std::string> cache_after;
  };
  const Case cases[] = {
      {"no_cache", std::nullopt, "2.0", false, "2.0"},
      {"stale_cache_replaced", "1.0", "2.0", false, "2.0"},
      {"version_unknown", std::nullopt, std::nullopt, false, std::nullopt},
      {"version_unknown_keeps_stale_cache", "1.0", std::nullopt, false, "1.0"},
      {"both_lists_empty", std::nullopt, "2.0", true, "2.0"},
  };
  const auto file = local("Data/a.bin", "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new app and a removed cache, so a version recorded by the previous case
    // cannot carry over.
    test::TestApp fresh(game.path(), test::settings_for(server.port()));
    fs::remove(cache_file());
    if (c.cache_before) test::write_file(cache_file(), *c.cache_before);
    // A 503 on the version file leaves the label unknown; the scan still runs and answers up to
    // date, but records nothing.
    if (c.server_version) serve_version(*c.server_version);
    else server.status(kVersionPath, 503);
    // In both_lists_empty a default manifest lists nothing, so the file installed by the earlier
    // cases is reported as removed and the total is zero.
    serve_manifest(c.empty_manifest ? ListDistributionResult{} : ListDistributionResult{{file}, {}});

    auto r = check_for_updates(fresh, fresh.folder(), {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(records::write(*r), R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
    EXPECT_EQ(fresh.events(), verifying_events(1));
    // A known label replaces whatever was cached; an unknown one leaves the old cache, or no
    // cache, exactly as it was.
    if (c.cache_after) EXPECT_EQ(test::read_file(cache_file()), *c.cache_after);
    else EXPECT_FALSE(fs::exists(cache_file()));
    // The empty release drops the file the ones before it installed: the log says it went.
    EXPECT_TRUE(test::read_file(log_file()).ends_with(
        c.empty_manifest ? " ===\nTotal checked: 0, needing update: 0\nremoved Data/a.bin (the release no longer names it)\n"
                         : "Total checked: 1, needing update: 0\n"))
        << test::read_file(log_file());
  }
}

// The label counts as known only beside the manifest it was published with: named by digest and
// size, or (an older publisher's file, naming none) unchanged when asked again after the
// manifest. Otherwise both checks still scan and answer, and vouch for nothing.
TEST_F(Checks, TheServersVersionIsKnownOnlyBesideItsOwnManifest) {
  const auto file = local("Data/a.bin", "a");
  // These exact sealed bytes are what the server returns for the manifest, so their SHA-256 and
  // length can be bound into a version file.
  const std::string listfile = sealed(records::write(ListDistributionResult{{file}, {}}));
  // Bytes of a different manifest, used to build version files that vouch for something other than
  // what is served.
  const std::string other = sealed(records::write(ListDistributionResult{{entry("Data/a.bin", digest_of("b"))}, {}}));
  server.body(kManifestPath, listfile);
  // Builds a version file that names a label together with the digest and size of one particular
  // manifest.
  const auto bound_to = [](const std::string& label, const std::string& bytes) {
    return sealed(R"({"version":")" + label + R"(","manifestSha256":")" + platform::sha256_hex(bytes).value() +
                  R"(","manifestSize":)" + std::to_string(bytes.size()) + "}");
  };
  // A version file in the older form, naming only its label.
  const auto plain = [](const std::string& label) { return sealed(R"({"version":")" + label + R"("})"); };
  struct Case {
    const char* name;
    std::vector<std::string> version_files;  // in the order they are served
    bool known;
    std::size_t version_requests;  // by the update check
  };
  // For right_digest_other_size the digest matches but manifestSize 1 does not equal the
  // listfile's length, so the label stays unknown and the update check asks a second time.
  const Case cases[] = {
      {"bound_to_these_bytes", {bound_to("2.0", listfile)}, true, 1},
      // Asked again once, in case a publish came between the two requests: it did not.
      {"bound_to_another_manifest", {bound_to("2.0", other)}, false, 2},
      {"right_digest_other_size",
       {sealed(R"({"version":"2.0","manifestSha256":")" + platform::sha256_hex(listfile).value() +
               R"(","manifestSize":1})")},
       false, 2},
      // It did: the version file that came with the manifest vouches for it.
      {"publish_between_the_requests", {bound_to("1.9", other), bound_to("2.0", listfile)}, true, 2},
      {"older_publisher_steady_label", {plain("2.0")}, true, 2},
      {"older_publisher_label_moved", {plain("2.0"), plain("2.1")}, false, 2},
      {"older_publisher_then_bound_to_another", {plain("2.0"), bound_to("2.0", other)}, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both checks must agree on whether the label is known. Request counts, cache and log are
    // asserted only for the update check.
    for (const bool repair : {false, true}) {
      SCOPED_TRACE(repair ? "repair check" : "update check");
      test::TestApp fresh(game.path(), test::settings_for(server.port()));
      fs::remove(cache_file());
      server.bodies(kVersionPath, c.version_files);
      // The server's counter runs across all cases, so only the difference belongs to this check.
      const std::size_t before = server.count(kVersionPath);
      auto r = repair ? repair_check(fresh, fresh.folder(), {}, {"quick"}) : check_for_updates(fresh, fresh.folder(), {});
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->upToDate);
      // latest_check is set only when the label was vouched for, under either check.
      EXPECT_EQ(fresh.folder().latest_check() != nullptr, c.known);
      if (!repair) {
        EXPECT_EQ(fs::exists(cache_file()), c.known);
        EXPECT_EQ(server.count(kVersionPath) - before, c.version_requests);
        EXPECT_TRUE(fs::exists(log_file()));
      }
    }
  }
}

TEST_F(Checks, ManifestFailuresAnswerTheirTextAndLeaveLogAndCacheAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // a trailing '*' stands for the cause's own text
  };
  const Case cases[] = {
      {"404", [&] { server.status(kManifestPath, 404); }, "Listfile request failed with status: 404 Not Found"},
      {"not_a_container", [&] { server.body(kManifestPath, std::string(20, 'x')); },
       "The server's files do not open with this launcher's key (fingerprint *), and the server names no key: Decrypt failed: Unpad"},
      {"empty_body", [&] { server.body(kManifestPath, ""); },
       "The server's files do not open with this launcher's key (fingerprint *), and the server names no key: Ciphertext too short"},
      {"bad_json", [&] { server.body(kManifestPath, sealed("{\"gameFiles\": [],\n  \"updates\": nul}")); },
       "Invalid listfile: *at line 2 column "},
      {"missing_list", [&] { server.body(kManifestPath, sealed("{\"gameFiles\": []}")); },
       "Invalid listfile: missing field `updates` at line 1 column *"},
      {"cut", [&] { server.cut(kManifestPath, std::string(4096, 'x'), 100); }, "Failed to read response: *"},
  };
  // The cached 1.0 differs from the served 2.0, so no shortcut is taken and every case reaches the
  // manifest, which must then leave cache and log untouched.
  test::write_file(cache_file(), "1.0");
  test::write_file(log_file(), "previous report");
  serve_version("2.0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's answer for the manifest path before the next case arranges its
    // own.
    server.clear(kManifestPath);
    c.arrange();
    auto r = check_for_updates(app, app.folder(), {});
    ASSERT_FALSE(r);
    const auto star = c.error.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.error().starts_with(c.error.substr(0, star))) << r.error();
      EXPECT_NE(r.error().find(c.error.substr(star + 1)), std::string::npos) << r.error();
    }
    EXPECT_EQ(test::read_file(cache_file()), "1.0");
    EXPECT_EQ(test::read_file(log_file()), "previous report");
  }
  // Every failing check still emitted its verifying event, so the failure comes after the scan has
  // begun, not at the version shortcut.
  EXPECT_EQ(app.events(), verifying_events(std::size(cases)));

  // With the server stopped, the fetch itself fails, which gives a different prefix from an HTTP
  // status error.
  server.stop();
  auto offline = check_for_updates(app, app.folder(), {});
  ASSERT_FALSE(offline);
  EXPECT_TRUE(offline.error().starts_with("Failed to fetch listfile: ")) << offline.error();
}

TEST_F(Checks, PathsReachingOutsideTheGameFolderAreNeverOpened) {
  // The game lives in a subfolder; each unsafe path names a file that exists and would match.
  const fs::path client = game / "client";
  const std::string secret = "not the game's";
  test::write_file(game / "x", secret);
  // On this platform "C:/x" under client is just nested folders, so a path taken literally would
  // find a matching file.
  test::write_file(client / "C:/x", secret);
  test::write_file(client / "a/inside.bin", secret);
  // The first three escape the folder or look absolute. The fourth resolves to a/inside.bin inside
  // it and matches, so it must not be selected.
  const std::vector<FileEntry> entries{entry("../x", digest_of(secret)), entry("a\\..\\..\\x", digest_of(secret)),
                                       entry("C:/x", digest_of(secret)), entry("a/./inside.bin", digest_of(secret))};
  serve_version("3.0");
  serve_manifest({entries, {}});
  test::TestApp in_client(client, test::settings_for(server.port()));

  auto r = check_for_updates(in_client, in_client.folder(), {});
  ASSERT_TRUE(r) << r.error();
  // Backslashes come back as forward slashes, and a/./inside.bin is absent from the list because
  // it was opened inside the folder and matched.
  EXPECT_EQ(list_json(*r),
            R"({"upToDate":false,"filesNeedingUpdate":3,"filesToDownload":[)"
            R"({"path":"../x","source":"game-files","size":1},)"
            R"({"path":"a/../../x","source":"game-files","size":1},)"
            R"({"path":"C:/x","source":"game-files","size":1}],"releaseVerified":false})");
  const std::string log = test::read_file(client / "update-checked-files.log");
  for (const char* path : {"../x", "a/../../x", "C:/x"})
    EXPECT_NE(log.find(std::string("  game-files  ") + path + "  NEEDS_UPDATE  expected=" + digest_of(secret) +
                       "  actual=missing\n"),
              std::string::npos)
        << path << "\n" << log;
  EXPECT_NE(log.find("  game-files  a/inside.bin  ok  "), std::string::npos) << log;

  // The repair check refuses the same three paths, so its count matches the update check's.
  auto repair = repair_check(in_client, in_client.folder(), {}, {"quick"});
  ASSERT_TRUE(repair) << repair.error();
  EXPECT_EQ(repair->filesNeedingUpdate, 3u);
}

// Names with control characters are never opened (a U+0000 would check a shorter name that
// exists), their log lines cannot be forged, and nothing at a game file's or the launcher's own
// file names can stall or stop the scan.
TEST_F(Checks, ControlCharactersAndSpecialFilesNeitherForgeNorStallTheScan) {
  const std::string content = "MZ game";
  test::write_file(game / "Wow.exe", content);
  // A real file whose name holds a newline; written raw into the log, the name would add a fake
  // total line.
  test::write_file(game / "a\nTotal checked: 99, needing update: 0", content);
  // A pipe with no writer would block a plain read forever, so the scan must not wait on it.
  ASSERT_EQ(::mkfifo((game / "pipe.bin").c_str(), 0644), 0);
  // The symlink points at an endless device, so hashing it by following the link would never
  // finish.
  fs::create_symlink("/dev/zero", game / "zero.bin");
  const auto ok = local("ok.bin", "fine");
  serve_version("4.0");
  serve_manifest({{entry("a\nTotal checked: 99, needing update: 0", digest_of(content)),
                   entry(std::string("Wow.exe\0.txt", 12), digest_of(content)), entry("pipe.bin", digest_of("")),
                   entry("zero.bin", digest_of("")), ok},
                  {}});
  fs::create_directory(cache_file());  // an unreadable cache is no cache: the check scans

  auto r = check_for_updates(app, app.folder(), {});
  ASSERT_TRUE(r) << r.error();
  // Only ok.bin matches; the other four are reported as needing update without being read.
  EXPECT_EQ(r->filesNeedingUpdate, 4u);
  const std::string log = test::read_file(log_file());
  const std::string tail = "  NEEDS_UPDATE  expected=" + digest_of(content) + "  actual=missing\n";
  EXPECT_NE(log.find("\n  game-files  a\\nTotal checked: 99, needing update: 0" + tail), std::string::npos) << log;
  EXPECT_NE(log.find("\n  game-files  Wow.exe\\u0000.txt" + tail), std::string::npos) << log;
  EXPECT_NE(log.find("\n  game-files  pipe.bin  NEEDS_UPDATE  expected=02cc5d05  actual=missing\n"), std::string::npos);
  EXPECT_NE(log.find("\n  game-files  zero.bin  NEEDS_UPDATE  expected=02cc5d05  actual=missing\n"), std::string::npos);
  // Five entry lines, one header and one total make seven newlines, so the newline in the name
  // added no line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5 + 2);
  EXPECT_TRUE(log.ends_with("Total checked: 5, needing update: 4\n")) << log;

  // Pipes as the version cache and as the log: still an answer, both left as they are.
  fs::remove(cache_file());
  fs::remove(log_file());
  // An open on a pipe with no peer can block, so the check has to answer without reading or
  // writing through these.
  ASSERT_EQ(::mkfifo(cache_file().c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(log_file().c_str(), 0644), 0);
  serve_manifest({{ok}, {}});
  auto again = check_for_updates(app, app.folder(), {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->upToDate);
  // Both stay pipes: the check neither replaced nor removed them.
  EXPECT_TRUE(fs::is_fifo(cache_file()));
  EXPECT_TRUE(fs::is_fifo(log_file()));
}

TEST_F(Checks, RepairSelectsEveryListingInFullModeAndOnlyDifferingOnesOtherwise) {
  const auto good = local("good.bin", "good");
  // \lost.bin normalises to the same path as the updates list's lost.bin, and good appears in both
  // lists, so full mode selects four.
  serve_manifest({{good, entry("\\lost.bin", "33333333", 5)}, {entry("lost.bin", "33333333", 5), good}});
  serve_version("9.9");
  const std::string differing =
      R"({"upToDate":false,"filesNeedingUpdate":2,"filesToDownload":[)"
      R"({"path":"lost.bin","source":"game-files","size":5},{"path":"lost.bin","source":"updates","size":5}],"releaseVerified":false})";
  // Only lowercase "full" selects every listing; "Full", "FULL" and the empty mode all fall back
  // to selecting only differing ones.
  const std::pair<std::string, std::string> cases[] = {
      {"full",
       R"({"upToDate":false,"filesNeedingUpdate":4,"filesToDownload":[)"
       R"({"path":"good.bin","source":"game-files","size":4},{"path":"lost.bin","source":"game-files","size":5},)"
       R"({"path":"lost.bin","source":"updates","size":5},{"path":"good.bin","source":"updates","size":4}],"releaseVerified":false})"},
      {"quick", differing},
      {"Full", differing},
      {"FULL", differing},
      {"", differing},
  };
  test::write_file(log_file(), "previous report");
  for (const auto& [mode, expected] : cases) {
    SCOPED_TRACE(mode);
    // A cache equal to the served version would be a shortcut for an update check; repair removes
    // it every time and scans anyway.
    test::write_file(cache_file(), "9.9");
    auto r = repair_check(app, app.folder(), {}, {mode});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(list_json(*r), expected);
    EXPECT_FALSE(fs::exists(cache_file()));
  }
  // Repair leaves the log untouched and emits no events.
  EXPECT_EQ(test::read_file(log_file()), "previous report");
  EXPECT_TRUE(app.events().empty());
  // Each repair notes the server's version for the download that may follow, first thing, and
  // (its version file naming no manifest) once more after the manifest.
  EXPECT_EQ(server.count(kVersionPath), 2 * std::size(cases));
  // The very first request of the test is the version file, so repair notes the version before the
  // manifest.
  EXPECT_EQ(server.requests().front(), kVersionPath);

  // With good.bin gone from disk, quick mode now selects it.
  fs::remove(game / "good.bin");
  serve_manifest({{good}, {}});
  auto quick = repair_check(app, app.folder(), {}, {"quick"});
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_EQ(list_json(*quick),
            R"({"upToDate":false,"filesNeedingUpdate":1,"filesToDownload":[{"path":"good.bin","source":"game-files","size":4}],"releaseVerified":false})");
  // An empty manifest leaves nothing to select even in full mode.
  serve_manifest({});
  EXPECT_EQ(records::write(repair_check(app, app.folder(), {}, {"full"}).value()),
            R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
}

// Beside a list, the answer says what the page tells the player before UPDATE: the whole
// distribution's size, the room on the disk, and a folder that cannot be written. Nothing of it
// beside an empty list, and the probe leaves nothing behind.
TEST_F(Checks, CheckAnswerDescribesTheFolderBesideAList) {
  const auto good = local("good.bin", "good");
  serve_version("5.0");
  // Three listings of sizes 4, 5 and 7. The totals cover the whole distribution, 3 files and 16
  // bytes, whatever differs and whatever the mode.
  serve_manifest({{good, entry("Data/lost.bin", "33333333", 5)}, {entry("patch.bin", "44444444", 7)}});

  for (const auto* mode : {"update", "quick", "full"}) {
    SCOPED_TRACE(mode);
    auto r = std::string_view(mode) == "update" ? check_for_updates(app, app.folder(), {})
                                                : repair_check(app, app.folder(), {}, {mode});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->totalFiles, 3u);
    EXPECT_EQ(r->totalBytes, 4u + 5u + 7u);
    ASSERT_TRUE(r->freeBytes);
    EXPECT_GT(*r->freeBytes, 0u);
    EXPECT_EQ(r->folderNotWritable, std::nullopt);
    // The write probe is removed after the check.
    EXPECT_FALSE(fs::exists(game / "launcher-write-test.tavrin-part"));
  }

  // When everything matches, the answer carries none of the folder fields.
  serve_manifest({{good}, {}});
  auto current = check_for_updates(app, app.folder(), {});
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(records::write(*current), R"({"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false})");
}

// A folder on a read-only disk is named by the check, with the system's words, before any UPDATE.
TEST_F(Checks, CheckNamesAFolderThatCannotBeWritten) {
  const fs::path client = game / "client";
  fs::create_directories(client);
  // Mounting needs privileges; without them the test is skipped unless running in CI.
  if (::mount("tmpfs", client.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
    TAVRIN_SKIP_UNLESS_CI("cannot mount a tmpfs here (not root?)");
  // Unmounts on scope exit, with a lazy detach, even when an assertion returns early.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{client};
  serve_version("6.0");
  serve_manifest({{entry("Wow.exe", "55555555", 3)}, {}});
  test::TestApp in_client(client, test::settings_for(server.port()));

  auto r = check_for_updates(in_client, in_client.folder(), {});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filesNeedingUpdate, 1u);
  // The text is the system's own message for a write refused by the read-only mount.
  EXPECT_EQ(r->folderNotWritable, "Read-only file system");
  auto repair = repair_check(in_client, in_client.folder(), {}, {"quick"});
  ASSERT_TRUE(repair) << repair.error();
  EXPECT_EQ(repair->folderNotWritable, "Read-only file system");
}

// Repair removes the cache before fetching the manifest, so a 404 still leaves no cache behind.
TEST_F(Checks, RepairDeletesTheCacheEvenWhenTheManifestFails) {
  test::write_file(cache_file(), "1.0");
  server.status(kManifestPath, 404);
  auto r = repair_check(app, app.folder(), {}, {"quick"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Listfile request failed with status: 404 Not Found");
  EXPECT_FALSE(fs::exists(cache_file()));
}

// Another launcher holds the folder's lock (its download owns the version cache): neither check
// writes or removes the cache, and both still answer. Let go, the same checks change it again.
TEST_F(Checks, TheCacheIsLeftAloneWhileAnotherLauncherHoldsTheFolder) {
  serve_manifest({{local("a.bin", "a")}, {}});
  serve_version("2.0");
  const auto check = [&] { return check_for_updates(app, app.folder(), {}); };
  const auto repair = [&] { return repair_check(app, app.folder(), {}, {"quick"}); };
  struct Case {
    const char* name;
    std::function<Result<UpdateCheckResult>()> run;
    std::optional<std::string> cache_before;
    std::optional<std::string> cache_when_free;
  };
  const Case cases[] = {
      {"update_check_writes", check, std::nullopt, "2.0"},
      {"repair_check_removes", repair, "1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool held : {true, false}) {
      SCOPED_TRACE(held ? "held" : "free");
      fs::remove(cache_file());
      if (c.cache_before) test::write_file(cache_file(), *c.cache_before);
      // Another object of the folder stands for the other launcher: its lock is a lock of its own.
      std::optional<LauncherFolder::Lock> other;
      if (held) {
        // try_lock returns a variant; the assertion checks that a lock was actually taken. The
        // optional holds it until the end of this iteration.
        other.emplace(LauncherFolder(game.path()).try_lock());
        ASSERT_TRUE(std::holds_alternative<platform::FolderLock>(*other));
      }
      auto r = c.run();
      ASSERT_TRUE(r) << r.error();
      EXPECT_TRUE(r->upToDate);
      // While held, the cache must be exactly as it was planted; when free, it must match what
      // each check produces.
      const auto expected = held ? c.cache_before : c.cache_when_free;
      if (expected) EXPECT_EQ(test::read_file(cache_file()), *expected);
      else EXPECT_FALSE(fs::exists(cache_file()));
    }
  }
}

TEST_F(Checks, CommandsAreRegisteredForThePage) {
  serve_manifest({{entry("a.bin", "44444444", 3)}, {}});
  serve_version("1");
  Dispatcher d(app);
  // Turns the dispatcher's callback into a blocking call. The references captured by the callback
  // stay valid because future.get() waits for it.
  auto call = [&](std::string_view name, std::string_view args) {
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    d.call(name, args, [&](Result<std::string> r) { answer.set_value(std::move(r)); });
    return future.get();
  };
  // The list, then the folder's description (the free space depends on the machine).
  const std::string one =
      R"({"upToDate":false,"filesNeedingUpdate":1,"filesToDownload":[{"path":"a.bin","source":"game-files","size":3}],)"
      R"("totalFiles":1,"totalBytes":3,"freeBytes":)";
  // Both commands answer with the list followed by the folder fields; the comparison stops before
  // the machine-dependent free space.
  EXPECT_TRUE(call("check_for_updates", "{}").value().starts_with(one));
  EXPECT_TRUE(call("repair_check", R"({"args":{"mode":"quick"}})").value().starts_with(one));
  // The arguments must arrive under an args key, and that object must contain mode.
  EXPECT_EQ(call("repair_check", "{}").error(),
            "invalid args `args` for command `repair_check`: command repair_check missing required key args");
  EXPECT_EQ(call("repair_check", R"({"args":{}})").error(),
            "invalid args `args` for command `repair_check`: missing field `mode`");

  // A launcher directory that cannot be resolved fails the check before any request.
  test::write_file(cache_file(), "1.0");
  const auto requests = server.requests().size();
  // From here the app reports that it cannot resolve the launcher directory.
  app.fail_launcher_dir("Failed to resolve launcher directory: gone");
  EXPECT_EQ(call("check_for_updates", "{}").error(), "Failed to resolve launcher directory: gone");
  EXPECT_EQ(call("repair_check", R"({"args":{"mode":"full"}})").error(), "Failed to resolve launcher directory: gone");
  // Neither command sent a request, and the planted cache survives, so the failure happens before
  // any network or file work.
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_TRUE(fs::exists(cache_file()));
}

}  // namespace
}  // namespace tavrin
