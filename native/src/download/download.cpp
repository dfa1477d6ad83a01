#include "download/download.hpp"

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/arithmetic.hpp"
#include "base/failure_kind.hpp"
#include "base/text.hpp"
#include "common/display_path.hpp"
#include "common/file_hash.hpp"
#include "download/locations.hpp"
#include "download/part_sha256.hpp"
#include "download/progress.hpp"
#include "download/retry.hpp"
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
  // Creates the file anew (whatever stood at the path, a link or a file with other names, is
  // removed, never written through), or with `append` opens the existing file at its end, which
  // must be a regular file of one name. The OS text on failure. A pipe, socket or device at the
  // path is refused without waiting: opening a pipe for writing blocks until someone reads it,
  // and a device would swallow or invent bytes.
  Result<void> open(const fs::path& path, bool append = false) {
    auto opened = platform::File::open(path, append ? platform::OpenMode::Append : platform::OpenMode::Replace,
                                       platform::Sharing::ReadByOthers);
    if (!opened) {
      if (const auto type = opened.error().not_regular)
        return fail("Not a regular file: " + std::string(platform::describe(*type)));
      return fail(opened.error().text);
    }
    id_ = opened->id();
    file_.emplace(std::move(*opened));
    return {};
  }

  // Writes every byte, going on after partial writes. The OS text on failure.
  Result<void> write_all(const char* data, std::size_t size) {
    auto written = file_->write_all(data, size);
    if (written) written_ += size;
    return written;
  }
  // The bytes written through this opening.
  std::uint64_t written() const { return written_; }

  Result<void> sync() { return file_->sync(); }

  Result<void> close() {
    auto closed = file_->close();
    file_.reset();
    return closed;
  }

  // Whether `path` is still the file this opening wrote, and nothing else: checked just before
  // the rename, so that a link or a second name swapped in meanwhile never takes a game file's
  // place.
  bool still_at(const fs::path& path) const { return id_ && platform::own_file_at(path, *id_); }

 private:
  std::optional<platform::File> file_;
  std::optional<platform::FileId> id_;
  std::uint64_t written_ = 0;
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

  // What kind of failure ended the run (failure_kind.hpp), when it was the source's.
  std::string_view failure_kind() const { return failure_kind_; }

  Result<std::nullptr_t> go() {
    counters_.total_files = files_.size();
    for (const auto& e : files_) counters_.total_bytes = saturating_add(counters_.total_bytes, e.size);
    fetched_.assign(files_.size(), false);
    take_check_record();

    if (auto known = every_sha256_known(); !known) return fail(known.error());
    if (auto room = enough_room(); !room) return fail(room.error());
    auto lock = folder_.try_lock();
    if (std::holds_alternative<LauncherFolder::Busy>(lock)) return fail(std::string(kFolderBusyText));
    if (const auto* failed = std::get_if<LauncherFolder::LockFailed>(&lock))
      return fail("Failed to lock the launcher folder: " + failed->text);

    start_ = clock_.now();
    {
      auto client = HttpClient::create(settings_, env_, std::nullopt);
      if (!client) return fail(client.error());
      if (auto learned = learn_unknown_entries(*client); !learned) return fail(learned.error());
      if (auto known = every_sha256_known(); !known) return fail(known.error());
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
  // Seconds of the run so far, less the waits between attempts: what the speed figure and the
  // speed limit divide by.
  double elapsed(Clock::Instant now) const {
    return seconds_between(start_, now) - std::chrono::duration<double>(waited_).count();
  }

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
  // read from the disk, never assumed. Only a run of a checked list knows the digests. A file held
  // to a signed SHA-256 counts only by it, read in the same pass as its XXH32.
  bool already_in_place(std::size_t index, const fs::path& local, bool with_sha256) const {
    if (!expected_[index] || forced_[index]) return false;
    const ExpectedFile& want = *expected_[index];
    std::error_code ec;
    if (!fs::is_regular_file(local, ec) || fs::file_size(local, ec) != want.size || ec) return false;
    const FileHash h = hash_file(local, with_sha256 ? WithSha256::Yes : WithSha256::No);
    return h.status == FileHash::Status::Ok && h.size == want.size && digest_text(h.digest) == want.digest &&
           (!with_sha256 || h.sha256 == want.sha256);
  }

  // What one attempt at a file came to, when it did not put the file in place.
  struct Failure {
    FailureKind kind = FailureKind::Permanent;
    std::string text;  // the run's error when this is the last attempt
    std::optional<std::chrono::seconds> retry_after;
    std::optional<std::string> event;  // the error a last attempt sends as "download-complete"
    bool cancelled = false;
    bool start_over = false;  // the kept part is not of the file the list names: drop it, try whole
    // The launcher's own disk refused (a write, a sync, the rename): no other source can help.
    bool local = false;
    // The source sent bytes that are not the listed file (another digest, size or part of it).
    bool damaged = false;

    static Failure of(FailureKind kind, std::string text) {
      Failure f;
      f.kind = kind;
      f.text = std::move(text);
      return f;
    }
    static Failure permanent(std::string text, bool start_over = false) {
      Failure f = of(FailureKind::Permanent, std::move(text));
      f.start_over = start_over;
      return f;
    }
    static Failure damaged_file(std::string text, bool start_over = false) {
      Failure f = permanent(std::move(text), start_over);
      f.damaged = true;
      return f;
    }
    static Failure on_disk(std::string text) {
      Failure f = of(FailureKind::Permanent, std::move(text));
      f.local = true;
      return f;
    }
    static Failure cancel() {
      Failure f;
      f.cancelled = true;
      return f;
    }
  };

  // The file being fetched, across its attempts.
  struct InHand {
    InHand(const FileToDownload& e, DownloadUrl u, fs::path l)
        : entry(e), url(std::move(u)), local(std::move(l)) {
      counters.path = &entry.path;
    }
    // Both digests cover every byte of the part, in order, whichever attempt or run wrote it:
    // XXH32 as the bytes pass, the SHA-256 from the file as it grows.
    void hash(const char* data, std::size_t size) { xxh32.update(data, size); }
    void on_disk(std::uint64_t part_size) {
      if (sha256) sha256->grown(part_size);
    }
    // Before the part is cut back or removed.
    void reset_hashes() {
      xxh32.reset();
      if (sha256) sha256->reset();
      sha256_text.reset();
    }
    // The SHA-256 of the part's bytes, once they are all there. Remembered until the part is
    // reset: the digest can be finished only once.
    const std::optional<std::string>& sha256_of_part() {
      if (!sha256_text) sha256_text = sha256->finish(counters.bytes);
      return *sha256_text;
    }
    const FileToDownload& entry;
    DownloadUrl url;
    fs::path local;
    fs::path part;
    FileCounters counters;
    StreamHash xxh32;                // of the part's bytes, always exactly those on disk
    std::optional<PartSha256> sha256;  // the same bytes, with_sha256 only; finished once whole
    std::optional<std::optional<std::string>> sha256_text;  // once finished: its digest, if any
    // Held to a SHA-256: only a signed release's, which the operator's key vouches for. Without
    // a release key the list's SHA-256 is as much the web host's word as its XXH32, and hashing
    // it would spend as much processor time again as the transfer, for nothing.
    bool with_sha256 = false;
    std::string validator;           // of the answer the part's bytes came from; empty if unknown
    std::uint64_t kept_earlier = 0;  // of the part's bytes, those an earlier run fetched
    bool resumed = false;            // some bytes came from a range request
  };

  Result<void> fetch(HttpClient& client, std::size_t index, const FileToDownload& entry) {
    if (cancel_.load()) return cancelled();

    // The server host first, then the release's mirrors in their signed order.
    const std::vector<std::string>* mirrors = mirrors_[index];
    const std::size_t sources = 1 + (mirrors ? mirrors->size() : 0);
    const auto url_at = [&](std::size_t source) {
      return download_url(source == 0 ? settings_.downloads_base() : (*mirrors)[source - 1], entry.source, entry.path);
    };
    InHand f(entry, url_at(0), local_path(dir_, entry.path));
    f.counters.index = index;
    f.with_sha256 = !settings_.release_key.empty() && !expected_[index]->sha256.empty();

    if (already_in_place(index, f.local, f.with_sha256)) {
      // Counted as done, so the totals still reach 100 %; nothing is requested or written.
      report(at_file_start(counters_, f.counters, elapsed(clock_.now())));
      f.counters.bytes = entry.size;
      f.counters.announced = entry.size;
      counters_.downloaded = saturating_add(counters_.downloaded, entry.size);
      counters_.in_place = saturating_add(counters_.in_place, entry.size);
      report(at_file_end(counters_, f.counters, elapsed(clock_.now())));
      return {};
    }

    if (auto made = make_parent(f.local); !made) return fail(made.error());
    // Written beside its final place and renamed over it once it matches: the path holds its old
    // file or the new one, whole, whenever the run stops, and a link or a name that shares its
    // file with another is replaced, never written through. What arrived stays in the part file
    // between attempts and runs, so that a cut costs only the rest of the file.
    f.part = part_path(f.local);
    if (f.with_sha256) f.sha256.emplace(f.part);
    keep_earlier_part(f, *expected_[index]);
    if (f.counters.bytes == entry.size) {
      // An earlier run had all of it (and was stopped before the rename).
      const auto failed = put_in_place(f, nullptr);
      if (!failed) return {};
      if (f.counters.bytes > 0) return fail(failed->text);  // kept: the disk refused, not the bytes
    }

    for (std::size_t source = 0;; ++source) {
      std::optional<Failure> failed = fetch_from(client, f);
      if (!failed) return {};
      if (failed->cancelled) return cancelled();
      if (failed->local || source + 1 == sources) {
        if (failed->event) send_complete(app_, *failed->event);
        failure_kind_ = kind_word(*failed);
        return fail(failed->text);
      }
      if (failed->start_over) drop_part(f);  // the part is not of the listed file
      switch_source(f, url_at(source + 1));
    }
  }

  static std::string_view kind_word(const Failure& f) {
    if (f.local) return {};
    if (f.damaged) return failure::kDamagedFile;
    switch (f.kind) {
      case FailureKind::Lost: return failure::kNoAnswer;
      case FailureKind::Busy: return failure::kBusy;
      case FailureKind::ServerError: return failure::kServerError;
      case FailureKind::Permanent: return {};
    }
    return {};
  }

  // Attempts at the file from the source `f.url` names, retried and resumed there while its
  // failures are passing ones; none once the file is in place, else the failure that ended them.
  std::optional<Failure> fetch_from(HttpClient& client, InHand& f) {
    RetryState retry;
    std::uint64_t furthest = f.counters.bytes;
    bool started_over = false;
    for (;;) {
      std::optional<Failure> failed = attempt(client, f);
      if (!failed || failed->cancelled || failed->local) return failed;
      if (failed->start_over && !started_over) {
        // Once: a part that does not belong to the listed file is dropped and the file fetched
        // whole, at once. A second time the host is at fault, and the file fails.
        started_over = true;
        drop_part(f);
        continue;
      }
      if (f.counters.bytes > furthest) {
        furthest = f.counters.bytes;
        retry.failures = 0;  // the line moves: it is not the same failure again
      }
      const auto wait = failed->start_over ? std::nullopt
                                           : next_wait(env_.retry, failed->kind, failed->retry_after, jitter(), retry);
      if (!wait) return failed;
      if (!wait_before_retry(f, failed->kind, *wait)) return Failure::cancel();
    }
  }

  // Moves the file in hand to the next source. The part's validator is the last host's: sent as
  // If-Range to another host it could match a different file, so it is forgotten and the rest is
  // asked for by its range alone. The bytes kept are safe to continue only where the file is held
  // to a SHA-256 (always, when there are mirrors: they come only from a signed release): the whole
  // file is held to it before it takes its place, and a resumed file that fails is fetched whole
  // once. Without one the part is dropped.
  void switch_source(InHand& f, DownloadUrl url) {
    f.url = std::move(url);
    f.validator.clear();
    if (!f.with_sha256) drop_part(f);
  }

  // Takes over a part file left by an earlier run (closed, cut or killed) when it can be what
  // the listed file begins with: a regular file of its own (no link, no second name), no longer
  // than the entry. Its bytes are hashed so that the stream can go on from them; they count as
  // done but not as speed. Anything else at the part's path is removed.
  void keep_earlier_part(InHand& f, const ExpectedFile& want) {
    std::error_code ec;
    const auto st = fs::symlink_status(f.part, ec);
    if (ec || st.type() == fs::file_type::not_found) return;
    bool usable = st.type() == fs::file_type::regular && fs::hard_link_count(f.part, ec) == 1 && !ec;
    std::uint64_t size = usable ? fs::file_size(f.part, ec) : 0;
    usable = usable && !ec && size > 0 && size <= want.size;
    if (usable) {
      auto in = platform::File::open(f.part, platform::OpenMode::Read);
      std::uint64_t read = 0;
      if (in) {
        in->advise_sequential();
        std::vector<char> buffer(256 * 1024);
        while (read < size) {
          auto n = in->read(buffer.data(), buffer.size());
          if (!n || *n == 0) break;
          const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(*n, size - read));
          f.hash(buffer.data(), take);
          read += take;
        }
      }
      usable = read == size;
    }
    if (!usable) {
      f.reset_hashes();  // before the removal, as in drop_part
      std::error_code ignored;
      fs::remove(f.part, ignored);
      return;
    }
    f.on_disk(size);
    f.counters.bytes = size;
    f.kept_earlier = size;
    f.resumed = true;
    counters_.downloaded = saturating_add(counters_.downloaded, size);
    counters_.in_place = saturating_add(counters_.in_place, size);
  }

  // Forgets the part's bytes, on the disk and in the totals (the progress goes back by them).
  void drop_part(InHand& f) {
    f.reset_hashes();  // first: the hashing thread lets go of the file
    std::error_code ignored;
    fs::remove(f.part, ignored);
    counters_.downloaded -= std::min(counters_.downloaded, f.counters.bytes);
    counters_.in_place -= std::min(counters_.in_place, f.kept_earlier);
    f.counters.bytes = 0;
    f.kept_earlier = 0;
    f.validator.clear();
    f.resumed = false;
  }

  double jitter() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }

  // Holds the run back for `wait` before the next attempt, telling the player why and how long
  // every second, and seeing a cancel within a slice. False when cancelled. The wait is no time
  // of transfer: it counts neither in the speed figure nor in the speed limit's budget.
  bool wait_before_retry(InHand& f, FailureKind kind, std::chrono::milliseconds wait) {
    const Clock::Instant began = clock_.now();
    std::optional<std::int64_t> told;  // the whole seconds left when last told
    // Told at least once, however short the wait.
    for (bool first = true;; first = false) {
      if (cancel_.load()) return false;
      const auto now = clock_.now();
      const auto left = first ? wait : std::chrono::duration_cast<std::chrono::milliseconds>(wait - (now - began));
      if (left <= std::chrono::milliseconds::zero()) break;
      const std::int64_t seconds = (left.count() + 999) / 1000;
      if (told != seconds) {
        told = seconds;
        DownloadProgress p = at_chunk(counters_, f.counters, elapsed(began));
        p.status = waiting_text(kind, f.counters.bytes > 0, left);
        p.retryInSeconds = static_cast<double>(left.count()) / 1000.0;
        report(p);
      }
      clock_.sleep_for(std::min<std::chrono::nanoseconds>(left, kSleepSlice));
    }
    waited_ += clock_.now() - began;
    return !cancel_.load();
  }

  // One request for the file: the rest of it from the part's end when the part holds some, else
  // all of it. Nothing when the file is in place.
  std::optional<Failure> attempt(HttpClient& client, InHand& f) {
    const FileToDownload& entry = f.entry;
    const std::uint64_t kept = f.counters.bytes;
    f.counters.announced = std::nullopt;
    OutputFile out;
    Clock::Instant last_report;
    std::optional<long> refused_status;
    std::optional<std::chrono::seconds> retry_after;
    bool cancel_seen = false;
    bool start_over = false;
    std::optional<std::string> failure;
    bool failure_on_disk = false;  // `failure` is the launcher's disk's, not the source's
    bool failure_damaged = false;  // `failure` says the source's bytes are not the listed file
    std::optional<std::uint64_t> announced;  // this answer's Content-Length
    bool gather = false;
    // No more than the entry's size is ever taken, nor more than the head announced.
    std::uint64_t bound = entry.size;
    const char* bound_kind = "listed";
    gathered_.clear();
    std::uint64_t part_base = 0;  // the part's size when `out` opened it
    const auto flush = [&]() -> bool {
      if (gathered_.empty()) return true;
      auto written = out.write_all(gathered_.data(), gathered_.size());
      gathered_.clear();
      if (!written) {
        failure = "Failed to write " + display_path(f.local) + ": " + written.error();
        failure_on_disk = true;
      } else {
        f.on_disk(part_base + out.written());
      }
      return written.has_value();
    };

    // The part is only opened once a fitting head has arrived (an empty body never reaches the
    // chunk callback), so a refused request leaves whatever was at the path untouched.
    const HttpClient::HeadFn on_head = [&](const ResponseHead& head) {
      if (!is_success(head.status)) {
        refused_status = head.status;
        retry_after = head.retry_after;
        return false;
      }
      bool append = false;
      if (head.status == 206) {
        if (kept == 0) {
          // Only a part of the file, and the whole of it was asked for.
          failure = mismatch_text(entry.path, "the server sent a part of it (206 Partial Content)");
          failure_damaged = true;
          return false;
        }
        const auto& range = head.range;
        if (!range || range->first != kept || (range->total && *range->total != entry.size)) {
          failure = mismatch_text(entry.path, "the server sent another part of it than the one asked for");
          failure_damaged = true;
          start_over = true;
          return false;
        }
        append = true;
        f.resumed = true;
      } else if (kept > 0) {
        // The whole file again (a host without ranges, or one whose file changed): from byte 0.
        counters_.downloaded -= std::min(counters_.downloaded, kept);
        counters_.in_place -= std::min(counters_.in_place, f.kept_earlier);
        f.counters.bytes = 0;
        f.kept_earlier = 0;
        f.resumed = false;
        f.reset_hashes();
      }
      if (auto standing = not_replaceable(f.local)) {
        failure = "Failed to create file " + display_path(f.local) + ": " + *standing;
        failure_on_disk = true;
        return false;
      }
      f.validator = head.validator.value_or(std::string());
      announced = head.content_length;
      if (head.content_length) {
        f.counters.announced = f.counters.bytes + *head.content_length;
        if (*f.counters.announced < bound) {
          bound = *f.counters.announced;
          bound_kind = "announced";
        }
      }
      gather = head.content_length && *head.content_length <= kGatherLimit;
      if (gather) gathered_.reserve(static_cast<std::size_t>(*head.content_length));
      report(at_file_start(counters_, f.counters, elapsed(clock_.now())));
      part_base = f.counters.bytes;
      if (auto opened = out.open(f.part, append); !opened) {
        failure = "Failed to create file " + display_path(f.local) + ": " + opened.error();
        failure_on_disk = true;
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
      if (size > bound - f.counters.bytes) {
        // A body that does not end where it should would fill the disk: what it overran by is
        // dropped, and the run stops.
        flush();
        failure = "Received more than the " + std::string(bound_kind) + " " + std::to_string(bound) +
                  " bytes for " + entry.path;
        failure_damaged = true;
        return false;
      }
      f.hash(data, size);
      if (gather && size <= kGatherLimit - gathered_.size()) {
        gathered_.append(data, size);
      } else if (!flush()) {
        return false;
      } else if (auto written = out.write_all(data, size); !written) {
        failure = "Failed to write " + display_path(f.local) + ": " + written.error();
        failure_on_disk = true;
        return false;
      } else {
        f.on_disk(part_base + out.written());
      }
      f.counters.bytes += size;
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
        report(at_chunk(counters_, f.counters, elapsed(now)));
      }
      return true;
    };

    const Resume resume{kept, f.validator};
    const StreamOutcome outcome = client.stream(f.url.request, on_head, on_chunk, &cancel_, kept > 0 ? &resume : nullptr);
    const auto permanent = [&](std::string text) {
      if (failure_on_disk) return Failure::on_disk(std::move(text));
      return failure_damaged ? Failure::damaged_file(std::move(text)) : Failure::permanent(std::move(text));
    };
    switch (outcome.stage) {
      case StreamOutcome::Stage::Stopped:
        if (refused_status) {
          const std::string what = status_text(*refused_status) + " for " + entry.path + "\nURL: " + f.url.text;
          Failure refused = Failure::of(kind_of_status(*refused_status), "Download failed: " + what);
          refused.retry_after = retry_after;
          refused.event = "HTTP " + what;
          return refused;
        }
        // Chunks before the one the cancel dropped were written, as they would be unhurried.
        if (cancel_seen && flush()) return Failure::cancel();
        if (start_over) return Failure::damaged_file(*failure, true);
        return permanent(failure.value_or("Stream error: stopped"));
      case StreamOutcome::Stage::Cancelled:
        // Raised while the request waited (connecting, for the head or the next chunk).
        if (!flush()) return permanent(*failure);
        return Failure::cancel();
      case StreamOutcome::Stage::NoHead:
        return Failure::of(outcome.transient ? FailureKind::Lost : FailureKind::Permanent,
                           "Failed to request " + f.url.text + ": " + outcome.error);
      case StreamOutcome::Stage::Body:
        // The chunks before the break were written before it was seen.
        if (!flush()) return permanent(*failure);
        // A broken stream is an item of the body like a chunk: the cancel test comes first.
        if (cancel_.load()) return Failure::cancel();
        return Failure::of(outcome.transient ? FailureKind::Lost : FailureKind::Permanent,
                           "Stream error: " + outcome.error);
      case StreamOutcome::Stage::Done:
        if (!flush()) return permanent(*failure);
        break;
    }
    if (f.counters.bytes < entry.size) {
      const std::string text = mismatch_text(entry.path, std::to_string(f.counters.bytes) + " of " +
                                                             std::to_string(entry.size) + " bytes");
      // A body without a length that ended early is a cut line: the rest may come. A host that
      // announced fewer bytes than listed holds another file.
      if (!announced) return Failure::of(FailureKind::Lost, text);
      return Failure::damaged_file(text, f.resumed);
    }
    return put_in_place(f, &out);
  }

  // Checks the whole part against its entry (it counts only as exactly what the list says; any
  // other bytes stay out of the game folder), makes it durable and renames it over the path.
  // `out` is the part still open after a transfer, or null for a part an earlier run completed.
  std::optional<Failure> put_in_place(InHand& f, OutputFile* out) {
    const FileToDownload& entry = f.entry;
    const ExpectedFile& want = *expected_[f.counters.index];
    // A part that does not check out is dropped, and the run told why.
    const auto refuse = [&](const std::string& differs) {
      if (out) (void)out->close();
      const std::string text = mismatch_text(entry.path, differs);
      // Some of it was kept from before: the rest may be right. Fetched whole, it is the host's.
      const bool retry_whole = f.resumed;
      drop_part(f);
      return Failure::damaged_file(text, retry_whole);
    };
    if (const std::string digest = digest_text(f.xxh32.digest()); digest != want.digest)
      return refuse("its digest is " + digest + " where the list says " + want.digest);
    OutputFile reopened;
    if (!out) {
      if (auto opened = reopened.open(f.part, true); !opened)
        return Failure::on_disk("Failed to write " + display_path(f.local) + ": " + opened.error());
      out = &reopened;
    }
    // Synced before the SHA-256 is judged: its thread may lag the transfer, and catches up while
    // the disk takes the file. A part that then fails has cost a sync, nothing more.
    if (auto synced = out->sync(); !synced)
      return Failure::on_disk("Failed to sync " + display_path(f.local) + ": " + synced.error());
    if (f.with_sha256) {
      // XXH32 can be steered by whoever chooses the bytes; the signed SHA-256 cannot.
      const auto& sha256 = f.sha256_of_part();
      if (!sha256) return refuse("its SHA-256 could not be computed");
      if (*sha256 != want.sha256) return refuse("its SHA-256 is " + *sha256 + " where the list says " + want.sha256);
    }
    if (auto closed = out->close(); !closed)
      return Failure::on_disk("Failed to write " + display_path(f.local) + ": " + closed.error());
    if (auto standing = not_replaceable(f.local))
      return Failure::on_disk("Failed to create file " + display_path(f.local) + ": " + *standing);
    std::error_code ec;
    if (!out->still_at(f.part) && fs::symlink_status(f.part, ec).type() != fs::file_type::not_found) {
      // Something else took the part's name after it was written (a link, a second name): what
      // stands there is not what was checked, and never takes the game file's place. The entry
      // goes (never what a link names). A part that is simply gone fails at the rename below.
      drop_part(f);
      return Failure::on_disk("Failed to replace " + display_path(f.local) +
                              ": its part file was replaced by something else while the launcher wrote it");
    }
    // From the first file replaced on, the folder is no longer what any cached version says.
    if (!cache_removed_) {
      folder_.delete_version_cache();
      cache_removed_ = true;
    }
    if (auto replaced = platform::replace_file(f.part, f.local); !replaced)
      return Failure::on_disk("Failed to replace " + display_path(f.local) + ": " + replaced.error());
    if (auto synced = platform::sync_folder(f.local.parent_path()); !synced)
      return Failure::on_disk("Failed to sync " + display_path(f.local.parent_path()) + ": " + synced.error());
    f.counters.announced = entry.size;
    report(at_file_end(counters_, f.counters, elapsed(clock_.now())));
    fetched_[f.counters.index] = true;
    return std::nullopt;
  }

  // The size, digest and SHA-256 of every entry that no check of this folder listed: the run then
  // asks the server's list itself, so that every file it writes is checked all the same. With a
  // release key the list is taken only as the checks take it: from a release signed with the key,
  // current by the clock's calendar and no older than one this folder accepted (which it then
  // remembers), its entries each naming a SHA-256; that release's mirrors serve these entries.
  // An entry the list does not have (with that size) ends the run before anything is written.
  Result<void> learn_unknown_entries(HttpClient& client) {
    if (std::find(expected_.begin(), expected_.end(), nullptr) == expected_.end()) return {};
    std::optional<std::uint64_t> highest;
    if (!settings_.release_key.empty()) {
      auto read = folder_.read_highest_sequence();
      if (!read) return fail(read.error());
      highest = *read;
    }
    std::string kind;
    auto verified = fetch_verified_manifest(client, settings_, clock_.calendar(), highest, &kind);
    if (!verified) failure_kind_ = kind;
    if (!verified) return fail(verified.error());
    if (verified->release) {
      folder_.remember_sequence(verified->release->sequence);
      learned_mirrors_ = std::move(verified->release->mirrors);
    }
    CompactManifest* manifest = &verified->manifest;
    std::unordered_map<std::string, ExpectedFile> listed;
    const auto add = [&](std::string_view source, const CompactManifest::Entry& e) {
      // The SHA-256 first: normalising the path and the digest rewrites the text in place.
      std::string sha256 = e.has_sha256 ? ascii_lower(trim_unicode(manifest->sha256(e))) : std::string();
      char* text = manifest->text.data();
      const std::string path(normalize_manifest_path_in_place(text + e.path_at, e.path_len));
      const std::string digest(expected_digest_in_place(text + e.hash_at, e.hash_len));
      listed.try_emplace(std::string(source) + '\0' + path + '\0' + std::to_string(e.size),
                         ExpectedFile{e.size, digest, std::move(sha256)});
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
      mirrors_[i] = &learned_mirrors_;
    }
    return {};
  }

  // With a release key every file is held to its SHA-256: an entry that names none ends the run
  // before any game file is requested. (A check's signed record and a verified list always name
  // them; this is the download's own guard, not a case it expects.)
  Result<void> every_sha256_known() const {
    if (settings_.release_key.empty()) return {};
    for (std::size_t i = 0; i < files_.size(); ++i)
      if (expected_[i] && expected_[i]->sha256.empty())
        return fail("The server's list of files names no SHA-256 for " + files_[i].path +
                    ": a signed release must name one for every file");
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
    mirrors_.assign(files_.size(), nullptr);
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
      mirrors_[i] = &proof_->mirrors;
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
    // The release is complete here: what an earlier one installed and this one dropped goes
    // before the cache claims it (the run holds the folder's lock).
    if (proof_->release_paths)
      complete_release(folder_.dir(), plan_completion(folder_.dir(), proof_->release_paths, proof_->keep_dropped_files));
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
  std::vector<std::string> learned_mirrors_;   // the mirrors of the release that vouched for them
  std::vector<const std::vector<std::string>*> mirrors_;  // by index: the entry's mirrors, or null
  std::vector<bool> forced_;                   // by index: fetched even when found in place
  std::vector<bool> fetched_;  // by index: written by this run (not found in place)
  bool cache_removed_ = false;
  std::string failure_kind_;
  std::chrono::steady_clock::duration waited_{};  // between attempts, in the whole run
  std::minstd_rand random_{static_cast<std::minstd_rand::result_type>(
      std::chrono::steady_clock::now().time_since_epoch().count())};  // the retries' jitter only
  std::unordered_set<platform::NativeString> known_folders_;  // created or found by this run
  std::string gathered_;  // the small body in hand; keeps its capacity from file to file
};

}  // namespace

Result<std::nullptr_t> download_updates(App& app, LauncherFolder& folder, const Env& env,
                                        const DownloadUpdatesArgs& args, std::string* failure_kind) {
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
  Run run(app, folder, env, args);
  auto done = run.go();
  if (!done && failure_kind) *failure_kind = run.failure_kind();
  return done;
}

}  // namespace tavrin::download

