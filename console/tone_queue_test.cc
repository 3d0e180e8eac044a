#include "console/tone_queue.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <thread>
#include <vector>

#include "testing/fake_console.h"
#include "console/tone_timer.h"

namespace autopost {
namespace {

using namespace std::chrono_literals;

class ToneQueueTest : public ::testing::Test {
 protected:
  void ticks(int n) {
    for (int i = 0; i < n; ++i) tones.tick();
  }
  // Ticks until `count` tones have started (one tick starts each next tone).
  void tickUntilStarted(int count) {
    while (tones.started() < count) tones.tick();
  }

  test::FakeSpeaker speaker;
  ToneQueue tones{speaker};
};

TEST_F(ToneQueueTest, ATickStartsAToneThatSoundsItsTicks) {
  tones.tick();  // idle: nothing to do
  EXPECT_EQ(speaker.log(), "");
  tones.add();
  EXPECT_FALSE(tones.sounding());
  tones.tick();
  EXPECT_TRUE(tones.sounding());
  EXPECT_EQ(speaker.log(), "s");
  ticks(143);
  EXPECT_TRUE(tones.sounding());
  tones.tick();
  EXPECT_FALSE(tones.sounding());
  EXPECT_FALSE(tones.active());
  EXPECT_EQ(speaker.log(), "s.");
}

TEST_F(ToneQueueTest, TonesFollowWithoutAGap) {
  tones.add();
  tones.add();
  tones.tick();
  ticks(144);
  EXPECT_EQ(speaker.log(), "ss");  // the second starts in the tick the first ends
  EXPECT_EQ(tones.waiting(), 0);
  ticks(144);
  EXPECT_EQ(speaker.log(), "ss.");
}

TEST_F(ToneQueueTest, ThirtyTwoWaitWithoutBlocking) {
  for (int i = 0; i < 32; ++i) tones.add();
  EXPECT_EQ(tones.waiting(), 32);
  tones.tick();
  EXPECT_EQ(tones.waiting(), 31);  // the sounding one is not counted
  tones.add();
  EXPECT_EQ(tones.waiting(), 32);
}

TEST_F(ToneQueueTest, AWriterOfFortyTonesGoesOnOnceEightHaveStarted) {
  constexpr int kTones = 40;
  auto writer = std::async(std::launch::async, [this] {
    for (int i = 0; i < kTones; ++i) tones.add();
  });
  // Eight must start before the last add can return; until then it waits.
  while (tones.waiting() < 32) std::this_thread::yield();
  tickUntilStarted(kTones - 32 - 1);
  EXPECT_EQ(writer.wait_for(20ms), std::future_status::timeout);
  tickUntilStarted(kTones - 32);
  writer.get();
  EXPECT_EQ(tones.started(), kTones - 32);
  EXPECT_EQ(tones.waiting(), 32);

  // The rest sound after the writer has gone on; drain waits for the last.
  auto drained = std::async(std::launch::async, [this] { tones.drain(); });
  tickUntilStarted(kTones);
  ticks(143);
  EXPECT_EQ(drained.wait_for(20ms), std::future_status::timeout);
  tones.tick();
  drained.get();
  EXPECT_EQ(speaker.log(), std::string(kTones, 's') + ".");
}

TEST_F(ToneQueueTest, DrainReturnsAtOnceWhenIdle) {
  tones.drain();
  EXPECT_EQ(speaker.log(), "");
}

TEST_F(ToneQueueTest, WaitForToneSeesATone) {
  std::stop_source stop;
  tones.add();
  EXPECT_TRUE(tones.waitForTone(stop.get_token()));
}

TEST_F(ToneQueueTest, WaitForToneEndsOnStop) {
  std::stop_source stop;
  auto waiter = std::async(std::launch::async, [&] { return tones.waitForTone(stop.get_token()); });
  EXPECT_EQ(waiter.wait_for(10ms), std::future_status::timeout);
  stop.request_stop();
  EXPECT_FALSE(waiter.get());
}

// Real time, once: one tone lasts 144 / 582.6 s, about a quarter second.
TEST(ToneTimerTest, PlaysQueuedTonesInRealTime) {
  test::FakeSpeaker speaker;
  ToneQueue tones(speaker);
  ToneTimer timer(tones);
  const auto start = std::chrono::steady_clock::now();
  tones.add();
  tones.add();
  tones.drain();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(speaker.log(), "ss.");
  EXPECT_GE(elapsed, 490ms);
  EXPECT_LT(elapsed, 2s);
}

// Notes when each tone starts and when the last one ends.
class ClockedSpeaker final : public Speaker {
 public:
  using Clock = std::chrono::steady_clock;
  void toneStarted() override { starts.push_back(Clock::now()); }
  void silence() override { silenced = Clock::now(); }
  std::vector<Clock::time_point> starts;
  Clock::time_point silenced;
};

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Four tones back to back, from the first being queued to the silence: at
// least 4 x 144 ticks of a 1,193,180 / 2,048 Hz clock. The ticks are due
// against the clock, so the run is never shorter, only later on a busy
// machine; and the timer sleeps between ticks, so the process's CPU time
// stays small.
TEST(ToneTimerTest, EachToneLasts144TicksOfTheClockWithoutSpinning) {
  ClockedSpeaker speaker;
  ToneQueue tones(speaker);
  ToneTimer timer(tones);
  const double cpuBefore = processCpuSeconds();
  const auto queued = ClockedSpeaker::Clock::now();  // the timer's run starts after this
  for (int i = 0; i < 4; ++i) tones.add();
  tones.drain();
  const double cpu = processCpuSeconds() - cpuBefore;

  ASSERT_EQ(speaker.starts.size(), 4u);
  const std::chrono::duration<double, std::milli> lasted = speaker.silenced - queued;
  const double expected = 4 * 144 * 2048.0 / 1193180.0 * 1000;  // 988.6 ms
  EXPECT_GE(lasted.count(), expected - 0.01);
  EXPECT_LT(lasted.count(), expected + 1000);
  EXPECT_LT(cpu, 0.2) << "the timer thread spins while the tones sound";
}

int threadsOfThisProcess() {
  int threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    ++threads;
  }
  return threads;
}

// No thread until there is a tone to time: a review without a bell starts
// none.
TEST(ToneTimerTest, StartsItsThreadWithTheFirstTone) {
  test::FakeSpeaker speaker;
  ToneQueue tones(speaker);
  const int before = threadsOfThisProcess();
  ToneTimer timer(tones);
  EXPECT_EQ(threadsOfThisProcess(), before);
  tones.add();
  // At least: a sanitizer may start a thread of its own with the first one.
  EXPECT_GE(threadsOfThisProcess(), before + 1);
  tones.drain();
  EXPECT_EQ(speaker.log(), "s.");
}

TEST(ToneTimerTest, StopsWhenIdle) {
  test::FakeSpeaker speaker;
  ToneQueue tones(speaker);
  { ToneTimer timer(tones); }
  EXPECT_EQ(speaker.log(), "");
}

}  // namespace
}  // namespace autopost
