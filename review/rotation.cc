#include "review/rotation.h"

#include <cassert>

#include "files/directory.h"
#include "review/board_files.h"

namespace autopost {

namespace {

class HeldBreaks {
 public:
  explicit HeldBreaks(BreakGuardian& breaks) : breaks_(breaks) { breaks_.holdBreaks(); }
  ~HeldBreaks() { breaks_.releaseBreaks(); }
  HeldBreaks(const HeldBreaks&) = delete;
  HeldBreaks& operator=(const HeldBreaks&) = delete;

 private:
  BreakGuardian& breaks_;
};

}  // namespace

void rotateMessageFiles(SystemCalls& calls, ErrorTrap& trap, BreakGuardian& breaks) {
  const HeldBreaks held(breaks);

  trap.run(kArmTrapCounter, [&] { trap.arm(TrapTarget::kFirstRename); });

  // The trap sends the first error back to the first rename; by the one-shot
  // rule the body below runs at most twice.
  bool atTarget = false;
  for (;;) {
    try {
      if (!atTarget) {
        trap.run(kDeleteBackupCounter, [&] { deleteFiles(calls, kBackupFile); });
      }
      // The trap's target.
      trap.run(kBackUpAutopostCounter, [&] { renameFile(calls, kAutopostFile, kBackupFile); });
      trap.run(kPromoteWorkFileCounter, [&] { renameFile(calls, kWorkFile, kAutopostFile); });
      trap.run(kGoHomeCounter, [&] { changeDirectory(calls, kHomeDirectory); });
      return;
    } catch (const RunError& error) {
      if (!trap.take(error)) throw;
      assert(trap.target() == TrapTarget::kFirstRename);
      atTarget = true;
    }
  }
}

}  // namespace autopost
