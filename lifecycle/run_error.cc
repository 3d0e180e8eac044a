/*
 * Defines raiseError(); the counter stays 0 until ErrorTrap::run stamps it.
 */
#include "lifecycle/run_error.h"

namespace autopost {

void raiseError(std::uint16_t number) {
  throw RunError(number);
}

}  // namespace autopost
