#include "download/download.hpp"

#define XXH_STATIC_LINKING_ONLY  // a stack state: no allocation per file
#include <xxhash.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "commands.hpp"
#include "common/file_hash.hpp"
#include "common/text.hpp"
#include "download/locations.hpp"
#include "platform/platform.hpp"
#include "resources/http_client.hpp"
#include "resources/server.hpp"
#include "update/local_file.hpp"
#include "update/update_check.hpp"

namespace tavrin::download {
namespace {

namespace fs = std::filesystem;

class SteadyRunClock final : public RunClock {
 public:
  Clock::time_point now() override { return Clock::now(); }
  void sleep_for(std::chrono::nanoseconds wait) override { std::this_thread::sleep_for(wait); }
};

// A body announced at no more than this is gathered and written in one piece: a small file then
// costs one write instead of one per TLS record. Larger bodies are written chunk by chunk. What is
// gathered goes to disk before every progress event, so a slow body is never held for long.
constexpr std::size_t kGatherLimit = 256 * 1024;

// Held by the one run in progress; a second run sees it taken and leaves at once.
std::atomic<bool> g_run_in_progress{false};

class RunSlot {
 public:
  RunSlot() : owner_(!g_run_in_progress.exchange(true, std::memory_order_seq_cst)) {}
  ~RunSlot() {
    if (owner_) g_run_in_progress.store(false, std::memory_order_seq_cst);
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;
  bool owner() const { return owner_; }

 private:
  bool owner_;
};

// The file being written; closed (without a sync) on every path that does not finish it.
class OutputFile {
 public:
  // Creates the file or truncates it to zero length. The OS text on failure. A pipe, socket or
  // device at the path is refused without waiting: opening a pipe for writing blocks until
  // someone reads it, and a device would swallow or invent bytes.
  Result<void> open(const fs::path& path) {
    // Most files of a run are new: an exclusive create can only make a regular file, so it needs
    // no look before or after. Anything already at the path (a link included) takes the long way.
    auto made = platform::File::open(path, platform::OpenMode::CreateNew, platform::Sharing::ReadByOthers);
    if (!made && made.error().exists)
      made = platform::File::open(path, platform::OpenMode::Truncate, platform::Sharing::ReadByOthers);
    if (!made) {
      if (const auto type = made.error().not_regular)
        return fail("Not a regular file: " + std::string(platform::describe(*type)));
      return fail(made.error().text);
    }
    file_.emplace(std::move(*made));
    return {};
  }

  // Writes every byte, going on after partial writes. The OS text on failure.
  Result<void> write_all(const char* data, std::size_t size) { return file_->write_all(data, size); }

  Result<void> sync() { return file_->sync(); }

 private:
  std::optional<platform::File> file_;
};

void send(App& app, std::string_view event, std::string payload) {
  try {
    app.emit(event, std::move(payload));
  } catch (...) {
    // An event that cannot be sent changes nothing.
  }
}

void send_complete(App& app, std::optional<std::string> error) {
  DownloadComplete done{.success = !error, .error = std::move(error)};
  send(app, "download-complete", records::write(done));
}

class Run {
 public:
  Run(App& app, std::atomic<bool>& cancel, RunClock& clock, fs::path dir,
      const DownloadUpdatesArgs& args)
      : app_(app), settings_(app.settings()), cancel_(cancel), clock_(clock),
        dir_(std::move(dir)), files_(args.filesToDownload),
        rate_(speed_limit_rate(args.speedLimitMbps)) {}

  Result<std::nullptr_t> go() {
    counters_.total_files = files_.size();
    for (const auto& e : files_) counters_.total_bytes = saturating_add(counters_.total_bytes, e.size);
    received_.resize(files_.size());
    start_ = clock_.now();
    {
      auto client = HttpClient::create(settings_, kDownloadTimeLimit);
      if (!client) return fail(client.error());
      version_before_ = fetch_version_now();
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (auto r = fetch(*client, i, files_[i]); !r) return fail(r.error());
      }
    }
    refresh_version_cache();
    send_complete(app_, std::nullopt);
    return nullptr;
  }

 private:
  double elapsed(Clock::time_point now) const { return seconds_between(start_, now); }

  void report(const DownloadProgress& progress) {
    send(app_, "download-progress", records::write(progress));
  }

  std::unexpected<std::string> cancelled() {
    send_complete(app_, "cancelled");
    return fail(std::string(kCancelledText));
  }

  Result<void> fetch(HttpClient& client, std::size_t index, const FileToDownload& entry) {
    if (cancel_.load()) return cancelled();

    const DownloadUrl url = download_url(settings_.downloads_base(), entry.source, entry.path);
    const fs::path local = local_path(dir_, entry.path);
    if (auto made = make_parent(local); !made) return fail(made.error());

    FileCounters file{.index = index, .path = &entry.path, .announced = std::nullopt, .bytes = 0};
    OutputFile out;
    // The digest of exactly the bytes written, taken as they go by: no second read.
    XXH32_state_t digest;
    XXH32_reset(&digest, 0);
    Clock::time_point last_report;
    std::optional<long> refused_status;
    bool cancel_seen = false;
    std::optional<std::string> failure;
    bool gather = false;
    gathered_.clear();
    // Puts what was gathered on disk: before anything that must see it there (an event, a
    // sleep, a stop, the sync).
    const auto flush = [&]() -> bool {
      if (gathered_.empty()) return true;
      auto written = out.write_all(gathered_.data(), gathered_.size());
      gathered_.clear();
      if (!written) failure = "Failed to write " + display_path(local) + ": " + written.error();
      return written.has_value();
    };

    // The file is only created once a 2xx head has arrived (an empty body never reaches the
    // chunk callback), so a refused request leaves whatever was at the path untouched.
    const HttpClient::HeadFn on_head = [&](const ResponseHead& head) {
      if (!is_success(head.status)) {
        refused_status = head.status;
        return false;
      }
      file.announced = head.content_length;
      gather = head.content_length && *head.content_length <= kGatherLimit;
      if (gather) gathered_.reserve(static_cast<std::size_t>(*head.content_length));
      report(at_file_start(counters_, file, elapsed(clock_.now())));
      if (auto opened = out.open(local); !opened) {
        failure = "Failed to create file " + display_path(local) + ": " + opened.error();
        return false;
      }
      last_report = clock_.now();
      return true;
    };
    const HttpClient::ChunkFn on_chunk = [&](const char* data, std::size_t size) {
      if (cancel_.load()) {
        cancel_seen = true;
        return false;  // the chunk in hand is dropped unwritten
      }
      if (gather && size <= kGatherLimit - gathered_.size()) {
        gathered_.append(data, size);
      } else if (!flush()) {
        return false;
      } else if (auto written = out.write_all(data, size); !written) {
        failure = "Failed to write " + display_path(local) + ": " + written.error();
        return false;
      }
      XXH32_update(&digest, data, size);
      file.bytes += size;
      counters_.downloaded = saturating_add(counters_.downloaded, size);
      // Sleeping here holds the transfer back; it blocks only this run's own thread.
      if (auto wait = throttle_wait(rate_, counters_.downloaded, elapsed(clock_.now()));
          wait > std::chrono::nanoseconds::zero()) {
        if (!flush()) return false;
        clock_.sleep_for(wait);
      }
      const auto now = clock_.now();
      if (chunk_report_due(last_report, now)) {
        if (!flush()) return false;
        last_report = now;
        report(at_chunk(counters_, file, elapsed(now)));
      }
      return true;
    };

    const StreamOutcome outcome = client.stream(url.request, on_head, on_chunk);
    switch (outcome.stage) {
      case StreamOutcome::Stage::Stopped:
        if (refused_status) {
          const std::string what =
              status_text(*refused_status) + " for " + entry.path + "\nURL: " + url.text;
          send_complete(app_, "HTTP " + what);
          return fail("Download failed: " + what);
        }
        // Chunks before the one the cancel dropped were written, as they would be unhurried.
        if (cancel_seen && flush()) return cancelled();
        return fail(failure.value_or("Stream error: stopped"));
      case StreamOutcome::Stage::NoHead:
        return fail("Failed to request " + url.text + ": " + outcome.error);
      case StreamOutcome::Stage::Body:
        // The chunks before the break were written before it was seen.
        if (!flush()) return fail(*failure);
        // A broken stream is an item of the body like a chunk: the cancel test comes first.
        if (cancel_.load()) return cancelled();
        return fail("Stream error: " + outcome.error);
      case StreamOutcome::Stage::Done:
        if (!flush()) return fail(*failure);
        break;
    }

    if (auto synced = out.sync(); !synced)
      return fail("Failed to sync " + display_path(local) + ": " + synced.error());
    report(at_file_end(counters_, file, elapsed(clock_.now())));
    received_[index] = {file.bytes, XXH32_digest(&digest)};
    return {};
  }

  // Creates the folders above `local` unless this run already knows they exist: most files of a
  // run share a few folders, and each look costs a system call.
  Result<void> make_parent(const fs::path& local) {
    if (!local.has_parent_path()) return {};
    fs::path parent = local.parent_path();
    if (known_folders_.contains(parent.native())) return {};
    if (auto made = platform::create_folders(parent); !made)
      return fail("Failed to create directory: " + made.error());
    known_folders_.insert(parent.native());
    return {};
  }

  // The server's version, or none when it cannot be had.
  std::optional<std::string> fetch_version_now() {
    auto client = HttpClient::create(settings_, kVersionRefreshTimeLimit);
    if (!client) return std::nullopt;
    auto version = fetch_version(*client, settings_);
    if (!version) return std::nullopt;
    return std::move(*version);
  }

  // The cache says "the installation matched the manifest when last seen", so the run writes it
  // only when it has shown that: the server's version did not move while the files came, and
  // every file arrived with the size and digest its manifest entry lists. Otherwise the next
  // check scans. Every failure here is silent.
  void refresh_version_cache() {
    if (!version_before_) return;
    const auto version = fetch_version_now();
    if (!version || *version != *version_before_) return;
    auto client = HttpClient::create(settings_, kCheckTimeLimit);
    if (!client) return;
    const auto manifest = fetch_compact_manifest(*client, settings_);
    if (!manifest || !received_as_listed(*manifest, files_, received_)) return;
    (void)write_version_cache(dir_, *version);
  }

  App& app_;
  const Settings& settings_;
  std::atomic<bool>& cancel_;
  RunClock& clock_;
  const fs::path dir_;
  const std::vector<FileToDownload>& files_;
  const std::optional<double> rate_;
  RunCounters counters_;
  Clock::time_point start_;
  std::optional<std::string> version_before_;
  std::vector<ReceivedFile> received_;  // by index, filled as each file ends
  std::unordered_set<platform::NativeString> known_folders_;  // created or found by this run
  std::string gathered_;  // the small body in hand; keeps its capacity from file to file
};

}  // namespace

bool received_as_listed(const CompactManifest& manifest, const std::vector<FileToDownload>& files,
                        const std::vector<ReceivedFile>& received) {
  if (received.size() != files.size()) return false;
  // Source and normalised path -> the run's files with that key (a list may name one twice).
  const auto key = [](std::string_view source, std::string_view path) {
    std::string k(source);
    k += '\0';
    k += normalize_manifest_path(path);
    return k;
  };
  std::unordered_map<std::string, std::vector<std::size_t>> wanted;
  for (std::size_t i = 0; i < files.size(); ++i) wanted[key(files[i].source, files[i].path)].push_back(i);
  std::vector<bool> listed(files.size(), false);
  bool all_match = true;
  const auto visit = [&](const std::vector<CompactManifest::Entry>& list, std::string_view source) {
    for (const auto& entry : list) {
      if (!all_match) return;
      const auto it = wanted.find(key(source, manifest.path(entry)));
      if (it == wanted.end()) continue;
      // Every entry under the key must match: the next check compares each of them.
      const std::string expected = expected_digest_text(manifest.hash(entry));
      for (const std::size_t i : it->second) {
        listed[i] = true;
        if (received[i].bytes != entry.size || digest_text(received[i].digest) != expected) all_match = false;
      }
    }
  };
  visit(manifest.gameFiles, kGameFilesSource);
  visit(manifest.updates, kUpdatesSource);
  if (!all_match) return false;
  for (const bool l : listed)
    if (!l) return false;
  return true;
}

RunClock& steady_run_clock() {
  static SteadyRunClock clock;
  return clock;
}

Result<std::nullptr_t> download_updates(App& app, std::atomic<bool>& cancel,
                                        const DownloadUpdatesArgs& args, RunClock& clock) {
  // Taken before the cancel flag is cleared: a refused second run must not revive a first
  // run that is being cancelled.
  RunSlot slot;
  if (!slot.owner()) return fail(std::string(kAlreadyRunning));
  cancel.store(false, std::memory_order_seq_cst);

  auto dir = app.launcher_dir();
  if (!dir) return fail(dir.error());
  // Every path is checked before anything is requested or written.
  for (const auto& entry : args.filesToDownload) {
    if (has_control_character(entry.path))
      return fail(std::string(kControlText) + escape_control_characters(entry.path));
    if (escapes_directory(entry.path)) return fail(std::string(kOutsideText) + entry.path);
  }

  if (args.filesToDownload.empty()) {
    send_complete(app, std::nullopt);
    return nullptr;
  }
  return Run(app, cancel, clock, std::move(*dir), args).go();
}

}  // namespace tavrin::download

namespace tavrin {

std::vector<CommandSpec> download_commands() {
  std::vector<CommandSpec> out;
  out.push_back(command_with<DownloadUpdatesArgs>(
      "download_updates", Runs::InBackground, "args",
      [](CommandContext& ctx, DownloadUpdatesArgs args) -> Result<std::nullptr_t> {
        return download::download_updates(ctx.app, *ctx.cancel, args);
      }));
  return out;
}

}  // namespace tavrin
