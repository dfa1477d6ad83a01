// tavrin-publish: turns a game client folder (and an optional folder of updates) into the tree a
// static HTTPS host serves to the launcher, and reads published sites back: inspect (what a site
// serves), diff (what changed between two releases), check-mirror (whether a mirror serves the
// live release). The resource key comes from --key-file or, by default, from the key this build
// of the launcher was configured with; it is never printed, only its fingerprint. With
// --sign-key the release is signed with the operator's release key; `tavrin-publish keygen --out
// DIR` makes one. No private key is ever printed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "common/app.hpp"
#include "platform/platform.hpp"
#include "resources/fingerprint.hpp"
#include "resources/release.hpp"
#include "tools/publish/publisher.hpp"
#include "tools/publish/reports.hpp"
#include "tools/publish/signing.hpp"

namespace {

using namespace tavrin;

// Prints all five command forms to standard error, so `argv0` is passed once for each of the five
// placeholders; callers return exit status 2 after it.
void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --client DIR --version LABEL --out DIR [--updates DIR]\n"
               "          [--articles FILE.json] [--key-file FILE] [--leave-out-realm-files] [--keep-dropped-files]\n"
               "          [--dry-run] [--sign-key release.key [--sequence N [--force-sequence]] [--expires-days D]\n"
               "          [--mirror URL]...]\n"
               "       %s keygen --out DIR\n"
               "       %s inspect SITE [--key-file FILE] [--ca-file FILE] [--release-pub FILE]\n"
               "       %s diff OLD-SITE NEW-SITE [--key-file FILE] [--ca-file FILE]\n"
               "       %s check-mirror MIRROR-URL [--site SITE] [--key-file FILE] [--ca-file FILE]\n"
               "A SITE is a published folder (the --out of a publish) or the https:// URL of its downloads/.\n",
               argv0, argv0, argv0, argv0, argv0);
}

// A decimal number of the whole argument, or none.
std::optional<std::uint64_t> number_of(const char* text) {
  // Accepts only plain decimal digits: a sign, a space or any other character gives none. The
  // check before each digit refuses a value that would pass UINT64_MAX once multiplied by ten and
  // added to. For example, "18446744073709551615" is accepted, but "18446744073709551616" is
  // refused at its last digit, since 1844674407370955161 exceeds (UINT64_MAX - 6) / 10 =
  // 1844674407370955160.
  std::uint64_t value = 0;
  // An empty argument is none rather than zero.
  if (!*text) return std::nullopt;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(*c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return value;
}

// Reads the whole file as bytes; none only when the file cannot be opened.
std::optional<std::string> read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Prefixes the message with the program name and returns exit status 1, so a caller can end with
// `return failed(...)`.
int failed(const std::string& text) {
  std::fprintf(stderr, "tavrin-publish: %s\n", text.c_str());
  return 1;
}

// Standard output is flushed before the warnings go to standard error, so the report comes before
// them when both streams reach one terminal. An error in the report overrides its status with 1;
// otherwise the report's own status is the exit status.
int print(const publish::Report& report) {
  std::fputs(report.out.c_str(), stdout);
  std::fflush(stdout);
  for (const auto& w : report.warnings) std::fprintf(stderr, "tavrin-publish: warning: %s\n", w.c_str());
  if (report.error) return failed(*report.error);
  return report.status;
}

// The options the reading commands share.
struct ReadOptions {
  // The key and CA file start from the build's settings, so --key-file and --ca-file are needed
  // only to override them.
  std::string key = build_settings().key;
  publish::SiteAccess access{build_settings().ca_file};
  std::optional<publish::ReleaseKey> release_key;
  std::optional<std::string> site;
  std::vector<std::string> positional;
};

// Parses argv[2…]; false (after saying why) on a mistake. `allowed` names the flags the command
// takes besides --key-file and --ca-file.
bool parse_read_options(int argc, char** argv, std::initializer_list<std::string_view> allowed, ReadOptions& o,
                        int& status) {
  // argv[1] is the command word, so parsing starts at 2. Any argument not starting with "--" is
  // positional wherever it stands. Every accepted flag takes a value, so an unknown flag, or a
  // known one with nothing after it, prints the usage and sets status 2.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes = arg == "--key-file" || arg == "--ca-file" ||
                       std::find(allowed.begin(), allowed.end(), arg) != allowed.end();
    if (!arg.starts_with("--")) {
      o.positional.push_back(arg);
      continue;
    }
    if (!takes || i + 1 >= argc) {
      usage(argv[0]);
      status = 2;
      return false;
    }
    // Consumes the flag's value. --ca-file and --site keep it as text; the other accepted flags
    // name a file that is read right here, and an unreadable file stops parsing with status 1.
    const char* v = argv[++i];
    if (arg == "--ca-file") {
      o.access.ca_file = v;
    } else if (arg == "--site") {
      o.site = v;
    } else {
      const auto text = read_text(v);
      if (!text) {
        status = failed(std::string("cannot read ") + v);
        return false;
      }
      if (arg == "--key-file") {
        // The key comes from the file's text after trim_unicode, not from the raw bytes.
        o.key = std::string(trim_unicode(*text));
      } else {  // --release-pub
        // Only --release-pub can reach this branch, because `allowed` holds no other flag besides
        // --site, which was handled above.
        auto point = read_release_public_key(*text);
        if (!point) {
          status = failed(std::string(v) + ": " + point.error());
          return false;
        }
        // The release key is kept as the hex of the parsed point, together with the file name it
        // came from.
        o.release_key = publish::ReleaseKey{hex_encode(*point), v};
      }
    }
  }
  // Checked after the loop, so the build's default key is validated too when no --key-file was
  // given.
  if (!publish::is_valid_key(o.key)) {
    status = failed("the key must be exactly 32 ASCII letters and digits");
    return false;
  }
  return true;
}

// On failure, prints the site's error, sets status to 1 and returns none; the caller then returns
// that status.
std::optional<publish::Site> open_site(const std::string& where, const ReadOptions& o, int& status) {
  auto site = publish::Site::open(where, o.access);
  if (!site) {
    status = failed(site.error());
    return std::nullopt;
  }
  return std::move(*site);
}

// Takes exactly one site, plus an optional --release-pub; the current wall-clock time is handed to
// inspect_site with it.
int inspect(int argc, char** argv) {
  ReadOptions o;
  int status = 0;
  if (!parse_read_options(argc, argv, {"--release-pub"}, o, status)) return status;
  if (o.positional.size() != 1) {
    usage(argv[0]);
    return 2;
  }
  auto site = open_site(o.positional[0], o, status);
  if (!site) return status;
  return print(publish::inspect_site(*site, o.key, o.release_key, std::chrono::system_clock::now()));
}

// Both sites must open before anything is compared. The first positional is the old site and the
// second the new one.
int diff(int argc, char** argv) {
  ReadOptions o;
  int status = 0;
  if (!parse_read_options(argc, argv, {}, o, status)) return status;
  if (o.positional.size() != 2) {
    usage(argv[0]);
    return 2;
  }
  auto before = open_site(o.positional[0], o, status);
  if (!before) return status;
  auto after = open_site(o.positional[1], o, status);
  if (!after) return status;
  return print(publish::diff_sites(*before, *after, o.key));
}

int check_mirror(int argc, char** argv) {
  ReadOptions o;
  int status = 0;
  if (!parse_read_options(argc, argv, {"--site"}, o, status)) return status;
  if (o.positional.size() != 1) {
    usage(argv[0]);
    return 2;
  }
  const std::string& url = o.positional[0];
  if (!ascii_lower(url).starts_with("https://")) return failed("a mirror is an https:// URL, not " + url);
  auto live = open_site(o.site.value_or(build_settings().downloads_base()), o, status);
  if (!live) return status;
  auto mirror = open_site(url, o, status);
  if (!mirror) return status;
  return print(publish::check_mirror(*live, *mirror, o.key));
}

// Accepts only the exact form `keygen --out DIR`, which is four arguments.
int keygen(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[2], "--out") != 0) {
    usage(argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[3];
  if (auto made = publish::generate_release_key(dir); !made) return failed(made.error());
  const std::filesystem::path pub = dir / publish::kPublicKeyName;
  std::printf("Made a release key: %s (private, mode 0600: keep it offline) and %s (public: build launchers with "
              "-DLAUNCHER_RELEASE_PUBLIC_KEY_FILE=%s)\n",
              (dir / publish::kPrivateKeyName).c_str(), pub.c_str(), pub.c_str());
  // The fingerprint line appears only if the public key just written reads back and parses;
  // otherwise it is left out and keygen still succeeds.
  const auto text = read_text(pub.c_str());
  const auto point = text ? read_release_public_key(*text) : Result<std::string>(fail("unreadable"));
  if (point) std::printf("Release key fingerprint: %s\n", release_key_fingerprint(hex_encode(*point)).c_str());
  return 0;
}

// There is no command word here, so options are parsed from argv[1].
int publish_release(int argc, char** argv) {
  publish::Options o;
  std::optional<publish::Signing> signing;
  // Creates the Signing options on first use. Any signing flag therefore makes `signing` exist,
  // and the check below then demands --sign-key.
  const auto sign = [&]() -> publish::Signing& {
    if (!signing) signing.emplace();
    return *signing;
  };
  bool have_key_file = false;
  o.key = build_settings().key;
  bool have_client = false, have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances `i` only when a value follows. A value-taking flag at the very end yields null, so
    // its branch fails and the chain falls through to the usage error.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--client" && (v = value())) { o.client_dir = v; have_client = true; }
    else if (arg == "--updates" && (v = value())) o.updates_dir = std::filesystem::path(v);
    else if (arg == "--version" && (v = value())) o.version = v;
    else if (arg == "--out" && (v = value())) { o.out_dir = v; have_out = true; }
    else if (arg == "--articles" && (v = value())) o.articles = std::filesystem::path(v);
    else if (arg == "--leave-out-realm-files") o.leave_out_realm_files = true;
    else if (arg == "--keep-dropped-files") o.keep_dropped_files = true;
    else if (arg == "--dry-run") o.dry_run = true;
    else if (arg == "--sign-key" && (v = value())) { sign().key_file = v; have_key_file = true; }
    else if (arg == "--mirror" && (v = value())) sign().mirrors.emplace_back(v);
    else if (arg == "--force-sequence") sign().force_sequence = true;
    else if ((arg == "--sequence" || arg == "--expires-days") && (v = value())) {
      // --sequence and --expires-days share this parse; anything but a whole number exits with
      // status 2.
      const auto n = number_of(v);
      if (!n) {
        std::fprintf(stderr, "tavrin-publish: %s takes a whole number, not %s\n", arg.c_str(), v);
        return 2;
      }
      if (arg == "--sequence") sign().sequence = *n;
      else sign().expires_days = *n;
    }
    else if (arg == "--key-file" && (v = value())) {
      const auto text = read_text(v);
      if (!text) return failed(std::string("cannot read key file ") + v);
      o.key = std::string(trim_unicode(*text));
    } else {
      usage(argv[0]);
      return 2;
    }
  }
  // --client, --out and a non-empty --version are required.
  if (!have_client || !have_out || o.version.empty()) {
    usage(argv[0]);
    return 2;
  }
  if (signing && !have_key_file) {
    std::fprintf(stderr, "tavrin-publish: --sequence, --force-sequence, --expires-days and --mirror sign a release: "
                         "name its key with --sign-key\n");
    return 2;
  }
  if (signing) {
    // What the file is comes first: a public key or some other file is refused as such, never
    // warned about as a private key others can read.
    if (auto loaded = publish::ReleaseSigner::load(signing->key_file); !loaded) return failed(loaded.error());
    // A status error skips the warning silently. Any group or others bit triggers it: mode 0640
    // warns, while 0600 does not.
    std::error_code ec;
    const auto perms = std::filesystem::status(signing->key_file, ec).permissions();
    using std::filesystem::perms;
    if (!ec && (perms & (perms::group_all | perms::others_all)) != perms::none)
      std::fprintf(stderr, "tavrin-publish: warning: %s can be read by other users; it should be mode 0600\n",
                   signing->key_file.c_str());
  }
  o.signing = std::move(signing);
  // Progress is drawn only on a terminal. The `\r` rewrites one line in place.
  const bool tty = platform::standard_error_is_terminal();
  auto last = std::chrono::steady_clock::now();
  o.progress = [&](std::string_view phase, std::size_t done, std::size_t total, std::uint64_t bytes) {
    if (!tty) return;
    auto now = std::chrono::steady_clock::now();
    // Progress is redrawn at most every 100 ms. The final `done == total` call always prints and
    // ends the line. Bytes are shown in MiB: 70018 bytes shows as "0.1 MB".
    if (done != total && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    std::fprintf(stderr, "\r%.*s %zu/%zu files (%.1f MB)", static_cast<int>(phase.size()), phase.data(), done, total,
                 bytes / 1048576.0);
    if (done == total) std::fputc('\n', stderr);
  };
  // The progress lambda holds `tty` and `last` by reference, so it is only valid while this
  // function runs, which covers the whole publish call.
  auto summary = publish::publish(o);
  if (!summary) return failed(summary.error());
  for (const auto& w : summary->warnings) std::fprintf(stderr, "tavrin-publish: warning: %s\n", w.c_str());
  for (const auto& n : summary->notes) std::fprintf(stderr, "tavrin-publish: %s\n", n.c_str());
  for (const auto& own : summary->launcher_files)
    std::fprintf(stderr, "tavrin-publish: left out the launcher's own file %s\n", own.c_str());
  // With --leave-out-realm-files each realm file is a note; without it, each is a warning.
  for (const auto& realm : summary->realm_files) {
    if (o.leave_out_realm_files)
      std::fprintf(stderr, "tavrin-publish: left out the realm file %s\n", realm.c_str());
    else
      std::fprintf(stderr,
                   "tavrin-publish: warning: %s is a realm file: the launcher rewrites it at every PLAY, "
                   "so it never stays verified and every later check offers it for download again. "
                   "Leave it out with --leave-out-realm-files.\n",
                   realm.c_str());
  }
  // The live downloads folder sits inside the output folder under the live link's name.
  const std::filesystem::path downloads = o.out_dir / publish::kLiveLink;
  const VersionFile& v = summary->version;
  // A dry run prints the diff against the live release and the would-be totals, then returns
  // before the published summary.
  if (o.dry_run) {
    std::string against = "no live release (" + downloads.string() + " holds none)";
    // The live release is described by its version plus its sequence, or "(unsigned)" when it has
    // none.
    if (const auto& live = summary->live)
      against = "the live release " + live->version.version +
                (live->version.sequence ? " (sequence " + std::to_string(*live->version.sequence) + ")"
                                        : std::string(" (unsigned)")) +
                " in " + downloads.string();
    std::printf("Dry run: nothing was written. Against %s:\n", against.c_str());
    std::fputs(publish::diff_text(summary->diff).c_str(), stdout);
    std::printf("Would publish version %s: %zu game files, %zu updates, %llu bytes", v.version.c_str(),
                summary->manifest.gameFiles.size(), summary->manifest.updates.size(),
                static_cast<unsigned long long>(summary->total_bytes));
    // A signed release adds its sequence and its expiry, printed to the minute in UTC.
    if (v.sequence)
      std::printf(", signed as sequence %llu, expiring %s", static_cast<unsigned long long>(*v.sequence),
                  utc_minute_text(*v.expires).c_str());
    std::printf("\n");
    return 0;
  }
  std::printf("Published version %s: %zu game files, %zu updates, %llu bytes into %s\n", v.version.c_str(),
              summary->manifest.gameFiles.size(), summary->manifest.updates.size(),
              static_cast<unsigned long long>(summary->total_bytes), downloads.c_str());
  // Only a signed release prints this line; the mirror count is zero when no mirror list exists.
  if (v.signature)
    std::printf("Signed: sequence %llu, expires %s, %zu mirror(s)\n", static_cast<unsigned long long>(*v.sequence),
                utc_minute_text(*v.expires).c_str(), v.mirrors ? v.mirrors->size() : std::size_t{0});
  const auto& d = summary->diff;
  std::printf("Changed from the release before: %zu added, %zu changed, %zu removed, %zu unchanged\n", d.added,
              d.changed, d.removed, d.unchanged);
  std::printf("Release folder: %s", summary->release_dir.c_str());
  // When the replaced release was kept, the number of files it shares by hard links is shown, with
  // "file" used only for exactly one.
  if (summary->kept)
    std::printf("; the release it replaced is kept in %s (%zu %s shared by hard links)", summary->kept->c_str(),
                summary->linked_files, summary->linked_files == 1 ? "file" : "files");
  std::printf("\n");
  std::printf("Resource key fingerprint: %s\n", summary->resource_fingerprint.c_str());
  // Empty when the release was not signed, and then the line is skipped.
  if (!summary->release_fingerprint.empty())
    std::printf("Release key fingerprint: %s\n", summary->release_fingerprint.c_str());
  // Mirror instructions appear only when the version lists at least one mirror.
  if (v.mirrors && !v.mirrors->empty())
    std::printf("Mirrors: copy %s/ to each, then check each with: tavrin-publish check-mirror URL --site %s\n",
                downloads.c_str(), o.out_dir.c_str());
  return 0;
}

}  // namespace

// Dispatches on the first argument. Anything else, including no arguments or a leading flag, is a
// publish, which parses the whole command line itself.
int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string_view command = argv[1];
    if (command == "keygen") return keygen(argc, argv);
    if (command == "inspect") return inspect(argc, argv);
    if (command == "diff") return diff(argc, argv);
    if (command == "check-mirror") return check_mirror(argc, argv);
  }
  return publish_release(argc, argv);
}
