/*
 * Builds journal steps by hand, applies them to a DiskModel and compares, as sets, what a power
 * cut could leave in the data directory. Sets are enough because the tests ask which outcomes are
 * possible, not how often or in what order they are listed. The last test lets PowerCutDos write
 * the journal itself and replays it into a fresh model, so the host's flushes are checked by the
 * same means.
 */
#include "testing/power_cut_dos.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace autopost::test {
namespace {

const std::string kData = kDataDirectoryPath;

// `file` must be a number that DiskImage::board gave out. The tests count on numbering from 1 in
// name order, so with F and G on the board F is 1 and G is 2.
Step write(int file, std::uint32_t offset, std::string bytes) {
  Step step;
  step.kind = Step::Kind::kWrite;
  step.file = file;
  step.offset = offset;
  step.bytes = std::move(bytes);
  return step;
}
// `file` matters when an entry is added; a removal goes by `name` alone and leaves it 0.
Step entry(Step::Kind kind, const std::string& name, int file = 0) {
  Step step;
  step.kind = kind;
  step.directory = kData;
  step.name = name;
  step.file = file;
  return step;
}
Step flushDirectory() {
  Step step;
  step.kind = Step::Kind::kFlushDirectory;
  step.directory = kData;
  return step;
}

// What each state holds under `name`, "-" where it is absent.
std::set<std::string> contentsOf(const std::vector<DiskImage>& states, const std::string& name) {
  std::set<std::string> contents;
  for (const DiskImage& state : states) contents.insert(state.read(kData, name).value_or("-"));
  return contents;
}

// The limit of 1000 must stay above the possible states of the model given, or the result becomes
// a sample and the exact set comparisons no longer hold.
std::vector<DiskImage> allStates(const DiskModel& model, DirectoryOrder order) {
  std::mt19937 random(1);
  return model.statesAfterCut(order, 1000, random);
}

TEST(DiskModel, AnUnflushedTailIsKeptUpToAWriteOrASectorBoundInOrder) {
  DiskModel model(DiskImage::board({{"F", "old"}}));
  const std::string a(300, 'a');
  const std::string b(300, 'b');  // crosses the first sector bound, at 512
  model.apply(write(1, 3, a));
  model.apply(write(1, 303, b));
  const std::string old = "old";
  // The first write covers bytes 3 to 302, within one sector, so it is kept whole or not at all.
  // The second starts at 303 and may be torn at 512, which keeps 512 - 303 = 209 of its bytes.
  EXPECT_EQ(contentsOf(allStates(model, DirectoryOrder::kInOrder), "F"),
            (std::set<std::string>{old, old + a, old + a + std::string(209, 'b'), old + a + b}));

  Step flush;
  flush.kind = Step::Kind::kFlushFile;
  flush.file = 1;
  model.apply(flush);
  EXPECT_EQ(contentsOf(allStates(model, DirectoryOrder::kInOrder), "F"),
            (std::set<std::string>{old + a + b}));
}

// A link and an unlink, as a rename without the no-replace call makes them,
// not yet flushed: kept in order they never lose the file; reordered, the
// unlink alone may be kept.
TEST(DiskModel, DirectoryChangesAreLostFromSomePointOnOrInAnyOrder) {
  DiskModel model(DiskImage::board({{"A", "file"}}));
  // B stands for file 1, as A does, so for a while two names share one file.
  model.apply(entry(Step::Kind::kAddEntry, "B", 1));
  model.apply(entry(Step::Kind::kRemoveEntry, "A"));
  // Joins the names of each state in map order: "AB" means both entries are there, "" an empty
  // directory.
  const auto names = [](const std::vector<DiskImage>& states) {
    std::set<std::string> found;
    for (const DiskImage& state : states) {
      std::string joined;
      for (const auto& [name, file] : state.directories.at(kData)) joined += name;
      found.insert(joined);
    }
    return found;
  };
  EXPECT_EQ(names(allStates(model, DirectoryOrder::kInOrder)),
            (std::set<std::string>{"A", "AB", "B"}));
  EXPECT_EQ(names(allStates(model, DirectoryOrder::kAnyOrder)),
            (std::set<std::string>{"", "A", "AB", "B"}));

  model.apply(flushDirectory());
  EXPECT_EQ(names(allStates(model, DirectoryOrder::kAnyOrder)), (std::set<std::string>{"B"}));
}

TEST(DiskModel, ManyStatesAreSampledWithTheExtremesAmongThem) {
  DiskModel model(DiskImage::board({{"F", ""}, {"G", ""}}));
  for (std::uint32_t i = 0; i < 40; ++i) {
    model.apply(write(1, i * 100, std::string(100, 'f')));
    model.apply(write(2, i * 100, std::string(100, 'g')));
  }
  // Each file can keep 0 to 40 of its writes, so there are at least 41 * 41 = 1681 ways even
  // before writes torn at sector bounds are counted.
  ASSERT_GT(model.possibleStates(DirectoryOrder::kInOrder), 1000u);
  std::mt19937 random(7);
  const std::vector<DiskImage> sample = model.statesAfterCut(DirectoryOrder::kInOrder, 300, random);
  EXPECT_LE(sample.size(), 300u);
  EXPECT_GE(sample.size(), 250u);  // few repeats among 300 draws from over 1000
  const auto has = [&](const std::string& f, const std::string& g) {
    for (const DiskImage& state : sample) {
      if (state.read(kData, "F") == f && state.read(kData, "G") == g) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("", ""));
  EXPECT_TRUE(has(std::string(4000, 'f'), std::string(4000, 'g')));
}

TEST(PowerCutDos, ACreatedFileHasADurableNameAtOnceAndDurableDataOnlyAfterItsClose) {
  PowerCutDos dos(DiskImage::board({}), {});
  // The file is created by its bare name, so the current directory must be the one contentsOf
  // looks in.
  ASSERT_TRUE(dos.changeDirectory("\\ZEBL\\DATA").ok());
  const host::DosResult<host::Handle> handle = dos.createFile("TEMP.MSG");
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(dos.writeFile(handle.value(), std::string(255, 'x')).ok());
  // Replays the whole journal each time from the same empty board, so it can be asked again after
  // further calls.
  const auto statesNow = [&] {
    DiskModel model(DiskImage::board({}));
    for (const Step& step : dos.journal()) model.apply(step);
    return contentsOf(allStates(model, DirectoryOrder::kAnyOrder), "TEMP.MSG");
  };
  // No "-" in the set means the name survives every cut. The 255 bytes lie within one sector, so
  // they are there whole or not at all.
  EXPECT_EQ(statesNow(), (std::set<std::string>{"", std::string(255, 'x')}));
  ASSERT_TRUE(dos.closeFile(handle.value()).ok());
  EXPECT_EQ(statesNow(), (std::set<std::string>{std::string(255, 'x')}));
}

}  // namespace
}  // namespace autopost::test
