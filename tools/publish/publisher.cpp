/*
 * Builds and installs a numbered game-file release from one or two client folders, for launchers
 * to read from OUT/downloads. publish checks the options and the file names, then takes a folder
 * lock. Under the lock it reads the release now served, hashes every file into an encrypted list,
 * and writes a staging folder. It hard-links unchanged files out of the live release and copies
 * the rest, then writes and optionally signs the version file, and reads the whole folder back.
 * Only after that read-back does it rename the folder into place, swap the live link over to it,
 * and prune older numbered releases. verify_release_folder runs the same read-back checks on a
 * finished folder.
 */
#include "tools/publish/publisher.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>
#include <vector>

#include "common/file_hash.hpp"
#include "base/text.hpp"
#include "base/windows_names.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"
#include "resources/container.hpp"
#include "resources/fingerprint.hpp"
#include "resources/release.hpp"
#include "tools/publish/signing.hpp"

namespace tavrin::publish {
namespace fs = std::filesystem;
namespace {

std::string iso_stamp(fs::file_time_type t) {
  // libstdc++ 12 lacks clock_cast; file_clock's epoch offset is applied by hand.
  const auto sys = std::chrono::file_clock::to_sys(t);
  // Truncated to whole seconds, then formatted in UTC with gmtime_r, so the stamp does not depend
  // on the host's time zone; the result is always 20 characters and fits the 32-byte buffer.
  const std::time_t tt = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string file_type(const fs::path& p) {
  // Lower-cases the extension and drops its dot: "Data.MPQ" gives "mpq", "readme" gives "file",
  // and a name ending in a bare dot gives an empty string.
  std::string ext = ascii_lower(p.extension().string());
  return ext.empty() ? "file" : ext.substr(1);
}

// A new file of the staged release, on the disk before the release can go live.
Result<void> write_new_file(const fs::path& path, std::string_view bytes) {
  // CreateNew is used because the staging folder is new, so every file is written exactly once;
  // the sync before close forces the bytes to disk before the folder can be renamed live.
  auto file = platform::File::open(path, platform::OpenMode::CreateNew);
  if (!file) return fail("cannot create " + path.string() + ": " + file.error().text);
  if (auto w = file->write_all(bytes.data(), bytes.size()); !w) return fail("cannot write " + path.string() + ": " + w.error());
  if (auto d = file->sync(); !d) return fail("cannot write " + path.string() + ": " + d.error());
  if (auto c = file->close(); !c) return fail("cannot write " + path.string() + ": " + c.error());
  return {};
}

Result<std::string> encrypt(std::string_view plain, const std::string& key) {
  unsigned char iv[16];
  // A fresh 16-byte IV on each call, so encrypting the same text twice gives different bytes; the
  // manifest's SHA-256 is therefore taken from the encrypted output, not the plain text.
  if (RAND_bytes(iv, sizeof iv) != 1) return fail("no random bytes for the IV");
  return encrypt_resource(plain, key, std::string_view(reinterpret_cast<char*>(iv), sizeof iv));
}

// XXH32 and SHA-256 of a file in one read.
Result<Digests> digest_file(const fs::path& path) {
  // One 1 MiB buffer feeds both hashes, and out.size counts the bytes actually read, so a file
  // that grows or shrinks while it is read gets a size that matches its digests.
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
  // Any iteration error ends the loop and is reported after it. is_regular_file follows symlinks,
  // so a link to a file is listed, but folder links are not descended into. Sorting gives a stable
  // order for the manifest and the progress counts.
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
  // Each pair holds a name's Windows comparison key and a pointer back to the name. After sorting,
  // names that collide sit next to each other, so a single pass over adjacent pairs finds the
  // first collision.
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
  // Exactly 32 characters from the 62 ASCII letters and digits; any other byte, including
  // non-ASCII, fails.
  return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

bool is_realm_file(std::string_view relative_path) {
  // Compared case-insensitively against three fixed relative paths, so "Data/enUS/realmlist.wtf"
  // matches too.
  const std::string p = ascii_lower(relative_path);
  return p == "wtf/config.wtf" || p == "data/enus/realmlist.wtf" || p == "data/engb/realmlist.wtf";
}

namespace {

constexpr std::string_view kStagingSuffix = ".staging";
constexpr std::string_view kLockName = "publish.lock";
constexpr std::string_view kFreshLink = "downloads.tavrin-new";

// The release OUT/downloads serves as a publish begins.
struct Live {
  // None means nothing exists at the live path, Link a symlink, and Folder a plain directory that
  // cannot be replaced by a rename.
  enum class Kind { None, Link, Folder };
  Kind kind = Kind::None;
  std::optional<fs::path> release_dir;  // the folder it serves, when it is one of releases/
  std::optional<LiveRelease> release;
  std::optional<std::string> articles;  // its news, as served
};

// The number of a release folder's name ("12", or "12.staging" for one being written).
std::optional<std::uint64_t> release_number(std::string_view name) {
  // Only ASCII digits are accepted, with at most 18 of them so n * 10 can never overflow 64 bits.
  // "12.staging" gives 12, while "12a" and "" give nothing.
  if (name.ends_with(kStagingSuffix)) name.remove_suffix(kStagingSuffix.size());
  if (name.empty() || name.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

Result<Live> find_live(const fs::path& out, std::string_view key, std::vector<std::string>& warnings) {
  Live live;
  const fs::path link = out / kLiveLink;
  std::error_code ec;
  const auto st = fs::symlink_status(link, ec);
  // A missing link is tested before the error code, so an OUT folder that serves nothing yet
  // yields an empty Live rather than a failure.
  if (st.type() == fs::file_type::not_found) return live;
  if (ec) return fail("cannot look at " + link.string() + ": " + ec.message());
  if (st.type() == fs::file_type::symlink) {
    live.kind = Live::Kind::Link;
    const fs::path target = fs::read_symlink(link, ec);
    if (ec) return fail("cannot read the link " + link.string() + ": " + ec.message());
    // A relative link target is resolved against OUT. release_dir is set only when the target sits
    // directly in releases/, so a link pointing elsewhere is never reused or kept as a numbered
    // release.
    const fs::path dir = (target.is_absolute() ? target : out / target).lexically_normal();
    if (dir.parent_path() == (out / kReleasesFolder).lexically_normal()) live.release_dir = dir;
  } else if (st.type() == fs::file_type::directory) {
    live.kind = Live::Kind::Folder;
  } else {
    return fail(link.string() + " is neither a folder nor a link: move it away, then publish again");
  }
  // A folder or link without a version file yields a Live with no release, so publish replaces it
  // without comparing.
  if (!fs::exists(link / "version.vn", ec)) return live;
  auto site = Site::local(link);
  ReadFault fault = ReadFault::Other;
  auto version = read_version(site, key, &fault);
  if (!version) {
    // A release written with another key is a hard stop, because replacing it would silently
    // change the key launchers need; any other read fault only produces a warning.
    if (fault == ReadFault::ForeignKey)
      return fail(version.error() +
                  ": launchers built with the site's key could read nothing of this release. Publish with that key "
                  "(--key-file), or into a new --out folder to change keys");
    warnings.push_back("the live release cannot be read (" + version.error() + "): it is replaced without comparing");
    return live;
  }
  LiveRelease release{std::move(*version), std::nullopt};
  // The manifest is best-effort: when it cannot be read, the release keeps only its version, so no
  // files can be linked and the diff starts from an empty list.
  if (auto full = read_release(site, key)) release.manifest = std::move(full->manifest);
  live.release = std::move(release);
  // The news is read with a 1 MiB cap; a read error or a missing file both leave articles empty.
  if (auto news = site.read("articles.nv", 1024 * 1024); news && *news) live.articles = std::move(**news);
  return live;
}

// Copies a file into the staged release and puts it on the disk.
Result<void> copy_into(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Removing first matters when `to` is a hard link into the live release: only this name is
  // unlinked, so the live file is never overwritten through the shared inode.
  fs::remove(to, ec);
  if (!fs::copy_file(from, to, ec)) return fail("cannot copy " + from.string() + ": " + ec.message());
  // copy_file gives no handle, so the copy is reopened only to sync it to disk.
  auto file = platform::File::open(to, platform::OpenMode::Read);
  if (!file) return fail("cannot write " + to.string() + ": " + file.error().text);
  if (auto d = file->sync(); !d) return fail("cannot write " + to.string() + ": " + d.error());
  return {};
}

// Makes every folder of a staged release durable, deepest first, before the release can go live.
Result<void> sync_folders(const fs::path& root) {
  // The root goes first and the pre-order walk lists parents before children, so walking the
  // vector backwards syncs the deepest folders first. Folder symlinks are skipped because
  // is_directory follows them.
  std::vector<fs::path> folders{root};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  if (ec) return fail("cannot list " + root.string() + ": " + ec.message());
  for (auto f = folders.rbegin(); f != folders.rend(); ++f)
    if (auto s = platform::sync_folder(*f); !s) return fail("cannot sync " + f->string() + ": " + s.error());
  return {};
}

// Removes a staged release that did not go live, unless told it went.
struct StagingGuard {
  // publish repoints dir at the final name after the rename, and sets keep only once the live link
  // has been swapped.
  fs::path dir;
  bool keep = false;
  ~StagingGuard() {
    if (keep || dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Picks the singular for exactly 1, as in "1 day" and "30 days".
std::string days_text(std::uint64_t days) { return std::to_string(days) + (days == 1 ? " day" : " days"); }

}  // namespace

Result<Release> verify_release_folder(const fs::path& dir, std::string_view key, std::string_view release_key_hex) {
  // Runs the same checks as publish's read-back: the list must match the version file's SHA-256,
  // the signature is checked only when a release key is given, and then every listed file is
  // hashed with UINT64_MAX as the size limit and compared with its entry.
  auto site = Site::local(dir);
  auto release = read_release(site, key);
  if (!release) return fail(release.error());
  if (!release->manifest_matches)
    return fail(site.name_of("listfile.nv") + " is not the list its version file names: its SHA-256 is " +
                release->manifest_sha256);
  if (!release_key_hex.empty()) {
    if (auto v = verify_release(release->version, release_key_hex); !v) return fail(v.error());
  }
  for (const auto& f : listed_files(release->manifest)) {
    auto digests = site.digest(f.path, UINT64_MAX);
    if (!digests) return fail(digests.error());
    if (!*digests) return fail(site.name_of(f.path) + " is missing");
    if (auto why = differs_from(*f.entry, **digests)) return fail(site.name_of(f.path) + ": " + *why);
  }
  return release;
}

Result<Summary> publish(const Options& o) {
  if (!is_valid_key(o.key)) return fail("the key must be exactly 32 ASCII letters and digits");
  if (trim_unicode(o.version).empty()) return fail("the version label is empty");
  // Reports progress milestones to the optional at_step callback; each call site below names a
  // finished phase.
  const auto step = [&](std::string_view name) {
    if (o.at_step) o.at_step(name);
  };
  // Everything about the signing is checked before anything is read or written.
  std::optional<ReleaseSigner> signer;
  // Loading the signing key, checking the expiry range and normalising the mirrors all happen
  // before any file is listed, so bad signing options fail fast.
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
  // Ties a source root to its top folder name in the release ("game-files" or "updates") and to
  // the manifest list its entries go into.
  struct Source {
    const fs::path* root;
    const char* folder;
    std::vector<FileEntry>* list;
  };
  Summary summary;
  summary.resource_fingerprint = resource_key_fingerprint(o.key);
  // Left empty when unsigned; the signature checks below run only when a signer exists.
  const std::string release_key_hex = signer ? hex_encode(signer->public_point()) : std::string();
  summary.release_fingerprint = release_key_fingerprint(release_key_hex);
  std::vector<Source> sources{{&o.client_dir, "game-files", &summary.manifest.gameFiles}};
  if (o.updates_dir) sources.push_back({&*o.updates_dir, "updates", &summary.manifest.updates});

  std::vector<std::vector<std::string>> listed;
  std::size_t total = 0;
  for (const auto& s : sources) {
    auto files = list_files(*s.root);
    if (!files) return fail(files.error());
    const auto shown = [&](const std::string& rel) { return std::string(s.folder) + "/" + rel; };
    // Launcher files are always dropped and recorded. Realm files are always recorded but dropped
    // only with leave_out_realm_files. Names are checked after this, so a dropped file cannot
    // cause a clash.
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

  // One publish at a time: the lock is held from reading the live release to its replacement.
  const fs::path releases = o.out_dir / kReleasesFolder;
  // The lock lives until publish returns; a dry run takes no lock and creates no folders.
  std::optional<platform::FolderLock> lock;
  if (!o.dry_run) {
    if (auto made = platform::create_folders(releases); !made)
      return fail("cannot create " + releases.string() + ": " + made.error());
    auto held = platform::FolderLock::try_acquire(releases / kLockName);
    if (!held) {
      if (held.error() == platform::FolderLock::kHeld)
        return fail("another publish into " + o.out_dir.string() + " is running");
      return fail("cannot lock " + (releases / kLockName).string() + ": " + held.error());
    }
    lock.emplace(std::move(*held));
  }
  auto live = find_live(o.out_dir, o.key, summary.warnings);
  if (!live) return fail(live.error());
  if (live->release) summary.live = live->release;

  // The version file's release fields, decided before any file is read: a refused sequence
  // costs no time.
  VersionFile& file = summary.version;
  // The label is stored trimmed, the same form the emptiness check above tested.
  file.version = std::string(trim_unicode(o.version));
  if (o.keep_dropped_files) file.keepDroppedFiles = true;
  if (signer) {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(o.signing->now.time_since_epoch()).count());
    const std::optional<std::uint64_t> live_sequence = live->release ? live->release->version.sequence : std::nullopt;
    if (o.signing->sequence) {
      file.sequence = *o.signing->sequence;
      if (live_sequence && *file.sequence <= *live_sequence) {
        const std::string n = std::to_string(*file.sequence), m = std::to_string(*live_sequence);
        if (!o.signing->force_sequence)
          return fail("the sequence " + n + " is not above the live release's (" + m +
                      "): signed launchers that saw " + m + " refuse it. Leave --sequence out (the default is above "
                      "the live one), or force it with --force-sequence");
        summary.warnings.push_back("the sequence " + n + " is not above the live release's (" + m +
                                   "): signed launchers that saw the higher sequence will refuse this release");
      }
    } else {
      // The default sequence is the current Unix second, or one above the live sequence when that
      // is not below now. With now 1000, a live 1000 gives 1001 and a live 900 gives 1000.
      file.sequence = live_sequence && *live_sequence >= now ? *live_sequence + 1 : now;
    }
    // An expiry of 30 days gives now + 2592000 seconds.
    file.expires = now + o.signing->expires_days * 86400;
    file.mirrors = mirrors;
    if (o.signing->expires_days < kNearExpiryDays)
      summary.warnings.push_back("this release expires in " + days_text(o.signing->expires_days) + ", on " +
                                 utc_minute_text(*file.expires) +
                                 ": signed launchers refuse it after that, so publish again before then");
  }

  // The news: the file given, else the live release's. Refused when the launcher would silently
  // turn it into an empty list; the live release's own, unreadable, is dropped with a word.
  struct News {
    // text is the exact bytes to write, and parsed is kept so the articles can be signed and
    // reserialised.
    std::string text;
    ArticlesFile parsed;
  };
  std::optional<News> news;
  if (o.articles) {
    // An explicit articles file that cannot be opened or parsed stops the publish; only the live
    // release's copy is dropped with a warning.
    std::ifstream in(*o.articles, std::ios::binary);
    if (!in) return fail("cannot read " + o.articles->string());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = records::read_resource<ArticlesFile>(text);
    if (!parsed) return fail("invalid articles file: " + parsed.error());
    news = News{std::move(text), std::move(*parsed)};
  } else if (live->articles) {
    auto parsed = records::read_resource<ArticlesFile>(*live->articles);
    if (parsed) {
      news = News{*live->articles, std::move(*parsed)};
      summary.notes.push_back("the news of the live release (articles.nv) is kept: give --articles to replace it");
    } else {
      summary.warnings.push_back("the live release's news (articles.nv) is not valid (" + parsed.error() +
                                 "): it is not kept");
    }
  }

  std::uint64_t bytes_read = 0;
  std::size_t done = 0;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    for (const auto& rel : listed[k]) {
      // Each file is hashed from its source root. The modification stamp's error code is not
      // tested.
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
      // total_bytes and bytes_read grow together here; bytes_read only feeds the progress
      // callback.
      summary.total_bytes += e.size;
      bytes_read += e.size;
      sources[k].list->push_back(std::move(e));
      ++done;
      if (o.progress) o.progress("Reading", done, total, bytes_read);
    }
  }
  const ListDistributionResult nothing;
  // With no readable live manifest, the diff compares against an empty list.
  summary.diff = diff_releases(live->release && live->release->manifest ? *live->release->manifest : nothing,
                               summary.manifest);
  // A dry run stops here, having written nothing.
  if (o.dry_run) return summary;

  // Leftovers of publishes that stopped half-way: none of them was ever live.
  std::uint64_t highest = 0;
  {
    // Staging folders count toward highest, so the new number is also above any stopped publish's
    // folder before those folders are removed.
    std::error_code ec;
    std::vector<fs::path> leftovers;
    for (const auto& entry : fs::directory_iterator(releases, ec)) {
      const std::string name = entry.path().filename().string();
      const auto number = release_number(name);
      if (!number) continue;
      highest = std::max(highest, *number);
      if (name.ends_with(kStagingSuffix)) leftovers.push_back(entry.path());
    }
    if (ec) return fail("cannot list " + releases.string() + ": " + ec.message());
    // A stale fresh link from a stopped swap is removed too; removing a path that does not exist
    // is not an error.
    leftovers.push_back(o.out_dir / kFreshLink);
    for (const auto& path : leftovers) {
      fs::remove_all(path, ec);
      if (ec) return fail("cannot remove " + path.string() + ": " + ec.message());
    }
  }
  // A folder from an earlier publisher is moved into releases/ once the new release is live: it
  // gets the number below the new one's.
  const std::uint64_t migrated_number = highest + 1;
  // With highest 5 and a plain live folder, the migrated folder gets 6 and the new release 7;
  // otherwise the new release gets 6. With no numbered folders it is 1, or 2.
  const std::uint64_t number = highest + (live->kind == Live::Kind::Folder ? 2 : 1);
  const std::string name = std::to_string(number);
  const fs::path staging = releases / (name + std::string(kStagingSuffix));
  StagingGuard guard{staging};
  if (auto made = platform::create_folder(staging); !made)
    return fail("cannot create " + staging.string() + ": " + made.error());

  // The live release's entries by site path: a file it already serves with the same digests is
  // linked, not copied.
  std::map<std::string, const FileEntry*> live_entries;
  // Keyed by "game-files/…" or "updates/…", the same site paths built below.
  if (live->release && live->release->manifest)
    for (const auto& f : listed_files(*live->release->manifest)) live_entries.emplace(f.path, f.entry);
  const fs::path live_dir = o.out_dir / kLiveLink;
  std::vector<std::vector<bool>> linked(sources.size());
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const auto& entries = *sources[k].list;
    linked[k].assign(entries.size(), false);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const FileEntry& e = entries[i];
      const std::string site_path = std::string(sources[k].folder) + "/" + e.path;
      const fs::path dst = staging / sources[k].folder / e.path;
      if (auto made = platform::create_folders(dst.parent_path()); !made)
        return fail("cannot create " + dst.parent_path().string() + ": " + made.error());
      const auto twin = live_entries.find(site_path);
      if (twin != live_entries.end() && twin->second->size == e.size && twin->second->sha256 && e.sha256 &&
          ascii_lower(*twin->second->sha256) == *e.sha256) {
        std::error_code ec;
        const fs::path old = live_dir / sources[k].folder / e.path;
        // symlink_status requires a real regular file, not a link, under the live link, and its
        // size on disk must still match. A failed hard link leaves linked false, so the file is
        // copied instead.
        if (fs::symlink_status(old, ec).type() == fs::file_type::regular && fs::file_size(old, ec) == e.size) {
          fs::create_hard_link(old, dst, ec);
          linked[k][i] = !ec;
        }
      }
      if (!linked[k][i]) {
        if (auto copied = copy_into(*sources[k].root / e.path, dst); !copied) return fail(copied.error());
      }
      step("file");
    }
  }
  step("files");

  // The manifest is serialised from summary.manifest after every entry is in, then encrypted with
  // its own IV.
  auto manifest = encrypt(records::write(summary.manifest), o.key);
  if (!manifest) return fail(manifest.error());
  if (auto w = write_new_file(staging / "listfile.nv", *manifest); !w) return fail(w.error());
  step("manifest");

  // The label names the exact manifest bytes it goes with, so that a launcher given another
  // manifest beside it (a stale edge, a mirror half copied) never vouches for that label.
  const auto digest = platform::sha256_hex(*manifest);
  if (!digest) return fail("no SHA-256 of the manifest");
  file.manifestSha256 = *digest;
  file.manifestSize = static_cast<std::uint64_t>(manifest->size());
  if (signer) {
    auto text = release_signing_text(file);
    if (!text) return fail("cannot sign the release: " + text.error());
    auto signature = signer->sign(*text);
    if (!signature) return fail(signature.error());
    file.signature = std::move(*signature);
  }
  auto version = encrypt(records::write(file), o.key);
  if (!version) return fail(version.error());
  // The version file is written only after it is signed, since the signature is a field inside it.
  if (auto w = write_new_file(staging / "version.vn", *version); !w) return fail(w.error());

  if (news) {
    if (signer) {
      // Written anew around the signature: keys the launcher does not read are dropped, since the
      // signature covers only what it reads.
      auto signature = signer->sign(news_signing_text(news->parsed.articles));
      if (!signature) return fail(signature.error());
      news->parsed.signature = std::move(*signature);
      // Reserialised from parsed, so the written text is exactly what the signature was made over.
      news->text = records::write(news->parsed);
    }
    if (auto w = write_new_file(staging / "articles.nv", news->text); !w) return fail(w.error());
  }
  if (auto w = write_new_file(staging / kFingerprintsFileName, fingerprints_file_text(o.key, release_key_hex)); !w)
    return fail(w.error());
  // Folders are synced only after every file is written, so the rename below publishes durable
  // entries.
  if (auto synced = sync_folders(staging); !synced) return fail(synced.error());
  step("version");

  // Read back as a launcher reads it. A linked file that is not what the live list said (altered
  // on the host after it was published) is copied from the client after all.
  {
    auto site = Site::local(staging);
    auto back = read_release(site, o.key);
    if (!back) return fail("the staged release does not read back: " + back.error());
    // Comparing serialised forms checks that decrypting the written list gives back exactly the
    // manifest built above.
    if (!back->manifest_matches || records::write(back->manifest) != records::write(summary.manifest))
      return fail("the staged release does not read back: its list of files is not the one written");
    if (signer) {
      if (auto v = verify_release(back->version, release_key_hex); !v)
        return fail("the staged release does not read back: " + v.error());
    }
    std::size_t checked = 0;
    std::uint64_t bytes_checked = 0;
    for (std::size_t k = 0; k < sources.size(); ++k) {
      const auto& entries = *sources[k].list;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& e = entries[i];
        const std::string site_path = std::string(sources[k].folder) + "/" + e.path;
        // A mismatch in a copied file fails at once. A linked file gets one retry: it is replaced
        // by a copy from the source, linked is cleared, and it is hashed again; a second mismatch
        // fails.
        for (int attempt = 0;; ++attempt) {
          auto got = site.digest(site_path, UINT64_MAX);
          if (!got) return fail(got.error());
          auto why = *got ? differs_from(e, **got) : std::optional<std::string>("it is missing");
          if (!why) break;
          if (!linked[k][i] || attempt > 0)
            return fail("the staged copy of " + site_path + " is not the file read from the client (" + *why +
                        "): did it change while it was published?");
          if (auto copied = copy_into(*sources[k].root / e.path, staging / sources[k].folder / e.path); !copied)
            return fail(copied.error());
          linked[k][i] = false;
        }
        // Counted only after verification, so files that fell back to a copy are not reported as
        // linked.
        summary.linked_files += linked[k][i] ? 1 : 0;
        bytes_checked += e.size;
        if (o.progress) o.progress("Verifying", ++checked, total, bytes_checked);
      }
    }
  }
  step("verified");

  summary.release_dir = releases / name;
  // The release gets its final number before it goes live; guard now follows the new name, so a
  // later failure before the swap removes it.
  if (auto moved = platform::replace_file(staging, summary.release_dir); !moved)
    return fail("cannot rename " + staging.string() + ": " + moved.error());
  guard.dir = summary.release_dir;
  if (auto s = platform::sync_folder(releases); !s) return fail("cannot sync " + releases.string() + ": " + s.error());
  step("release");

  // The swap: a new link beside the live one, renamed over it. A folder from an earlier
  // publisher cannot be replaced by a rename; the two names are exchanged instead.
  const fs::path fresh = o.out_dir / kFreshLink;
  const fs::path link = o.out_dir / kLiveLink;
  {
    std::error_code ec;
    // The target is relative ("releases/<n>"), so it resolves inside OUT wherever OUT is mounted.
    fs::create_directory_symlink(fs::path(kReleasesFolder) / name, fresh, ec);
    if (ec) return fail("cannot make the link " + fresh.string() + ": " + ec.message());
  }
  step("link");
  if (live->kind == Live::Kind::Folder) {
    // After the exchange, `fresh` names the earlier publisher's folder and the live name is the
    // new link.
    if (auto swapped = platform::exchange_names(fresh, link); !swapped) {
      std::error_code ec;
      fs::remove(fresh, ec);
      return fail("cannot swap " + link.string() + ", a folder from an earlier publisher, for a link in one step (" +
                  swapped.error() + "): the new release is ready in " + summary.release_dir.string() +
                  "; move the folder into " + releases.string() + " and link " + link.string() + " to it yourself");
    }
  } else if (auto swapped = platform::replace_file(fresh, link); !swapped) {
    std::error_code ec;
    fs::remove(fresh, ec);
    return fail("cannot rename " + fresh.string() + " over " + link.string() + ": " + swapped.error());
  }
  // Set only after the swap succeeds; from here on the guard leaves the new release in place.
  guard.keep = true;
  if (auto s = platform::sync_folder(o.out_dir); !s) return fail("cannot sync " + o.out_dir.string() + ": " + s.error());
  step("swapped");

  if (live->kind == Live::Kind::Folder) {
    const fs::path kept = releases / std::to_string(migrated_number);
    // Moves the earlier folder, now named by `fresh`, to the number reserved for it; failure only
    // warns, since the new release is already live.
    if (auto moved = platform::replace_file(fresh, kept); !moved)
      summary.warnings.push_back("the release folder it replaced stays at " + fresh.string() + ": " + moved.error());
    else
      summary.kept = kept;
    step("migrated");
  } else if (live->release_dir) {
    // A replaced link's target stays as the kept release; a target outside releases/ leaves kept
    // empty.
    summary.kept = live->release_dir;
  }

  // Only the release just made live and the one it replaced stay.
  {
    std::error_code ec;
    std::vector<fs::path> gone;
    for (const auto& entry : fs::directory_iterator(releases, ec)) {
      const std::string entry_name = entry.path().filename().string();
      // Non-numeric entries such as the lock file are skipped, as are the new release and the kept
      // one.
      if (!release_number(entry_name) || entry_name == name || (summary.kept && entry_name == summary.kept->filename()))
        continue;
      gone.push_back(entry.path());
    }
    // Sorted so pruned lists folders in a fixed order; a folder that cannot be removed becomes a
    // warning, because the publish has already succeeded.
    std::sort(gone.begin(), gone.end());
    for (const auto& path : gone) {
      fs::remove_all(path, ec);
      if (ec) summary.warnings.push_back("cannot remove the old release folder " + path.string() + ": " + ec.message());
      else summary.pruned.push_back(path.filename().string());
    }
  }
  step("pruned");
  return summary;
}

}  // namespace tavrin::publish
