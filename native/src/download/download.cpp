#include "download/download.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/arithmetic.hpp"
#include "base/text.hpp"
#include "common/display_path.hpp"
#include "common/file_hash.hpp"
#include "download/locations.hpp"
#include "download/progress.hpp"
#include "folder/manifest_path.hpp"
#include "folder/own_files.hpp"
#include "platform/platform.hpp"
#include "resources/http_client.hpp"
#include "resources/server.hpp"

namespace tavrin::download {
namespace {

namespace fs = std::filesystem;

// A body announced at no more than this is gathered and written in one piece: a small file then
// costs one write instead of one per TLS record. Larger bodies are written chunk by chunk. What is
// gathered goes to disk before every progress event, so a slow body is never held for long.
constexpr std::size_t kGatherLimit = 256 * 1024;

// The throttle sleeps in slices this long, testing the cancel flag between them.
constexpr std::chrono::milliseconds kSleepSlice{100};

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

  Result<void> close() {
    auto closed = file_->close();
    file_.reset();
    return closed;
  }

 private:
  std::optional<platform::File> file_;
};

// What stands at a game file's path, when it is something a file cannot replace: a folder, or a
// pipe, socket or device, which the player (or another program) put there on purpose.
std::optional<std::string> not_replaceable(const fs::path& path) {
  std::error_code ec;
  switch (fs::symlink_status(path, ec).type()) {
    case fs::file_type::directory:
      return std::make_error_code(std::errc::is_a_directory).message();
    case fs::file_type::fifo:
      return "Not a regular file: " + std::string(platform::describe(platform::FileType::Pipe));
    case fs::file_type::socket:
      return "Not a regular file: " + std::string(platform::describe(platform::FileType::Socket));
    case fs::file_type::block:
    case fs::file_type::character:
      return "Not a regular file: " + std::string(platform::describe(platform::FileType::Device));
    default:
      return std::nullopt;  // nothing, a regular file or a link: replaced whole
  }
}

// "Downloaded Wow.exe does not match the server's list: " + what differed.
std::string mismatch_text(std::string_view path, std::string_view what) {
  return "Downloaded " + std::string(path) + " does not match the server's list: " + std::string(what);
}

// The temporary file of a game file: beside it, so that the rename stays on its disk.
fs::path part_path(const fs::path& local) {
  fs::path part = local;
  part += kPartFileSuffix;
  return part;
}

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
  Run(App& app, LauncherFolder& folder, const Env& env, const DownloadUpdatesArgs& args)
      : app_(app), settings_(app.settings()), folder_(folder), env_(env), cancel_(folder.cancel_flag()),
        clock_(*env.clock), dir_(folder.dir()), files_(args.filesToDownload),
        rate_(speed_limit_rate(args.speedLimitMbps)) {}

  Result<std::nullptr_t> go() {
    counters_.total_files = files_.size();
    for (const auto& e : files_) counters_.total_bytes = saturating_add(counters_.total_bytes, e.size);
    fetched_.assign(files_.size(), false);
    take_check_record();

    if (auto room = enough_room(); !room) return fail(room.error());
    auto lock = folder_.try_lock();
    if (std::holds_alternative<LauncherFolder::Busy>(lock)) return fail(std::string(kFolderBusyText));
    if (const auto* failed = std::get_if<LauncherFolder::LockFailed>(&lock))
      return fail("Failed to lock the launcher folder: " + failed->text);

    start_ = clock_.now();
    {
      auto client = HttpClient::create(settings_, env_, env_.limits.game_file);
      if (!client) return fail(client.error());
      if (auto learned = learn_unknown_entries(*client); !learned) return fail(learned.error());
      for (std::size_t i = 0; i < files_.size(); ++i) {
        if (auto r = fetch(*client, i, files_[i]); !r) {
          hand_on_forced_files();
          return fail(r.error());
        }
      }
    }
    if (!refresh_version_cache()) {
      // Every file is in place but nothing was claimed: the record stays, so UPDATE again finds
      // them all without a request and asks for the version once more.
      hand_on_forced_files();
      return cancelled();
    }
    if (exact_) folder_.forget_check(proof_.get());  // spent: a later run needs a new check
    send_complete(app_, std::nullopt);
    return nullptr;
  }

 private:
  double elapsed(Clock::Instant now) const { return seconds_between(start_, now); }

  void report(const DownloadProgress& progress) {
    send(app_, "download-progress", records::write(progress));
  }

  std::unexpected<std::string> cancelled() {
    send_complete(app_, "cancelled");
    return fail(std::string(kCancelledText));
  }

  // Ends the run before anything is written when the bytes still to write (each listed size less
  // what a file at its path already holds) exceed the free space of the disk they go to. A file
  // goes to the disk of its folder, links followed (a `Data` linked to another disk takes its
  // files there), or of the nearest folder above it that exists yet; the bytes are summed and
  // compared per disk, and the message names the folder nearest the launcher directory on the
  // disk that lacks room. When a disk or its free space cannot be told, the writes will say.
  Result<void> enough_room() const {
    std::vector<Disk> disks;  // in the order the files reach them
    std::unordered_map<platform::NativeString, std::optional<std::size_t>> disk_of_folder;
    const auto launcher_disk = platform::file_system_id(dir_);
    for (const auto& e : files_) {
      std::error_code ec;
      const fs::path local = local_path(dir_, e.path);
      std::uint64_t held = 0;
      if (fs::is_regular_file(local, ec)) {
        const auto size = fs::file_size(local, ec);
        if (!ec) held = size;
      }
      if (e.size <= held) continue;
      const fs::path folder = local.parent_path();
      auto [at, fresh] = disk_of_folder.try_emplace(folder.native());
      if (fresh) at->second = find_disk(folder, launcher_disk, disks);
      if (at->second) disks[*at->second].needed = saturating_add(disks[*at->second].needed, e.size - held);
    }
    for (const Disk& disk : disks) {
      const auto room = platform::free_disk_space(disk.folder);
      if (!room || disk.needed <= *room) continue;
      const std::string sizes = format_size(disk.needed) + " needed, " + format_size(*room) + " free";
      if (disk.folder == dir_) return fail("Not enough free space: " + sizes);
      return fail("Not enough free space in " + display_path(disk.folder) + ": " + sizes);
    }
    return {};
  }

  struct Disk {
    std::uint64_t id = 0;
    fs::path folder;  // the existing folder nearest the launcher directory seen on it
    std::size_t depth = 0;  // its folders below the launcher directory
    std::uint64_t needed = 0;
  };

  // The disk that files in `folder` go to: that of the nearest existing folder from `folder` up
  // to the launcher directory; none when even that cannot be seen. The launcher directory's own
  // disk is named by the launcher directory.
  std::optional<std::size_t> find_disk(const fs::path& folder, const Result<std::uint64_t>& launcher_disk,
                                       std::vector<Disk>& disks) const {
    fs::path at = folder;
    while (platform::status(at).type == platform::FileType::Missing) {
      if (at == dir_ || at.native().size() <= dir_.native().size()) return std::nullopt;
      at = at.parent_path();
    }
    const auto id = platform::file_system_id(at);
    if (!id) return std::nullopt;
    std::size_t depth = 0;
    for (const auto& part : at.lexically_relative(dir_))
      if (!part.empty() && part != ".") ++depth;
    if (launcher_disk && *id == *launcher_disk) {
      at = dir_;
      depth = 0;
    }
    for (std::size_t i = 0; i < disks.size(); ++i) {
      if (disks[i].id != *id) continue;
      if (depth < disks[i].depth) {
        disks[i].folder = at;
        disks[i].depth = depth;
      }
      return i;
    }
    disks.push_back({*id, at, depth, 0});
    return disks.size() - 1;
  }

  // Whether the file at `local` already holds exactly what the check listed for entry `index`:
  // read from the disk, never assumed. Only a run of a checked list knows the digests.
  bool already_in_place(std::size_t index, const fs::path& local) const {
    if (!expected_[index] || forced_[index]) return false;
    const ExpectedFile& want = *expected_[index];
    std::error_code ec;
    if (!fs::is_regular_file(local, ec) || fs::file_size(local, ec) != want.size || ec) return false;
    const FileHash h = hash_file(local);
    return h.status == FileHash::Status::Ok && h.size == want.size && digest_text(h.digest) == want.digest;
  }

  Result<void> fetch(HttpClient& client, std::size_t index, const FileToDownload& entry) {
    if (cancel_.load()) return cancelled();

    const DownloadUrl url = download_url(settings_.downloads_base(), entry.source, entry.path);
    const fs::path local = local_path(dir_, entry.path);
    FileCounters file{.index = index, .path = &entry.path, .announced = std::nullopt, .bytes = 0};

    if (already_in_place(index, local)) {
      // Counted as done, so the totals still reach 100 %; nothing is requested or written.
      report(at_file_start(counters_, file, elapsed(clock_.now())));
      file.bytes = entry.size;
      file.announced = entry.size;
      counters_.downloaded = saturating_add(counters_.downloaded, entry.size);
      counters_.in_place = saturating_add(counters_.in_place, entry.size);
      report(at_file_end(counters_, file, elapsed(clock_.now())));
      return {};
    }

    if (auto made = make_parent(local); !made) return fail(made.error());
    // Written beside its final place and renamed over it once it matches: the path holds its old
    // file or the new one, whole, whenever the run stops, and a link or a name that shares its
    // file with another is replaced, never written through.
    const fs::path part = part_path(local);
    StreamHash hash;

    OutputFile out;
    Clock::Instant last_report;
    std::optional<long> refused_status;
    bool cancel_seen = false;
    std::optional<std::string> failure;
    bool gather = false;
    // No more than the entry's size is ever taken, nor more than the head announced.
    std::uint64_t bound = entry.size;
    const char* bound_kind = "listed";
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
      if (head.status == 206) {
        // Only a part of the file, and the whole of it was asked for.
        failure = mismatch_text(entry.path, "the server sent a part of it (206 Partial Content)");
        return false;
      }
      if (auto standing = not_replaceable(local)) {
        failure = "Failed to create file " + display_path(local) + ": " + *standing;
        return false;
      }
      file.announced = head.content_length;
      if (head.content_length && *head.content_length < bound) {
        bound = *head.content_length;
        bound_kind = "announced";
      }
      gather = head.content_length && *head.content_length <= kGatherLimit;
      if (gather) gathered_.reserve(static_cast<std::size_t>(*head.content_length));
      report(at_file_start(counters_, file, elapsed(clock_.now())));
      if (auto opened = out.open(part); !opened) {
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
      if (size > bound - file.bytes) {
        // A body that does not end where it should would fill the disk: what it overran by is
        // dropped, and the run stops.
        flush();
        failure = "Received more than the " + std::string(bound_kind) + " " + std::to_string(bound) +
                  " bytes for " + entry.path;
        return false;
      }
      hash.update(data, size);
      if (gather && size <= kGatherLimit - gathered_.size()) {
        gathered_.append(data, size);
      } else if (!flush()) {
        return false;
      } else if (auto written = out.write_all(data, size); !written) {
        failure = "Failed to write " + display_path(local) + ": " + written.error();
        return false;
      }
      file.bytes += size;
      counters_.downloaded = saturating_add(counters_.downloaded, size);
      // Sleeping here holds the transfer back; it blocks only this run's own thread, in short
      // slices so that a cancel is seen within one of them.
      if (auto wait = throttle_wait(rate_, counters_.downloaded - counters_.in_place, elapsed(clock_.now()));
          wait > std::chrono::nanoseconds::zero()) {
        if (!flush()) return false;
        while (wait > std::chrono::nanoseconds::zero()) {
          if (cancel_.load()) {
            cancel_seen = true;
            return false;
          }
          const auto slice = std::min<std::chrono::nanoseconds>(wait, kSleepSlice);
          clock_.sleep_for(slice);
          wait -= slice;
        }
      }
      const auto now = clock_.now();
      if (chunk_report_due(last_report, now)) {
        if (!flush()) return false;
        last_report = now;
        report(at_chunk(counters_, file, elapsed(now)));
      }
      return true;
    };

    const StreamOutcome outcome = client.stream(url.request, on_head, on_chunk, &cancel_);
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
      case StreamOutcome::Stage::Cancelled:
        // Raised while the request waited (connecting, for the head or the next chunk).
        if (!flush()) return fail(*failure);
        return cancelled();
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

    // It counts only as exactly what the list says; anything else stays out of the game folder.
    std::optional<std::string> differs;
    if (file.bytes != entry.size) {
      differs = std::to_string(file.bytes) + " of " + std::to_string(entry.size) + " bytes";
    } else if (const ExpectedFile* want = expected_[index]; want && digest_text(hash.digest()) != want->digest) {
      differs = "its digest is " + digest_text(hash.digest()) + " where the list says " + want->digest;
    }
    if (differs) {
      (void)out.close();
      std::error_code ignored;
      fs::remove(part, ignored);
      return fail(mismatch_text(entry.path, *differs));
    }
    if (auto synced = out.sync(); !synced)
      return fail("Failed to sync " + display_path(local) + ": " + synced.error());
    if (auto closed = out.close(); !closed)
      return fail("Failed to write " + display_path(local) + ": " + closed.error());
    // From the first file replaced on, the folder is no longer what any cached version says.
    if (!cache_removed_) {
      folder_.delete_version_cache();
      cache_removed_ = true;
    }
    if (auto replaced = platform::replace_file(part, local); !replaced)
      return fail("Failed to replace " + display_path(local) + ": " + replaced.error());
    if (auto synced = platform::sync_folder(local.parent_path()); !synced)
      return fail("Failed to sync " + display_path(local.parent_path()) + ": " + synced.error());
    report(at_file_end(counters_, file, elapsed(clock_.now())));
    fetched_[index] = true;
    return {};
  }

  // The size and digest of every entry that no check of this folder listed: the run then asks the
  // server's list itself, so that every file it writes is checked all the same. An entry the list
  // does not have (with that size) ends the run before anything is written.
  Result<void> learn_unknown_entries(HttpClient& client) {
    if (std::find(expected_.begin(), expected_.end(), nullptr) == expected_.end()) return {};
    auto manifest = fetch_compact_manifest(client, settings_);
    if (!manifest) return fail(manifest.error());
    std::unordered_map<std::string, ExpectedFile> listed;
    const auto add = [&](std::string_view source, const CompactManifest::Entry& e) {
      char* text = manifest->text.data();
      const std::string path(normalize_manifest_path_in_place(text + e.path_at, e.path_len));
      const std::string digest(expected_digest_in_place(text + e.hash_at, e.hash_len));
      listed.try_emplace(std::string(source) + '\0' + path + '\0' + std::to_string(e.size), ExpectedFile{e.size, digest});
    };
    for (const auto& e : manifest->gameFiles) add("game-files", e);
    for (const auto& e : manifest->updates) add("updates", e);
    learned_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (expected_[i]) continue;
      const FileToDownload& f = files_[i];
      const auto it = listed.find(f.source + '\0' + normalize_manifest_path(f.path) + '\0' + std::to_string(f.size));
      if (it == listed.end())
        return fail("The server's list has no file " + f.path + " of " + std::to_string(f.size) + " bytes in " + f.source);
      learned_.push_back(it->second);
      expected_[i] = &learned_.back();
    }
    return {};
  }

  // What the latest check of this folder in this process established. A run of exactly its list
  // (in any order) may vouch for the installation; a run of part of it (the page's "download only
  // updates") still knows each entry's size and digest, which is all that finding a file in place
  // needs. One path is listed with one size and digest (a manifest where two entries of a path
  // disagree leaves no record), so the source, the path and the size find the entry; an entry
  // listed twice is matched twice, once to each of its places.
  void take_check_record() {
    expected_.assign(files_.size(), nullptr);
    forced_.assign(files_.size(), false);
    proof_index_.assign(files_.size(), kNone);
    proof_ = folder_.latest_check();
    if (!proof_) return;
    const auto key = [](const FileToDownload& f) { return f.source + '\0' + f.path + '\0' + std::to_string(f.size); };
    struct Places {
      std::vector<std::size_t> at;  // in the check's list, in its order
      std::size_t used = 0;
    };
    std::unordered_map<std::string, Places> by_key;
    for (std::size_t j = 0; j < proof_->files.size(); ++j) by_key[key(proof_->files[j])].at.push_back(j);
    std::size_t matched = 0;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const auto it = by_key.find(key(files_[i]));
      if (it == by_key.end()) continue;
      Places& places = it->second;
      // Listed more often than the check listed it: its size and digest are still known, but the
      // run is not of the check's list.
      const bool spare = places.used < places.at.size();
      const std::size_t j = spare ? places.at[places.used++] : places.at.front();
      if (spare) {
        proof_index_[i] = j;
        ++matched;
      }
      expected_[i] = &proof_->expected[j];
      forced_[i] = j < proof_->refetch.size() && proof_->refetch[j];
    }
    exact_ = matched == files_.size() && files_.size() == proof_->files.size();
  }

  // A run of a full repair's list that stops early (a failure, a cancel) leaves a record in
  // which the files it completed are no longer forced: the retry of the same list fetches only
  // the rest, still finding those files in place by their size and digest, not by trust.
  void hand_on_forced_files() {
    if (!exact_ || proof_->refetch.empty()) return;
    auto next = std::make_shared<CheckProof>(*proof_);
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (fetched_[i]) next->refetch[proof_index_[i]] = false;
    folder_.replace_check(proof_.get(), std::move(next));
  }

  // Creates the folders between the launcher directory and `local`, one level at a time, unless
  // this run already knows they exist (most files share a few folders). The launcher directory
  // itself is never created: when it has gone, the first level fails with the OS text.
  Result<void> make_parent(const fs::path& local) {
    const fs::path parent = local.parent_path();
    if (parent == dir_ || known_folders_.contains(parent.native())) return {};
    fs::path at = dir_;
    for (const auto& part : parent.lexically_relative(dir_)) {
      at /= part;
      if (known_folders_.contains(at.native())) continue;
      if (auto made = platform::create_folder(at); !made)
        return fail("Failed to create directory: " + made.error());
      known_folders_.insert(at.native());
    }
    return {};
  }

  // The cache says "every file of this version is in place". The run may write it only on the
  // strength of the check that produced its list: the server still names that check's version
  // (and no other manifest than the one the check read), every entry the check did not list was
  // found matching by it, the files this run found in place were read from the disk, and every
  // file it fetched had its entry's size and digest as it streamed (and was renamed into place
  // whole, under the folder's lock). Otherwise nothing is written and the next check scans. Every
  // failure here is silent. The version request hears the cancel flag like a file's does (else a
  // cancel here would wait for the request's own limit); false when it was raised.
  bool refresh_version_cache() {
    if (!exact_) return true;
    auto client = HttpClient::create(settings_, env_, env_.limits.version_refresh);
    if (!client) return true;
    const auto version = fetch_version(*client, settings_, &cancel_);
    if (cancel_.load()) return false;
    if (!version || version->label != proof_->version ||
        names_other_manifest(*version, {proof_->manifest_sha256, proof_->manifest_size}))
      return true;
    (void)folder_.write_version_cache(version->label);
    return true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  App& app_;
  const Settings& settings_;
  LauncherFolder& folder_;
  const Env& env_;
  std::atomic<bool>& cancel_;
  Clock& clock_;
  const fs::path dir_;
  const std::vector<FileToDownload>& files_;
  const std::optional<double> rate_;
  RunCounters counters_;
  Clock::Instant start_;
  std::shared_ptr<const CheckProof> proof_;
  bool exact_ = false;                         // the run's list is the record's own
  std::vector<const ExpectedFile*> expected_;  // by index: the entry as the check listed it
  std::vector<std::size_t> proof_index_;       // by index: its place in the check's list, or kNone
  std::vector<ExpectedFile> learned_;          // entries no check listed, from the server's list
  std::vector<bool> forced_;                   // by index: fetched even when found in place
  std::vector<bool> fetched_;  // by index: written by this run (not found in place)
  bool cache_removed_ = false;
  std::unordered_set<platform::NativeString> known_folders_;  // created or found by this run
  std::string gathered_;  // the small body in hand; keeps its capacity from file to file
};

}  // namespace

Result<std::nullptr_t> download_updates(App& app, LauncherFolder& folder, const Env& env,
                                        const DownloadUpdatesArgs& args) {
  // Taken before the cancel flag is cleared: a refused second run must not revive a first
  // run that is being cancelled.
  LauncherFolder::RunSlot slot(folder);
  if (!slot.owner()) return fail(std::string(kAlreadyRunning));
  folder.cancel_flag().store(false, std::memory_order_seq_cst);
  // Every path is checked before anything is requested or written.
  for (const auto& entry : args.filesToDownload) {
    if (has_control_character(entry.path))
      return fail(std::string(kControlText) + escape_control_characters(entry.path));
    if (escapes_directory(entry.path)) return fail(std::string(kOutsideText) + entry.path);
    switch (judge_listed_name(folder.dir(), normalize_manifest_path(entry.path))) {
      case ListedName::NotStorable: return fail(std::string(kWindowsNameText) + entry.path);
      case ListedName::LauncherFile: return fail(std::string(kLauncherFileText) + entry.path);
      case ListedName::GameFile: break;
    }
  }

  if (args.filesToDownload.empty()) {
    send_complete(app, std::nullopt);
    return nullptr;
  }
  return Run(app, folder, env, args).go();
}

}  // namespace tavrin::download

