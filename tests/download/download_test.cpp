// download_updates against the real HTTPS test server and real folders: the event sequence,
// response shapes, every failure and what it leaves on disk, cancellation, two runs at once,
// unsafe paths, the version cache, and the throttle and report gate on an injected clock.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/mount.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <future>
#include <thread>

#include "common/file_hash.hpp"
#include "download/download.hpp"
#include "dispatch/dispatcher.hpp"
#include "download/progress.hpp"
#include "folder/manifest_path.hpp"
#include "resources/container.hpp"
#include "resources/server.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"
#include "update/update_check.hpp"

namespace tavrin::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpsServer;

std::string sealed(const std::string& plain) {
  return *encrypt_resource(plain, test::kTestKey, "fedcba9876543210");
}

std::string bytes(std::size_t n, char seed = 'a') {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7919) % 23);
  return s;
}

using Events = std::vector<std::pair<std::string, std::string>>;

std::vector<DownloadProgress> progress_of(const Events& events) {
  std::vector<DownloadProgress> out;
  for (const auto& [name, payload] : events)
    if (name == "download-progress") out.push_back(records::read_resource<DownloadProgress>(payload).value());
  return out;
}

std::vector<std::string> completions(const Events& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events)
    if (name == "download-complete") out.push_back(payload);
  return out;
}

class DownloadRun : public ::testing::Test {
 protected:
  HttpsServer server;
  test::TempDir dir;
  test::TestApp app{dir.path(), test::settings_for(server.port())};
  std::atomic<bool>& cancel = app.folder().cancel_flag();

  std::string url(const std::string& rest) const { return server.origin() + "/downloads/" + rest; }
  void serve_version(const std::string& version) {
    server.body("/downloads/version.vn", sealed("{\"version\":\"" + version + "\"}"));
  }
  // A manifest listing `files` (path, source, size) with the digest of `bodies`, in order.
  void serve_manifest(const std::vector<FileToDownload>& files, const std::vector<std::string>& bodies) {
    ListDistributionResult m;
    for (std::size_t i = 0; i < files.size(); ++i) {
      FileEntry e{"n", files[i].path, files[i].size, "m", digest_text(XXH32(bodies[i].data(), bodies[i].size(), 0)), "t"};
      (files[i].source == "updates" ? m.updates : m.gameFiles).push_back(e);
    }
    server.body("/downloads/listfile.nv", sealed(records::write(m)));
    manifest_served = true;
  }
  // The server's list as it holds `files`, unless the test served a list of its own: what a run
  // asks for the sizes and digests of entries no check of the folder listed. A file the server
  // holds nothing for is listed as empty.
  void list_what_is_served(const std::vector<FileToDownload>& files) {
    // A list the test put there itself (publishing, or a hand-made manifest) stays.
    if (manifest_served || (!auto_listed && server.content_of("/downloads/listfile.nv"))) return;
    auto_listed = true;
    std::vector<std::string> bodies;
    for (const auto& f : files)
      bodies.push_back(server.content_of("/downloads/" + f.source + "/" + normalize_manifest_path(f.path)).value_or(""));
    serve_manifest(files, bodies);
    manifest_served = false;
  }
  bool manifest_served = false;
  bool auto_listed = false;
  Result<std::nullptr_t> run(std::vector<FileToDownload> files, std::optional<double> limit = {}) {
    list_what_is_served(files);
    return download_updates(app, app.folder(), quick_retries(), DownloadUpdatesArgs{std::move(files), limit});
  }
  // Retries as a run makes them, with waits of milliseconds.
  static Env quick_retries(Clock& clock = system_clock()) {
    Env env;
    env.clock = &clock;
    env.retry.first = 1ms;
    env.retry.longest = 4ms;
    return env;
  }
};

TEST_F(DownloadRun, ThreeFilesReportTheirStartAndEnd) {
  server.body("/downloads/game-files/a.bin", bytes(100));
  server.body("/downloads/updates/Data/b.bin", bytes(200, 'b'));
  server.body("/downloads/game-files/c.bin", bytes(700, 'c'));
  serve_version(" 2.0\\n");
  const std::vector<FileToDownload> list = {{"a.bin", "game-files", 100}, {"Data\\b.bin", "updates", 200}, {"c.bin", "game-files", 700}};
  serve_manifest(list, {bytes(100), bytes(200, 'b'), bytes(700, 'c')});
  test::write_file(dir / "version-cache.txt", "1.0");
  test::write_file(dir / "c.bin", std::string(5000, 'o'));  // replaced, not appended to

  ASSERT_TRUE(run(list));

  struct Expect {
    std::uint64_t index;
    double percent;
    std::uint64_t file_bytes, downloaded;
  };
  const Expect expected[] = {{0, 0.0, 0, 0},          {1, 10.0, 100, 100}, {1, 100.0 / 3, 0, 100},
                             {2, 30.0, 200, 300},     {2, 200.0 / 3, 0, 300}, {3, 100.0, 700, 1000}};
  const std::uint64_t totals[] = {100, 200, 700};
  const std::string paths[] = {"a.bin", "Data\\b.bin", "c.bin"};
  const auto events = app.events();
  ASSERT_EQ(events.size(), 7u);
  const auto progress = progress_of(events);
  ASSERT_EQ(progress.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(progress[i].currentFileIndex, expected[i].index);
    EXPECT_DOUBLE_EQ(progress[i].overallPercent, expected[i].percent);
    EXPECT_EQ(progress[i].currentFileBytes, expected[i].file_bytes);
    EXPECT_EQ(progress[i].totalBytesDownloaded, expected[i].downloaded);
    EXPECT_EQ(progress[i].totalFiles, 3u);
    EXPECT_EQ(progress[i].totalBytesToDownload, 1000u);
    EXPECT_EQ(progress[i].currentFileTotal, totals[i / 2]);
    EXPECT_EQ(progress[i].currentFilePath, paths[i / 2]);
  }
  EXPECT_GT(progress[5].speedBytesPerSec, 0.0);
  EXPECT_EQ(events.back(), (std::pair<std::string, std::string>("download-complete", R"({"success":true})")));

  EXPECT_EQ(test::read_file(dir / "a.bin"), bytes(100));
  EXPECT_EQ(test::read_file(dir / "Data/b.bin"), bytes(200, 'b'));
  EXPECT_EQ(test::read_file(dir / "c.bin"), bytes(700, 'c'));
  // The old claim went before the first byte; no check of this list vouches for a new one.
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));
  // No check of this folder listed the files: the run asked the server's list for their digests.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/downloads/listfile.nv", "/downloads/game-files/a.bin",
                                                         "/downloads/updates/Data/b.bin", "/downloads/game-files/c.bin"}));
}

// What each response shape reports.
TEST_F(DownloadRun, ResponseShapes) {
  struct File {
    std::string path;
    std::uint64_t size;
    std::string body;
    bool chunked = false;  // no Content-Length
  };
  struct Report {
    std::uint64_t index;
    std::optional<std::uint64_t> file_total;
    double percent;
    std::uint64_t downloaded;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"sizes_all_zero_and_empty_bodies",
       {{"e1", 0, ""}, {"sub/e2", 0, ""}},
       {{0, 0, 0.0, 0}, {1, 0, 50.0, 0}, {1, 0, 50.0, 0}, {2, 0, 100.0, 0}}},
      {"no_content_length", {{"n", 11, "hello world", true}}, {{0, std::nullopt, 0.0, 0}, {1, 11, 100.0, 11}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::TestApp local(folder.path(), test::settings_for(server.port()));
    std::vector<FileToDownload> list;
    for (const auto& f : c.files) {
      const std::string at = "/downloads/game-files/" + f.path;
      f.chunked ? server.chunked(at, f.body) : server.body(at, f.body);
      list.push_back({f.path, "game-files", f.size});
    }
    list_what_is_served(list);
    ASSERT_TRUE(download_updates(local, local.folder(), {}, {list, std::nullopt}));
    const auto progress = progress_of(local.events());
    ASSERT_EQ(progress.size(), c.reports.size());
    for (std::size_t i = 0; i < progress.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(progress[i].currentFileIndex, c.reports[i].index);
      EXPECT_EQ(progress[i].currentFileTotal, c.reports[i].file_total);
      EXPECT_DOUBLE_EQ(progress[i].overallPercent, c.reports[i].percent);
      EXPECT_EQ(progress[i].totalBytesDownloaded, c.reports[i].downloaded);
    }
    for (const auto& f : c.files) EXPECT_EQ(test::read_file(folder / f.path), f.body);
    EXPECT_EQ(completions(local.events()), std::vector<std::string>{R"({"success":true})"});
  }
}

// A body that goes on past its entry's size is cut off there: a server cannot fill the disk.
TEST_F(DownloadRun, ABodyPastItsListedSizeIsRefused) {
  server.generated("/downloads/game-files/endless", std::size_t{1} << 30, false);
  server.body("/downloads/game-files/thirty", bytes(30));
  struct Case {
    std::string path;
    std::uint64_t size;
    std::string error;
    std::uint64_t most_on_disk;
  };
  const Case cases[] = {
      {"endless", 10, "Received more than the listed 10 bytes for endless", 10},
      {"thirty", 29, "Received more than the listed 29 bytes for thirty", 29},
      {"thirty", 0, "Received more than the listed 0 bytes for thirty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.size));
    const std::size_t before = app.events().size();
    auto r = run({{c.path, "game-files", c.size}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(dir / c.path));  // never installed
    EXPECT_LE(fs::file_size(dir / (c.path + ".tavrin-part")), c.most_on_disk);
    const auto events = app.events();
    EXPECT_TRUE(completions(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end())).empty());
  }
  // The body's own end still counts: one of exactly its size is taken whole.
  ASSERT_TRUE(run({{"thirty", "game-files", 30}}));
  EXPECT_EQ(test::read_file(dir / "thirty"), bytes(30));
}

TEST_F(DownloadRun, RefusedStatusStopsTheRunBeforeTouchingTheFile) {
  const std::vector<FileToDownload> list = {{"Data/one", "game-files", 3},
                                            {"Data/two", "game-files", 3},
                                            {"Data\\three.MPQ", "updates", 3},
                                            {"Data/four", "game-files", 3},
                                            {"Data/five", "game-files", 3}};
  for (const char* name : {"one", "two", "four", "five"}) server.body(std::string("/downloads/game-files/Data/") + name, name);
  server.status("/downloads/updates/Data/three.MPQ", 404, "not here");
  serve_version("2");
  test::write_file(dir / "Data/three.MPQ", "old third");

  auto r = run(list);
  const std::string where = " for Data\\three.MPQ\nURL: " + url("updates/Data/three.MPQ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download failed: 404 Not Found" + where);
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "download-complete");
  EXPECT_EQ(records::read_resource<DownloadComplete>(events.back().second).value().error,
            "HTTP 404 Not Found" + where);
  EXPECT_EQ(completions(events).size(), 1u);
  EXPECT_EQ(progress_of(events).size(), 4u);  // start and end of the two files before it

  EXPECT_EQ(test::read_file(dir / "Data/one"), "one");
  EXPECT_EQ(test::read_file(dir / "Data/two"), "two");
  EXPECT_EQ(test::read_file(dir / "Data/three.MPQ"), "old third");
  EXPECT_FALSE(fs::exists(dir / "Data/four"));
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/downloads/listfile.nv", "/downloads/game-files/Data/one",
                                                         "/downloads/game-files/Data/two", "/downloads/updates/Data/three.MPQ"}));
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));

  // A status without a registered phrase.
  server.status("/downloads/game-files/odd", 599);
  EXPECT_EQ(run({{"odd", "game-files", 1}}).error(),
            "Download failed: 599 <unknown status code> for odd\nURL: " + url("game-files/odd"));
}

// Failures that answer with a text and send no event; what each leaves on disk.
TEST_F(DownloadRun, FailuresWithoutAnEvent) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string path;
    std::function<std::string()> expect;  // the whole text, or a prefix ending in ": "
    std::function<void()> check = [] {};
  };
  const std::string big = bytes(256 * 1024);
  const Case cases[] = {
      {"cut_mid_body", [&] { server.cut("/downloads/game-files/cut.bin", big, 1000); }, "cut.bin",
       [] { return std::string("Stream error: "); },
       [&] {
         EXPECT_FALSE(fs::exists(dir / "cut.bin"));
         EXPECT_LE(fs::file_size(dir / "cut.bin.tavrin-part"), 1000u);
       }},
      {"parent_is_a_file", [&] { test::write_file(dir / "blocker", "x"); }, "blocker/sub/x.bin",
       [] { return std::string("Failed to create directory: "); },
       [&] { EXPECT_EQ(server.count("/downloads/game-files/blocker/sub/x.bin"), 0u); }},
      {"local_path_is_a_folder",
       [&] {
         fs::create_directories(dir / "Data/folder");
         server.body("/downloads/game-files/Data/folder", "x");
       },
       "Data/folder", [&] { return "Failed to create file " + (dir / "Data/folder").string() + ": Is a directory"; }},
      {"no_final_head", [&] { server.redirect("/downloads/game-files/loop", "/downloads/game-files/loop"); }, "loop",
       [&] { return "Failed to request " + url("game-files/loop") + ": "; }},
  };
  serve_version("2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const std::size_t events_before = app.events().size();
    auto r = run({{c.path, "game-files", big.size()}});
    const Events after = app.events();
    ASSERT_FALSE(r);
    const std::string expect = c.expect();
    if (expect.ends_with(": "))
      EXPECT_TRUE(r.error().starts_with(expect) && r.error().size() > expect.size()) << r.error();
    else
      EXPECT_EQ(r.error(), expect);
    EXPECT_TRUE(completions(Events(after.begin() + static_cast<std::ptrdiff_t>(events_before), after.end())).empty());
    c.check();
  }
  EXPECT_EQ(server.count("/downloads/version.vn"), 0u);  // no refresh after a failure
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));

}

// A small body is held until it is complete; a transfer broken off midway still leaves every byte
// that arrived in the file beside the game file, which keeps what it held.
TEST_F(DownloadRun, ABrokenSmallBodyLeavesWhatArrived) {
  const std::string body = bytes(32 * 1024);
  server.cut("/downloads/game-files/small.bin", body, 1000);
  serve_version("2");
  test::write_file(dir / "small.bin", "old");
  auto r = run({{"small.bin", "game-files", body.size()}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Stream error: ")) << r.error();
  EXPECT_EQ(test::read_file(dir / "small.bin"), "old");
  EXPECT_EQ(test::read_file(dir / "small.bin.tavrin-part"), body.substr(0, 1000));
}

// A file counts only as exactly what its entry lists: anything else fails the run, naming the file,
// and the path keeps the file it had.
TEST_F(DownloadRun, AFileThatDoesNotMatchItsEntryIsNeverInstalled) {
  const std::string good = bytes(20002), other = bytes(20002, 'z');
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> serve;
    std::string error;
  };
  const Case cases[] = {
      {"wrong_bytes_of_the_right_size", [&](const std::string& at) { server.body(at, other); },
       "Downloaded Wow.exe does not match the server's list: its digest is " + test::xxh32_text(other) +
           " where the list says " + test::xxh32_text(good)},
      {"partial_content_to_a_plain_request", [&](const std::string& at) { server.status(at, 206, good.substr(0, 10000)); },
       "Downloaded Wow.exe does not match the server's list: the server sent a part of it (206 Partial Content)"},
      {"a_shorter_content_length", [&](const std::string& at) { server.body(at, good.substr(0, 10000)); },
       "Downloaded Wow.exe does not match the server's list: 10000 of 20002 bytes"},
      {"cut_without_a_length", [&](const std::string& at) { server.chunked(at, good.substr(0, 10000)); },
       "Downloaded Wow.exe does not match the server's list: 10000 of 20002 bytes"},
  };
  serve_manifest({{"Wow.exe", "game-files", good.size()}}, {good});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "Wow.exe", "the old game");
    test::write_file(dir / "version-cache.txt", "1.0");
    c.serve("/downloads/game-files/Wow.exe");
    const std::size_t before = app.events().size();
    auto r = run({{"Wow.exe", "game-files", good.size()}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(test::read_file(dir / "Wow.exe"), "the old game");
    EXPECT_EQ(test::read_file(dir / "version-cache.txt"), "1.0");  // nothing was installed: still true
    const auto events = app.events();
    EXPECT_TRUE(completions(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end())).empty());
  }
  // Wrong bytes are not kept for a later attempt to build on.
  server.body("/downloads/game-files/Wow.exe", other);
  ASSERT_FALSE(run({{"Wow.exe", "game-files", good.size()}}));
  EXPECT_FALSE(fs::exists(dir / "Wow.exe.tavrin-part"));
  server.body("/downloads/game-files/Wow.exe", good);
  ASSERT_TRUE(run({{"Wow.exe", "game-files", good.size()}}));
  EXPECT_EQ(test::read_file(dir / "Wow.exe"), good);
  EXPECT_FALSE(fs::exists(dir / "Wow.exe.tavrin-part"));
}

// The new file takes the path's place: a link there is replaced, not written through, and a name
// that shares its file with another (a hard link, a copy made with cp -al) gets a file of its own.
TEST_F(DownloadRun, LinksAreReplacedNeverWrittenThrough) {
  test::TempDir outside;
  test::write_file(outside / "target.bin", "outside");
  fs::create_symlink(outside / "target.bin", dir / "linked.bin");
  test::write_file(dir / "Data/a.mpq", "shared");
  fs::create_hard_link(dir / "Data/a.mpq", dir / "Data/b.mpq");
  fs::create_hard_link(dir / "Data/a.mpq", outside / "copy.mpq");
  server.body("/downloads/game-files/linked.bin", "new link");
  server.body("/downloads/game-files/Data/a.mpq", "new a");
  ASSERT_TRUE(run({{"linked.bin", "game-files", 8}, {"Data/a.mpq", "game-files", 5}}));
  EXPECT_FALSE(fs::is_symlink(dir / "linked.bin"));
  EXPECT_EQ(test::read_file(dir / "linked.bin"), "new link");
  EXPECT_EQ(test::read_file(outside / "target.bin"), "outside");
  EXPECT_EQ(test::read_file(dir / "Data/a.mpq"), "new a");
  EXPECT_EQ(test::read_file(dir / "Data/b.mpq"), "shared");
  EXPECT_EQ(test::read_file(outside / "copy.mpq"), "shared");
}

TEST_F(DownloadRun, UnsafePathsEndTheRunBeforeAnyRequest) {
  server.body("/downloads/game-files/good", "g");
  for (const std::string bad : {"../evil", "Data/../../evil", "Data\\..\\..\\evil", "/tmp/evil", "\\evil", "C:/evil",
                                "c:evil"}) {
    SCOPED_TRACE(bad);
    auto r = run({{"good", "game-files", 1}, {bad, "game-files", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Refusing to write outside the launcher directory: " + bad);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "good"));
}

TEST_F(DownloadRun, ControlCharactersEndTheRunBeforeAnyRequest) {
  server.body("/downloads/game-files/good", "g");
  const std::pair<std::string, std::string> cases[] = {
      {"Data/a\nTotal checked: 99", "Data/a\\nTotal checked: 99"},
      {std::string("Wow.exe\0.txt", 12), "Wow.exe\\u0000.txt"},
      {"tab\there\r", "tab\\there\\r"},
      {"del\x7F", "del\\u007f"},
      {"next\xC2\x85line", "next\\u0085line"},
  };
  for (const auto& [bad, shown] : cases) {
    SCOPED_TRACE(shown);
    auto r = run({{"good", "game-files", 1}, {bad, "game-files", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Refusing a path with control characters: " + shown);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "good"));
}

TEST_F(DownloadRun, TheLaunchersOwnFilesEndTheRunBeforeAnyRequest) {
  server.body("/downloads/game-files/good", "g");
  for (const std::string own : {"version-cache.txt", "launcher.lock", "update-checked-files.log", "tavrin-launcher",
                                "tavrin-launcher.exe", "tavrin-launcher-cli", "tavrin-launcher-cli.exe",
                                "Data/x.mpq.tavrin-part", "./launcher.lock", "Data//a.tavrin-part/b"}) {
    SCOPED_TRACE(own);
    auto r = run({{"good", "game-files", 1}, {own, "game-files", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The server lists the launcher's own file: " + own);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "good"));
}

// What a hostile server or an odd folder cannot make the run do: follow a redirect off https,
// wait on a pipe, write into a device, or wrap its byte totals.
TEST_F(DownloadRun, HostileServersAndSpecialFiles) {
  test::PlainHttpServer plain("MZ replaced on the way");
  test::write_file(dir / "Wow.exe", "MZ original");
  serve_version("2");
  server.redirect("/downloads/game-files/Wow.exe", plain.origin() + "/downloads/game-files/Wow.exe", 301);
  auto r = run({{"Wow.exe", "game-files", 22}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to request " + url("game-files/Wow.exe") +
                           ": Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(test::read_file(dir / "Wow.exe"), "MZ original");
  EXPECT_EQ(plain.requests(), 0u);

  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "device.bin");
  server.body("/downloads/game-files/pipe.bin", "p");
  server.body("/downloads/game-files/device.bin", "d");
  EXPECT_EQ(run({{"pipe.bin", "game-files", 1}}).error(),
            "Failed to create file " + (dir / "pipe.bin").string() + ": Not a regular file: a named pipe");
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.bin"));
  // A link to a device is a link like any other: replaced by the file, never written through.
  ASSERT_TRUE(run({{"device.bin", "game-files", 1}}));
  EXPECT_FALSE(fs::is_symlink(dir / "device.bin"));
  EXPECT_EQ(test::read_file(dir / "device.bin"), "d");
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));

  // Sizes whose sum passes 2^64 stay at the largest total instead of wrapping to a small one
  // that would fit the disk.
  server.body("/downloads/game-files/a", "a");
  const auto r2 = run({{"a", "game-files", UINT64_MAX}, {"a", "game-files", 2}});
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().starts_with("Not enough free space: 17179869184.00 GB needed, ")) << r2.error();
  EXPECT_EQ(server.count("/downloads/game-files/a"), 0u);
}

// Every entry fetches its own file, whatever its name holds: spaces at either end, "?", "#",
// "%": none is trimmed away or read as a query, a fragment or an escape.
TEST_F(DownloadRun, EachEntryFetchesItsOwnFile) {
  test::TempDir site;
  const std::pair<std::string, std::string> files[] = {
      {"Data/Sub/a.txt", "sub"},         {"Data/My Addon/\xC3\xA4.txt", "umlaut"},
      {"Wow.exe", "MZ the client"},      {"Wow.exe ", "trailing space"},
      {" Wow.exe", "leading space"},     {"q", "only q"},
      {"q?x=1#frag", "all of it"},       {"A.txt", "the letter"},
      {"%41.txt", "percent, four, one"},
  };
  std::vector<FileToDownload> list;
  for (const auto& [path, body] : files) {
    test::write_file(site / "downloads/game-files" / path, body);
    list.push_back({path, "game-files", body.size()});
  }
  list[0].path = "Data\\Sub\\a.txt";
  server.set_root(site.path());
  std::vector<std::string> bodies;
  for (const auto& file : files) bodies.push_back(file.second);
  serve_manifest(list, bodies);

  ASSERT_TRUE(run(list));
  std::vector<std::string> expected_requests{"/downloads/listfile.nv"};
  for (const auto& [path, body] : files) {
    EXPECT_EQ(test::read_file(dir / path), body) << path;
    expected_requests.push_back("/downloads/game-files/" + path);  // as the server decodes it
  }
  EXPECT_EQ(server.requests(), expected_requests);
}

TEST_F(DownloadRun, EmptyListSucceedsWithoutAnyRequest) {
  serve_version("2");
  ASSERT_TRUE(run({}));
  EXPECT_EQ(app.events(), (Events{{"download-complete", R"({"success":true})"}}));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));
}

// ---- the version cache: only what a check of the same list and a read-back prove ----

// A distribution as the server publishes it: its version, and each file's list and bytes.
struct Published {
  std::string version;
  struct File {
    std::string path, source, body;
  };
  std::vector<File> files;
};

class CacheProof : public DownloadRun {
 protected:
  void publish(const Published& p) {
    serve_version(p.version);
    std::vector<FileToDownload> list;
    std::vector<std::string> bodies;
    for (const auto& f : p.files) {
      server.body("/downloads/" + f.source + "/" + f.path, f.body);
      list.push_back({f.path, f.source, f.body.size()});
      bodies.push_back(f.body);
    }
    serve_manifest(list, bodies);
  }
  std::vector<FileToDownload> check() {
    auto r = check_for_updates(app, app.folder(), {});
    EXPECT_TRUE(r) << r.error();
    return r ? r->filesToDownload : std::vector<FileToDownload>{};
  }
  std::vector<std::string> paths(const std::vector<FileToDownload>& list) {
    std::vector<std::string> out;
    for (const auto& f : list) out.push_back(f.source + "/" + f.path);
    return out;
  }
  std::optional<std::string> cache() const {
    if (!fs::exists(dir / "version-cache.txt")) return std::nullopt;
    return test::read_file(dir / "version-cache.txt");
  }
};

TEST_F(CacheProof, ACleanRunOfTheCheckedListIsCachedAndTheNextCheckTakesTheShortcut) {
  publish({"1.0", {{"a.bin", "game-files", bytes(5000)}, {"Data/b.bin", "updates", bytes(300, 'b')}}});
  const auto list = check();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(run(list));
  EXPECT_EQ(cache(), "1.0");
  const std::size_t before = server.requests().size();
  EXPECT_TRUE(check().empty());
  const auto requests = server.requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
            std::vector<std::string>{"/downloads/version.vn"});
}

// The page may hand the checked list back in another order: it is still the check's list.
TEST_F(CacheProof, TheCheckedListInAnotherOrderIsStillCached) {
  publish({"1.0", {{"a.bin", "game-files", "A"}, {"b.bin", "game-files", "B"}, {"Data/c.bin", "updates", "C"}}});
  auto list = check();
  ASSERT_EQ(list.size(), 3u);
  std::reverse(list.begin(), list.end());
  ASSERT_TRUE(run(list));
  EXPECT_EQ(cache(), "1.0");
  // One entry twice and another left out has the same length, and is not the check's list.
  publish({"1.1", {{"a.bin", "game-files", "A2"}, {"b.bin", "game-files", "B2"}}});
  list = check();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(run({list[0], list[0]}));
  EXPECT_EQ(cache(), std::nullopt);
}

// The check vouches for what it did not list against the version it fetched; a publish after it
// changes files it never looked at again.
TEST_F(CacheProof, APublishBetweenTheCheckAndTheRunIsNeverCached) {
  publish({"1.0", {{"a.bin", "game-files", "A"}, {"c.bin", "game-files", "C1"}}});
  test::write_file(dir / "c.bin", "C1");
  const auto list = check();
  ASSERT_EQ(paths(list), std::vector<std::string>{"game-files/a.bin"});
  publish({"1.1", {{"a.bin", "game-files", "A"}, {"c.bin", "game-files", "C2"}}});
  ASSERT_TRUE(run(list));
  EXPECT_EQ(cache(), std::nullopt);
  EXPECT_EQ(paths(check()), std::vector<std::string>{"game-files/c.bin"});
}

// What the run fetches must be the check's own list, and must read back as listed.
TEST_F(CacheProof, ARunThatCannotProveEverythingWritesNoCache) {
  struct Case {
    const char* name;
    Published published;
    std::function<std::vector<FileToDownload>(std::vector<FileToDownload>)> run_list;
    bool files_right;  // whether the run left every file as listed (the next check finds nothing)
    std::function<void()> before_run = [] {};
  };
  const Published both{"1.0", {{"base.bin", "game-files", "base"}, {"patch.bin", "updates", "patch"}}};
  const Case cases[] = {
      {"updates_only_with_base_files_missing", both,
       [](std::vector<FileToDownload> l) {
         std::erase_if(l, [](const auto& f) { return f.source != "updates"; });
         return l;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"base.bin", "patch.bin", "version-cache.txt"}) fs::remove(dir / name);
    publish(c.published);
    const auto list = check();
    ASSERT_EQ(list.size(), 2u);
    c.before_run();
    ASSERT_TRUE(run(c.run_list(list)));
    EXPECT_EQ(cache(), std::nullopt);
    EXPECT_EQ(check().empty(), c.files_right);
  }
}

// One file listed twice with other bytes, under any two spellings of its path: no installation
// matches both, so neither the check nor a download may ever claim one does. Start after start
// fetches one over the other; the second start's run would otherwise find its whole list in
// place and cache it.
TEST_F(CacheProof, OneFileListedTwiceWithOtherBytesIsNeverCached) {
  const std::pair<std::string, std::string> spellings[] = {
      {"Data\\x.bin", "/Data/x.bin"}, {"./Data/x.bin", "Data/x.bin"}, {"Data//x.bin", "Data/./x.bin"}};
  server.body("/downloads/game-files/Data/x.bin", "X");
  server.body("/downloads/updates/Data/x.bin", "Y");
  serve_version("1.0");
  for (const auto& [first, second] : spellings) {
    SCOPED_TRACE(first + " | " + second);
    ListDistributionResult m;
    m.gameFiles.push_back({"n", first, 1, "m", digest_text(XXH32("X", 1, 0)), "t"});
    m.updates.push_back({"n", second, 1, "m", digest_text(XXH32("Y", 1, 0)), "t"});
    server.body("/downloads/listfile.nv", sealed(records::write(m)));
    test::write_file(dir / "Data/x.bin", "X");
    for (const char* selected : {"updates/Data/x.bin", "game-files/Data/x.bin", "updates/Data/x.bin"}) {
      const auto list = check();
      ASSERT_EQ(paths(list), std::vector<std::string>{selected});
      EXPECT_EQ(cache(), std::nullopt);
      ASSERT_TRUE(run(list));
      EXPECT_EQ(cache(), std::nullopt);
    }
  }
  // Same digest, other sizes: a scan (digests only) finds nothing to do, yet they disagree.
  ListDistributionResult m;
  m.gameFiles.push_back({"n", "y.bin", 1, "m", digest_text(XXH32("Z", 1, 0)), "t"});
  m.updates.push_back({"n", "y.bin", 2, "m", digest_text(XXH32("Z", 1, 0)), "t"});
  server.body("/downloads/listfile.nv", sealed(records::write(m)));
  test::write_file(dir / "y.bin", "Z");
  EXPECT_TRUE(check().empty());
  EXPECT_EQ(cache(), std::nullopt);
}

// The launcher's own files listed as game files: the check never opens them (each needs an
// update, though the file on disk has the listed bytes) nor caches the manifest, and the download
// refuses its list before any request, leaving them as they are.
TEST_F(CacheProof, TheLaunchersOwnFilesAreNeverCheckedNorFetched) {
  publish({"1.0", {{"a.bin", "game-files", "A"}, {"launcher.lock", "game-files", "L"},
                   {"tavrin-launcher", "updates", "#!"}}});
  test::write_file(dir / "a.bin", "A");
  test::write_file(dir / "launcher.lock", "L");
  test::write_file(dir / "tavrin-launcher", "#!");
  const auto list = check();
  EXPECT_EQ(paths(list), (std::vector<std::string>{"game-files/launcher.lock", "updates/tavrin-launcher"}));
  EXPECT_EQ(cache(), std::nullopt);
  const std::string log = test::read_file(dir / "update-checked-files.log");
  EXPECT_NE(log.find("  game-files  launcher.lock  NEEDS_UPDATE  expected=" + digest_text(XXH32("L", 1, 0)) +
                     "  actual=missing\n"),
            std::string::npos)
      << log;
  const std::size_t requests = server.requests().size();
  auto r = run(list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The server lists the launcher's own file: launcher.lock");
  EXPECT_EQ(server.requests().size(), requests);
  EXPECT_EQ(test::read_file(dir / "launcher.lock"), "L");
  EXPECT_EQ(cache(), std::nullopt);
}

// A run cut midway replaced nothing: the old claim still holds for what is on disk, so when the
// server rolls back to the cached label the next check rightly takes the shortcut.
TEST_F(CacheProof, ACutRunReplacesNothingSoTheClaimStillHolds) {
  const Published v1{"1.0", {{"big.bin", "game-files", bytes(300000)}}};
  publish(v1);
  test::write_file(dir / "big.bin", bytes(300000));
  test::write_file(dir / "version-cache.txt", "1.0");
  publish({"1.1", {{"big.bin", "game-files", bytes(300000, 'n')}}});
  const auto list = check();
  ASSERT_EQ(list.size(), 1u);
  server.cut("/downloads/game-files/big.bin", bytes(300000, 'n'), 100000);
  auto r = run(list);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Stream error: ")) << r.error();
  EXPECT_EQ(cache(), "1.0");
  EXPECT_EQ(test::read_file(dir / "big.bin"), bytes(300000));
  publish(v1);
  EXPECT_TRUE(check().empty());
}

// Another holder of the folder's lock (another launcher process: the lock is per open file, so
// one taken here counts as one): the run ends at once and writes nothing.
TEST_F(DownloadRun, AFolderLockedByAnotherLauncherIsLeftAlone) {
  server.body("/downloads/game-files/a", "a");
  test::write_file(dir / "version-cache.txt", "1.0");
  {
    // Another object of the same folder stands for the other launcher.
    auto held = LauncherFolder(dir.path()).try_lock();
    ASSERT_TRUE(std::holds_alternative<platform::FolderLock>(held));
    auto r = run({{"a", "game-files", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Another launcher is updating this folder");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(test::read_file(dir / "version-cache.txt"), "1.0");
    EXPECT_TRUE(app.events().empty());
  }
  // Let go (as at the holder's exit), the folder is free again.
  ASSERT_TRUE(run({{"a", "game-files", 1}}));
  EXPECT_EQ(test::read_file(dir / "a"), "a");
}

// ---- a retry resumes ----

// A run that failed at its third of five files, run again with the same list: the files already
// in place (read from the disk and found as the check listed them) are not requested again,
// still count towards 100 %, and the run still earns the cache.
TEST_F(CacheProof, ARetryFetchesOnlyWhatIsStillMissing) {
  Published p{"1.0", {}};
  for (const char* name : {"one", "two", "three", "four", "five"}) p.files.push_back({name, "game-files", bytes(4000, name[0])});
  publish(p);
  test::write_file(dir / "four", "a stale four");  // half of an earlier attempt
  const auto list = check();
  ASSERT_EQ(list.size(), 5u);
  server.status("/downloads/game-files/three", 404);
  ASSERT_FALSE(run(list));
  test::write_file(dir / "two", bytes(4000, 'x'));  // damaged since: it must be fetched again
  server.body("/downloads/game-files/three", bytes(4000, 't'));
  const std::size_t before = app.events().size();
  ASSERT_TRUE(run(list));
  // one: in place; two: damaged since; three: refused, then served; four, five: not reached.
  const std::pair<const char*, std::size_t> requested[] = {{"one", 1}, {"two", 2}, {"three", 2}, {"four", 1}, {"five", 1}};
  for (const auto& [name, times] : requested)
    EXPECT_EQ(server.count(std::string("/downloads/game-files/") + name), times) << name;
  for (const auto& f : p.files) EXPECT_EQ(test::read_file(dir / f.path), f.body);
  const auto events = app.events();
  const auto progress = progress_of(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()));
  ASSERT_EQ(progress.size(), 10u);
  EXPECT_EQ(progress.back().totalBytesDownloaded, 20000u);
  EXPECT_DOUBLE_EQ(progress.back().overallPercent, 100.0);
  EXPECT_EQ(progress[1].currentFileIndex, 1u);  // "one", in place: its end comes without a request
  EXPECT_EQ(cache(), "1.0");
}

// The page's "download only updates" runs part of the checked list: resumed the same way, though
// such a run never vouches for the installation.
TEST_F(CacheProof, ARetryOfPartOfTheCheckedListResumesToo) {
  publish({"1.0", {{"base.bin", "game-files", "base"}, {"u1", "updates", "one"}, {"u2", "updates", "two"}}});
  auto list = check();
  ASSERT_EQ(list.size(), 3u);
  std::erase_if(list, [](const auto& f) { return f.source != "updates"; });
  server.status("/downloads/updates/u2", 404);
  ASSERT_FALSE(run(list));
  server.body("/downloads/updates/u2", "two");
  ASSERT_TRUE(run(list));
  EXPECT_EQ(server.count("/downloads/updates/u1"), 1u);
  EXPECT_EQ(server.count("/downloads/updates/u2"), 2u);
  EXPECT_EQ(test::read_file(dir / "u2"), "two");
  EXPECT_EQ(cache(), std::nullopt);
}

// A full repair promises new bytes for every file, even those the disk already holds as listed;
// when its run stops early, the retry of the same list fetches only what that run did not finish.
TEST_F(CacheProof, AFullRepairFetchesEveryFileAndItsRetryOnlyTheRest) {
  Published p{"1.0", {}};
  for (const char* name : {"one", "two", "three"}) p.files.push_back({name, "game-files", bytes(3000, name[0])});
  publish(p);
  for (const auto& f : p.files) test::write_file(dir / f.path, f.body);  // all in place already
  auto repair = repair_check(app, app.folder(), {}, RepairCheckArgs{"full"});
  ASSERT_TRUE(repair) << repair.error();
  const auto list = repair->filesToDownload;
  ASSERT_EQ(list.size(), 3u);
  server.status("/downloads/game-files/three", 404);
  ASSERT_FALSE(run(list));
  server.body("/downloads/game-files/three", p.files[2].body);
  ASSERT_TRUE(run(list));
  const std::pair<const char*, std::size_t> requested[] = {{"one", 1}, {"two", 1}, {"three", 2}};
  for (const auto& [name, times] : requested)
    EXPECT_EQ(server.count(std::string("/downloads/game-files/") + name), times) << name;
  for (const auto& f : p.files) EXPECT_EQ(test::read_file(dir / f.path), f.body);
  EXPECT_EQ(cache(), "1.0");
}

// ---- room on the disk ----

// The bytes still to write must fit before anything is written: what a file at the path already
// holds counts as written. A small tmpfs of its own (needs root).
TEST_F(DownloadRun, NotEnoughRoomEndsTheRunBeforeAnyByte) {
  test::TempDir small;
  if (::mount("tmpfs", small.path().c_str(), "tmpfs", 0, "size=256k") != 0) TAVRIN_SKIP_UNLESS_CI("cannot mount a tmpfs here (not root?)");
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small.path()};
  test::TestApp local(small.path(), test::settings_for(server.port()));
  test::write_file(small / "held.bin", std::string(100000, 'h'));
  server.body("/downloads/game-files/new.bin", bytes(200000));
  const auto room = platform::free_disk_space(small.path()).value();
  ASSERT_LT(room, 400000u);
  const std::vector<FileToDownload> list = {{"new.bin", "game-files", 400000}, {"held.bin", "game-files", 150000}};
  list_what_is_served(list);
  auto r = download_updates(local, local.folder(), {}, {list, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not enough free space: 439.45 KB needed, " + format_size(room) + " free");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(local.events().empty());
  std::vector<fs::path> present;
  for (const auto& e : fs::directory_iterator(small.path())) present.push_back(e.path().filename());
  EXPECT_EQ(present, std::vector<fs::path>{"held.bin"});

  // What fits goes ahead: of held.bin only what it still lacks counts.
  server.body("/downloads/game-files/held.bin", bytes(150000));
  list_what_is_served({{"held.bin", "game-files", 150000}});
  EXPECT_TRUE(download_updates(local, local.folder(), {}, {{{"held.bin", "game-files", 150000}}, std::nullopt}));
}

// Room is counted on the disk each file goes to. Two small tmpfs mounts, one roomy and one tight;
// `Data` in the launcher folder links to the other one (needs root).
TEST_F(DownloadRun, RoomIsCountedOnEachDiskTheFilesGoTo) {
  struct Mount {
    test::TempDir at;
    bool mounted;
    explicit Mount(const char* size)
        : mounted(::mount("tmpfs", at.path().c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0) {}
    ~Mount() {
      if (mounted) ::umount2(at.path().c_str(), MNT_DETACH);
    }
  };
  const std::string big = bytes(1000 * 1024);
  server.body("/downloads/game-files/Data/big.MPQ", big);
  server.body("/downloads/game-files/Wow.exe", bytes(10 * 1024));
  const std::vector<FileToDownload> list = {{"Wow.exe", "game-files", 10 * 1024}, {"Data/big.MPQ", "game-files", big.size()}};
  for (const bool data_is_roomy : {true, false}) {
    SCOPED_TRACE(data_is_roomy ? "launcher folder tight, Data roomy" : "launcher folder roomy, Data tight");
    Mount roomy("4m"), tight("256k");
    if (!roomy.mounted || !tight.mounted) TAVRIN_SKIP_UNLESS_CI("cannot mount a tmpfs here (not root?)");
    const fs::path launcher = (data_is_roomy ? tight : roomy).at.path();
    const fs::path data = (data_is_roomy ? roomy : tight).at.path();
    fs::create_directory_symlink(data, launcher / "Data");
    test::TestApp local(launcher, test::settings_for(server.port()));
    list_what_is_served(list);
    const std::size_t requests = server.requests().size();
    auto r = download_updates(local, local.folder(), {}, {list, std::nullopt});
    if (data_is_roomy) {
      // Before, all of it was counted against the tight launcher folder and the run refused.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_file(data / "big.MPQ"), big);
    } else {
      // Before, the roomy launcher folder let it start, and the tight disk filled up midway.
      ASSERT_FALSE(r);
      const auto room = platform::free_disk_space(data).value();
      EXPECT_EQ(r.error(), "Not enough free space in " + (launcher / "Data").string() + ": 1000.00 KB needed, " +
                               format_size(room) + " free");
      EXPECT_EQ(server.requests().size(), requests);
      EXPECT_TRUE(fs::is_empty(data));
    }
  }
}

// ---- through the dispatcher, as the page calls it ----

class DownloadCommand : public DownloadRun {
 protected:
  // `env`: the time the dispatcher's commands wait by (a fixture may inject its clock).
  explicit DownloadCommand(Env env = quick_retries()) : dispatcher{app, launcher_commands(), env} {}
  Dispatcher dispatcher;

  std::future<Result<std::string>> call(const std::string& name, const std::string& args_json) {
    if (name == "download_updates") {
      if (auto doc = json::parse(args_json))
        if (auto args = decode<DownloadUpdatesArgs>(Arguments{name, std::move(*doc), 0}, "args"))
          list_what_is_served(args->filesToDownload);
    }
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    dispatcher.call(name, args_json, [promise](Result<std::string> r) { promise->set_value(std::move(r)); });
    return future;
  }
  static std::string args(const std::string& files) { return R"({"args":{"filesToDownload":[)" + files + "]}}"; }

  // Waits until the run has written part of `file` (into the file beside it that takes its place
  // once complete): it is past its start, in the body.
  void wait_for_bytes(fs::path file) {
    file += ".tavrin-part";
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      if (fs::file_size(file, ec) > 0 && !ec) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the download never started writing " << file;
  }
};

TEST_F(DownloadCommand, CancelDuringABodyStopsAtTheNextChunk) {
  server.trickle("/downloads/game-files/slow", bytes(8000), 40, 20ms);
  server.body("/downloads/game-files/next", "n");
  auto answer = call("download_updates", args(R"({"path":"slow","source":"game-files","size":8000},)"
                                               R"({"path":"next","source":"game-files","size":1})"));
  wait_for_bytes(dir / "slow");
  EXPECT_EQ(call("cancel_download", "{}").get().value(), "null");
  const auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download cancelled");
  const auto done = completions(app.events());
  EXPECT_EQ(done, std::vector<std::string>{R"({"success":false,"error":"cancelled"})"});
  EXPECT_EQ(app.events().back().first, "download-complete");
  EXPECT_FALSE(fs::exists(dir / "slow"));
  const auto kept = fs::file_size(dir / "slow.tavrin-part");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 8000u);
  EXPECT_EQ(server.count("/downloads/game-files/next"), 0u);
  EXPECT_EQ(server.count("/downloads/version.vn"), 0u);  // no refresh after a cancel
}

TEST_F(DownloadCommand, AVersionPublishedDuringTheRunIsNotCached) {
  const std::string content = bytes(64 * 1024);
  const std::vector<FileToDownload> list = {{"slow", "game-files", content.size()}};
  server.body("/downloads/game-files/slow", content);
  serve_version("1");
  serve_manifest(list, {content});  // the new version lists the same bytes: only the version moved
  ASSERT_TRUE(call("check_for_updates", "{}").get());
  auto answer = call("download_updates", R"({"args":{"filesToDownload":[{"path":"slow","source":"game-files","size":65536}],"speedLimitMbps":0.05}})");
  wait_for_bytes(dir / "slow");
  serve_version("2");
  EXPECT_EQ(answer.get().value(), "null");
  EXPECT_EQ(test::read_file(dir / "slow"), content);
  EXPECT_EQ(completions(app.events()), std::vector<std::string>{R"({"success":true})"});
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));
  // The check's two (before and after its manifest: the file names none) and the run's one.
  EXPECT_EQ(server.count("/downloads/version.vn"), 3u);
}

TEST_F(DownloadCommand, ACancelBeforeTheRunIsForgotten) {
  server.body("/downloads/game-files/a", "abc");
  EXPECT_EQ(call("cancel_download", "{}").get().value(), "null");
  EXPECT_EQ(call("cancel_download", "{}").get().value(), "null");
  EXPECT_EQ(call("download_updates", args(R"({"path":"a","source":"game-files","size":3})")).get().value(), "null");
  EXPECT_EQ(test::read_file(dir / "a"), "abc");
  EXPECT_FALSE(dispatcher.folders().at(dir.path())->cancel_flag().load());
}

TEST_F(DownloadCommand, ASecondRunIsRefusedWhileOneIsGoing) {
  const std::string content = bytes(6000);
  server.trickle("/downloads/game-files/slow", content, 50, 20ms);
  server.body("/downloads/game-files/other", "o");
  auto first = call("download_updates", args(R"({"path":"slow","source":"game-files","size":6000})"));
  wait_for_bytes(dir / "slow");
  auto second = call("download_updates", args(R"({"path":"other","source":"game-files","size":1})"));
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get().error(), "A download is already running");
  EXPECT_EQ(first.get().value(), "null");
  EXPECT_EQ(test::read_file(dir / "slow"), content);
  EXPECT_EQ(server.count("/downloads/game-files/other"), 0u);
  EXPECT_EQ(completions(app.events()), std::vector<std::string>{R"({"success":true})"});

  // Every way out frees the slot: after a failed run the next one goes ahead.
  server.status("/downloads/game-files/gone", 410);
  EXPECT_FALSE(call("download_updates", args(R"({"path":"gone","source":"game-files","size":1})")).get());
  EXPECT_EQ(call("download_updates", args(R"({"path":"other","source":"game-files","size":1})")).get().value(), "null");
}

// The launcher folder removed while a run writes: nothing recreates it, and nothing vouches for
// what was in it.
TEST_F(DownloadCommand, AFolderRemovedDuringARunIsNotRecreated) {
  const std::string content = bytes(6000);
  serve_version("1");
  const std::vector<FileToDownload> list = {{"slow", "game-files", content.size()}, {"Data/next", "game-files", 1}};
  serve_manifest(list, {content, "n"});
  server.trickle("/downloads/game-files/slow", content, 100, 20ms);
  server.body("/downloads/game-files/Data/next", "n");
  ASSERT_TRUE(call("check_for_updates", "{}").get());
  auto answer = call("download_updates", R"({"args":{"filesToDownload":[{"path":"slow","source":"game-files","size":6000},)"
                                         R"({"path":"Data/next","source":"game-files","size":1}]}})");
  wait_for_bytes(dir / "slow");
  fs::remove_all(dir.path());
  // The file in hand cannot take its place in a folder that is gone.
  const auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to replace " + (dir / "slow").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path()));

  // The same for the last file in hand: the run fails and claims nothing.
  fs::create_directory(dir.path());
  const std::vector<FileToDownload> one = {{"slow", "game-files", content.size()}};
  serve_manifest(one, {content});
  ASSERT_TRUE(call("check_for_updates", "{}").get());
  auto last = call("download_updates", R"({"args":{"filesToDownload":[{"path":"slow","source":"game-files","size":6000}]}})");
  wait_for_bytes(dir / "slow");
  fs::remove_all(dir.path());
  EXPECT_EQ(last.get().error(), "Failed to replace " + (dir / "slow").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir.path()));
}

// A transfer that stops moving: a cancel ends it at once, wherever it waits; left alone, it ends
// by itself once a minute has passed without a byte.
TEST_F(DownloadCommand, AStalledTransferCanBeCancelled) {
  server.silent("/downloads/game-files/no-head");
  server.stall("/downloads/game-files/stalled", bytes(100000), 1000);
  server.body("/downloads/game-files/throttled", bytes(200000));
  struct Case {
    const char* name;
    std::string args;
  };
  const Case cases[] = {
      {"waiting_for_the_head", args(R"({"path":"no-head","source":"game-files","size":100000})")},
      {"waiting_for_the_next_chunk", args(R"({"path":"stalled","source":"game-files","size":100000})")},
      {"in_the_throttles_sleep",
       R"({"args":{"filesToDownload":[{"path":"throttled","source":"game-files","size":200000}],"speedLimitMbps":0.001}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = app.events().size();
    auto answer = call("download_updates", c.args);
    // Well into the wait: the head or the first bytes have long been asked for.
    ASSERT_EQ(answer.wait_for(1500ms), std::future_status::timeout);
    EXPECT_EQ(call("cancel_download", "{}").get().value(), "null");
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << "the cancel did not reach the wait";
    EXPECT_EQ(answer.get().error(), "Download cancelled");
    const auto events = app.events();
    EXPECT_EQ(completions(Events(events.begin() + static_cast<std::ptrdiff_t>(before), events.end())),
              std::vector<std::string>{R"({"success":false,"error":"cancelled"})"});
  }
}

// The version asked for after the last file, on a server that never answers it and with a limit
// of an hour: a cancel still ends the run at once. The files are all in place, but nothing was
// claimed; UPDATE again finds them there without a request and earns the cache.
class PatientRefresh : public DownloadCommand {
 protected:
  PatientRefresh() : DownloadCommand(patient()) {}
  static Env patient() {
    Env env = quick_retries();
    env.limits.version_refresh = std::chrono::hours(1);
    return env;
  }
};

TEST_F(PatientRefresh, ACancelReachesTheVersionRequestAfterTheLastFile) {
  const std::vector<FileToDownload> list = {{"a.bin", "game-files", 3}};
  server.body("/downloads/game-files/a.bin", "abc");
  serve_version("1");
  serve_manifest(list, {"abc"});
  ASSERT_TRUE(call("check_for_updates", "{}").get());
  server.silent("/downloads/version.vn");
  const std::size_t asked = server.count("/downloads/version.vn");
  auto answer = call("download_updates", args(R"({"path":"a.bin","source":"game-files","size":3})"));
  for (int i = 0; i < 1000 && server.count("/downloads/version.vn") == asked; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GT(server.count("/downloads/version.vn"), asked) << "the run never asked for the version";
  EXPECT_EQ(call("cancel_download", "{}").get().value(), "null");
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << "the cancel did not reach the version request";
  EXPECT_EQ(answer.get().error(), "Download cancelled");
  EXPECT_EQ(completions(app.events()), std::vector<std::string>{R"({"success":false,"error":"cancelled"})"});
  EXPECT_EQ(test::read_file(dir / "a.bin"), "abc");
  EXPECT_FALSE(fs::exists(dir / "version-cache.txt"));

  serve_version("1");
  EXPECT_EQ(call("download_updates", args(R"({"path":"a.bin","source":"game-files","size":3})")).get().value(), "null");
  EXPECT_EQ(server.count("/downloads/game-files/a.bin"), 1u);
  EXPECT_EQ(test::read_file(dir / "version-cache.txt"), "1");
}

// The real clock with a step the test adds: a minute of silence passes at once.
class SteppedClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now() + ahead.load(); }
  Calendar calendar() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds wait) override { std::this_thread::sleep_for(wait); }
  std::atomic<std::chrono::nanoseconds> ahead{std::chrono::nanoseconds::zero()};
};

class StalledDownload : public DownloadCommand {
 protected:
  static inline SteppedClock clock;
  StalledDownload() : DownloadCommand(quick_retries(clock)) {}
};

TEST_F(StalledDownload, AMinuteWithoutDataEndsTheAttemptAndTheNextResumes) {
  // Larger than a body that is gathered in memory, so the bytes reach the disk as they arrive.
  const std::string content = bytes(300000);
  HttpsServer::Answer stalls{.content = content, .etag = "\"v1\"", .cut_after = 1000, .stall = true};
  HttpsServer::Answer serves{.content = content, .etag = "\"v1\""};
  server.answers("/downloads/game-files/stalled", {stalls, serves});
  auto answer = call("download_updates", args(R"({"path":"stalled","source":"game-files","size":300000})"));
  const fs::path part = dir / "stalled.tavrin-part";
  for (int i = 0; i < 1000 && !(fs::exists(part) && fs::file_size(part) == 1000); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(fs::file_size(part), 1000u);
  ASSERT_EQ(answer.wait_for(300ms), std::future_status::timeout);  // a stall alone ends nothing
  clock.ahead.store(60s);
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(answer.get());
  EXPECT_EQ(test::read_file(dir / "stalled"), content);
  EXPECT_FALSE(fs::exists(part));
  const auto seen = server.seen("/downloads/game-files/stalled");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=1000-");
  EXPECT_EQ(seen[1].if_range, "\"v1\"");
  EXPECT_EQ(seen[1].sent, content.size() - 1000);
  const auto progress = progress_of(app.events());
  const auto told = std::find_if(progress.begin(), progress.end(), [](const auto& p) { return p.status.has_value(); });
  ASSERT_NE(told, progress.end());
  EXPECT_TRUE(told->status->starts_with("Connection lost \u2014 resuming in ")) << *told->status;
  EXPECT_EQ(told->totalBytesDownloaded, 1000u);
}

// ---- time, injected ----

// Time moves only when the run sleeps, so the throttle alone decides where the run stands.
class FakeClock final : public Clock {
 public:
  Instant now() override { return t; }
  Calendar calendar() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds wait) override {
    t += wait;
    slept += wait;
    ++sleeps;
  }
  Instant t{std::chrono::hours(1)};
  std::chrono::nanoseconds slept{0};
  int sleeps = 0;
};

// Records each event with the fake time at which it was sent; can act on an event.
class ClockedApp final : public App {
 public:
  ClockedApp(fs::path dir, Settings settings, FakeClock& clock)
      : dir_(std::move(dir)), settings_(std::move(settings)), clock_(clock) {}
  const Settings& settings() const override { return settings_; }
  Result<fs::path> launcher_dir() const override { return dir_; }
  void emit(std::string_view event, std::string payload) override {
    events.push_back({std::string(event), payload, clock_.t});
    if (on_event) on_event(event, payload);
  }
  struct Event {
    std::string name, payload;
    Clock::Instant at;
  };
  std::vector<Event> events;
  std::function<void(std::string_view, const std::string&)> on_event;

 private:
  fs::path dir_;
  Settings settings_;
  FakeClock& clock_;
};

TEST_F(DownloadRun, TheLimitHoldsTheRunsAverageAndReportsComeASecondApart) {
  FakeClock clock;
  const Clock::Instant start = clock.t;
  ClockedApp clocked(dir.path(), test::settings_for(server.port()), clock);
  const double rate = 524288.0;  // 0.5 MB/s
  const std::size_t size = 30 * 524288;  // 30 seconds' worth
  server.body("/downloads/game-files/big", bytes(size));
  list_what_is_served({{"big", "game-files", size}});
  ASSERT_TRUE(download_updates(clocked, app.folder(), quick_retries(clock), {{{"big", "game-files", size}}, 0.5}));

  EXPECT_EQ(clock.slept, 30s);
  std::vector<ClockedApp::Event> chunks;
  for (const auto& e : clocked.events)
    if (e.name == "download-progress" &&
        records::read_resource<DownloadProgress>(e.payload).value().currentFileBytes > 0)
      chunks.push_back(e);
  ASSERT_GE(chunks.size(), 30u);  // 29 or 30 chunk reports, then the file end
  EXPECT_LE(chunks.size(), 31u);
  Clock::Instant previous = start;
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    const auto p = records::read_resource<DownloadProgress>(chunks[i].payload).value();
    EXPECT_GE(chunks[i].at - previous, 1s) << i;
    // Never ahead of the budget: D bytes no sooner than D / rate seconds after the start.
    EXPECT_GE(seconds_between(start, chunks[i].at), static_cast<double>(p.totalBytesDownloaded) / rate - 1e-9);
    EXPECT_LE(p.speedBytesPerSec, rate * (1 + 1e-9));
    previous = chunks[i].at;
  }
  const auto end = records::read_resource<DownloadProgress>(chunks.back().payload).value();
  EXPECT_EQ(end.currentFileIndex, 1u);
  EXPECT_NEAR(end.speedBytesPerSec, rate, 1e-3);

  // No limit, however it is given: never a sleep.
  server.body("/downloads/game-files/small", bytes(200000));
  for (std::optional<double> off : {std::optional<double>(), std::optional<double>(0.0), std::optional<double>(-1.0)}) {
    FakeClock idle;
    ClockedApp quiet(dir.path(), test::settings_for(server.port()), idle);
    list_what_is_served({{"small", "game-files", 200000}});
    ASSERT_TRUE(download_updates(quiet, app.folder(), quick_retries(idle), {{{"small", "game-files", 200000}}, off}));
    EXPECT_EQ(idle.sleeps, 0);
  }
}

TEST_F(DownloadRun, ACancelBetweenFilesStopsBeforeTheNextRequest) {
  FakeClock clock;
  ClockedApp clocked(dir.path(), test::settings_for(server.port()), clock);
  server.body("/downloads/game-files/a", "a");
  server.body("/downloads/game-files/b", "b");
  // The end of the first file is the last moment before the next file's test.
  clocked.on_event = [&](std::string_view name, const std::string& payload) {
    if (name == "download-progress" && payload.starts_with(R"({"currentFileIndex":1)")) cancel.store(true);
  };
  list_what_is_served({{"a", "game-files", 1}, {"b", "game-files", 1}});
  auto r = download_updates(clocked, app.folder(), quick_retries(clock),
                            {{{"a", "game-files", 1}, {"b", "game-files", 1}}, std::nullopt});
  EXPECT_EQ(r.error(), "Download cancelled");
  EXPECT_EQ(clocked.events.back().payload, R"({"success":false,"error":"cancelled"})");
  EXPECT_EQ(test::read_file(dir / "a"), "a");
  EXPECT_EQ(server.count("/downloads/game-files/b"), 0u);

  // Raised as the next file's head arrives: its first chunk is dropped unwritten, and the path
  // keeps its file.
  test::write_file(dir / "b", "old b");
  clocked.on_event = [&](std::string_view name, const std::string& payload) {
    if (name == "download-progress" && payload.starts_with(R"({"currentFileIndex":0)")) cancel.store(true);
  };
  EXPECT_EQ(download_updates(clocked, app.folder(), quick_retries(clock), {{{"b", "game-files", 1}}, std::nullopt}).error(),
            "Download cancelled");
  EXPECT_EQ(test::read_file(dir / "b"), "old b");
  EXPECT_EQ(test::read_file(dir / "b.tavrin-part"), "");
}

// ---- a bad line, a busy host: attempts within one run ----

using Answer = HttpsServer::Answer;

TEST_F(DownloadRun, ACutFileIsResumedOrStartedOverButNeverMixed) {
  const std::string was = bytes(100000, 'a');  // what the host held when the transfer was cut
  const std::string now = bytes(100000, 'n');  // the listed file
  const std::string v1 = "\"v1\"", v2 = "\"v2\"";
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> ranges;  // asked for, request by request
    std::size_t sent;                 // body bytes the host sent in all
  };
  const Case cases[] = {
      {"ranges honoured", {{.content = now, .etag = v1, .cut_after = 60000}, {.content = now, .etag = v1}},
       {"", "bytes=60000-"}, 100000},
      {"a host without ranges", {{.content = now, .ranges = false, .cut_after = 60000}, {.content = now, .ranges = false}},
       {"", "bytes=60000-"}, 160000},
      {"the file changed: a new ETag", {{.content = was, .etag = v1, .cut_after = 60000}, {.content = now, .etag = v2}},
       {"", "bytes=60000-"}, 160000},
      {"the file changed and the host serves ranges blindly",
       {{.content = was, .etag = v1, .cut_after = 60000}, {.content = now, .etag = v2, .blind = true}},
       {"", "bytes=60000-", ""}, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::TestApp local(folder.path(), test::settings_for(server.port()));
    test::write_file(folder / "Wow.exe", "the old game");
    server.answers("/downloads/game-files/Wow.exe", c.answers);
    serve_manifest({{"Wow.exe", "game-files", now.size()}}, {now});
    const std::size_t asked = server.seen("/downloads/game-files/Wow.exe").size();
    ASSERT_TRUE(download_updates(local, local.folder(), quick_retries(), {{{"Wow.exe", "game-files", now.size()}}, std::nullopt}));
    EXPECT_EQ(test::read_file(folder / "Wow.exe"), now);
    EXPECT_FALSE(fs::exists(folder / "Wow.exe.tavrin-part"));
    const auto all = server.seen("/downloads/game-files/Wow.exe");
    const std::vector<HttpsServer::Seen> seen(all.begin() + static_cast<std::ptrdiff_t>(asked), all.end());
    ASSERT_EQ(seen.size(), c.ranges.size());
    std::size_t sent = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].range, c.ranges[i]) << "request " << i;
      // The condition names the version the kept bytes came from, when the host gave one.
      if (!c.ranges[i].empty() && c.answers[0].etag.size()) EXPECT_EQ(seen[i].if_range, c.answers[0].etag);
      sent += seen[i].sent;
    }
    EXPECT_EQ(sent, c.sent);
    // The player's figures: never past the file, and whole at the end.
    const auto progress = progress_of(local.events());
    for (const auto& p : progress) EXPECT_LE(p.totalBytesDownloaded, now.size());
    EXPECT_EQ(progress.back().totalBytesDownloaded, now.size());
  }
}

TEST_F(DownloadRun, AnUpdateAfterTheLauncherClosedMidFileResumesFromItsPartFile) {
  const std::string content = bytes(100000);
  server.answers("/downloads/game-files/Data/big.mpq", {{.content = content, .etag = "\"v1\""}});
  serve_manifest({{"Data/big.mpq", "game-files", content.size()}}, {content});
  struct Case {
    const char* name;
    std::string kept;                 // left beside the file by a run that was closed
    std::vector<std::string> ranges;  // asked for
  };
  const Case cases[] = {
      {"the first 60 % of the file", content.substr(0, 60000), {"bytes=60000-"}},
      {"bytes of another release", bytes(60000, 'z'), {"bytes=60000-", ""}},  // dropped, fetched whole
      {"all of it, never renamed", content, {}},
      {"more than the file", content + "extra", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::TestApp local(folder.path(), test::settings_for(server.port()));
    test::write_file(folder / "Data/big.mpq", "the old archive");
    test::write_file(folder / "Data/big.mpq.tavrin-part", c.kept);
    const std::size_t asked = server.seen("/downloads/game-files/Data/big.mpq").size();
    ASSERT_TRUE(download_updates(local, local.folder(), quick_retries(), {{{"Data/big.mpq", "game-files", content.size()}}, std::nullopt}));
    EXPECT_EQ(test::read_file(folder / "Data/big.mpq"), content);
    const auto all = server.seen("/downloads/game-files/Data/big.mpq");
    std::vector<std::string> ranges;
    for (auto it = all.begin() + static_cast<std::ptrdiff_t>(asked); it != all.end(); ++it) {
      ranges.push_back(it->range);
      EXPECT_EQ(it->if_range, "");  // an earlier process's validator is not known: the digest decides
    }
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST_F(DownloadRun, BusyAndFailingHostsAreWaitedOutWithinOneRun) {
  const std::string content = bytes(5000);
  const Answer ok{.content = content};
  const Answer cut{.content = content, .cut_after = 0};
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::size_t requests;
    std::string error;   // none: the run succeeds
    std::string status;  // how the status line began while waiting, when it waited
  };
  const std::string url404 = "Download failed: 404 Not Found for f\nURL: " + url("game-files/f");
  const Case cases[] = {
      {"two busy answers with Retry-After", {{.status = 503, .retry_after = "1"}, {.status = 429, .retry_after = "1"}, ok},
       3, "", "Server busy \u2014 retrying in "},
      {"a server error", {{.status = 500}, {.status = 502}, ok}, 3, "", "Server error \u2014 retrying in "},
      {"a cut before any byte", {cut, ok}, 2, "", "Connection lost \u2014 retrying in "},
      {"not found is not retried", {{.status = 404}}, 1, url404, ""},
      {"a cut every time, nothing gained", {cut}, 8, "", ""},
      {"busy for longer than the run waits", {{.status = 503, .retry_after = "3600"}}, 1,
       "Download failed: 503 Service Unavailable for f\nURL: " + url("game-files/f"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::TestApp local(folder.path(), test::settings_for(server.port()));
    server.answers("/downloads/game-files/f", c.answers);
    serve_manifest({{"f", "game-files", content.size()}}, {content});
    const std::size_t asked = server.seen("/downloads/game-files/f").size();
    const auto r = download_updates(local, local.folder(), quick_retries(), {{{"f", "game-files", content.size()}}, std::nullopt});
    EXPECT_EQ(server.seen("/downloads/game-files/f").size() - asked, c.requests);
    if (c.requests == 8) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("Stream error: ") || r.error().starts_with("Downloaded f does not match")) << r.error();
      continue;
    }
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(test::read_file(folder / "f"), content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      EXPECT_FALSE(fs::exists(folder / "f"));
    }
    std::vector<std::string> said;
    for (const auto& p : progress_of(local.events()))
      if (p.status) said.push_back(*p.status);
    if (c.status.empty()) {
      if (c.requests == 1) EXPECT_TRUE(said.empty());  // a failure for good is not waited on
    } else {
      ASSERT_FALSE(said.empty());
      EXPECT_TRUE(said.front().starts_with(c.status)) << said.front();
    }
  }
}

TEST_F(DownloadRun, ACancelEndsAWaitForABusyHost) {
  FakeClock clock;
  ClockedApp clocked(dir.path(), test::settings_for(server.port()), clock);
  server.answers("/downloads/game-files/f", {{.status = 503, .retry_after = "120"}});
  serve_manifest({{"f", "game-files", 10}}, {"0123456789"});
  clocked.on_event = [&](std::string_view name, const std::string& payload) {
    if (name == "download-progress" && payload.find("\"status\"") != std::string::npos) cancel.store(true);
  };
  EXPECT_EQ(download_updates(clocked, app.folder(), quick_retries(clock), {{{"f", "game-files", 10}}, std::nullopt}).error(),
            "Download cancelled");
  EXPECT_EQ(server.seen("/downloads/game-files/f").size(), 1u);
  EXPECT_LT(clock.slept, 1s);  // seen within a slice of the wait, not at its end
}

TEST_F(DownloadRun, TwentyLaunchersOnAHostThatServesFourAtATimeAllFinish) {
  const std::string content = bytes(20000);
  server.limited("/downloads/game-files/f", content, 4, "1", 50ms);
  serve_manifest({{"f", "game-files", content.size()}}, {content});
  std::vector<std::unique_ptr<test::TempDir>> folders;
  std::vector<std::unique_ptr<test::TestApp>> apps;
  for (int i = 0; i < 20; ++i) {
    folders.push_back(std::make_unique<test::TempDir>());
    apps.push_back(std::make_unique<test::TestApp>(folders.back()->path(), test::settings_for(server.port())));
  }
  std::vector<std::future<Result<std::nullptr_t>>> runs;
  for (auto& a : apps)
    runs.push_back(std::async(std::launch::async, [&a] {
      return download_updates(*a, a->folder(), Env{}, {{{"f", "game-files", 20000}}, std::nullopt});
    }));
  for (auto& r : runs) EXPECT_TRUE(r.get());
  for (auto& f : folders) EXPECT_EQ(test::read_file(*f / "f"), content);
  std::size_t served = 0;
  for (const auto& s : server.seen("/downloads/game-files/f")) served += s.sent > 0;
  EXPECT_EQ(served, 20u);  // each launcher took the file once; the rest were busy answers
}

}  // namespace
}  // namespace tavrin::download
