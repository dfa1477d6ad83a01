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
  std::vector<std::string> paths;
  std::vector<std::string_view> sources;
  std::vector<EntryToCheck> items;
  const std::size_t total = manifest.gameFiles.size() + manifest.updates.size();
  paths.reserve(total);
  sources.reserve(total);
  items.reserve(total);
  for_each_entry(manifest, [&](const FileEntry& entry, std::string_view source) {
    paths.push_back(normalize_manifest_path(entry.path));
    sources.push_back(source);
    items.push_back({paths.back(), &entry});
  });
  std::vector<LocalFileCheck> checks = check_entries(dir, items);

  std::vector<CheckedFileRecord> records;
  records.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    const FileEntry& entry = *items[i].entry;
    if (checks[i].needsUpdate) {
      ++outcome.filesNeedingUpdate;
      outcome.filesToDownload.push_back({paths[i], std::string(sources[i]), entry.size});
    }
    records.push_back({std::string(sources[i]), std::move(paths[i]), expected_digest_text(entry.hash),
                       checks[i].needsUpdate, std::move(checks[i].actual)});
  }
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

  // An unreadable cache is no cache, even when the read could not run at all: the scan that
  // follows decides from the files themselves.
  auto read = run_blocking([&dir] { return read_version_cache(*dir); });
  const std::optional<std::string> cached = read ? std::move(*read) : std::nullopt;

  std::optional<std::string> server_version;
  if (auto fetched = fetch_version(*client, settings)) server_version = std::move(*fetched);

  if (server_version && cached && *server_version == *cached) return answer({});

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
  std::vector<FileToDownload> listed;
  std::vector<EntryToCheck> items;
  for_each_entry(*manifest, [&](const FileEntry& entry, std::string_view source) {
    listed.push_back({normalize_manifest_path(entry.path), std::string(source), entry.size});
  });
  if (full) return answer(std::move(listed));  // no look at the disk
  const ListDistributionResult& m = *manifest;
  std::size_t k = 0;
  for_each_entry(m, [&](const FileEntry& entry, std::string_view) { items.push_back({listed[k++].path, &entry}); });
  const auto checks = check_entries(*dir, items);
  std::vector<FileToDownload> files;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (checks[i].needsUpdate) files.push_back(std::move(listed[i]));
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
