#include "review/main_routine.h"

#include "console/console.h"
#include "console/tone_timer.h"
#include "files/channels.h"
#include "lifecycle/fatal_report.h"
#include "lifecycle/error_trap.h"
#include "lifecycle/run_error.h"
#include "lifecycle/startup.h"
#include "lifecycle/system_call.h"
#include "review/review_pass.h"

namespace autopost {
namespace {

// The running program's state, set up once the checks have passed and torn
// down in reverse: the tone timer, the console, the channel table, the trap.
struct Program {
  Program(Machine& onMachine, SystemCalls& calls)
      : machine(onMachine),
        tones(onMachine.speaker),
        timer(tones),
        console(onMachine.display.width(), tones, onMachine.display),
        channels(calls),
        // A terminal counts as an EGA-class display: it has no retrace to
        // wait for, so the decision is kept and changes nothing there.
        waitsForRetrace(cgaSnowCheck(onMachine.snowCheckSetting, true)) {}

  Machine& machine;
  ToneQueue tones;
  ToneTimer timer;
  Console console;
  ChannelTable channels;
  ErrorTrap trap;
  bool waitsForRetrace;
};

// Returns only when the checks pass; otherwise the message is shown and the
// program is to end.
bool startProgram(Machine& machine) {
  if (const auto message = failedStartupCheck(machine.dos)) {
    machine.display.writeMessage(*message);
    return false;
  }
  machine.display.takeOver();
  return true;
}

void endProgram(Program& program) {
  // The last screen, a fatal report too, shows while the last tones ring.
  program.machine.display.flush(program.console.screen());
  program.tones.drain();
  program.channels.closeAllChannels();
  program.machine.display.restore(program.console.screen());
}

}  // namespace

int mainRoutine(Machine& machine) {
  // The critical-error handler stays installed for the whole run.
  SystemCalls system(machine.dos);
  if (!startProgram(machine)) return kExitStartupFailed;

  Program program(machine, system);
  int status = 0;
  try {
    ReviewContext context{program.console, system, program.channels, program.trap, machine.breaks};
    runReviewPass(context);
  } catch (const RunError& error) {
    writeFatalErrorReport(program.console, error);
    status = error.number();
  }
  endProgram(program);
  return status;
}

}  // namespace autopost
