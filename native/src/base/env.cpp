/*
 * Gives the launcher one shared clock: steady_clock for instants, system_clock for calendar
 * stamps, and a plain thread sleep.
 */
#include "base/env.hpp"

#include <thread>

namespace tavrin {
namespace {

class SystemClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  Calendar calendar() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::nanoseconds wait) override { std::this_thread::sleep_for(wait); }
};

}  // namespace

Clock& system_clock() {
  // A function-local static, built once on the first call; every caller gets the same object.
  static SystemClock clock;
  return clock;
}

}  // namespace tavrin
