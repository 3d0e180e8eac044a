#include "console/tone_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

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
  ticks(ToneQueue::kTicksPerTone - 1);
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
  ticks(ToneQueue::kTicksPerTone);
  EXPECT_EQ(speaker.log(), "ss");  // the second starts in the tick the first ends
  EXPECT_EQ(tones.waiting(), 0);
  ticks(ToneQueue::kTicksPerTone);
  EXPECT_EQ(speaker.log(), "ss.");
}

TEST_F(ToneQueueTest, ThirtyTwoWaitWithoutBlocking) {
  for (int i = 0; i < ToneQueue::kCapacity; ++i) tones.add();
  EXPECT_EQ(tones.waiting(), ToneQueue::kCapacity);
  tones.tick();
  EXPECT_EQ(tones.waiting(), ToneQueue::kCapacity - 1);  // the sounding one is not counted
  tones.add();
  EXPECT_EQ(tones.waiting(), ToneQueue::kCapacity);
}

TEST_F(ToneQueueTest, AWriterOfFortyTonesGoesOnOnceEightHaveStarted) {
  constexpr int kTones = 40;
  auto writer = std::async(std::launch::async, [this] {
    for (int i = 0; i < kTones; ++i) tones.add();
  });
  // Eight must start before the last add can return; until then it waits.
  while (tones.waiting() < ToneQueue::kCapacity) std::this_thread::yield();
  tickUntilStarted(kTones - ToneQueue::kCapacity - 1);
  EXPECT_EQ(writer.wait_for(20ms), std::future_status::timeout);
  tickUntilStarted(kTones - ToneQueue::kCapacity);
  writer.get();
  EXPECT_EQ(tones.started(), kTones - ToneQueue::kCapacity);
  EXPECT_EQ(tones.waiting(), ToneQueue::kCapacity);

  // The rest sound after the writer has gone on; drain waits for the last.
  auto drained = std::async(std::launch::async, [this] { tones.drain(); });
  tickUntilStarted(kTones);
  ticks(ToneQueue::kTicksPerTone - 1);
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

TEST(ToneTimerTest, StopsWhenIdle) {
  test::FakeSpeaker speaker;
  ToneQueue tones(speaker);
  { ToneTimer timer(tones); }
  EXPECT_EQ(speaker.log(), "");
}

}  // namespace
}  // namespace autopost
