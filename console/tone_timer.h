#pragma once

#include <stop_token>
#include <thread>

#include "console/tone_queue.h"

namespace autopost {

// The periodic timer of the tone queue, in real time: a thread that sleeps
// while no tone is queued and otherwise ticks the queue at
// ToneQueue::kTicksPerSecond. The thread starts with the first tone, so a
// review without a bell never pays for one. Stops (without draining) when
// destroyed.
class ToneTimer {
 public:
  explicit ToneTimer(ToneQueue& tones);
  ~ToneTimer();
  ToneTimer(const ToneTimer&) = delete;
  ToneTimer& operator=(const ToneTimer&) = delete;

 private:
  void run(std::stop_token stop);

  ToneQueue& tones_;
  std::jthread thread_;  // last: started once the rest is set up
};

}  // namespace autopost
