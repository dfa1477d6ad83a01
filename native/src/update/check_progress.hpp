// How far a check's hashing has come: files and bytes verified of the manifest's totals, reported
// as "check-progress" events so that a long check (a whole client after a version change) shows
// movement. The update check and the repair check make one meter per scan; the hashing threads
// feed it concurrently, and whichever of them finds a report due sends it. The clock is passed
// in, so the gate's arithmetic is tested without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <mutex>

#include "base/env.hpp"
#include "common/app.hpp"
#include "common/file_hash.hpp"
#include "records/records.hpp"

namespace tavrin {

class CheckProgressMeter {
 public:
  using Report = std::function<void(const CheckProgress&)>;

  // A check that ends sooner than this shows nothing; the page's answer follows at once.
  static constexpr std::chrono::nanoseconds kFirstReportAfter = std::chrono::seconds(1);
  // Then at most four reports a second, however many threads hash.
  static constexpr std::chrono::nanoseconds kReportInterval = std::chrono::milliseconds(250);

  // `total_bytes` is the sum of the listed sizes (saturating). `report` runs on a hashing
  // thread, never two at once; a throwing report is swallowed (a lost event costs the page
  // only its progress line).
  CheckProgressMeter(std::uint64_t total_files, std::uint64_t total_bytes, Report report, Clock& clock);

  // Any thread: `bytes` more of a file were read, counted up to the file's listed size by the
  // caller (see FileTally), so the count never passes the total.
  void add_bytes(std::uint64_t bytes);
  // Any thread: one file is done; `rest` is the part of its listed size not yet counted (all of
  // it for a missing file), so the totals are exact at the end whatever the disk held.
  void file_done(std::uint64_t rest);
  // After the last file: when any report went out, a last one with the exact totals, so the
  // page's line ends where the check ended.
  void finish();

  std::uint64_t reports_sent() const { return sent_.load(); }

 private:
  void maybe_report();
  void send_locked();

  const std::uint64_t total_files_;
  const std::uint64_t total_bytes_;
  Report report_;
  Clock& clock_;
  std::atomic<std::uint64_t> files_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::mutex reporting_;
  Clock::Instant next_due_;  // guarded by reporting_
};

// One file's share of the meter: counts what is read up to the listed size. One hashing thread.
class FileTally final : public ReadObserver {
 public:
  FileTally(CheckProgressMeter& meter, std::uint64_t listed) : meter_(meter), listed_(listed) {}
  void read(std::uint64_t bytes) override {
    const std::uint64_t add = std::min(bytes, listed_ - counted_);
    counted_ += add;
    // Even past the listed size (a local file larger than its entry): the files done so far
    // are still news, and a thread inside a huge file must not silence the reports.
    meter_.add_bytes(add);
  }
  void done() { meter_.file_done(listed_ - counted_); }

 private:
  CheckProgressMeter& meter_;
  std::uint64_t listed_;
  std::uint64_t counted_ = 0;
};

// The meter's report as the "check-progress" event of `app`.
CheckProgressMeter::Report check_progress_events(App& app);

}  // namespace tavrin
