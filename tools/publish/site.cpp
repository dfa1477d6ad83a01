/*
 * Reads a published release back, from a local folder or over https through HttpClient, and
 * compares releases and files. Impl holds either a folder, or a base URL with a client, and each
 * Site method takes the folder branch whenever one is set. read and digest are the two fetch
 * paths. read_version and read_release build on read, decrypting version.vn and listfile.nv with
 * the resource key. listed_files flattens a manifest into site paths, which diff_releases,
 * diff_text and differs_from turn into counts and messages, with sizes formatted by size_text.
 */
#include "tools/publish/site.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "common/app.hpp"
#include "common/file_hash.hpp"
#include "download/locations.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"
#include "resources/http_client.hpp"

namespace tavrin::publish {
namespace fs = std::filesystem;

// open sets either dir, or base together with client; local sets dir alone. Methods test dir first
// and use client only when it is empty.
struct Site::Impl {
  std::optional<fs::path> dir;     // a local site
  std::string base;                // an https one: the downloads/ URL without a trailing "/"
  std::optional<HttpClient> client;

  // A name without "/" is appended to base directly; otherwise the first segment and the rest go
  // separately to download_url, e.g. "game-files/Data/a.mpq" as "game-files" and "Data/a.mpq".
  std::string url_of(std::string_view relative) const {
    const auto slash = relative.find('/');
    if (slash == std::string_view::npos) return base + "/" + std::string(relative);
    return download::download_url(base, relative.substr(0, slash), relative.substr(slash + 1)).request;
  }
};

Site::Site(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Site::Site(Site&&) noexcept = default;
Site& Site::operator=(Site&&) noexcept = default;
Site::~Site() = default;

Result<Site> Site::open(std::string_view where, const SiteAccess& access) {
  auto impl = std::make_unique<Impl>();
  const std::string lower = ascii_lower(where.substr(0, 8));
  if (lower.starts_with("https://")) {
    impl->base = std::string(where);
    while (impl->base.ends_with('/')) impl->base.pop_back();
    Settings settings;
    settings.ca_file = access.ca_file;
    // No limit on a whole request: a sampled game file may be large. Connecting and silence
    // are bounded by the Env's limits.
    auto client = HttpClient::create(settings, Env{}, std::nullopt);
    if (!client) return fail(client.error());
    impl->client.emplace(std::move(*client));
    return Site(std::move(impl));
  }
  if (lower.find("://") != std::string::npos)
    return fail("a site is an https:// URL or a local folder, not " + escape_control_characters(where));
  const fs::path path = platform::path_from_utf8(where);
  std::error_code ec;
  // A folder holding downloads/ wins over being a release folder itself. Errors are only collected
  // in ec, so an unreadable path falls through to the failure below.
  if (fs::is_directory(path / "downloads", ec)) impl->dir = path / "downloads";
  else if (fs::exists(path / "version.vn", ec)) impl->dir = path;
  else
    return fail("no published site in " + std::string(where) + " (neither a downloads/ folder nor a version.vn)");
  return Site(std::move(impl));
}

Site Site::local(const fs::path& downloads) {
  auto impl = std::make_unique<Impl>();
  impl->dir = downloads;
  return Site(std::move(impl));
}

std::string Site::name_of(std::string_view relative) const {
  // The local name is the joined path as UTF-8, and "" names the folder itself.
  if (impl_->dir) return platform::path_to_utf8(relative.empty() ? *impl_->dir : *impl_->dir / relative);
  return relative.empty() ? impl_->base : impl_->base + "/" + std::string(relative);
}

std::optional<fs::path> Site::folder() const { return impl_->dir; }

Result<std::optional<std::string>> Site::read(std::string_view relative, std::size_t max_bytes) {
  const std::string name = name_of(relative);
  if (impl_->dir) {
    const fs::path path = *impl_->dir / relative;
    const auto st = platform::status(path);
    // Absence is an empty optional, not a failure, so callers can tell a missing file from a
    // broken one.
    if (st.type == platform::FileType::Missing) return std::optional<std::string>();
    if (st.type != platform::FileType::Regular)
      return fail(name + " is not a file but " + std::string(platform::describe(st.type)));
    // The size limit is checked from the status before anything is read.
    if (st.size > max_bytes) return fail(name + " is larger than " + size_text(max_bytes));
    auto file = platform::File::open(path, platform::OpenMode::Read);
    if (!file) return fail("cannot read " + name + ": " + file.error().text);
    // The buffer is sized from the status. The loop stops when full or on a zero-length read, and
    // the resize keeps only the bytes actually read if the file shrank meanwhile.
    std::string bytes(st.size, '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
      auto n = file->read(bytes.data() + have, bytes.size() - have);
      if (!n) return fail("cannot read " + name + ": " + n.error());
      if (*n == 0) break;
      have += *n;
    }
    bytes.resize(have);
    return std::optional<std::string>(std::move(bytes));
  }
  auto response = impl_->client->get(impl_->url_of(relative), max_bytes);
  // Status 0 with an unfinished stream means no response arrived, so the transport error is the
  // only thing to report.
  if (response.outcome.stage != StreamOutcome::Stage::Done && response.head.status == 0)
    return fail(name + ": " + response.outcome.error);
  // 404 and 410 are tested before success so they mean absence. An unfinished body is treated as a
  // failure only once the status was good.
  if (response.head.status == 404 || response.head.status == 410) return std::optional<std::string>();
  if (!is_success(response.head.status)) return fail(name + ": " + status_text(response.head.status));
  if (response.outcome.stage != StreamOutcome::Stage::Done) return fail(name + ": " + response.outcome.error);
  return std::optional<std::string>(std::move(response.body));
}

Result<std::optional<Digests>> Site::digest(std::string_view relative, std::uint64_t max_bytes) {
  const std::string name = name_of(relative);
  if (impl_->dir) {
    const fs::path path = *impl_->dir / relative;
    const auto st = platform::status(path);
    if (st.type == platform::FileType::Missing) return std::optional<Digests>();
    if (st.type != platform::FileType::Regular)
      return fail(name + " is not a file but " + std::string(platform::describe(st.type)));
    // An oversized local file is not hashed: only its size is returned, with a zero XXH32 and an
    // empty SHA-256.
    if (st.size > max_bytes) return std::optional<Digests>(Digests{st.size, 0, {}});
    const FileHash hash = hash_file(path, WithSha256::Yes);
    if (hash.status != FileHash::Status::Ok) return fail("cannot read " + name);
    return std::optional<Digests>(Digests{hash.size, hash.digest, hash.sha256});
  }
  StreamHash xxh;
  platform::Sha256 sha;
  Digests out;
  long status = 0;
  bool too_large = false;
  // The head callback records the status and stops the transfer on any non-success. The body
  // callback adds each chunk before checking the limit, so with max_bytes 100 and chunks of 64 and
  // 64 it stops at size 128.
  const auto outcome = impl_->client->stream(
      impl_->url_of(relative),
      [&](const ResponseHead& head) {
        status = head.status;
        return is_success(status);
      },
      [&](const char* data, std::size_t size) {
        out.size += size;
        if (out.size > max_bytes) {
          too_large = true;
          return false;
        }
        xxh.update(data, size);
        sha.update(data, size);
        return true;
      });
  // The order matters: absence, then error status, then too_large, then transport errors, so a
  // stop the body callback asked for is reported as a size and not as a failure.
  if (status == 404 || status == 410) return std::optional<Digests>();
  if (status != 0 && !is_success(status)) return fail(name + ": " + status_text(status));
  if (too_large) return std::optional<Digests>(Digests{out.size, 0, {}});
  if (outcome.stage != StreamOutcome::Stage::Done) return fail(name + ": " + outcome.error);
  // The hashes are finalised only after the whole body has arrived; finishing the SHA-256 can
  // itself fail.
  auto sha_text = sha.finish();
  if (!sha_text) return fail("no SHA-256 of " + name);
  out.xxh32 = xxh.digest();
  out.sha256 = std::move(*sha_text);
  return std::optional<Digests>(std::move(out));
}

namespace {

// Far above a real version file; the manifest's limit is the launcher's own.
constexpr std::size_t kVersionLimit = 1024 * 1024;
constexpr std::size_t kManifestLimit = 64 * 1024 * 1024;

// Turns absence into a failure, setting *missing when given so the caller can still tell absence
// from other errors.
Result<std::string> required(Site& site, std::string_view relative, std::size_t max_bytes, bool* missing = nullptr) {
  auto bytes = site.read(relative, max_bytes);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) {
    if (missing) *missing = true;
    return fail("no " + std::string(relative) + " at " + site.name_of(relative));
  }
  return std::move(**bytes);
}

// A version file that does not open: the key is named by fingerprint, the site's own too when
// it says which key sealed it.
std::string foreign_key_text(Site& site, std::string_view key, const std::string& why) {
  // The site's fingerprint file is read on a best-effort basis; if it is unreadable, absent or
  // names nothing, the message simply leaves the site's key out.
  std::string text = site.name_of("version.vn") + " does not open with this key (fingerprint " +
                     resource_key_fingerprint(key) + ")";
  auto named = site.read(kFingerprintsFileName, 64 * 1024);
  if (named && *named) {
    if (const auto theirs = resource_fingerprint_in(**named); !theirs.empty())
      text += ": the site is sealed with the key of fingerprint " + theirs;
  }
  return text + " (" + why + ")";
}

// The version file's plain text, or why there is none.
Result<std::string> open_version(Site& site, std::string_view key, ReadFault* fault, std::string* sealed_out) {
  // The fault is written only when the caller passed somewhere to put it.
  const auto set = [&](ReadFault f) {
    if (fault) *fault = f;
  };
  bool missing = false;
  auto sealed = required(site, "version.vn", kVersionLimit, &missing);
  if (!sealed) {
    set(missing ? ReadFault::Missing : ReadFault::Other);
    return fail(sealed.error());
  }
  // Every decryption failure counts as ForeignKey, whatever the reason the decryption gives.
  auto plain = decrypt_resource(*sealed, key);
  if (!plain) {
    set(ReadFault::ForeignKey);
    return fail(foreign_key_text(site, key, plain.error()));
  }
  if (sealed_out) *sealed_out = std::move(*sealed);
  set(ReadFault::Other);
  return std::move(*plain);
}

}  // namespace

Result<VersionFile> read_version(Site& site, std::string_view key, ReadFault* fault) {
  auto plain = open_version(site, key, fault, nullptr);
  if (!plain) return fail(plain.error());
  auto file = records::read_resource<VersionFile>(*plain);
  if (!file) return fail("invalid version file " + site.name_of("version.vn") + ": " + file.error());
  return std::move(*file);
}

Result<Release> read_release(Site& site, std::string_view key, ReadFault* fault) {
  Release release;
  // version_bytes receives the sealed version file exactly as served, through sealed_out.
  auto plain = open_version(site, key, fault, &release.version_bytes);
  if (!plain) return fail(plain.error());
  auto file = records::read_resource<VersionFile>(*plain);
  if (!file) return fail("invalid version file " + site.name_of("version.vn") + ": " + file.error());
  release.version = std::move(*file);

  auto manifest = required(site, "listfile.nv", kManifestLimit);
  if (!manifest) return fail(manifest.error());
  release.manifest_bytes = std::move(*manifest);
  // The SHA-256 is taken over the sealed bytes as served, not over the decrypted text.
  auto digest = platform::sha256_hex(release.manifest_bytes);
  if (!digest) return fail("no SHA-256 of " + site.name_of("listfile.nv"));
  release.manifest_sha256 = *digest;
  const VersionFile& v = release.version;
  // Each of the two fields the version file leaves out counts as matching. The named hash is
  // lowercased before it is compared. A mismatch does not fail the read; it is only recorded for
  // the caller.
  release.manifest_matches = (!v.manifestSha256 || ascii_lower(*v.manifestSha256) == *digest) &&
                             (!v.manifestSize || *v.manifestSize == release.manifest_bytes.size());
  auto list_plain = decrypt_resource(release.manifest_bytes, key);
  if (!list_plain) return fail("cannot open " + site.name_of("listfile.nv") + ": " + list_plain.error());
  auto list = records::read_resource<ListDistributionResult>(*list_plain);
  if (!list) return fail("invalid list of files " + site.name_of("listfile.nv") + ": " + list.error());
  release.manifest = std::move(*list);

  // The fingerprint file is optional, and a read error is ignored in the same way as absence.
  auto fingerprints = site.read(kFingerprintsFileName, 64 * 1024);
  if (fingerprints && *fingerprints) release.fingerprints = std::move(**fingerprints);
  return release;
}

// The entry pointers refer into `manifest`, so they stay valid only while that manifest lives and
// is not changed.
std::vector<ListedFile> listed_files(const ListDistributionResult& manifest) {
  std::vector<ListedFile> out;
  out.reserve(manifest.gameFiles.size() + manifest.updates.size());
  for (const auto& e : manifest.gameFiles) out.push_back({"game-files/" + e.path, &e});
  for (const auto& e : manifest.updates) out.push_back({"updates/" + e.path, &e});
  return out;
}

std::uint64_t total_size(const ListDistributionResult& manifest) {
  std::uint64_t total = 0;
  for (const auto& f : listed_files(manifest)) total += f.entry->size;
  return total;
}

// Each manifest goes into a map keyed by site path, where emplace keeps the first entry for a
// duplicated path. A merge then walks both in sorted order: old {a, b} and new {b, c} give a
// removed, b compared and c added, with changes ordered by path.
ReleaseDiff diff_releases(const ListDistributionResult& before, const ListDistributionResult& after) {
  std::map<std::string, const FileEntry*> old_files, new_files;
  for (const auto& f : listed_files(before)) old_files.emplace(f.path, f.entry);
  for (const auto& f : listed_files(after)) new_files.emplace(f.path, f.entry);
  ReleaseDiff diff;
  auto o = old_files.begin();
  auto n = new_files.begin();
  while (o != old_files.end() || n != new_files.end()) {
    if (n == new_files.end() || (o != old_files.end() && o->first < n->first)) {
      diff.changes.push_back({FileChange::Kind::Removed, o->first, o->second->size, 0});
      ++diff.removed;
      diff.removed_bytes += o->second->size;
      ++o;
    } else if (o == old_files.end() || n->first < o->first) {
      diff.changes.push_back({FileChange::Kind::Added, n->first, 0, n->second->size});
      ++diff.added;
      diff.added_bytes += n->second->size;
      ++n;
    } else {
      const FileEntry& a = *o->second;
      const FileEntry& b = *n->second;
      // Size and XXH32 are always compared, but SHA-256 only when both entries name one; hex case
      // is ignored throughout.
      const bool sha_differs = a.sha256 && b.sha256 && ascii_lower(*a.sha256) != ascii_lower(*b.sha256);
      if (a.size != b.size || ascii_lower(a.hash) != ascii_lower(b.hash) || sha_differs) {
        diff.changes.push_back({FileChange::Kind::Changed, n->first, a.size, b.size});
        ++diff.changed;
        // changed_bytes counts the new sizes, the bytes a mirror would fetch again.
        diff.changed_bytes += b.size;
      } else {
        ++diff.unchanged;
      }
      ++o;
      ++n;
    }
  }
  return diff;
}

std::string diff_text(const ReleaseDiff& diff) {
  std::string out;
  for (const auto& c : diff.changes) {
    switch (c.kind) {
      case FileChange::Kind::Added:
        out += "added    " + c.path + "  " + size_text(c.new_size) + "\n";
        break;
      case FileChange::Kind::Changed:
        out += "changed  " + c.path + "  " + size_text(c.old_size) + " -> " + size_text(c.new_size) + "\n";
        break;
      case FileChange::Kind::Removed:
        out += "removed  " + c.path + "  " + size_text(c.old_size) + "\n";
        break;
    }
  }
  // When nothing changed, only the unchanged count is reported.
  if (diff.changes.empty()) return out + "no file changed (" + std::to_string(diff.unchanged) + " unchanged)\n";
  out += std::to_string(diff.added) + " added (" + size_text(diff.added_bytes) + "), " + std::to_string(diff.changed) +
         " changed (" + size_text(diff.changed_bytes) + " new), " + std::to_string(diff.removed) + " removed (" +
         size_text(diff.removed_bytes) + "), " + std::to_string(diff.unchanged) + " unchanged\n";
  return out;
}

std::optional<std::string> differs_from(const FileEntry& entry, const Digests& digests) {
  // A size above the listed one with an empty SHA-256 comes from digest stopping past its limit.
  // That size is only a lower bound, so the message says "larger" instead of giving an exact size.
  if (digests.size > entry.size && digests.sha256.empty())  // not read past the listed size
    return "it is larger than the listed " + std::to_string(entry.size) + " bytes";
  if (digests.size != entry.size)
    return "its size is " + std::to_string(digests.size) + " bytes where the list says " + std::to_string(entry.size);
  // The XXH32 is compared as text: digest_text of the computed value against the listed hash,
  // lowercased.
  if (digest_text(digests.xxh32) != ascii_lower(entry.hash))
    return "its XXH32 is " + digest_text(digests.xxh32) + " where the list says " + entry.hash;
  // SHA-256 is checked only when the entry names one, so entries from lists without it pass on
  // size and XXH32 alone.
  if (entry.sha256 && ascii_lower(*entry.sha256) != digests.sha256)
    return "its SHA-256 is " + digests.sha256 + " where the list says " + *entry.sha256;
  return std::nullopt;
}

std::string size_text(std::uint64_t bytes) {
  // Sizes below 1 KiB are exact, with the singular form for 1.
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // For example, 1536 bytes gives 1.5 with unit 0, which prints as "1.50 KiB".
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Division stops at EiB, the last unit, so even the largest 64-bit value still has a unit: about
  // "16.0 EiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Decimals shrink as the value grows, two below 10 and one below 100 and none above, which keeps
  // about three significant digits.
  std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : value < 100 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

}  // namespace tavrin::publish
