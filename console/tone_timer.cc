#include "console/tone_timer.h"

#include <chrono>
#include <cstdint>

namespace autopost {

namespace {

using Clock = std::chrono::steady_clock;
using TickLength = std::chrono::duration<double, std::ratio<1>>;

// When tick number `tick` (0 for the first) of a run starting at `epoch` is due.
Clock::time_point dueTime(Clock::time_point epoch, std::int64_t tick) {
  const TickLength offset{static_cast<double>(tick) / ToneQueue::kTicksPerSecond};
  return epoch + std::chrono::duration_cast<Clock::duration>(offset);
}

}  // namespace

ToneTimer::ToneTimer(ToneQueue& tones) : tones_(tones) {
  tones_.onFirstTone([this] { thread_ = std::jthread([this](std::stop_token stop) { run(stop); }); });
}

ToneTimer::~ToneTimer() {
  tones_.onFirstTone(nullptr);
  // thread_, if started, is stopped and joined as it goes.
}

void ToneTimer::run(std::stop_token stop) {
  while (tones_.waitForTone(stop)) {
    // One run of ticks lasts while tones follow one another; the ticks are
    // counted from its start, so a late wake-up is made good by ticking the
    // missed ones at once rather than by stretching the tones.
    const Clock::time_point epoch = Clock::now();
    std::int64_t done = 0;
    while (!stop.stop_requested()) {
      const TickLength elapsed = Clock::now() - epoch;
      const auto due = static_cast<std::int64_t>(elapsed.count() * ToneQueue::kTicksPerSecond) + 1;
      bool active = true;
      while (done < due && active) {
        tones_.tick();
        ++done;
        active = tones_.active();
      }
      if (!active) break;
      std::this_thread::sleep_until(dueTime(epoch, done));
    }
  }
}

}  // namespace autopost
