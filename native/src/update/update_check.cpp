#include "update/update_check.hpp"

#include "commands.hpp"
#include "common/blocking_task.hpp"
#include "common/guarded.hpp"
#include "resources/http_client.hpp"
#include "resources/server.hpp"
#include "update/local_file.hpp"

namespace tavrin {
namespace {

// Calls `visit(entry, source)` for gameFiles then updates, in manifest order.
template <class Visit>
void for_each_entry(const ListDistributionResult& manifest, Visit visit) {
  for (const auto& entry : manifest.gameFiles) visit(entry, kGameFilesSource);
  for (const auto& entry : manifest.updates) visit(entry, kUpdatesSource);
}

UpdateCheckResult answer(std::vector<FileToDownload> files) {
  const auto count = static_cast<std::uint64_t>(files.size());
  return UpdateCheckResult{count == 0, count, std::move(files)};
}

}  // namespace

VerificationOutcome verify_distribution(const ListDistributionResult& manifest,
                                        const std::filesystem::path& dir,
                                        const std::optional<std::string>& server_version,
                                        std::chrono::system_clock::time_point (*clock)()) {
  VerificationOutcome outcome;
  std::vector<CheckedFileRecord> records;
  records.reserve(manifest.gameFiles.size() + manifest.updates.size());
  for_each_entry(manifest, [&](const FileEntry& entry, std::string_view source) {
    std::string path = normalize_manifest_path(entry.path);
    LocalFileCheck check = check_entry(dir, path, entry);
    if (check.needsUpdate) {
      ++outcome.filesNeedingUpdate;
      outcome.filesToDownload.push_back({path, std::string(source), entry.size});
    }
    records.push_back({std::string(source), std::move(path), expected_digest_text(entry.hash),
                       check.needsUpdate, std::move(check.actual)});
  });
  if (outcome.filesNeedingUpdate == 0 && server_version) {
    (void)write_version_cache(dir, *server_version);  // best effort: the next check scans again
  }
  write_check_log(dir, records, outcome.filesNeedingUpdate, clock());
  return outcome;
}

Result<UpdateCheckResult> check_for_updates(App& app) {
  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, kCheckTimeLimit);
  if (!client) return fail(client.error());

  auto cached = run_blocking([&dir] { return read_version_cache(*dir); });
  if (!cached) return fail("Version cache read failed: " + cached.error());

  std::optional<std::string> server_version;
  if (auto fetched = fetch_version(*client, settings)) server_version = std::move(*fetched);

  if (server_version && *cached && *server_version == **cached) return answer({});

  try {
    app.emit("update-check-phase", "\"verifying\"");
  } catch (...) {
    // A lost event only costs the page its phase text.
  }

  auto manifest = fetch_manifest(*client, settings);
  if (!manifest) return fail(manifest.error());

  auto outcome = run_blocking(
      [&] { return verify_distribution(*manifest, *dir, server_version); });
  if (!outcome) return fail("Update check task failed: " + outcome.error());
  return UpdateCheckResult{outcome->filesNeedingUpdate == 0, outcome->filesNeedingUpdate,
                           std::move(outcome->filesToDownload)};
}

Result<UpdateCheckResult> repair_check(App& app, const RepairCheckArgs& args) {
  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  // Gone before anything can fail, so the next update check scans whatever happens here.
  delete_version_cache(*dir);
  const Settings& settings = app.settings();
  auto client = HttpClient::create(settings, kCheckTimeLimit);
  if (!client) return fail(client.error());
  auto manifest = fetch_manifest(*client, settings);
  if (!manifest) return fail(manifest.error());

  const bool full = args.mode == "full";
  std::vector<FileToDownload> files;
  for_each_entry(*manifest, [&](const FileEntry& entry, std::string_view source) {
    std::string path = normalize_manifest_path(entry.path);
    if (full || check_entry(*dir, path, entry).needsUpdate)
      files.push_back({std::move(path), std::string(source), entry.size});
  });
  return answer(std::move(files));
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
