#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <utility>

#include "console/machine.h"

namespace autopost {

// The console's tone queue, shared between the writer (add, drain) and the
// timer (tick), which may run on another thread. Time is counted only in
// ticks, so the rules hold without waiting in real time. The Speaker is
// called from tick(), with the queue's lock held.
class ToneQueue {
 public:
  static constexpr int kCapacity = 32;  // waiting tones, not counting the one sounding
  static constexpr int kTicksPerTone = 144;
  static constexpr double kTicksPerSecond = 1193180.0 / 2048.0;

  explicit ToneQueue(Speaker& speaker) : speaker_(speaker) {}

  // The writer: queues one tone; while kCapacity tones wait, waits until the
  // first of them has started.
  void add();
  // The writer: `starter` runs once, in add(), before the first tone is
  // queued (nullptr: nothing runs).
  void onFirstTone(std::function<void()> starter) { firstTone_ = std::move(starter); }
  // The timer: one tick of the clock. Ends the sounding tone after its
  // ticks and starts the next waiting one.
  void tick();
  // The writer: returns once the last tone has finished.
  void drain();
  // The timer: waits until a tone is waiting or sounding, or a stop is asked.
  // False on a stop.
  bool waitForTone(std::stop_token stop);

  // kCapacity tones wait: add() would wait for the first of them to start.
  // Only the writer adds, so a full queue seen by the writer stays full
  // until a tick.
  bool full() const;
  // A tone is waiting or sounding: the timer is to keep ticking.
  bool active() const;
  int waiting() const;
  int started() const;  // tones started so far
  bool sounding() const;

 private:
  Speaker& speaker_;
  std::function<void()> firstTone_;  // the writer's alone
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int waiting_ = 0;
  int ticksLeft_ = 0;  // of the sounding tone; 0 when none sounds
  int started_ = 0;
};

}  // namespace autopost
