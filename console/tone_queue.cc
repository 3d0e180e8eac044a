#include "console/tone_queue.h"

#include <utility>

namespace autopost {

// The speaker is told with the lock held, so that its calls come in the
// queue's own order; a Speaker must not call back into the queue.

void ToneQueue::add() {
  if (firstTone_) std::exchange(firstTone_, nullptr)();
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_ < kCapacity; });
  ++waiting_;
  changed_.notify_all();
}

void ToneQueue::tick() {
  std::lock_guard lock(mutex_);
  if (ticksLeft_ > 0) {
    if (--ticksLeft_ > 0) return;
    // The sounding tone has had its ticks.
    if (waiting_ == 0) {
      speaker_.silence();
      changed_.notify_all();
      return;
    }
  }
  if (waiting_ == 0) return;
  // The next tone starts in the same tick, with no gap.
  --waiting_;
  ++started_;
  ticksLeft_ = kTicksPerTone;
  speaker_.toneStarted();
  changed_.notify_all();
}

void ToneQueue::drain() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_ == 0 && ticksLeft_ == 0; });
}

bool ToneQueue::waitForTone(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  return changed_.wait(lock, stop, [this] { return waiting_ > 0 || ticksLeft_ > 0; });
}

bool ToneQueue::full() const {
  std::lock_guard lock(mutex_);
  return waiting_ >= kCapacity;
}

bool ToneQueue::active() const {
  std::lock_guard lock(mutex_);
  return waiting_ > 0 || ticksLeft_ > 0;
}

int ToneQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int ToneQueue::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool ToneQueue::sounding() const {
  std::lock_guard lock(mutex_);
  return ticksLeft_ > 0;
}

}  // namespace autopost
