#include "review/review_pass.h"

#include "files/directory.h"
#include "review/board_files.h"
#include "review/review_record.h"
#include "review/rotation.h"

namespace autopost {

void runReviewPass(ReviewContext& context) {
  Console& console = context.console;
  ChannelTable& channels = context.channels;
  ErrorTrap& trap = context.trap;

  trap.run(1, [&] { console.clearScreen(); });
  trap.run(2, [&] { console.printText(Text(kBanner)); });
  trap.run(3, [&] { console.endLine(); });
  trap.run(4, [&] { console.endLine(); });
  trap.run(5, [&] { console.endLine(); });
  trap.run(6, [&] { changeDirectory(context.system, Text(kDataDirectory)); });
  // A second review of the same board would interleave its rotation with
  // ours; it stops here, before it opens anything.
  trap.run(7, [&] { lockCurrentDirectory(context.system); });
  trap.run(8, [&] { channels.openChannel(kAutopostChannel, "I", Text(kAutopostFile)); });
  trap.run(9, [&] { channels.openChannel(kWorkChannel, "O", Text(kWorkFile)); });

  Text record;
  do {
    record = trap.run(10, [&] {
      return channels.readChars(kAutopostChannel, static_cast<std::int16_t>(kRecordLength));
    });
    const ReviewDecision decision = trap.run(11, [&] { return reviewRecord(console, record); });
    if (decision == ReviewDecision::kKeep) {
      trap.run(12, [&] { channels.writeText(kWorkChannel, record); });
    }
  } while (trap.run(13, [&] { return channels.atEndOfFile(kAutopostChannel); }) == 0);

  trap.run(14, [&] { channels.closeChannel(kAutopostChannel); });
  trap.run(15, [&] { channels.closeChannel(kWorkChannel); });
  rotateMessageFiles(context.system, trap, context.breaks);
}

}  // namespace autopost
