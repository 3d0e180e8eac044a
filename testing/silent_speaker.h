#pragma once

// Test support: a speaker that sounds nothing, for the benchmarks and fuzz
// targets that ring the bell without listening (the tests' FakeSpeaker, in
// fake_console.h, logs what it is told).

#include "console/machine.h"

namespace autopost::test {

class SilentSpeaker final : public Speaker {
 public:
  void toneStarted() override {}
  void silence() override {}
};

}  // namespace autopost::test
