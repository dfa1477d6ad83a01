#include "download/retry.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin::download {

FailureKind kind_of_status(long status) {
  if (status == 503 || status == 429) return FailureKind::Busy;
  if (status == 408 || (status >= 500 && status <= 599)) return FailureKind::ServerError;
  return FailureKind::Permanent;
}

std::optional<std::chrono::milliseconds> next_wait(const RetryLimits& limits, FailureKind kind,
                                                   std::optional<std::chrono::seconds> retry_after,
                                                   double unit, RetryState& state) {
  using std::chrono::milliseconds;
  if (kind == FailureKind::Permanent) return std::nullopt;
  if (kind != FailureKind::Busy) state.busy = 0;
  const int count = kind == FailureKind::Busy ? ++state.busy : ++state.failures;
  // first × 2^(count - 1), capped, then spread over ±25 %.
  double step = static_cast<double>(limits.first.count());
  for (int i = 1; i < count && step < static_cast<double>(limits.longest.count()); ++i) step *= 2;
  step = std::min(step, static_cast<double>(limits.longest.count()));
  const milliseconds backoff(static_cast<milliseconds::rep>(std::llround(step * (0.75 + 0.5 * std::clamp(unit, 0.0, 1.0)))));
  if (kind == FailureKind::Busy) {
    // The host's own word when it gives one; the run's whole budget for busy hosts either way.
    const milliseconds wait = retry_after ? milliseconds(*retry_after) : backoff;
    if (count >= limits.busy_answers || state.busy_waited + wait > limits.busy) return std::nullopt;
    state.busy_waited += wait;
    return wait;
  }
  if (state.failures >= limits.attempts) return std::nullopt;
  return backoff;
}

std::string waiting_text(FailureKind kind, bool resuming, std::chrono::milliseconds left) {
  const auto seconds = std::max<long long>(0, (left.count() + 999) / 1000);
  const std::string in = " in " + std::to_string(seconds) + " s";
  switch (kind) {
    case FailureKind::Busy: return "Server busy \u2014 retrying" + in;
    case FailureKind::ServerError: return "Server error \u2014 retrying" + in;
    default: return std::string("Connection lost \u2014 ") + (resuming ? "resuming" : "retrying") + in;
  }
}

}  // namespace tavrin::download
