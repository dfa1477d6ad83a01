// What the download does after an attempt at a game file fails: whether to try again, how long to
// wait first and what the player reads meanwhile. Pure: the download's run passes the failure,
// the counts and a random fraction; it owns the clock, the sleeping and the cancel flag.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/env.hpp"

namespace tavrin::download {

enum class FailureKind {
  Permanent,  // another try cannot change it: a 404, a refused certificate, a file that differs
  Lost,       // the line: refused, reset or cut connections, a silence
  ServerError,  // a 5xx other than 503, or 408
  Busy,       // 503 or 429: the host asks to come back later
};

// How an HTTP status that is not a success is taken.
FailureKind kind_of_status(long status);

// What a run has spent on one file and on waiting out busy hosts.
struct RetryState {
  int failures = 0;  // in a row, since the file last grew; busy answers not counted
  int busy = 0;      // busy answers in a row for this file
  std::chrono::milliseconds busy_waited{0};  // in the whole run
};

// How long to wait before the next attempt, or none when the file fails for good. `unit` is a
// random fraction in [0, 1) (the jitter); `retry_after` is what a busy host asked for. Counts
// the failure into `state`.
std::optional<std::chrono::milliseconds> next_wait(const RetryLimits& limits, FailureKind kind,
                                                   std::optional<std::chrono::seconds> retry_after,
                                                   double unit, RetryState& state);

// The status line while the run waits: "Connection lost — resuming in 4 s" (when part of the file
// is kept), "Connection lost — retrying in 4 s", "Server error — retrying in 8 s", "Server busy —
// retrying in 12 s". Seconds rounded up.
std::string waiting_text(FailureKind kind, bool resuming, std::chrono::milliseconds left);

}  // namespace tavrin::download
