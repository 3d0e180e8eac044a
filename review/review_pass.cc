/*
 * Walks the autopost file one fixed-length record at a time, shows each to the operator and copies
 * the kept ones to a work file. The rotation then puts that work file in the old file's place. The
 * order matters: the data directory becomes current before the lock and the opens, and both
 * channels are closed before the rotation renames their files.
 */
#include "review/review_pass.h"

#include "files/directory.h"
#include "review/board_files.h"
#include "review/counters.h"
#include "review/review_record.h"
#include "review/rotation.h"

namespace autopost {

void runReviewPass(ReviewContext& context) {
  Console& console = context.console;
  ChannelTable& channels = context.channels;
  ErrorTrap& trap = context.trap;

  trap.run(kClearScreenCounter, [&] { console.clearScreen(); });
  trap.run(kBannerCounter, [&] { console.printText(Text(kBanner)); });
  trap.run(kFirstLineEndCounter, [&] { console.endLine(); });
  trap.run(kSecondLineEndCounter, [&] { console.endLine(); });
  trap.run(kThirdLineEndCounter, [&] { console.endLine(); });
  trap.run(kEnterDataDirectoryCounter,
           [&] { changeDirectory(context.system, Text(kDataDirectory)); });
  // A second review of the same board would interleave its rotation with
  // ours; it stops here, before it opens anything.
  trap.run(kLockBoardCounter, [&] { lockCurrentDirectory(context.system); });
  trap.run(kOpenAutopostCounter,
           [&] { channels.openChannel(kAutopostChannel, "I", Text(kAutopostFile)); });
  trap.run(kOpenWorkFileCounter, [&] { channels.openChannel(kWorkChannel, "O", Text(kWorkFile)); });

  Text record;
  // The end is tested after the read, so the body runs once even for an empty file.
  do {
    record = trap.run(kReadRecordCounter, [&] {
      return channels.readChars(kAutopostChannel, static_cast<std::int16_t>(kRecordLength));
    });
    const ReviewDecision decision =
        trap.run(kReviewRecordCounter, [&] { return reviewRecord(console, record); });
    // A deleted record is simply not copied; the autopost file itself stays as it was until the
    // rotation.
    if (decision == ReviewDecision::kKeep) {
      trap.run(kWriteKeptRecordCounter, [&] { channels.writeText(kWorkChannel, record); });
    }
  } while (trap.run(kEndOfFileCounter,
                    [&] { return channels.atEndOfFile(kAutopostChannel); }) == 0);

  trap.run(kCloseAutopostCounter, [&] { channels.closeChannel(kAutopostChannel); });
  trap.run(kCloseWorkFileCounter, [&] { channels.closeChannel(kWorkChannel); });
  rotateMessageFiles(context.system, trap, context.breaks);
}

}  // namespace autopost
