// One distribution, two platforms, the same answers: the Linux driver and the Windows driver
// (under wine) go through check -> download -> check -> repair -> download -> launch against
// the same published distribution on the tests' HTTPS server, each into a folder of its own
// with spaces and non-ASCII letters in its name. Their answers and events must be the same (the
// launcher folder's own text and the progress timing aside), and so must every file they leave:
// game files, check log (its time stamp aside), realm files and what the started game saw.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <sys/wait.h>

#include "records/json.hpp"
#include "resources/container.hpp"
#include "resources/release.hpp"
#include "support/published_site.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const fs::path kWindowsBuild = TAVRIN_WINDOWS_BUILD;

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The Windows form of a Linux path, as wine maps it (Z: is /).
std::string windows_path(const fs::path& p) {
  std::string out = "Z:" + p.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

struct Platform {
  std::string name;
  fs::path dir;
  std::string dir_text;  // how the driver names its folder
  std::string command;   // the driver's command line, without its input
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    out.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// How std::system's process ended, in words.
std::string ending(int status) {
  if (status == -1) return "could not be started";
  if (WIFEXITED(status)) return "exited " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(status);
}

// Runs one driver session on `input`; its output as it came (LF line ends are part of the
// comparison: a CR would show). A run that fails says how, with its standard error: under wine
// that is where the loader and wine's own errors explain themselves. One thing wine does not
// explain: a program whose wineserver is ended under it (`wineserver -k`, a server that dies)
// exits 0 or 1 and says nothing more on either stream, so an empty standard error is named.
std::string run(const Platform& p, const std::string& input, const fs::path& scratch) {
  test::write_file(scratch / "in.jsonl", input);
  const fs::path err = scratch / (p.name + "-stderr.txt");
  const std::string cmd = p.command + " <" + shell_quote((scratch / "in.jsonl").string()) + " >" +
                          shell_quote((scratch / "out.jsonl").string()) + " 2>" + shell_quote(err.string());
  const int status = std::system(cmd.c_str());
  const std::string out = test::read_file(scratch / "out.jsonl");
  // Every session asks something, so one that ends without an answer failed as well.
  const bool answered = out.starts_with("{\"id\":") || out.find("\n{\"id\":") != std::string::npos;
  if (status != 0 || !answered) {
    const std::string errors = test::read_file(err);
    ADD_FAILURE() << p.name << " " << ending(status) << (answered ? "" : " without an answer") << ": " << cmd
                  << "\n--- its standard output:\n"
                  << out << "--- its standard error:\n"
                  << (errors.empty() ? "(nothing; under wine: was its wineserver ended?)\n" : errors);
  }
  return out;
}

// The member `key` of the object at `index`, as JSON text.
std::string member(const json::Document& doc, std::uint32_t index, const std::string& key) {
  std::uint32_t child = index + 1;
  for (std::uint32_t m = 0; m < doc.nodes[index].count; ++m) {
    const std::uint32_t value = doc.nodes[child].next;
    if (doc.nodes[child].text == key) return json::to_text(doc, value);
    child = doc.nodes[value].next;
  }
  return {};
}

// The output with the folder's own text replaced, a check's free space (the disk's, at that
// moment) left out, and each progress event reduced to what does not depend on timing: the file
// starts and ends, without the speed.
std::vector<std::string> comparable(const std::string& output, const Platform& p) {
  std::string escaped;
  json::append_string(escaped, p.dir_text);
  escaped = escaped.substr(1, escaped.size() - 2);
  std::vector<std::string> out;
  for (std::string line : lines_of(output)) {
    for (auto at = line.find(escaped); at != std::string::npos; at = line.find(escaped))
      line.replace(at, escaped.size(), "<launcher folder>");
    if (const auto at = line.find(R"(,"freeBytes":)"); at != std::string::npos)
      line.erase(at, line.find_first_of(",}", at + 1) - at);
    if (line.starts_with(R"({"event":"download-progress")")) {
      auto doc = json::parse(line);
      if (!doc) {
        out.push_back(line);
        continue;
      }
      const std::string text = member(*doc, 0, "payload");
      auto progress = json::parse(text);
      if (!progress) continue;
      const std::string bytes = member(*progress, 0, "currentFileBytes");
      const std::string total = member(*progress, 0, "currentFileTotal");
      if (bytes != "0" && bytes != total) continue;  // a report in between, when time said so
      line = "progress " + member(*progress, 0, "currentFileIndex") + " " + member(*progress, 0, "currentFilePath") +
             " " + bytes + "/" + total + " overall " + member(*progress, 0, "totalBytesDownloaded") + "/" +
             member(*progress, 0, "totalBytesToDownload");
      if (!out.empty() && out.back() == line) continue;
    }
    out.push_back(line);
  }
  return out;
}

// Every file below `dir` by its UTF-8 relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string text = test::read_file(e.path());
    const std::string rel = fs::relative(e.path(), dir).string();
    if (rel == "update-checked-files.log") text = text.substr(text.find('\n') + 1);  // its time stamp
    if (rel == "wow-cwd.txt") continue;  // each names its own folder, checked below
    out[rel] = std::move(text);
  }
  return out;
}

TEST(CrossPlatform, TheWindowsDriverAnswersAndWritesAsTheLinuxDriverDoes) {
  const fs::path windows_driver = kWindowsBuild / "tests/windows/tavrin-launcher-cli-test.exe";
  const fs::path probe = kWindowsBuild / "tests/windows/tavrin-probe.exe";
  ASSERT_TRUE(fs::exists(windows_driver)) << windows_driver;

  test::TempDir tree, scratch;
  const test::PublishedSite published(tree.path());
  // Text-mode traps: line feeds, CR LF pairs, a Ctrl-Z, in a file of 3,000,000 bytes.
  std::string text_like;
  text_like.reserve(3000000);
  for (std::size_t i = 0; text_like.size() < 3000000; ++i)
    text_like += (i % 7 == 0) ? "row\r\n" : (i % 11 == 0) ? "\x1a\n" : "line of text\n";
  text_like.resize(3000000);
  fs::copy_file(probe, (fs::create_directories(tree / "client"), tree / "client/Wow.exe"));
  test::write_file(tree / "client/Data/text mode.bin", text_like);
  test::write_file(tree / "client" / fs::path(u8"Data/ünïcode Datei.bin"), "umlauts\n");
  test::write_file(tree / "client" / fs::path(u8"Interface/Глифы/шрифт один.ttf"), std::string(70000, 'g'));
  test::write_file(tree / "client" / fs::path(u8"Data/日本/a b.txt"), "cjk\r\n");
  test::write_file(tree / "updates" / fs::path(u8"Data/patch-ü.MPQ"), "patch");
  ASSERT_TRUE(published.publish("3.3.5-ü"));
  const auto server = published.serve();

  const fs::path linux_dir = scratch / fs::path(u8"linux Spiel ü");
  const fs::path windows_dir = scratch / fs::path(u8"windows Spiel ü");
  fs::create_directories(linux_dir);
  fs::create_directories(windows_dir);
  const std::vector<Platform> platforms = {
      {"linux", linux_dir, linux_dir.string(),
       shell_quote(TAVRIN_CLI_TEST_BIN) + " --dir " + shell_quote(linux_dir.string())},
      {"windows", windows_dir, windows_path(windows_dir),
       "wine " + shell_quote(windows_driver.string()) + " --dir " + shell_quote(windows_path(windows_dir))},
  };

  const std::string check = R"({"id":1,"cmd":"check_for_updates"})" "\n";
  std::map<std::string, std::vector<std::vector<std::string>>> seen;
  for (const auto& p : platforms) {
    SCOPED_TRACE(p.name);
    auto& steps = seen[p.name];
    const std::string first = run(p, check, scratch.path());
    steps.push_back(comparable(first, p));
    auto answer = json::parse(lines_of(first).back());
    ASSERT_TRUE(answer) << first;
    auto ok = json::parse(member(*answer, 0, "ok"));
    ASSERT_TRUE(ok) << first;
    const std::string download = R"({"id":2,"cmd":"download_updates","params":{"args":{"filesToDownload":)" +
                                 member(*ok, 0, "filesToDownload") + "}}}\n";
    steps.push_back(comparable(run(p, download, scratch.path()), p));
    steps.push_back(comparable(run(p, check, scratch.path()), p));

    // A damaged file and a lost one: the repair finds both, a download mends them.
    test::write_file(p.dir / fs::path(u8"Data/ünïcode Datei.bin"), "UMLAUTS\n");
    fs::remove(p.dir / "Data/text mode.bin");
    const std::string repair =
        run(p, R"({"id":3,"cmd":"repair_check","params":{"args":{"mode":"quick"}}})" "\n", scratch.path());
    steps.push_back(comparable(repair, p));
    auto repaired = json::parse(lines_of(repair).back());
    ASSERT_TRUE(repaired) << repair;
    auto repair_ok = json::parse(member(*repaired, 0, "ok"));
    ASSERT_TRUE(repair_ok) << repair;
    steps.push_back(comparable(run(p, R"({"id":4,"cmd":"download_updates","params":{"args":{"filesToDownload":)" +
                                          member(*repair_ok, 0, "filesToDownload") + "}}}\n",
                                   scratch.path()),
                               p));
    steps.push_back(comparable(run(p, check, scratch.path()), p));
    const std::string launch = R"({"id":5,"cmd":"launch_game","params":{"args":{}}})" "\n";
    steps.push_back(comparable(run(p, launch, scratch.path()), p));
    // The game was started without waiting for it: give it (and a cold wine) time to note it.
    for (int i = 0; i < 600 && test::read_file(p.dir / "wow-cwd.txt").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  const auto& linux_steps = seen["linux"];
  const auto& windows_steps = seen["windows"];
  ASSERT_EQ(linux_steps.size(), windows_steps.size());
  for (std::size_t i = 0; i < linux_steps.size(); ++i) EXPECT_EQ(windows_steps[i], linux_steps[i]) << "step " << i;
  // The scenario did what it says on Linux: the first check saw six files to get, the repair two.
  EXPECT_NE(linux_steps[0].back().find(R"("filesNeedingUpdate":6)"), std::string::npos) << linux_steps[0].back();
  EXPECT_NE(linux_steps[3].back().find(R"("filesNeedingUpdate":2)"), std::string::npos) << linux_steps[3].back();
  EXPECT_EQ(linux_steps[5].back(), R"({"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":false}})");

  const auto linux_files = files_below(linux_dir);
  const auto windows_files = files_below(windows_dir);
  EXPECT_EQ(windows_files, linux_files);
  EXPECT_EQ(linux_files.at("Data/text mode.bin"), text_like);
  EXPECT_EQ(windows_files.at("Data/text mode.bin").size(), 3000000u);
  EXPECT_EQ(windows_files.at("wow-started.txt"),
            "stdin bytes: 0\nData/enUS/realmlist.wtf: set realmlist localhost\n"
            "WTF/Config.wtf: SET realmList \"localhost\"\n");
  // Each game started in its own launcher folder.
  EXPECT_EQ(test::read_file(windows_dir / "wow-cwd.txt"), windows_path(windows_dir));
  EXPECT_EQ(test::read_file(linux_dir / "wow-cwd.txt"), windows_path(linux_dir));
}

// The Windows driver verifies with CNG what the Linux publisher signed with OpenSSL, and refuses
// what the Linux driver refuses, with the same texts: both are built with the tests' release key.
TEST(CrossPlatform, BothDriversVerifyAndRefuseTheLinuxPublishersSignatures) {
  const fs::path windows_driver = kWindowsBuild / "tests/windows/tavrin-launcher-cli-test-signed.exe";
  ASSERT_TRUE(fs::exists(windows_driver)) << windows_driver;

  test::TempDir tree, scratch;
  test::PublishedSite published(tree.path());
  test::write_file(tree / "client/Wow.exe", "MZ signed game");
  test::write_file(tree / "client" / fs::path(u8"Data/ünïcode.bin"), std::string(100000, 'u'));
  test::write_file(tree / "news.json",
                   R"({"articles":[{"badge":"","title":"Signed news","link":"https://x","order":1,"description":"d"}]})");
  // A copy of the site on a server of its own: the release's mirror.
  test::HttpsServer mirror(published.site());
  auto signing = test::PublishedSite::test_signing();
  signing.mirrors = {mirror.origin() + "/downloads"};
  published.sign_with(signing);
  ASSERT_TRUE(published.publish("4.0", tree / "news.json"));
  auto server = published.serve();

  const fs::path linux_dir = scratch / "linux", windows_dir = scratch / "windows";
  fs::create_directories(linux_dir);
  fs::create_directories(windows_dir);
  const std::vector<Platform> platforms = {
      {"linux", linux_dir, linux_dir.string(),
       shell_quote(TAVRIN_CLI_SIGNED_BIN) + " --dir " + shell_quote(linux_dir.string())},
      {"windows", windows_dir, windows_path(windows_dir),
       "wine " + shell_quote(windows_driver.string()) + " --dir " + shell_quote(windows_path(windows_dir))},
  };
  const std::string check = R"({"id":1,"cmd":"check_for_updates"})" "\n";
  const std::string news = R"({"id":9,"cmd":"fetch_articles"})" "\n";
  // One stage: every platform runs `input` (or, with none, check + download of what it lists);
  // their outputs must agree. Linux's last answer comes back.
  const auto stage = [&](const std::string& name, const std::optional<std::string>& input) {
    SCOPED_TRACE(name);
    std::vector<std::vector<std::string>> outputs;
    for (const auto& p : platforms) {
      std::string out = run(p, input.value_or(check), scratch.path());
      if (!input) {
        auto answer = json::parse(lines_of(out).back());
        auto ok = json::parse(answer ? member(*answer, 0, "ok") : "");
        if (!ok) {
          ADD_FAILURE() << p.name << ": " << out;
          return std::string();
        }
        out += run(p,
                   R"({"id":2,"cmd":"download_updates","params":{"args":{"filesToDownload":)" +
                       member(*ok, 0, "filesToDownload") + "}}}\n",
                   scratch.path());
      }
      outputs.push_back(comparable(out, p));
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    return outputs[0].empty() ? std::string() : outputs[0].back();
  };

  // The host holds the signed release but no game files: both drivers install from the mirror.
  const fs::path bare = tree / "bare/downloads";
  fs::create_directories(bare);
  for (const char* file : {"version.vn", "listfile.nv"}) fs::copy_file(tree / "site/downloads" / file, bare / file);
  server.set_root(tree / "bare");
  EXPECT_EQ(stage("install", std::nullopt), R"({"id":2,"ok":null})");
  std::size_t from_mirror = 0;
  for (const auto& path : mirror.requests()) from_mirror += path.starts_with("/downloads/game-files/");
  EXPECT_EQ(from_mirror, 2u * platforms.size());
  server.set_root(tree / "site");
  EXPECT_EQ(stage("next start", check), R"({"id":1,"ok":{"upToDate":true,"filesNeedingUpdate":0,"filesToDownload":[],"releaseVerified":true}})");
  EXPECT_NE(stage("news", news).find("Signed news"), std::string::npos);

  std::string forged = test::read_file(tree / "site/downloads/articles.nv");
  forged.replace(forged.find("Signed news"), 11, "Forged news");
  test::write_file(tree / "site/downloads/articles.nv", forged);
  EXPECT_EQ(stage("forged news", news), R"({"id":9,"ok":[]})");

  const auto refused = [](std::string_view text) {
    std::string line = R"({"id":1,"error":)";
    json::append_string(line, text);
    return line + "}";
  };
  // Another label sealed in place of the signed one.
  const fs::path version_file = tree / "site/downloads/version.vn";
  const std::string genuine_version = test::read_file(version_file);
  auto plain = decrypt_resource(genuine_version, test::kTestKey);
  ASSERT_TRUE(plain);
  plain->replace(plain->find("4.0"), 3, "4.1");
  test::write_file(version_file, *encrypt_resource(*plain, test::kTestKey, "0123456789abcdef"));
  EXPECT_EQ(stage("forged label", check), refused(kWrongSignatureText));

  auto old = signing;
  old.now -= std::chrono::hours(24 * 40);
  published.sign_with(old);
  ASSERT_TRUE(published.publish("4.0"));
  EXPECT_NE(stage("expired", check).find("expired on " + utc_minute_text(
                                             std::chrono::duration_cast<std::chrono::seconds>(
                                                 (old.now + std::chrono::hours(24 * 30)).time_since_epoch())
                                                 .count())),
            std::string::npos);

  auto rolled_back = signing;
  rolled_back.sequence = 1;
  rolled_back.force_sequence = true;
  published.sign_with(rolled_back);
  ASSERT_TRUE(published.publish("3.0"));
  EXPECT_NE(stage("rollback", check).find("(sequence 1) is older than"), std::string::npos);

  published.sign_with(std::nullopt);
  ASSERT_TRUE(published.publish("4.0"));
  EXPECT_EQ(stage("unsigned", check), refused(kUnsignedReleaseText));
}

}  // namespace
}  // namespace tavrin
