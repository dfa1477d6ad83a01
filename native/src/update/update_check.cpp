#include "update/update_check.hpp"

#include "commands.hpp"
#include "common/blocking_task.hpp"
#include "common/guarded.hpp"
#include "resources/http_client.hpp"
#include "resources/server.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

// The checks' view of a manifest: each entry's normalised path and expected digest text (made
// in place in the manifest's buffer) and its source, gameFiles first, each in manifest order.
struct CheckItems {
  std::vector<PathToCheck> paths;
  std::size_t game_files = 0;
  std::string_view source(std::size_t i) const { return i < game_files ? kGameFilesSource : kUpdatesSource; }
};

CheckItems prepare(CompactManifest& manifest) {
  CheckItems items;
  items.game_files = manifest.gameFiles.size();
  items.paths.reserve(manifest.gameFiles.size() + manifest.updates.size());
  for (const auto* list : {&manifest.gameFiles, &manifest.updates}) {
    for (const auto& e : *list) {
      items.paths.push_back({normalize_manifest_path_in_place(manifest.text.data() + e.path_at, e.path_len),
                             expected_digest_in_place(manifest.text.data() + e.hash_at, e.hash_len)});
    }
  }
  return items;
}

std::uint64_t size_of(const CompactManifest& manifest, std::size_t i) {
  const std::size_t g = manifest.gameFiles.size();
  return i < g ? manifest.gameFiles[i].size : manifest.updates[i - g].size;
}

UpdateCheckResult answer(std::vector<FileToDownload> files) {
  const auto count = static_cast<std::uint64_t>(files.size());
  return UpdateCheckResult{count == 0, count, std::move(files)};
}

// Keeps what a check established for the download that may follow, or forgets the directory's
// earlier record when this check cannot vouch for anything.
void record_outcome(const std::filesystem::path& dir, const std::optional<std::string>& version,
                    const VerificationOutcome& outcome) {
  if (!version || outcome.conflicting) return record_check_proof(dir, nullptr);
  auto proof = std::make_shared<CheckProof>();
  proof->version = *version;
  proof->files = outcome.filesToDownload;
  proof->expected = outcome.expected;
  record_check_proof(dir, std::move(proof));
}

}  // namespace

VerificationOutcome verify_distribution(CompactManifest& manifest, const std::filesystem::path& dir,
                                        const std::optional<std::string>& server_version,
                                        std::chrono::system_clock::time_point (*clock)()) {
  VerificationOutcome outcome;
  const CheckItems items = prepare(manifest);
  const std::vector<FileVerdict> verdicts = check_paths(dir, items.paths);
  const std::size_t total = verdicts.size();
  for (std::size_t i = 0; i < total; ++i) {
    if (verdicts[i].needsUpdate) ++outcome.filesNeedingUpdate;
  }
  outcome.filesToDownload.reserve(outcome.filesNeedingUpdate);
  outcome.expected.reserve(outcome.filesNeedingUpdate);
  for (std::size_t i = 0; i < total; ++i) {
    if (!verdicts[i].needsUpdate) continue;
    outcome.filesToDownload.push_back(
        {std::string(items.paths[i].relative_path), std::string(items.source(i)), size_of(manifest, i)});
    outcome.expected.push_back({size_of(manifest, i), std::string(items.paths[i].expected)});
  }
  // Two entries of one path that disagree cannot both match: a digest-only scan could still find
  // "nothing to do" (equal digests, other sizes), so such a manifest never earns a cache.
  outcome.conflicting = has_conflicting_entries(manifest, items.paths);
  if (outcome.filesNeedingUpdate == 0 && server_version && !outcome.conflicting) {
    (void)write_version_cache(dir, *server_version);  // best effort: the next check scans again
  }
  write_check_log(dir, total, outcome.filesNeedingUpdate, clock(), [&](std::size_t i, std::string& line) {
    const PathToCheck& p = items.paths[i];
    append_check_log_line(line, items.source(i), p.relative_path, verdicts[i].needsUpdate, p.expected,
                          actual_text(verdicts[i]));
  });
  return outcome;
}

Result<UpdateCheckResult> check_for_updates(App& app) {
  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, kCheckTimeLimit);
  if (!client) return fail(client.error());

  // An unreadable cache is no cache, even when the read could not run at all: the scan that
  // follows decides from the files themselves.
  auto read = run_blocking([&dir] { return read_version_cache(*dir); });
  const std::optional<std::string> cached = read ? std::move(*read) : std::nullopt;

  std::optional<std::string> server_version;
  if (auto fetched = fetch_version(*client, settings)) server_version = std::move(*fetched);

  if (server_version && cached && *server_version == *cached) return answer({});

  record_check_proof(*dir, nullptr);  // whatever an earlier check showed is superseded
  try {
    app.emit("update-check-phase", "\"verifying\"");
  } catch (...) {
    // A lost event only costs the page its phase text.
  }

  auto manifest = fetch_compact_manifest(*client, settings);
  if (!manifest) return fail(manifest.error());

  auto outcome = run_blocking(
      [&] { return verify_distribution(*manifest, *dir, server_version); });
  if (!outcome) return fail("Update check task failed: " + outcome.error());
  record_outcome(*dir, server_version, *outcome);
  return UpdateCheckResult{outcome->filesNeedingUpdate == 0, outcome->filesNeedingUpdate,
                           std::move(outcome->filesToDownload)};
}

Result<UpdateCheckResult> repair_check(App& app, const RepairCheckArgs& args) {
  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  // Gone before anything can fail, so the next update check scans whatever happens here.
  delete_version_cache(*dir);
  record_check_proof(*dir, nullptr);
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, kCheckTimeLimit);
  if (!client) return fail(client.error());
  // Taken before the manifest, so that a publish in between shows as a version that moved.
  std::optional<std::string> server_version;
  if (auto fetched = fetch_version(*client, settings)) server_version = std::move(*fetched);
  auto manifest = fetch_compact_manifest(*client, settings);
  if (!manifest) return fail(manifest.error());

  const CheckItems items = prepare(*manifest);
  VerificationOutcome outcome;
  const auto select = [&](std::size_t i) {
    outcome.filesToDownload.push_back(
        {std::string(items.paths[i].relative_path), std::string(items.source(i)), size_of(*manifest, i)});
    outcome.expected.push_back({size_of(*manifest, i), std::string(items.paths[i].expected)});
  };
  if (args.mode == "full") {  // every entry, no look at the disk
    for (std::size_t i = 0; i < items.paths.size(); ++i) select(i);
  } else {
    const auto verdicts = check_paths(*dir, items.paths);
    for (std::size_t i = 0; i < verdicts.size(); ++i)
      if (verdicts[i].needsUpdate) select(i);
  }
  outcome.conflicting = has_conflicting_entries(*manifest, items.paths);
  record_outcome(*dir, server_version, outcome);
  return answer(std::move(outcome.filesToDownload));
}

std::vector<CommandSpec> update_commands() {
  std::vector<CommandSpec> out;
  out.push_back(command("check_for_updates", Runs::InBackground,
                        guarded("Update check", [](CommandContext& ctx) { return check_for_updates(ctx.app); })));
  out.push_back(command_with<RepairCheckArgs>(
      "repair_check", Runs::InBackground, "args",
      guarded("Repair check",
              [](CommandContext& ctx, const RepairCheckArgs& args) { return repair_check(ctx.app, args); })));
  return out;
}

}  // namespace tavrin
