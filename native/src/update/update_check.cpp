#include "update/update_check.hpp"

#include <utility>
#include <variant>

#include "base/arithmetic.hpp"
#include "base/text.hpp"
#include "common/blocking_task.hpp"
#include "platform/platform.hpp"
#include "folder/manifest_path.hpp"
#include "resources/http_client.hpp"
#include "resources/server.hpp"
#include "update/check_log.hpp"
#include "update/check_progress.hpp"
#include "update/conflicts.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

// The checks' view of a manifest: each entry's normalised path and expected digest text (made
// in place in the manifest's buffer) and its source, gameFiles first, each in manifest order.
struct CheckItems {
  std::vector<PathToCheck> paths;
  std::size_t game_files = 0;
  std::uint64_t total_bytes = 0;  // saturating
  std::string_view source(std::size_t i) const { return i < game_files ? kGameFilesSource : kUpdatesSource; }
};

// With `signed_release` each entry is held to its SHA-256 too (the check refused a signed
// manifest that misses one), lower-cased in place like the digest.
CheckItems prepare(CompactManifest& manifest, bool signed_release) {
  CheckItems items;
  items.game_files = manifest.gameFiles.size();
  items.paths.reserve(manifest.gameFiles.size() + manifest.updates.size());
  for (const auto* list : {&manifest.gameFiles, &manifest.updates}) {
    for (const auto& e : *list) {
      char* text = manifest.text.data();
      items.paths.push_back({normalize_manifest_path_in_place(text + e.path_at, e.path_len),
                             expected_digest_in_place(text + e.hash_at, e.hash_len), e.size,
                             signed_release && e.has_sha256 ? expected_digest_in_place(text + e.sha256_at, e.sha256_len)
                                                            : std::string_view()});
      items.total_bytes = saturating_add(items.total_bytes, e.size);
    }
  }
  return items;
}

// The hashing of one check, with its progress sent as events of `app`.
std::vector<FileVerdict> check_with_progress(App& app, Clock& clock, const std::filesystem::path& dir,
                                            const CheckItems& items) {
  CheckProgressMeter meter(items.paths.size(), items.total_bytes, check_progress_events(app), clock);
  return check_paths(dir, items.paths, &meter);
}

const CompactManifest::Entry& entry_of(const CompactManifest& manifest, std::size_t i) {
  const std::size_t g = manifest.gameFiles.size();
  return i < g ? manifest.gameFiles[i] : manifest.updates[i - g];
}

std::uint64_t size_of(const CompactManifest& manifest, std::size_t i) { return entry_of(manifest, i).size; }

// What the download holds entry `i` to: its size, its digest text as the check compared it and
// its SHA-256 (lower-cased) when the manifest names one.
ExpectedFile expected_of(const CompactManifest& manifest, const CheckItems& items, std::size_t i) {
  const auto& e = entry_of(manifest, i);
  return {e.size, std::string(items.paths[i].expected),
          e.has_sha256 ? ascii_lower(trim_unicode(manifest.sha256(e))) : std::string()};
}

// The entries a check lists, gathered in manifest order; then the outcome's two lists, which the
// answer and the record share.
class Selection {
 public:
  void reserve(std::size_t count) {
    files_.reserve(count);
    expected_.reserve(count);
  }
  void add(const CompactManifest& manifest, const CheckItems& items, std::size_t i) {
    files_.push_back({std::string(items.paths[i].relative_path), std::string(items.source(i)), size_of(manifest, i)});
    expected_.push_back(expected_of(manifest, items, i));
  }
  void into(VerificationOutcome& outcome) {
    outcome.filesToDownload = std::move(files_);
    outcome.expected = std::move(expected_);
  }

 private:
  std::vector<FileToDownload> files_;
  std::vector<ExpectedFile> expected_;
};

// The server's version as a check may use it. Without a release key any failure only makes it
// unknown. With one, the check cannot go on without it: the version file must be there, signed
// with the key (fetch_version refuses it otherwise), not expired by the Env's calendar and not
// older than the newest release this folder accepted.
Result<std::optional<ServerVersion>> fetch_server_version(HttpClient& client, const Settings& settings,
                                                          const LauncherFolder& folder, Clock& clock,
                                                          std::string* failure_kind) {
  if (settings.release_key.empty()) {
    auto fetched = fetch_version(client, settings);
    if (!fetched) return std::optional<ServerVersion>();
    return std::optional<ServerVersion>(std::move(*fetched));
  }
  auto fetched = fetch_version(client, settings, nullptr, failure_kind);
  if (!fetched) return fail(fetched.error());
  const auto highest = folder.read_highest_sequence();
  if (!highest) return fail(highest.error());
  if (auto age = check_release_age(*fetched->release, clock.calendar(), *highest, failure_kind); !age)
    return fail(age.error());
  return std::optional<ServerVersion>(std::move(*fetched));
}

// A publish makes a whole release live at once, but a check asks for the version file and the
// manifest in two requests: one that straddles the swap holds the old version file beside the new
// manifest. So when the manifest is not the one the version file names, the version file is asked
// for once more, and when it moved on, the check goes on with the new one; should that name yet
// another manifest (two publishes within one check), its manifest is asked for once more too. A
// version file that stays the same (a stale edge, a manifest that never matches) is judged as
// before.
Result<void> catch_up_with_publish(HttpClient& client, const Settings& settings, const LauncherFolder& folder,
                                   Clock& clock, std::optional<ServerVersion>& version, ResourceBytes& bytes,
                                   CompactManifest& manifest, std::string* failure_kind) {
  if (!version || !version->manifest_sha256 || !names_other_manifest(*version, bytes)) return {};
  auto again = fetch_server_version(client, settings, folder, clock, failure_kind);
  if (!again) return fail(again.error());
  if (!*again || !version_moved(*version, **again)) return {};
  version = std::move(*again);
  if (!names_other_manifest(*version, bytes)) return {};
  ResourceBytes fresh;
  auto refetched = fetch_compact_manifest(client, settings, &fresh, failure_kind);
  if (!refetched) return fail(refetched.error());
  manifest = std::move(*refetched);
  bytes = std::move(fresh);
  return {};
}

// With a signed release, the manifest fetched must be the one it names, and name every file's
// SHA-256; a refusal is the check's error. A release that passes becomes the newest this folder
// accepted: only now, so that a version file seen before its list was published (or one whose
// list never matches) cannot hold the folder to it.
Result<void> check_manifest_against(const LauncherFolder& folder, const std::optional<ServerVersion>& version,
                                    const ResourceBytes& bytes, const CompactManifest& manifest) {
  if (!version || !version->release) return {};
  if (auto bound = check_signed_manifest(*version, bytes); !bound) return bound;
  if (auto named = check_every_sha256(manifest); !named) return named;
  folder.remember_sequence(version->release->sequence);
  return {};
}

bool is_signed(const std::optional<ServerVersion>& version) { return version && version->release; }

UpdateCheckResult answer(SharedList<FileToDownload> files) {
  const auto count = static_cast<std::uint64_t>(files.size());
  UpdateCheckResult result;
  result.upToDate = count == 0;
  result.filesNeedingUpdate = count;
  result.filesToDownload = std::move(files);
  return result;
}

// What the page says before UPDATE, beside a list that is not empty: the distribution's size
// (the first install names it, and so does the full repair's question), the room on the disk and
// a folder that cannot be written, found now rather than at UPDATE. Blocking (the probe writes).
void describe_folder(UpdateCheckResult& result, const LauncherFolder& folder, std::uint64_t total_files,
                     std::uint64_t total_bytes) {
  if (result.filesToDownload.empty()) return;
  result.totalFiles = total_files;
  result.totalBytes = total_bytes;
  if (auto free = platform::free_disk_space(folder.dir())) result.freeBytes = *free;
  result.folderNotWritable = folder.write_problem();
}

// Every contained path of the manifest, for the record of the release once it is complete.
std::shared_ptr<const ReleasePaths> release_paths_of(const CheckItems& items) {
  auto paths = std::make_shared<ReleasePaths>();
  std::size_t size = 0;
  for (const auto& p : items.paths) size += p.relative_path.size() + 1;
  paths->reserve(size);
  for (const auto& p : items.paths) {
    if (is_contained_path(p.relative_path)) add_release_path(*paths, p.relative_path);
  }
  return paths;
}

// A release found complete in the folder, under its lock: what an earlier release installed and
// this one dropped goes first, then (with `claim`) the cache claims the release; a kill in between
// leaves no claim, so the next check completes it again. A check changes the folder only under
// its lock, as a download writes files: while another launcher holds it, that launcher's run owns
// the cache (it took the claim back before its first byte and may write one after its last), and
// a claim this check wrote from a scan made before or during that run could outlive what the run
// leaves. Then the folder is left as it is; the check still answers.
void complete_under_lock(const LauncherFolder& folder, std::string_view version,
                         std::shared_ptr<const ReleasePaths> release, bool keep_dropped_files, bool claim) {
  const auto lock = folder.try_lock();
  if (!std::holds_alternative<platform::FolderLock>(lock)) return;
  complete_release(folder.dir(), plan_completion(folder.dir(), std::move(release), keep_dropped_files));
  if (claim) (void)folder.write_version_cache(version);
}

// Taking a claim back is never wrong: a lock that fails for another reason than being held (a
// folder it cannot be made in) does not keep the claim.
void delete_cache_under_lock(const LauncherFolder& folder) {
  const auto lock = folder.try_lock();
  if (!std::holds_alternative<LauncherFolder::Busy>(lock)) folder.delete_version_cache();
}

// The server's version label, when the check may vouch for it with the manifest it fetched; none
// makes the check scan and claim nothing. A version file that names its manifest must name these
// very bytes: a stale edge serving a new label beside an old manifest, or a half-published site
// (new manifest, old label), never passes. One from an older publisher names none: then the
// label must still be the same when asked again after the manifest, so that at least a publish
// between the two requests is seen.
std::optional<std::string> vouched_version(HttpClient& client, const Settings& settings,
                                           const std::optional<ServerVersion>& before,
                                           const ResourceBytes& manifest) {
  if (!before || names_other_manifest(*before, manifest)) return std::nullopt;
  if (before->manifest_sha256) return before->label;
  auto after = fetch_version(client, settings);
  if (!after || after->label != before->label || names_other_manifest(*after, manifest)) return std::nullopt;
  return before->label;
}

// Keeps what a check established for the download that may follow, or forgets the directory's
// earlier record when this check cannot vouch for anything.
void record_outcome(LauncherFolder& folder, const std::optional<std::string>& version,
                    const std::optional<ServerVersion>& server, const ResourceBytes& manifest,
                    const VerificationOutcome& outcome, bool refetch_all = false) {
  if (!version || outcome.conflicting) return folder.record_check(nullptr);
  auto proof = std::make_shared<CheckProof>();
  if (server && server->release) {
    proof->signed_release = true;
    proof->mirrors = server->release->mirrors;
  }
  proof->version = *version;
  proof->manifest_sha256 = manifest.sha256;
  proof->manifest_size = manifest.size;
  proof->files = outcome.filesToDownload;  // shared with the answer, not copied
  proof->expected = outcome.expected;
  proof->release_paths = outcome.release_paths;
  proof->keep_dropped_files = server && server->keep_dropped_files;
  if (refetch_all) proof->refetch.assign(proof->files.size(), true);
  folder.record_check(std::move(proof));
}

}  // namespace

VerificationOutcome verify_distribution(CompactManifest& manifest, const LauncherFolder& folder,
                                        const std::optional<std::string>& server_version, Clock& clock,
                                        App* progress_to, bool signed_release, bool keep_dropped_files) {
  VerificationOutcome outcome;
  const std::filesystem::path& dir = folder.dir();
  const CheckItems items = prepare(manifest, signed_release);
  const std::vector<FileVerdict> verdicts =
      progress_to ? check_with_progress(*progress_to, clock, dir, items) : check_paths(dir, items.paths);
  const std::size_t total = verdicts.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (verdicts[i].needsUpdate) ++outcome.filesNeedingUpdate;
  }
  outcome.total_files = total;
  outcome.total_bytes = items.total_bytes;
  // Two entries of one file that disagree cannot both match: a digest-only scan could still find
  // "nothing to do" (equal digests, other sizes, or one file read twice under two spellings), so
  // such a manifest never earns a cache. Judged before the lists are built, so that its keys are
  // gone by then.
  outcome.conflicting = has_conflicting_entries(manifest, items.paths, dir);
  outcome.release_paths = release_paths_of(items);
  write_check_log(dir, total, outcome.filesNeedingUpdate, clock.calendar(), [&](std::size_t i, std::string& line) {
    const PathToCheck& p = items.paths[i];
    append_check_log_line(line, items.source(i), p.relative_path, verdicts[i].needsUpdate, p.expected,
                          actual_text(verdicts[i]));
  });
  if (outcome.filesNeedingUpdate == 0 && server_version && !outcome.conflicting) {
    // Best effort: the next check scans again.
    complete_under_lock(folder, *server_version, outcome.release_paths, keep_dropped_files, true);
  }
  Selection selection;
  selection.reserve(outcome.filesNeedingUpdate);
  for (std::size_t i = 0; i < total; ++i) {
    if (verdicts[i].needsUpdate) selection.add(manifest, items, i);
  }
  selection.into(outcome);
  return outcome;
}

Result<UpdateCheckResult> check_for_updates(App& app, LauncherFolder& folder, const Env& env,
                                            std::string* failure_kind) {
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, env, env.limits.server_file);
  if (!client) return fail(client.error());

  // An unreadable cache is no cache, even when the read could not run at all: the scan that
  // follows decides from the files themselves.
  auto read = run_blocking([&folder] { return folder.read_version_cache(); });
  const std::optional<std::string> cached = read ? std::move(*read) : std::nullopt;

  auto fetched = fetch_server_version(*client, settings, folder, *env.clock, failure_kind);
  if (!fetched) {
    folder.record_check(nullptr);  // a refused release vouches for nothing a download could use
    return fail(fetched.error());
  }
  std::optional<ServerVersion> server_version = std::move(*fetched);

  if (server_version && cached && server_version->label == *cached) {
    UpdateCheckResult result = answer({});
    result.releaseVerified = is_signed(server_version);
    return result;
  }

  folder.record_check(nullptr);  // whatever an earlier check showed is superseded
  try {
    app.emit("update-check-phase", "\"verifying\"");
  } catch (...) {
    // A lost event only costs the page its phase text.
  }

  ResourceBytes bytes;
  auto manifest = fetch_compact_manifest(*client, settings, &bytes, failure_kind);
  if (!manifest) return fail(manifest.error());
  if (auto caught =
          catch_up_with_publish(*client, settings, folder, *env.clock, server_version, bytes, *manifest, failure_kind);
      !caught)
    return fail(caught.error());
  if (auto signed_ok = check_manifest_against(folder, server_version, bytes, *manifest); !signed_ok)
    return fail(signed_ok.error());
  const auto version = vouched_version(*client, settings, server_version, bytes);

  auto outcome = run_blocking([&] {
    auto verified = verify_distribution(*manifest, folder, version, *env.clock, &app, is_signed(server_version),
                                        server_version && server_version->keep_dropped_files);
    UpdateCheckResult result;
    result.upToDate = verified.filesNeedingUpdate == 0;
    result.filesNeedingUpdate = verified.filesNeedingUpdate;
    result.filesToDownload = verified.filesToDownload;
    describe_folder(result, folder, verified.total_files, verified.total_bytes);
    result.releaseVerified = is_signed(server_version);
    return std::make_pair(std::move(verified), std::move(result));
  });
  if (!outcome) return fail("Update check task failed: " + outcome.error());
  record_outcome(folder, version, server_version, bytes, outcome->first);
  return std::move(outcome->second);
}

Result<UpdateCheckResult> repair_check(App& app, LauncherFolder& folder, const Env& env,
                                       const RepairCheckArgs& args, std::string* failure_kind) {
  // Gone before anything can fail, so the next update check scans whatever happens here.
  delete_cache_under_lock(folder);
  folder.record_check(nullptr);
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, env, env.limits.server_file);
  if (!client) return fail(client.error());
  // Taken before the manifest, so that a publish in between shows as a version that moved.
  auto fetched = fetch_server_version(*client, settings, folder, *env.clock, failure_kind);
  if (!fetched) return fail(fetched.error());
  std::optional<ServerVersion> server_version = std::move(*fetched);
  ResourceBytes bytes;
  auto manifest = fetch_compact_manifest(*client, settings, &bytes, failure_kind);
  if (!manifest) return fail(manifest.error());
  if (auto caught =
          catch_up_with_publish(*client, settings, folder, *env.clock, server_version, bytes, *manifest, failure_kind);
      !caught)
    return fail(caught.error());
  if (auto signed_ok = check_manifest_against(folder, server_version, bytes, *manifest); !signed_ok)
    return fail(signed_ok.error());
  const auto version = vouched_version(*client, settings, server_version, bytes);

  const CheckItems items = prepare(*manifest, is_signed(server_version));
  VerificationOutcome outcome;
  Selection selection;
  if (args.mode == "full") {  // every entry, no look at the disk
    selection.reserve(items.paths.size());
    for (std::size_t i = 0; i < items.paths.size(); ++i) selection.add(*manifest, items, i);
  } else {
    const auto verdicts = check_with_progress(app, *env.clock, folder.dir(), items);
    for (std::size_t i = 0; i < verdicts.size(); ++i)
      if (verdicts[i].needsUpdate) selection.add(*manifest, items, i);
  }
  selection.into(outcome);
  outcome.conflicting = has_conflicting_entries(*manifest, items.paths, folder.dir());
  outcome.release_paths = release_paths_of(items);
  // A quick repair that finds every file in place has completed the release (the cache it took
  // back stays gone: the next check scans).
  if (outcome.filesToDownload.empty() && version && !outcome.conflicting)
    complete_under_lock(folder, *version, outcome.release_paths, server_version->keep_dropped_files, false);
  // A full repair promises new bytes for every file, so its download finds none in place.
  record_outcome(folder, version, server_version, bytes, outcome, args.mode == "full");
  UpdateCheckResult result = answer(outcome.filesToDownload);
  describe_folder(result, folder, items.paths.size(), items.total_bytes);
  result.releaseVerified = is_signed(server_version);
  return result;
}

}  // namespace tavrin
