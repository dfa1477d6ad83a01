/*
 * Classifies failures, computes the wait before each retry and words the status shown during it.
 * All counting lives in the caller's RetryState, so the limits cover whatever attempts share one
 * state.
 */
#include "download/retry.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::download {

FailureKind kind_of_status(long status) {
  // Every other status, 4xx and 3xx included, is Permanent, and next_wait answers none for it.
  if (status == 503 || status == 429) return FailureKind::Busy;
  if (status == 408 || (status >= 500 && status <= 599)) return FailureKind::ServerError;
  return FailureKind::Permanent;
}

std::optional<std::chrono::milliseconds> next_wait(const RetryLimits& limits, FailureKind kind,
                                                   std::optional<std::chrono::seconds> retry_after,
                                                   double unit, RetryState& state) {
  using std::chrono::milliseconds;
  if (kind == FailureKind::Permanent) return std::nullopt;
  // Any other passing failure restarts the busy count but not busy_waited, so backoff for busy
  // replies starts again from the first step.
  if (kind != FailureKind::Busy) state.busy = 0;
  const int count = kind == FailureKind::Busy ? ++state.busy : ++state.failures;
  const double u = std::clamp(unit, 0.0, 1.0);
  const auto scaled = [](milliseconds d, double by) {
    return milliseconds(static_cast<milliseconds::rep>(std::llround(static_cast<double>(d.count()) * by)));
  };
  // first × 2^(count - 1), capped, then spread over ±25 %.
  milliseconds step = limits.first;
  // The loop stops at the cap, so step cannot overflow. Example: with first 1000 ms and longest
  // 8000 ms, the third failure gives 4000 ms, spread to 3000–5000 ms as u goes from 0 to 1.
  for (int i = 1; i < count && step < limits.longest; ++i) step *= 2;
  const milliseconds backoff = scaled(std::min(step, limits.longest), 0.75 + 0.5 * u);
  if (kind == FailureKind::Busy) {
    // The host's own word when it gives one (a quarter more at most, never less than a first
    // step); the run's whole budget for busy hosts either way.
    const milliseconds wait =
        retry_after ? std::max(scaled(limits.first, 0.75 + 0.5 * u), scaled(milliseconds(*retry_after), 1.0 + 0.25 * u))
                    : backoff;
    if (state.busy_waited + wait > limits.busy) return std::nullopt;
    state.busy_waited += wait;
    return wait;
  }
  // Busy replies never add to failures. With attempts 3, the third failure answers none, so there
  // are at most two waits.
  if (state.failures >= limits.attempts) return std::nullopt;
  return backoff;
}

std::string waiting_text(FailureKind kind, bool resuming, std::chrono::milliseconds left) {
  // Rounded up to whole seconds: 1500 ms shows as 2 s and 1 ms as 1 s.
  const auto seconds = std::max<long long>(0, (left.count() + 999) / 1000);
  const std::string in = " in " + std::to_string(seconds) + " s";
  switch (kind) {
    case FailureKind::Busy: return "Server busy \u2014 retrying" + in;
    case FailureKind::ServerError: return "Server error \u2014 retrying" + in;
    default: return std::string("Connection lost \u2014 ") + (resuming ? "resuming" : "retrying") + in;
  }
}

}  // namespace tavrin::download
