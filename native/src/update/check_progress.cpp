#include "update/check_progress.hpp"

#include <algorithm>

#include "base/arithmetic.hpp"
#include "records/json.hpp"

namespace tavrin {
namespace {

// counter += n, held at `cap`: listed sizes whose sum passes 2^64 must not wrap the count.
void add_up_to(std::atomic<std::uint64_t>& counter, std::uint64_t n, std::uint64_t cap) {
  std::uint64_t seen = counter.load();
  while (!counter.compare_exchange_weak(seen, saturating_add(seen, n, cap))) {
  }
}

}  // namespace

CheckProgressMeter::CheckProgressMeter(std::uint64_t total_files, std::uint64_t total_bytes,
                                       Report report, Clock& clock)
    : total_files_(total_files),
      total_bytes_(total_bytes),
      report_(std::move(report)),
      clock_(clock),
      next_due_(clock.now() + kFirstReportAfter) {}

void CheckProgressMeter::add_bytes(std::uint64_t bytes) {
  add_up_to(bytes_, bytes, total_bytes_);
  maybe_report();
}

void CheckProgressMeter::file_done(std::uint64_t rest) {
  add_up_to(bytes_, rest, total_bytes_);
  add_up_to(files_, 1, total_files_);
  maybe_report();
}

void CheckProgressMeter::maybe_report() {
  // Another thread reporting right now has the news covered.
  std::unique_lock lock(reporting_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const auto now = clock_.now();
  if (now < next_due_) return;
  next_due_ = now + kReportInterval;
  send_locked();
}

void CheckProgressMeter::finish() {
  std::lock_guard lock(reporting_);
  if (sent_.load() == 0) return;
  send_locked();
}

void CheckProgressMeter::send_locked() {
  sent_.fetch_add(1);
  if (!report_) return;
  try {
    report_(CheckProgress{files_.load(), total_files_, bytes_.load(), total_bytes_});
  } catch (...) {
    // A lost event only costs the page its progress line.
  }
}

CheckProgressMeter::Report check_progress_events(App& app) {
  return [&app](const CheckProgress& p) { app.emit("check-progress", records::write(p)); };
}

}  // namespace tavrin
