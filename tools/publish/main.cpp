// tavrin-publish: turns a game client folder (and an optional folder of updates) into the tree a
// static HTTPS host serves to the launcher. The key comes from --key-file or, by default, from
// the key this build of the launcher was configured with; it is never printed.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.hpp"
#include "common/app.hpp"
#include "base/text.hpp"
#include "tools/publish/publisher.hpp"

namespace {

void usage(const char* argv0) {
  std::fprintf(stderr,
               "usage: %s --client DIR --version LABEL --out DIR [--updates DIR]\n"
               "          [--articles FILE.json] [--key-file FILE] [--leave-out-realm-files]\n",
               argv0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin;
  publish::Options o;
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
  return 0;
}
