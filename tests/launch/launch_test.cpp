// PLAY in a real game folder: realm line rewrites, the locale choice, the cache folder and the
// start of the client without waiting for it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "download/download.hpp"
#include "launch/game_process.hpp"
#include "launch/launch_game.hpp"
#include "launch/realm_setting.hpp"
#include "support/https_server.hpp"
#include "support/test_app.hpp"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kHost = "logon.tavrin.test";
const std::string kConfigLine = "SET realmList \"logon.tavrin.test\"";
const std::string kRealmLine = "set realmlist logon.tavrin.test";

// Only the host is set, and the launcher writes that host into both line forms: kConfigLine goes
// to WTF/Config.wtf and kRealmLine to each locale's realmlist.wtf.
Settings game_settings() {
  Settings s;
  s.host = kHost;
  return s;
}

// Taken together, the cases show what the rewrite does. Every realm line, in any letter case and
// with any leading white space, is replaced where it stands. CR LF line ends become LF. A file
// with no realm line gets the new line appended, ending with a line feed. A trailing blank line is
// dropped. A keyword glued to a letter, or one with no value, does not count as a realm line.
TEST(RealmSetting, RewritesRealmLinesAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before;
    std::string line;
    std::string after;
  };
  const std::string C = kConfigLine, L = kRealmLine;
  const Case cases[] = {
      {"empty", "", L, L + "\n"},
      {"crlf_third_line", "SET gxApi \"d3d9\"\r\nSET locale \"enUS\"\r\nSET realmList \"old.host\"\r\nSET x \"1\"\r\n", C,
       "SET gxApi \"d3d9\"\nSET locale \"enUS\"\n" + C + "\nSET x \"1\"\n"},
      {"every_realm_line_any_form", "  SET REALMLIST\told\nkeep\nset realmlist other\n", C, C + "\nkeep\n" + C + "\n"},
      {"last_line_without_line_feed", "keep\nset realmlist old", L, "keep\n" + L},
      {"none_and_no_final_line_feed", "a\nb", L, "a\nb\n" + L + "\n"},
      {"none_crlf", "a\r\n", L, "a\n" + L + "\n"},
      {"keyword_glued_to_a_letter", "set realmlistx old\n", L, "set realmlistx old\n" + L + "\n"},
      {"keyword_alone", "set realmlist\n", L, "set realmlist\n" + L + "\n"},
      {"keyword_and_spaces_only", "set realmlist   \n", L, "set realmlist   \n" + L + "\n"},
      {"unicode_white_space_trimmed", "\xC2\xA0set realmlist old\xE3\x80\x80\n", L, L + "\n"},
      {"lone_carriage_return_kept", "a\rb\nset realmlist old\n", L, "a\rb\n" + L + "\n"},
      {"trailing_blank_line_joined_away", "a\n\n", L, "a\n" + L + "\n"},
      {"only_crlf", "\r\n", L, L + "\n"},
  };
  // One folder serves every case. Each case overwrites the file first, so no case sees what an
  // earlier one left.
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / "realmlist.wtf", c.before);
    write_realm_setting(dir / "realmlist.wtf", c.line);
    EXPECT_EQ(test::read_file(dir / "realmlist.wtf"), c.after);
  }
}

// Missing parent folders are made. A file that is not UTF-8 or a folder at the path is left as it
// is. A path under a regular file cannot be created, so the write is dropped and nothing is
// thrown.
TEST(RealmSetting, CreatesMissingFilesAndLeavesUnreadableOnesAlone) {
  test::TempDir dir;
  write_realm_setting(dir / "WTF/deeper/Config.wtf", kConfigLine);
  EXPECT_EQ(test::read_file(dir / "WTF/deeper/Config.wtf"), kConfigLine + "\n");

  // The lone 0xE9 byte makes the text invalid UTF-8, so the file must come back byte for byte.
  const std::string latin1 = "set realmlist caf\xE9\n";
  test::write_file(dir / "latin1.wtf", latin1);
  write_realm_setting(dir / "latin1.wtf", kRealmLine);
  EXPECT_EQ(test::read_file(dir / "latin1.wtf"), latin1);

  fs::create_directory(dir / "folder.wtf");
  write_realm_setting(dir / "folder.wtf", kRealmLine);
  EXPECT_TRUE(fs::is_directory(dir / "folder.wtf"));

  test::write_file(dir / "file", "x");
  // The call must return normally here; the only check is that the file standing in the way keeps
  // its contents.
  write_realm_setting(dir / "file/under/a/file.wtf", kRealmLine);  // no folder can be made: dropped
  EXPECT_EQ(test::read_file(dir / "file"), "x");
}

// A game folder with a stand-in for the client: a script that records where and by whom it was
// started, after waiting for the test to say "go" (so a launcher that waited for it would see
// it time out).
class Launch : public ::testing::Test {
 protected:
  // The game folder is declared before app because members are built in declaration order and app
  // needs game.path().
  test::TempDir game;
  test::TestApp app{game.path(), game_settings()};

  // A client that ends at once, for cases that do not look at the start itself.
  void install_quick_client(const fs::path& folder) {
    // A bare shebang script exits at once. Owner permissions make it executable.
    test::write_file(folder / "Wow.exe", "#!/bin/sh\n");
    fs::permissions(folder / "Wow.exe", fs::perms::owner_all);
  }
  void install_script_client() {
    // The script waits up to 200 × 0.05 s = 10 s for "go". It then records its folder, its
    // parent's pid and whether "go" came. It writes to a temporary name and renames, so a reader
    // never sees a half-written started.txt.
    test::write_file(game / "Wow.exe",
                     "#!/bin/sh\n"
                     "i=0; while [ ! -e go ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                     "{ pwd; echo $PPID; [ -e go ] && echo after-go || echo timed-out; } > started.tmp\n"
                     "mv started.tmp started.txt\n");
    fs::permissions(game / "Wow.exe", fs::perms::owner_all);
  }
  // What the client recorded, once it has run.
  std::string wait_for(const fs::path& file) { return test::read_file(wait_for_path(file)); }
  // Polls up to 400 × 50 ms = 20 s and returns the path either way, so a client that never ran
  // fails at the read or exists check that follows.
  static fs::path wait_for_path(const fs::path& file) {
    for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
    return file;
  }
  // A fixed search path keeps the wine lookup independent of the test machine's PATH.
  Result<std::nullptr_t> play(bool delete_cache = false, const std::string& search_path = "/usr/bin:/bin") {
    return launch_game(app.settings(), app.folder(), LaunchGameArgs{delete_cache}, search_path);
  }
};

// The Wow.exe check comes before any other step: the Cache folder survives even with delete_cache
// set, and no WTF or Data folder appears.
TEST_F(Launch, NothingAtWowExeStopsBeforeTouchingAnything) {
  fs::create_directory(game / "Cache");
  auto r = play(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Wow.exe not found in the launcher directory.");
  EXPECT_TRUE(fs::exists(game / "Cache"));
  EXPECT_FALSE(fs::exists(game / "WTF"));
  EXPECT_FALSE(fs::exists(game / "Data"));
}

TEST_F(Launch, TheGameCountsAsInstalledExactlyWhenPlayWouldFindIt) {
  EXPECT_FALSE(is_game_installed(app.folder()));
  // A folder counts as installed, so is_game_installed agrees with PLAY, which goes on to start
  // whatever is there and fails only at the start (see
  // AStartFailureComesAfterTheRealmFilesWereWritten).
  fs::create_directory(game / "Wow.exe");  // whatever is there: PLAY goes on to start it
  EXPECT_TRUE(is_game_installed(app.folder()));
}

TEST_F(Launch, StartsTheClientInItsFolderWithoutWaitingAndKeepsNothing) {
  install_script_client();
  // play() must return while the script still waits for "go". If it waited for the client, the
  // script would time out and record "timed-out" instead of "after-go".
  ASSERT_TRUE(play());
  test::write_file(game / "go", "");
  const std::string record = wait_for(game / "started.txt");
  EXPECT_EQ(record.substr(0, record.find('\n')), game.path().string());
  EXPECT_TRUE(record.ends_with("\nafter-go\n")) << record;
  // Re-parented at once: the launcher is not the client's parent and has no child to reap.
  EXPECT_NE(std::stol(record.substr(record.find('\n') + 1)), static_cast<long>(::getpid()));

  // With no locale holding a realm file, only enUS gets one; enGB is not created.
  EXPECT_EQ(test::read_file(game / "WTF/Config.wtf"), kConfigLine + "\n");
  EXPECT_EQ(test::read_file(game / "Data/enUS/realmlist.wtf"), kRealmLine + "\n");
  EXPECT_FALSE(fs::exists(game / "Data/enGB"));
}

// The game gets the launcher's standard streams and nothing else: started while a download
// streams, it holds none of the launcher's sockets, nor its lock file or the file being written.
TEST_F(Launch, TheGameInheritsOnlyItsStandardStreams) {
  test::HttpsServer server;
  // The file is served slowly so that the download is still running when the game starts.
  server.trickle("/downloads/game-files/slow.bin", std::string(100000, 's'), 500, 20ms);
  test::TestApp downloading(game.path(), test::settings_for(server.port()));
  // As a check of the folder would have listed it: the run knows the file's digest without asking.
  auto listed = std::make_shared<CheckProof>();
  // Recording a check result lets download_updates take the size and xxh32 digest from it instead
  // of checking the folder itself.
  listed->version = "1";
  listed->files = {{"slow.bin", "game-files", 100000}};
  listed->expected = {{100000, test::xxh32_text(std::string(100000, 's'))}};
  downloading.folder().record_check(listed);
  // The download runs on another thread so the test can launch the game while it is in progress.
  auto run = std::async(std::launch::async, [&] {
    return download::download_updates(downloading, downloading.folder(), {},
                                      {{{"slow.bin", "game-files", 100000}}, std::nullopt});
  });
  const fs::path part = game / "slow.bin.tavrin-part";  // the file in hand, until it is complete
  // Waits up to 1000 × 10 ms = 10 s for the part file to hold bytes, which proves the download has
  // opened its file and socket.
  for (int i = 0; i < 1000 && !(fs::exists(part) && fs::file_size(part) > 0); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_GT(fs::file_size(part), 0u) << "the download never started writing";

  // The client lists its own open descriptors and publishes the list by rename.
  test::write_file(game / "Wow.exe", "#!/bin/sh\nls -l /proc/$$/fd > fds.tmp\nmv fds.tmp fds.txt\n");
  fs::permissions(game / "Wow.exe", fs::perms::owner_all);
  ASSERT_TRUE(play());
  const std::string fds = wait_for(game / "fds.txt");
  // Cancelling only after the listing exists means the download was in flight throughout. The
  // "Download cancelled" result confirms that it had not already finished.
  downloading.folder().cancel_flag().store(true);
  EXPECT_EQ(run.get().error(), "Download cancelled") << "the game was to start while the download ran";
  ASSERT_FALSE(fds.empty());
  for (const char* held : {"socket:", "launcher.lock", "slow.bin"})  // the part file's name holds it
    EXPECT_EQ(fds.find(held), std::string::npos) << held << " reached the game:\n" << fds;
}

// Each realm file that already exists is rewritten. A locale folder without a realm file gets
// none. Only when no locale has a realm file is enUS's created.
TEST_F(Launch, RealmFilesOfTheLocalesThatHaveOne) {
  struct Case {
    const char* name;
    std::vector<std::string> present;  // realm files before (holding an old realm line)
    std::vector<std::string> folders;  // locale folders without a realm file
    std::vector<std::string> rewritten;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"only_enGB", {"Data/enGB/realmlist.wtf"}, {}, {"Data/enGB/realmlist.wtf"}, {"Data/enUS"}},
      {"both", {"Data/enUS/realmlist.wtf", "Data/enGB/realmlist.wtf"}, {}, {"Data/enUS/realmlist.wtf", "Data/enGB/realmlist.wtf"}, {}},
      {"enUS_folder_without_file", {"Data/enGB/realmlist.wtf"}, {"Data/enUS"}, {"Data/enGB/realmlist.wtf"},
       {"Data/enUS/realmlist.wtf"}},
      {"neither", {}, {"Data/enGB"}, {"Data/enUS/realmlist.wtf"}, {"Data/enGB/realmlist.wtf"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and app, so files left by one case cannot satisfy another.
    test::TempDir folder;
    test::TestApp here(folder.path(), game_settings());
    install_quick_client(folder.path());
    // The old line ends in CR LF; the rewrite must leave exactly kRealmLine and one LF.
    for (const auto& f : c.present) test::write_file(folder / f, "set realmlist old.host\r\n");
    for (const auto& d : c.folders) fs::create_directories(folder / d);
    ASSERT_TRUE(launch_game(here.settings(), here.folder(), {}, "/usr/bin:/bin"));
    for (const auto& f : c.rewritten) EXPECT_EQ(test::read_file(folder / f), kRealmLine + "\n") << f;
    for (const auto& f : c.absent) EXPECT_FALSE(fs::exists(folder / f)) << f;
  }
}

TEST_F(Launch, CacheFolderIsDeletedOnlyWhenAskedAndAFileNamedCacheStopsTheLaunch) {
  install_quick_client(game.path());
  test::write_file(game / "Cache/WDB/enUS/creaturecache.wdb", "x");
  ASSERT_TRUE(play(false));
  EXPECT_TRUE(fs::exists(game / "Cache/WDB/enUS/creaturecache.wdb"));
  ASSERT_TRUE(play(true));
  EXPECT_FALSE(fs::exists(game / "Cache"));
  // Deleting a Cache folder that is not there is no error.
  ASSERT_TRUE(play(true));  // no cache folder: nothing to do

  // A link named Cache goes, what it points at stays.
  test::TempDir elsewhere;
  test::write_file(elsewhere / "keep.txt", "keep");
  // A link named Cache is removed as a link. The folder it points at and the file inside are kept.
  fs::create_directory_symlink(elsewhere.path(), game / "Cache");
  ASSERT_TRUE(play(true));
  EXPECT_FALSE(fs::exists(game / "Cache"));
  EXPECT_EQ(test::read_file(elsewhere / "keep.txt"), "keep");

  test::TempDir fresh;
  test::TestApp with_file(fresh.path(), game_settings());
  test::write_file(fresh / "Wow.exe", "#!/bin/sh\ntouch started.txt\n");
  fs::permissions(fresh / "Wow.exe", fs::perms::owner_all);
  // A regular file named Cache makes the deletion fail with "Not a directory". That failure stops
  // the launch before any realm file is written.
  test::write_file(fresh / "Cache", "a file");
  auto r = launch_game(with_file.settings(), with_file.folder(), {true}, "/usr/bin:/bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to delete Cache folder '" + (fresh / "Cache").string() + "': Not a directory");
  EXPECT_FALSE(fs::exists(fresh / "WTF"));
  EXPECT_FALSE(fs::exists(fresh / "Data"));
}

// The realm files are written before the start is tried. A start that fails still leaves them
// rewritten.
TEST_F(Launch, AStartFailureComesAfterTheRealmFilesWereWritten) {
  // A folder, or a pipe that nobody writes to (never opened in a way that waits).
  for (const bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "folder");
    test::TempDir folder;
    test::TestApp here(folder.path(), game_settings());
    if (pipe) ASSERT_EQ(::mkfifo((folder / "Wow.exe").c_str(), 0755), 0);
    else fs::create_directory(folder / "Wow.exe");
    auto r = launch_game(here.settings(), here.folder(), {}, "/usr/bin:/bin");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to launch Wow.exe: Permission denied");
    EXPECT_EQ(test::read_file(folder / "WTF/Config.wtf"), kConfigLine + "\n");
    EXPECT_EQ(test::read_file(folder / "Data/enUS/realmlist.wtf"), kRealmLine + "\n");
  }
}

// A realm file that is not the client's kind of text stays as it is, and the game still starts.
TEST_F(Launch, RealmFilesThatAreNotSmallUtf8TextStayAndTheGameStillStarts) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // The 0xE9 byte is not valid UTF-8 on its own, so the file is not the client's kind of text.
  const std::string latin1 = "set realmlist \xE9vora.example\n";
  // The 1 MiB of filler plus the realm line puts the file just over 1 MiB.
  const std::string large = "set realmlist old.host\n" + std::string(1024 * 1024, '#');
  const Case cases[] = {
      {"not_utf8", [&](const fs::path& f) { test::write_file(f, latin1); }},
      {"larger_than_1_MiB", [&](const fs::path& f) { test::write_file(f, large); }},
      {"pipe", [](const fs::path& f) { fs::create_directories(f.parent_path()); ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }},
      {"link_to_dev_zero", [](const fs::path& f) { fs::create_directories(f.parent_path()); fs::create_symlink("/dev/zero", f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir folder;
    test::TestApp here(folder.path(), game_settings());
    test::write_file(folder / "Wow.exe", "#!/bin/sh\ntouch started.txt\n");
    fs::permissions(folder / "Wow.exe", fs::perms::owner_all);
    const fs::path realm = folder / "Data/enUS/realmlist.wtf";
    const fs::path config = folder / "WTF/Config.wtf";
    // The same maker is used for both paths, so realmlist.wtf and Config.wtf are each checked
    // against every kind.
    c.make(realm);
    c.make(config);
    const std::string name = c.name;
    ASSERT_TRUE(launch_game(here.settings(), here.folder(), {}, "/usr/bin:/bin"));
    // The game must start even though neither realm file could be rewritten.
    EXPECT_TRUE(fs::exists(wait_for_path(folder / "started.txt")));
    for (const auto& f : {realm, config}) {
      if (name == "not_utf8") EXPECT_EQ(test::read_file(f), latin1);
      if (name == "larger_than_1_MiB") EXPECT_EQ(fs::file_size(f), large.size());
      if (name == "pipe") EXPECT_TRUE(fs::is_fifo(f));
      if (name == "link_to_dev_zero") EXPECT_TRUE(fs::is_symlink(f));
    }
  }
}

TEST_F(Launch, AWindowsClientStartsThroughWineFromTheSearchPath) {
  // A file beginning with the MZ signature is treated as a Windows program and started through
  // wine.
  test::write_file(game / "Wow.exe", std::string("MZ\x90\0\3\0", 6));
  test::TempDir bin;
  // The fake wine records its working folder and each argument on its own line.
  test::write_file(bin / "wine", "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > wine.tmp && mv wine.tmp wine-args.txt\n");
  fs::permissions(bin / "wine", fs::perms::owner_all);
  test::TempDir empty;

  // The first folder on the path has no wine, so the lookup must go on to the second.
  ASSERT_TRUE(play(false, empty.path().string() + ":" + bin.path().string()));
  // Wine runs in the game folder and gets the full path of Wow.exe as its only argument.
  EXPECT_EQ(wait_for(game / "wine-args.txt"), game.path().string() + "\n" + (game / "Wow.exe").string() + "\n");

  // With no wine on the path, the error names wine and says it is missing. The realm files were
  // already written before that failure.
  auto r = play(false, empty.path().string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to launch Wow.exe: wine ")) << r.error();
  EXPECT_NE(r.error().find("missing"), std::string::npos) << r.error();
  EXPECT_EQ(test::read_file(game / "Data/enUS/realmlist.wtf"), kRealmLine + "\n");
}

// A file without execute permission, an empty path entry (the "::"), and a folder named wine are
// all passed over. The executable in the third folder is found.
TEST(FindProgram, TakesTheFirstExecutableFileAlongThePath) {
  test::TempDir a, b, c;
  test::write_file(a / "wine", "not executable");
  fs::create_directory(b / "wine");
  test::write_file(c / "wine", "#!/bin/sh\n");
  fs::permissions(c / "wine", fs::perms::owner_all);
  const std::string path = a.path().string() + "::" + b.path().string() + ":" + c.path().string();
  EXPECT_EQ(find_program("wine", path), c / "wine");
  // A path whose only folder has no executable wine yields nullopt, not an error.
  EXPECT_EQ(find_program("wine", a.path().string()), std::nullopt);
}

}  // namespace
}  // namespace tavrin
