// Time as the launcher's waiting code sees it: one clock (monotonic instants, the calendar, a
// sleep) and the limits every wait is held to. Handed to whatever waits — the HTTP client, the
// download's throttle, the checks' progress and log — so that tests inject a clock of their own
// and a 60 s stall or an hour-long transfer is tested in milliseconds. A Clock may be called
// from any thread at once; an Env is a value, copied freely.
#pragma once

#include <chrono>

namespace tavrin {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using Calendar = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic: what durations, silences and rates are measured with.
  virtual Instant now() = 0;
  // The calendar time, for stamps a person reads (the check log).
  virtual Calendar calendar() = 0;
  // Blocks the calling thread only. Callers sleep in short slices so that a cancel is seen.
  virtual void sleep_for(std::chrono::nanoseconds wait) = 0;
};

// The system's clocks and std::this_thread::sleep_for.
Clock& system_clock();

// What the launcher waits for at most.
struct Limits {
  // Connecting (TCP and TLS) to a host.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // A request that receives no byte, of its head or its body, for this long ends.
  std::chrono::milliseconds no_data{std::chrono::seconds(60)};
  // Whole requests: the version file and the manifest, the news, the version asked again after
  // a download. A game file has no such limit: on a slow line or under the player's speed
  // limit a big file may take hours, and connecting, silence and cancel bound it already.
  std::chrono::milliseconds server_file{std::chrono::seconds(30)};
  std::chrono::milliseconds articles{std::chrono::seconds(10)};
  std::chrono::milliseconds version_refresh{std::chrono::seconds(10)};
};

// How a download tries a game file again after a failure that another try may mend (a cut, a
// reset, a silence, a 5xx): waits of about first, 2 × first, 4 × first… (each between 0.75 and
// 1.25 times its step, so that a crowd of launchers cut at once does not return at once), never
// more than `longest`; the file fails after `attempts` tries in a row that brought no new byte.
// A busy host (503, 429) is waited out, as long as it asks (Retry-After, plus up to a quarter
// more so that a crowd told the same number does not return in step, and never less than
// `first`) or else by the same steps, for at most `busy` in a whole run.
struct RetryLimits {
  int attempts = 8;
  std::chrono::milliseconds first{std::chrono::seconds(1)};
  std::chrono::milliseconds longest{std::chrono::seconds(30)};
  std::chrono::milliseconds busy{std::chrono::minutes(10)};
};

struct Env {
  Clock* clock = &system_clock();
  Limits limits;
  RetryLimits retry;
};

}  // namespace tavrin
