#include "tools/publish/publisher.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include "common/file_hash.hpp"
#include "base/text.hpp"
#include "base/windows_names.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/release.hpp"
#include "tools/publish/signing.hpp"

namespace tavrin::publish {
namespace fs = std::filesystem;
namespace {

std::string iso_stamp(fs::file_time_type t) {
  // libstdc++ 12 lacks clock_cast; file_clock's epoch offset is applied by hand.
  const auto sys = std::chrono::file_clock::to_sys(t);
  const std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string file_type(const fs::path& p) {
  std::string ext = ascii_lower(p.extension().string());
  return ext.empty() ? "file" : ext.substr(1);
}

Result<void> write_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

Result<std::string> encrypt(std::string_view plain, const std::string& key) {
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) return fail("no random bytes for the IV");
  return encrypt_resource(plain, key, std::string_view(reinterpret_cast<char*>(iv), sizeof iv));
}

// XXH32 and SHA-256 of a file in one read.
struct Digests {
  std::uint32_t xxh32 = 0;
  std::string sha256;
  std::uint64_t size = 0;
};

Result<Digests> digest_file(const fs::path& path) {
  auto file = platform::File::open(path, platform::OpenMode::Read);
  if (!file) return fail("cannot read " + path.string() + ": " + file.error().text);
  file->advise_sequential();
  StreamHash xxh;
  platform::Sha256 sha;
  std::vector<char> buffer(1 << 20);
  Digests out;
  for (;;) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return fail("cannot read " + path.string() + ": " + n.error());
    if (*n == 0) break;
    xxh.update(buffer.data(), *n);
    sha.update(buffer.data(), *n);
    out.size += *n;
  }
  auto sha_text = sha.finish();
  if (!sha_text) return fail("no SHA-256 of " + path.string());
  out.xxh32 = xxh.digest();
  out.sha256 = std::move(*sha_text);
  return out;
}

// A mirror as launchers will use it: an https:// base URL without a trailing "/".
Result<std::string> mirror_url(std::string_view url) {
  const std::string_view text = trim_unicode(url);
  if (ascii_lower(text.substr(0, 8)) != "https://" || text.size() <= 8 || has_control_character(text) ||
      text.find_first_of(" ?#") != std::string_view::npos)
    return fail("a mirror must be an https:// URL without spaces, query or fragment: " +
                escape_control_characters(url));
  std::string out(text);
  while (out.ends_with('/')) out.pop_back();
  return out;
}

// Regular files below `root`, as sorted "/"-separated relative paths.
Result<std::vector<std::string>> list_files(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("not a folder: " + root.string());
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path().lexically_relative(root).generic_string());
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  std::sort(out.begin(), out.end());
  return out;
}

// Refuses the first name of `files` that the launcher could not write on Windows, and the first
// two that Windows would take for one file. `shown` gives a name as the message shows it.
template <class Shown>
Result<void> check_names(const std::vector<std::string>& files, const Shown& shown) {
  std::vector<std::pair<std::string, const std::string*>> keys;
  keys.reserve(files.size());
  for (const auto& rel : files) {
    if (has_control_character(rel))
      return fail("a name with control characters: " + escape_control_characters(shown(rel)));
    if (!is_windows_storable(rel)) return fail("a name Windows cannot store: " + shown(rel));
    keys.emplace_back(windows_name_key(rel), &rel);
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t k = 1; k < keys.size(); ++k) {
    if (keys[k].first == keys[k - 1].first)
      return fail("two names that are one file on Windows: " + shown(*keys[k - 1].second) + " and " +
                  shown(*keys[k].second));
  }
  return {};
}

}  // namespace

bool is_valid_key(std::string_view key) {
  return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool is_realm_file(std::string_view relative_path) {
  const std::string p = ascii_lower(relative_path);
  return p == "wtf/config.wtf" || p == "data/enus/realmlist.wtf" || p == "data/engb/realmlist.wtf";
}

Result<Summary> publish(const Options& o) {
  if (!is_valid_key(o.key)) return fail("the key must be exactly 32 ASCII letters and digits");
  if (trim_unicode(o.version).empty()) return fail("the version label is empty");
  // Everything about the signing is checked before anything is written.
  std::optional<ReleaseSigner> signer;
  std::vector<std::string> mirrors;
  if (o.signing) {
    auto loaded = ReleaseSigner::load(o.signing->key_file);
    if (!loaded) return fail(loaded.error());
    signer.emplace(std::move(*loaded));
    if (o.signing->expires_days == 0 || o.signing->expires_days > 36500)
      return fail("the expiry must be 1 to 36500 days");
    for (const auto& m : o.signing->mirrors) {
      auto url = mirror_url(m);
      if (!url) return fail(url.error());
      mirrors.push_back(std::move(*url));
    }
  }
  struct Source {
    const fs::path* root;
    const char* folder;
    std::vector<FileEntry>* list;
  };
  Summary summary;
  std::vector<Source> sources{{&o.client_dir, "game-files", &summary.manifest.gameFiles}};
  if (o.updates_dir) sources.push_back({&*o.updates_dir, "updates", &summary.manifest.updates});

  std::vector<std::vector<std::string>> listed;
  std::size_t total = 0;
  for (const auto& s : sources) {
    auto files = list_files(*s.root);
    if (!files) return fail(files.error());
    const auto shown = [&](const std::string& rel) { return std::string(s.folder) + "/" + rel; };
    std::erase_if(*files, [&](const std::string& rel) {
      if (is_launcher_file(rel, true)) {
        summary.launcher_files.push_back(shown(rel));
        return true;
      }
      if (!is_realm_file(rel)) return false;
      summary.realm_files.push_back(shown(rel));
      return o.leave_out_realm_files;
    });
    if (auto names = check_names(*files, shown); !names) return fail(names.error());
    total += files->size();
    listed.push_back(std::move(*files));
  }

  const fs::path downloads = o.out_dir / "downloads";
  std::size_t done = 0;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    for (const auto& rel : listed[k]) {
      const fs::path src = *sources[k].root / rel;
      const auto digests = digest_file(src);
      if (!digests) return fail(digests.error());
      std::error_code ec;
      FileEntry e;
      e.name = fs::path(rel).filename().string();
      e.path = rel;
      e.size = digests->size;
      e.modified = iso_stamp(fs::last_write_time(src, ec));
      e.hash = digest_text(digests->xxh32);
      e.fileType = file_type(rel);
      e.sha256 = digests->sha256;
      const fs::path dst = downloads / sources[k].folder / rel;
      fs::create_directories(dst.parent_path(), ec);
      if (!fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec))
        return fail("cannot copy " + src.string() + ": " + ec.message());
      summary.total_bytes += e.size;
      sources[k].list->push_back(std::move(e));
      ++done;
      if (o.progress) o.progress(done, total, summary.total_bytes);
    }
  }

  auto manifest = encrypt(records::write(summary.manifest), o.key);
  if (!manifest) return fail(manifest.error());
  if (auto w = write_file(downloads / "listfile.nv", *manifest); !w) return fail(w.error());

  // The label names the exact manifest bytes it goes with, so that a launcher given another
  // manifest beside it (a stale edge, a half-published site) never vouches for that label.
  // Written after the manifest: a host that serves files as they appear never shows the new label
  // before its manifest.
  const auto digest = platform::sha256_hex(*manifest);
  if (!digest) return fail("no SHA-256 of the manifest");
  VersionFile& file = summary.version;
  file = VersionFile{std::string(trim_unicode(o.version)), *digest, static_cast<std::uint64_t>(manifest->size())};
  if (o.keep_dropped_files) file.keepDroppedFiles = true;
  if (signer) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(o.signing->now.time_since_epoch()).count();
    file.sequence = o.signing->sequence.value_or(static_cast<std::uint64_t>(now));
    file.expires = static_cast<std::uint64_t>(now) + o.signing->expires_days * 86400;
    file.mirrors = mirrors;
    auto text = release_signing_text(file);
    if (!text) return fail("cannot sign the release: " + text.error());
    auto signature = signer->sign(*text);
    if (!signature) return fail(signature.error());
    file.signature = std::move(*signature);
  }
  auto version = encrypt(records::write(file), o.key);
  if (!version) return fail(version.error());
  if (auto w = write_file(downloads / "version.vn", *version); !w) return fail(w.error());

  if (o.articles) {
    std::ifstream in(*o.articles, std::ios::binary);
    if (!in) return fail("cannot read " + o.articles->string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Refuse what the launcher would silently turn into an empty news list.
    auto parsed = records::read_resource<ArticlesFile>(text);
    if (!parsed) return fail("invalid articles file: " + parsed.error());
    if (signer) {
      // Written anew around the signature: keys the launcher does not read are dropped, since the
      // signature covers only what it reads.
      auto signature = signer->sign(news_signing_text(parsed->articles));
      if (!signature) return fail(signature.error());
      parsed->signature = std::move(*signature);
      text = records::write(*parsed);
    }
    if (auto w = write_file(downloads / "articles.nv", text); !w) return fail(w.error());
  }
  return summary;
}

}  // namespace tavrin::publish
