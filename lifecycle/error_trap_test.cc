/*
 * Exercises the error trap's two halves apart: run(), which stamps a statement's counter on a
 * passing error and turns exhausted memory into error 14, and take(), which accepts one error once
 * armed. Each test builds its own trap, because nothing clears the handling flag once it is set.
 */
#include "lifecycle/error_trap.h"

#include <gtest/gtest.h>

namespace autopost {
namespace {

// Returns a copy of the error that run() rethrows, so number and counter can be compared together;
// RunError(0) only satisfies the return type after a failure.
RunError raisedAt(ErrorTrap& trap, std::uint32_t counter, std::uint16_t number) {
  try {
    trap.run(counter, [&] { raiseError(number); });
  } catch (const RunError& error) {
    return error;
  }
  ADD_FAILURE() << "nothing raised";
  return RunError(0);
}

TEST(ErrorTrap, StatementStampsItsCounterAndRecordsTheLastError) {
  ErrorTrap trap;
  EXPECT_EQ(raisedAt(trap, 8, 53), RunError(53, 8));
  ASSERT_TRUE(trap.lastError());
  EXPECT_EQ(*trap.lastError(), RunError(53, 8));
  EXPECT_EQ(trap.run(3, [] { return 5; }), 5);
}

TEST(ErrorTrap, NoRoomForATextIsError14AtTheStatement) {
  ErrorTrap trap;
  try {
    trap.run(11, []() -> int { throw std::bad_alloc(); });
    ADD_FAILURE() << "nothing raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error, RunError(14, 11));
  }
  EXPECT_EQ(trap.lastError(), RunError(14, 11));
}

TEST(ErrorTrap, UnarmedTrapTakesNothing) {
  ErrorTrap trap;
  EXPECT_FALSE(trap.take(RunError(76, 6)));
  EXPECT_FALSE(trap.handling());
}

TEST(ErrorTrap, TakesTheFirstErrorAfterArmingOnly) {
  ErrorTrap trap;
  trap.arm(TrapTarget::kFirstRename);
  EXPECT_EQ(trap.target(), TrapTarget::kFirstRename);
  EXPECT_TRUE(trap.take(RunError(53, 17)));
  EXPECT_TRUE(trap.handling());
  // Refused yet still recorded: take() stores the error before it looks at the handling flag.
  EXPECT_FALSE(trap.take(RunError(75, 18)));
  EXPECT_EQ(*trap.lastError(), RunError(75, 18));
  EXPECT_FALSE(trap.take(RunError(75, 18))) << "a trap in handling never takes again";
}

TEST(ErrorTrap, ArmingAgainKeepsHandlingAndLastError) {
  ErrorTrap trap;
  trap.arm(TrapTarget::kFirstRename);
  ASSERT_TRUE(trap.take(RunError(53, 17)));
  trap.arm(TrapTarget::kFirstRename);
  EXPECT_TRUE(trap.handling());
  EXPECT_EQ(*trap.lastError(), RunError(53, 17));
  // Arming sets the target alone, so the second arming does not buy a second take.
  EXPECT_FALSE(trap.take(RunError(53, 18)));
}

}  // namespace
}  // namespace autopost
