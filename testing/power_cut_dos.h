#pragma once

// Test support: a drive in memory that knows what a power cut would leave.
//
// PowerCutDos is a Dos whose files and directories live in a DiskModel. Each
// change it makes is one Step of its journal: a new file, an entry added,
// removed or renamed, a write, a truncation, a flush of a file or of a
// directory, and a marker for each host call. Replaying a prefix of the
// journal into a fresh DiskModel stands the drive at the moment the power
// went; statesAfterCut() then lists what the disk may hold after it:
//   - every change made durable by its flush is kept;
//   - a file keeps its changes since its last flush up to some point, in
//     order, the last write kept in part at 512-byte sector bounds;
//   - a directory keeps its changes since its last flush up to some point, in
//     order (DirectoryOrder::kInOrder), or any of them in any order
//     (kAnyOrder: some file systems reorder them).
// The host's durability rules are the model's: a new entry is flushed when
// created, a created file is flushed at its close, a delete or a rename is
// flushed in its directory before the call returns. The rename's own steps
// are the product's (host/durable_rename.h), on the model's primitives.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "host/dos.h"

namespace autopost::test {

inline constexpr std::size_t kSectorBytes = 512;

// A drive's files: each directory, by its path from the root ("" the root,
// "ZEBL/DATA"), maps names to file numbers; each file number has its bytes.
// Two names may share one file.
struct DiskImage {
  std::map<std::string, std::map<std::string, int>> directories;
  std::map<int, std::string> files;

  // The bytes that `name` in `directory` stands for, or nothing.
  std::optional<std::string> read(const std::string& directory, const std::string& name) const;
  // The same drive with its files numbered in order of their first name and
  // unreachable files left out, so that equal drives compare equal.
  DiskImage canonical() const;
  // \ZEBL\DATA holding the named files, each a file of its own.
  static DiskImage board(const std::map<std::string, std::string>& dataFiles);

  friend auto operator<=>(const DiskImage&, const DiskImage&) = default;
};

inline constexpr char kDataDirectoryPath[] = "ZEBL/DATA";

struct Step {
  enum class Kind : std::uint8_t {
    kCall,            // a host call begins; `bytes` is its name and arguments
    kNewFile,         // `file` comes to be, empty and nameless
    kAddEntry,        // `name` in `directory` now stands for `file`
    kRemoveEntry,     // `name` is removed from `directory`
    kRenameEntry,     // `name` becomes `toName`, atomically, in `directory`
    kWrite,           // `bytes` at `offset` of `file`
    kTruncate,        // `file` is cut to `offset` bytes
    kFlushFile,       // `file`'s data is made durable
    kFlushDirectory,  // `directory`'s entries are made durable
    kOpenOutput,      // `file` is open for writing (no change on the disk)
    kCloseOutput,     // and is closed again
  };
  Kind kind = Kind::kCall;
  std::string directory;
  std::string name;
  std::string toName;
  int file = 0;
  std::uint32_t offset = 0;
  std::string bytes;
};

enum class DirectoryOrder : std::uint8_t { kInOrder, kAnyOrder };

class DiskModel {
 public:
  // A drive whose contents are all durable.
  explicit DiskModel(const DiskImage& durable);

  void apply(const Step& step);
  // The drive as the running program sees it: nothing lost.
  const DiskImage& current() const { return current_; }

  // How many ways a power cut now may leave the disk (counted by the choices
  // for each file and directory, before equal results are merged).
  std::size_t possibleStates(DirectoryOrder order) const;
  // What a power cut now may leave, canonical and without repeats: all of it
  // when there are at most `limit` ways, else `limit` of them drawn with
  // `random`, the durable state alone and the current one always among them.
  std::vector<DiskImage> statesAfterCut(DirectoryOrder order, std::size_t limit,
                                        std::mt19937& random) const;

  // Whether every directory change is durable.
  bool directoriesDurable() const;
  // The files that have changes not yet durable, and those open for writing.
  std::vector<int> filesWithPendingChanges() const;
  const std::map<int, int>& openForOutput() const { return openOutputs_; }

 private:
  struct FileState {
    std::string durable;
    std::vector<Step> pending;  // writes and truncations since the last flush
  };
  struct DirectoryState {
    std::map<std::string, int> durable;
    std::vector<Step> pending;  // entry changes since the last flush
  };
  std::vector<std::string> fileChoices(const FileState& file) const;
  std::vector<std::map<std::string, int>> directoryChoices(const DirectoryState& directory,
                                                           DirectoryOrder order) const;

  DiskImage current_;
  std::map<int, FileState> files_;
  std::map<std::string, DirectoryState> directories_;
  std::map<int, int> openOutputs_;  // file number to how many handles write it
};

class PowerCutDos final : public host::Dos {
 public:
  struct Options {
    // Without it a rename is a link and an unlink.
    bool noReplaceRename = true;
  };

  explicit PowerCutDos(const DiskImage& image, Options options);

  // Every change so far, with a kCall marker before each host call's own.
  const std::vector<Step>& journal() const { return journal_; }
  const DiskImage& image() const { return model_.current(); }

  host::DosResult<host::Handle> openFile(std::string_view name) override;
  host::DosResult<host::Handle> createFile(std::string_view name) override;
  host::DosResult<std::uint16_t> readFile(host::Handle handle, std::span<char> buffer) override;
  host::DosResult<std::uint16_t> writeFile(host::Handle handle,
                                           std::span<const char> bytes) override;
  host::DosResult<std::uint32_t> seekFile(host::Handle handle, std::int32_t offset,
                                          host::SeekFrom from) override;
  host::DosResult<host::Stored> closeFile(host::Handle handle) override;
  void setDiskTransferArea(host::FindBuffer* buffer) override;
  host::DosStatus findFirst(std::string_view pattern, std::uint8_t attributes) override;
  host::DosStatus findNext() override;
  host::DosStatus deleteFile(std::string_view name) override;
  host::DosStatus renameFile(std::string_view from, std::string_view to) override;
  host::DosStatus changeDirectory(std::string_view path) override;
  host::DosVersion version() override;
  host::DosStatus resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) override;
  void setCriticalErrorHandler(host::CriticalErrorHandler* handler) override;
  host::DosStatus lockCurrentDirectory() override;

  // The primitive directory calls of a rename, for host::renameDurably.
  int renameNoReplace(const std::string& fromDirectory, const char* from,
                      const std::string& toDirectory, const char* to);
  int link(const std::string& fromDirectory, const char* from, const std::string& toDirectory,
           const char* to);
  int unlink(const std::string& directory, const char* name);
  int flushDirectory(const std::string& directory);
  bool sameDirectory(const std::string& a, const std::string& b) const { return a == b; }

 private:
  struct OpenFile {
    int file = 0;
    std::uint32_t position = 0;
    bool output = false;
  };
  struct Place {
    std::vector<std::string> components;  // of the directory
    std::string directory;
    std::string givenName;
    std::optional<std::string> entry;  // the entry the name matches, if any
  };

  void record(Step step);
  void call(std::string text);
  // The directory and entry a file name leads to; a DOS code when it leads nowhere.
  std::optional<std::uint8_t> locate(std::string_view name, Place& place) const;
  int linksTo(int file) const;

  Options options_;
  DiskModel model_;
  std::vector<Step> journal_;
  std::vector<std::string> current_;  // the current directory's components
  std::map<host::Handle, OpenFile> handles_;
  host::Handle nextHandle_ = 5;
  int nextFile_ = 1;
  host::FindBuffer* transferArea_ = nullptr;
};

}  // namespace autopost::test
