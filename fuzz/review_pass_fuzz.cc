// A whole review of an AUTOPOST.MSG of arbitrary bytes and length (1Ah
// anywhere), on the fake machine, with the operator's answers drawn from the
// input. Whatever the file holds, the program ends normally or with the
// report 62, never otherwise; it asks about exactly the whole records before
// the end of the data; the work file receives the kept ones and nothing else,
// each whole; and the files are left as a rotation or as a stop leaves them.
//
// Input: one byte choosing the answers; one of flags: bit 0, a BACKUP.MSG is
// there before; bit 1, 127 plain records come first, so that the file's own
// bytes reach the point 255 x 128 bytes in, where a record and a read block
// end together again; then the file's own bytes. A byte 07 is shown as a
// tone that the end of the program waits out in real time (a quarter of a
// second); the file gets 06 in its place, which the channels treat alike (the
// console's fuzz target covers the tones).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "testing/fake_machine.h"

namespace autopost::test {
namespace {

constexpr std::size_t kRecord = 255;
constexpr std::size_t kBlock = 128;
constexpr char kEndOfData = '\x1A';
constexpr char kOldBackup[] = "the backup before";

void check(bool condition) {
  if (!condition) std::abort();
}

// The answer to record k (from 0): two bits of the seed, turning. "y" and "Y"
// delete, "n" and Enter alone keep.
std::string answerFor(std::uint8_t seed, std::size_t k) {
  static constexpr std::string_view kAnswers[] = {"y", "n", "", "Y"};
  return std::string(kAnswers[(seed >> ((2 * k) % 8)) & 3]);
}
bool deletes(const std::string& answer) {
  return answer == "y" || answer == "Y";
}

// What the review must do with `file`, from the rules of the input channel:
// a 1Ah ends the data wherever it stands; after each record the end test is
// true when no byte is left, or when the next byte is a 1Ah already fetched.
// A 1Ah that starts a read block not yet fetched (a record ending on a block
// edge, at multiples of 255 x 128 bytes) is not seen by the end test; the
// next read meets it and stops with 62, as for data ending inside a record.
struct Expected {
  std::size_t reviewed = 0;  // records asked about
  bool stops = false;        // ends with the report 62 rather than a rotation
};
Expected expectedFor(const std::string& file) {
  const std::size_t data = std::min(file.find(kEndOfData), file.size());
  Expected expected;
  for (;;) {
    const std::size_t at = expected.reviewed * kRecord;  // where the next read starts
    if (data - at < kRecord) {
      expected.stops = true;
      return expected;
    }
    ++expected.reviewed;
    const std::size_t next = at + kRecord;
    if (next == file.size()) return expected;
    if (next == data && next % kBlock != 0) return expected;
  }
}

}  // namespace
}  // namespace autopost::test

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace autopost;
  using namespace autopost::test;
  if (size < 2) return 0;
  const std::uint8_t seed = bytes[0];
  const bool hadBackup = (bytes[1] & 1) != 0;
  std::string file((bytes[1] & 2) != 0 ? 127 * kRecord : 0, 'r');
  file.append(reinterpret_cast<const char*>(bytes + 2), size - 2);
  std::replace(file.begin(), file.end(), '\a', '\x06');

  FakeMachine machine;
  machine.display.keepsScreens = false;
  machine.drive.write("AUTOPOST.MSG", file);
  if (hadBackup) machine.drive.write("BACKUP.MSG", kOldBackup);
  // One answer more than there are records: asking too often shows in the
  // count of prompts below.
  for (std::size_t k = 0; k <= file.size() / kRecord; ++k) {
    machine.display.answers.push_back(answerFor(seed, k));
  }

  const int status = machine.run();

  const Expected expected = expectedFor(file);
  check(machine.display.prompts == expected.reviewed);
  std::string kept;
  for (std::size_t k = 0; k < expected.reviewed; ++k) {
    if (!deletes(answerFor(seed, k))) kept += file.substr(k * kRecord, kRecord);
  }

  // One write of a whole record per kept record, and nothing else.
  std::size_t writes = 0;
  for (const std::string& call : machine.log) {
    if (!call.starts_with("writeFile ")) continue;
    check(call.ends_with(" 255"));
    ++writes;
  }
  check(writes * kRecord == kept.size());

  const std::optional<std::string> autopost = machine.drive.read("AUTOPOST.MSG");
  const std::optional<std::string> backup = machine.drive.read("BACKUP.MSG");
  const std::optional<std::string> work = machine.drive.read("TEMP.MSG");
  if (expected.stops) {
    check(status == 62);
    check(work == kept);
    check(autopost == file);
    check(hadBackup ? backup == kOldBackup : !backup.has_value());
  } else {
    check(status == 0);
    check(autopost == kept);
    check(backup == file);
    check(!work.has_value());
  }
  return 0;
}
