// tavrin-publish: turns a game client folder (and an optional folder of updates) into the tree a
// static HTTPS host serves to the launcher. The key comes from --key-file or, by default, from
// the key this build of the launcher was configured with; it is never printed. With --sign-key
// the release is signed with the operator's release key; `tavrin-publish keygen --out DIR` makes
// one. No private key is ever printed.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "platform/platform.hpp"
#include "common/app.hpp"
#include "base/text.hpp"
#include "resources/release.hpp"
#include "tools/publish/publisher.hpp"
#include "tools/publish/signing.hpp"

namespace {

void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --client DIR --version LABEL --out DIR [--updates DIR]\n"
               "          [--articles FILE.json] [--key-file FILE] [--leave-out-realm-files] [--keep-dropped-files]\n"
               "          [--sign-key release.key [--sequence N] [--expires-days D] [--mirror URL]...]\n"
               "       %s keygen --out DIR\n",
               argv0, argv0);
}

// A decimal number of the whole argument, or none.
std::optional<std::uint64_t> number_of(const char* text) {
  std::uint64_t value = 0;
  if (!*text) return std::nullopt;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9' || value > (UINT64_MAX - static_cast<std::uint64_t>(*c - '0')) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  return value;
}

int keygen(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[2], "--out") != 0) {
    usage(argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[3];
  if (auto made = tavrin::publish::generate_release_key(dir); !made) {
    std::fprintf(stderr, "tavrin-publish: %s\n", made.error().c_str());
    return 1;
  }
  std::printf("Made a release key: %s (private, mode 0600: keep it offline) and %s (public: build launchers with "
              "-DLAUNCHER_RELEASE_PUBLIC_KEY_FILE=%s)\n",
              (dir / tavrin::publish::kPrivateKeyName).c_str(), (dir / tavrin::publish::kPublicKeyName).c_str(),
              (dir / tavrin::publish::kPublicKeyName).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  if (argc > 1 && std::strcmp(argv[1], "keygen") == 0) return keygen(argc, argv);
  publish::Options o;
  std::optional<publish::Signing> signing;
  const auto sign = [&]() -> publish::Signing& {
    if (!signing) signing.emplace();
    return *signing;
  };
  bool have_key_file = false;
  o.key = build_settings().key;
  bool have_client = false, have_out = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--client" && (v = value())) { o.client_dir = v; have_client = true; }
    else if (arg == "--updates" && (v = value())) o.updates_dir = std::filesystem::path(v);
    else if (arg == "--version" && (v = value())) o.version = v;
    else if (arg == "--out" && (v = value())) { o.out_dir = v; have_out = true; }
    else if (arg == "--articles" && (v = value())) o.articles = std::filesystem::path(v);
    else if (arg == "--leave-out-realm-files") o.leave_out_realm_files = true;
    else if (arg == "--keep-dropped-files") o.keep_dropped_files = true;
    else if (arg == "--sign-key" && (v = value())) { sign().key_file = v; have_key_file = true; }
    else if (arg == "--mirror" && (v = value())) sign().mirrors.emplace_back(v);
    else if ((arg == "--sequence" || arg == "--expires-days") && (v = value())) {
      const auto n = number_of(v);
      if (!n) {
        std::fprintf(stderr, "tavrin-publish: %s takes a whole number, not %s\n", arg.c_str(), v);
        return 2;
      }
      if (arg == "--sequence") sign().sequence = *n;
      else sign().expires_days = *n;
    }
    else if (arg == "--key-file" && (v = value())) {
      std::ifstream in(v, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "tavrin-publish: cannot read key file %s\n", v);
        return 1;
      }
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      o.key = std::string(trim_unicode(text));
    } else {
      usage(argv[0]);
      return 2;
    }
  }
  if (!have_client || !have_out || o.version.empty()) {
    usage(argv[0]);
    return 2;
  }
  if (signing && !have_key_file) {
    std::fprintf(stderr, "tavrin-publish: --sequence, --expires-days and --mirror sign a release: name its key with --sign-key\n");
    return 2;
  }
  if (signing) {
    std::error_code ec;
    const auto perms = std::filesystem::status(signing->key_file, ec).permissions();
    using std::filesystem::perms;
    if (!ec && (perms & (perms::group_all | perms::others_all)) != perms::none)
      std::fprintf(stderr, "tavrin-publish: warning: %s can be read by other users; it should be mode 0600\n",
                   signing->key_file.c_str());
  }
  o.signing = std::move(signing);
  const bool tty = platform::standard_error_is_terminal();
  auto last = std::chrono::steady_clock::now();
  o.progress = [&](std::size_t done, std::size_t total, std::uint64_t bytes) {
    if (!tty) return;
    auto now = std::chrono::steady_clock::now();
    if (done != total && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    std::fprintf(stderr, "\rPublishing %zu/%zu files (%.1f MB)", done, total, bytes / 1048576.0);
    if (done == total) std::fputc('\n', stderr);
  };
  auto summary = publish::publish(o);
  if (!summary) {
    std::fprintf(stderr, "tavrin-publish: %s\n", summary.error().c_str());
    return 1;
  }
  for (const auto& own : summary->launcher_files)
    std::fprintf(stderr, "tavrin-publish: left out the launcher's own file %s\n", own.c_str());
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
  std::printf("Published version %s: %zu game files, %zu updates, %llu bytes into %s\n",
              o.version.c_str(), summary->manifest.gameFiles.size(), summary->manifest.updates.size(),
              static_cast<unsigned long long>(summary->total_bytes),
              (o.out_dir / "downloads").c_str());
  if (const VersionFile& v = summary->version; v.signature)
    std::printf("Signed: sequence %llu, expires %s, %zu mirror(s)\n", static_cast<unsigned long long>(*v.sequence),
                utc_minute_text(*v.expires).c_str(), v.mirrors ? v.mirrors->size() : std::size_t{0});
  return 0;
}
