/*
 * Simulates DOS file calls on an in-memory disk and works out what the disk could hold if the
 * power failed. Each PowerCutDos call resolves its name with locate and turns its effects into
 * Steps, which record applies to a DiskModel and appends to a journal. The model keeps, for each
 * file and directory, the durable contents and the changes still pending, beside a current image
 * with everything applied. A flush makes the current contents durable. statesAfterCut combines the
 * ways in which each file and directory may have kept its pending changes, so the order of writes
 * and flushes decides which images are possible.
 */
#include "testing/power_cut_dos.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <numeric>
#include <set>

#include "host/dos_path.h"
#include "host/durable_rename.h"
#include "host/wildcard.h"

namespace autopost::test {
namespace {

using host::DosResult;
using host::DosStatus;
using host::Handle;

// No components give "", which is the key of the root directory in DiskImage::directories.
std::string joinPath(const std::vector<std::string>& components) {
  std::string path;
  for (const std::string& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

void applyToBytes(std::string& bytes, const Step& step) {
  if (step.kind == Step::Kind::kTruncate) {
    // The min keeps a truncate from lengthening a shorter file with zero bytes.
    bytes.resize(std::min<std::size_t>(bytes.size(), step.offset));
    return;
  }
  assert(step.kind == Step::Kind::kWrite);
  // Writes only ever continue a file, so no gap stands before one.
  assert(step.offset <= bytes.size());
  const std::size_t end = step.offset + step.bytes.size();
  // Grows the file only when the write passes its end: 4 bytes at offset 8 of a 10-byte file give
  // end 12, so two old bytes are overwritten and two are added.
  if (bytes.size() < end) bytes.resize(end);
  std::copy(step.bytes.begin(), step.bytes.end(), bytes.begin() + step.offset);
}

// An entry change applied where it still can be: a rename whose old name is
// not there (its creation was lost) is a rename that did not happen.
void applyToEntries(std::map<std::string, int>& entries, const Step& step) {
  switch (step.kind) {
    case Step::Kind::kAddEntry:
      entries[step.name] = step.file;
      break;
    case Step::Kind::kRemoveEntry:
      entries.erase(step.name);
      break;
    case Step::Kind::kRenameEntry:
      if (const auto found = entries.find(step.name); found != entries.end()) {
        // The number is copied out first, since the erase invalidates the iterator. If the new
        // name already exists, its entry is replaced.
        const int file = found->second;
        entries.erase(found);
        entries[step.toName] = file;
      }
      break;
    default:
      assert(false && "not an entry change");
  }
}

// Keeps the order of first appearance, which a set would not, so the durable contents stay at
// index 0 of the choices.
template <class T>
void appendUnique(std::vector<T>& choices, T choice) {
  if (std::find(choices.begin(), choices.end(), choice) == choices.end()) {
    choices.push_back(std::move(choice));
  }
}

Step makeStep(Step::Kind kind) {
  Step step;
  step.kind = kind;
  return step;
}
Step entryStep(Step::Kind kind, const std::string& directory, const std::string& name,
               int file = 0) {
  Step step = makeStep(kind);
  step.directory = directory;
  step.name = name;
  step.file = file;
  return step;
}
Step fileStep(Step::Kind kind, int file, std::uint32_t offset = 0, std::string bytes = {}) {
  Step step = makeStep(kind);
  step.file = file;
  step.offset = offset;
  step.bytes = std::move(bytes);
  return step;
}

}  // namespace

// ---- DiskImage ------------------------------------------------------------------

std::optional<std::string> DiskImage::read(const std::string& directory,
                                           const std::string& name) const {
  const auto entries = directories.find(directory);
  if (entries == directories.end()) return std::nullopt;
  const auto entry = entries->second.find(name);
  if (entry == entries->second.end()) return std::nullopt;
  const auto file = files.find(entry->second);
  // An entry without a file record reads as an empty file; nullopt is kept for a missing directory
  // or name.
  return file == files.end() ? std::string() : file->second;
}

// Renumbers files in the order in which a walk by path and name meets them, so images that differ
// only in file numbers compare equal. Entries A, B, C with files 7, 3, 7 become 1, 2, 1: the
// shared file stays shared. A file that no entry names is dropped, since nobody could read it
// after the cut.
DiskImage DiskImage::canonical() const {
  DiskImage image;
  std::map<int, int> renumbered;
  for (const auto& [path, entries] : directories) {
    auto& copy = image.directories[path];
    for (const auto& [name, file] : entries) {
      // The size is taken before the insertion, so the first file gets 1. For a file already met
      // emplace changes nothing and hands back its earlier number.
      const auto [slot, fresh] = renumbered.emplace(file, static_cast<int>(renumbered.size()) + 1);
      copy[name] = slot->second;
      if (fresh) {
        const auto bytes = files.find(file);
        image.files[slot->second] = bytes == files.end() ? std::string() : bytes->second;
      }
    }
  }
  return image;
}

DiskImage DiskImage::board(const std::map<std::string, std::string>& dataFiles) {
  DiskImage image;
  // The parent directories are listed even though they hold no files, because locate and
  // changeDirectory accept a directory only if it has a key of its own.
  image.directories[""] = {};
  image.directories["ZEBL"] = {};
  auto& data = image.directories[kDataDirectoryPath];
  int number = 0;
  for (const auto& [name, bytes] : dataFiles) {
    data[name] = ++number;
    image.files[number] = bytes;
  }
  return image;
}

// ---- DiskModel --------------------------------------------------------------------

DiskModel::DiskModel(const DiskImage& durable) : current_(durable) {
  for (const auto& [number, bytes] : durable.files) files_[number].durable = bytes;
  for (const auto& [path, entries] : durable.directories) directories_[path].durable = entries;
}

// A change goes two ways: into current_ at once, where later calls see it, and onto the pending
// list of its file or directory, from which a cut may lose it.
void DiskModel::apply(const Step& step) {
  switch (step.kind) {
    // A call's label changes nothing on the disk.
    case Step::Kind::kCall:
      break;
    case Step::Kind::kNewFile:
      files_[step.file] = FileState{};
      current_.files[step.file] = std::string();
      break;
    case Step::Kind::kAddEntry:
    case Step::Kind::kRemoveEntry:
    case Step::Kind::kRenameEntry:
      applyToEntries(current_.directories[step.directory], step);
      directories_[step.directory].pending.push_back(step);
      break;
    case Step::Kind::kWrite:
    case Step::Kind::kTruncate:
      applyToBytes(current_.files[step.file], step);
      files_[step.file].pending.push_back(step);
      break;
    // Covers the file's bytes but not the entry that names it. If that entry is still pending in
    // its directory, a cut can leave the flushed bytes without a name.
    case Step::Kind::kFlushFile: {
      FileState& file = files_[step.file];
      file.durable = current_.files[step.file];
      file.pending.clear();
      break;
    }
    case Step::Kind::kFlushDirectory: {
      DirectoryState& directory = directories_[step.directory];
      directory.durable = current_.directories[step.directory];
      directory.pending.clear();
      break;
    }
    case Step::Kind::kOpenOutput:
      ++openOutputs_[step.file];
      break;
    case Step::Kind::kCloseOutput:
      // Counts the handles open for output on each file. The record goes at zero, so the map holds
      // just the files that are still open for output.
      if (--openOutputs_[step.file] == 0) openOutputs_.erase(step.file);
      break;
  }
}

// Assumes that the changes to one file reach the disk in order: each choice is the durable bytes
// plus the first few pending steps, with the last write possibly cut short at a sector boundary.
std::vector<std::string> DiskModel::fileChoices(const FileState& file) const {
  std::vector<std::string> choices;
  std::string kept = file.durable;
  for (const Step& step : file.pending) {
    appendUnique(choices, kept);
    if (step.kind == Step::Kind::kWrite) {
      // The sectors this write filled before the power went.
      const std::size_t end = step.offset + step.bytes.size();
      // The bounds are the sector boundaries strictly inside the write. If kSectorBytes were 512,
      // 1000 bytes at offset 100 would end at 1100 and give the bounds 512 and 1024, hence partial
      // writes of 412 and 924 bytes. A boundary equal to the end is left out, because that is the
      // whole write, which is added separately.
      for (std::size_t bound = (step.offset / kSectorBytes + 1) * kSectorBytes; bound < end;
           bound += kSectorBytes) {
        Step part = step;
        part.bytes.resize(bound - step.offset);
        std::string partly = kept;
        applyToBytes(partly, part);
        appendUnique(choices, std::move(partly));
      }
    }
    applyToBytes(kept, step);
  }
  appendUnique(choices, std::move(kept));
  return choices;
}

// In order, n pending changes give at most n + 1 choices, one for each prefix. Otherwise every
// non-empty subset is tried in every order, which for 3 changes is 3 + 6 + 6 = 15 arrangements and
// for 8 already 109600; hence the assertion on the size.
std::vector<std::map<std::string, int>> DiskModel::directoryChoices(const DirectoryState& directory,
                                                                    DirectoryOrder order) const {
  std::vector<std::map<std::string, int>> choices;
  const std::vector<Step>& pending = directory.pending;
  if (order == DirectoryOrder::kInOrder) {
    std::map<std::string, int> kept = directory.durable;
    choices.push_back(kept);
    for (const Step& step : pending) {
      applyToEntries(kept, step);
      appendUnique(choices, kept);
    }
    return choices;
  }
  // Any subset of the changes, applied in any order. The first choice stays
  // the durable entries and the last all of the changes in order.
  assert(pending.size() <= 8 && "too many directory changes between flushes to reorder");
  choices.push_back(directory.durable);
  std::map<std::string, int> all = directory.durable;
  for (const Step& step : pending) applyToEntries(all, step);
  // Bit i of subset selects pending change i, so 5 selects changes 0 and 2.
  for (std::size_t subset = 1; subset < (std::size_t{1} << pending.size()); ++subset) {
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // Indices are added in ascending order, which next_permutation needs to visit every order
      // before it returns false.
      if ((subset >> i & 1) != 0) chosen.push_back(i);
    }
    do {
      std::map<std::string, int> kept = directory.durable;
      for (const std::size_t i : chosen) applyToEntries(kept, pending[i]);
      if (kept != all) appendUnique(choices, std::move(kept));
    } while (std::next_permutation(chosen.begin(), chosen.end()));
  }
  if (choices.front() != all) choices.push_back(all);
  return choices;
}

// Multiplies the choices, since each file and directory keeps its changes independently of the
// others: two files with 3 choices each and a directory with 4 give 36. Distinct images can be
// fewer, as the bytes of a file whose name was lost make no difference.
std::size_t DiskModel::possibleStates(DirectoryOrder order) const {
  std::size_t count = 1;
  for (const auto& [number, file] : files_) count *= fileChoices(file).size();
  for (const auto& [path, directory] : directories_) {
    count *= directoryChoices(directory, order).size();
  }
  return count;
}

// Tries every combination when there are at most `limit`, and otherwise samples them with the
// caller's generator. Equal images are merged, so the result can be shorter than the number of
// combinations tried. It comes back in the set's order, not in the order of the draws.
std::vector<DiskImage> DiskModel::statesAfterCut(DirectoryOrder order, std::size_t limit,
                                                 std::mt19937& random) const {
  std::vector<std::pair<int, std::vector<std::string>>> files;
  for (const auto& [number, file] : files_) files.emplace_back(number, fileChoices(file));
  std::vector<std::pair<std::string, std::vector<std::map<std::string, int>>>> directories;
  for (const auto& [path, directory] : directories_) {
    directories.emplace_back(path, directoryChoices(directory, order));
  }

  // One choice for each file, then for each directory.
  std::vector<std::size_t> radices;
  for (const auto& file : files) radices.push_back(file.second.size());
  for (const auto& directory : directories) radices.push_back(directory.second.size());
  const auto stateOf = [&](const std::vector<std::size_t>& choice) {
    DiskImage image;
    // The first files.size() digits of choice belong to files and the rest to directories, in the
    // order in which radices was filled.
    for (std::size_t i = 0; i < files.size(); ++i) {
      image.files[files[i].first] = files[i].second[choice[i]];
    }
    for (std::size_t i = 0; i < directories.size(); ++i) {
      image.directories[directories[i].first] = directories[i].second[choice[files.size() + i]];
    }
    return image.canonical();
  };

  std::set<DiskImage> states;
  const std::size_t total =
      std::accumulate(radices.begin(), radices.end(), std::size_t{1}, std::multiplies<>());
  std::vector<std::size_t> choice(radices.size(), 0);
  if (total <= limit) {
    for (std::size_t n = 0; n < total; ++n) {
      // Reads n as a number with mixed radices, lowest digit first, so that each n below total
      // gives a different combination. With radices 3 and 2, n = 4 gives the choices 1 and 1, and
      // n = 5 gives 2 and 1.
      std::size_t rest = n;
      for (std::size_t i = 0; i < radices.size(); ++i) {
        choice[i] = rest % radices[i];
        rest /= radices[i];
      }
      states.insert(stateOf(choice));
    }
  } else {
    states.insert(stateOf(choice));  // only what was durable
    for (std::size_t i = 0; i < radices.size(); ++i) choice[i] = radices[i] - 1;
    states.insert(stateOf(choice));  // nothing lost
    // Starts at 2 because two states were already tried above. A draw may repeat an earlier
    // combination, which the set absorbs.
    for (std::size_t n = 2; n < limit; ++n) {
      for (std::size_t i = 0; i < radices.size(); ++i) {
        choice[i] = std::uniform_int_distribution<std::size_t>(0, radices[i] - 1)(random);
      }
      states.insert(stateOf(choice));
    }
  }
  return {states.begin(), states.end()};
}

bool DiskModel::directoriesDurable() const {
  return std::all_of(directories_.begin(), directories_.end(),
                     [](const auto& directory) { return directory.second.pending.empty(); });
}

std::vector<int> DiskModel::filesWithPendingChanges() const {
  std::vector<int> pending;
  for (const auto& [number, file] : files_) {
    if (!file.pending.empty()) pending.push_back(number);
  }
  return pending;
}

// ---- PowerCutDos ------------------------------------------------------------------

PowerCutDos::PowerCutDos(const DiskImage& image, Options options)
    : options_(options), model_(image) {
  // New files are numbered above all those in the image; a reused number would make two unrelated
  // names share their bytes.
  for (const auto& [number, bytes] : image.files) nextFile_ = std::max(nextFile_, number + 1);
}

// The model reads the step before it is moved into the journal. The public calls reach the model
// through here, so the journal holds their steps in the order in which the model took them.
void PowerCutDos::record(Step step) {
  model_.apply(step);
  journal_.push_back(std::move(step));
}

// Callers log before they check anything, so calls that fail are in the journal too.
void PowerCutDos::call(std::string text) {
  Step step = makeStep(Step::Kind::kCall);
  step.bytes = std::move(text);
  record(std::move(step));
}

// Returns an error code if the path itself is no good. A missing file is not an error here:
// place.entry stays empty and the caller decides, since createFile and the target of a rename need
// exactly that.
std::optional<std::uint8_t> PowerCutDos::locate(std::string_view name, Place& place) const {
  const DosResult<host::DosName> parsed = host::parseDosName(name, current_);
  if (!parsed.ok()) return *parsed.error();
  const host::DosName& dosName = parsed.value();
  std::vector<std::string> parent = dosName.components;
  // For a name that stands for a directory, the components are already the whole directory path,
  // so nothing is removed.
  if (!dosName.namesDirectory) parent.pop_back();
  place.directory = joinPath(parent);
  place.components = parent;
  const auto entries = image().directories.find(place.directory);
  if (entries == image().directories.end()) return 3;
  if (dosName.namesDirectory) return 5;  // a directory where a file is named
  place.givenName = dosName.components.back();
  // An exact match goes before one that differs in case. With README and Readme both present,
  // "Readme" finds itself, while "readme" falls through to the loop below and finds README.
  if (entries->second.contains(place.givenName)) {
    place.entry = place.givenName;
    return std::nullopt;
  }
  // Else the first entry in byte order that differs only in letter case.
  for (const auto& [entry, file] : entries->second) {
    if (host::equalsIgnoringAsciiCase(entry, place.givenName)) {
      place.entry = entry;
      break;
    }
  }
  return std::nullopt;
}

// Counts names in all directories, as link can put a second name for a file in another one.
int PowerCutDos::linksTo(int file) const {
  int links = 0;
  for (const auto& [path, entries] : image().directories) {
    for (const auto& [name, number] : entries) links += number == file ? 1 : 0;
  }
  return links;
}

DosResult<Handle> PowerCutDos::openFile(std::string_view name) {
  call("openFile " + std::string(name));
  Place place;
  if (const auto code = locate(name, place)) return DosResult<Handle>::failure(*code);
  if (!place.entry) return DosResult<Handle>::failure(2);
  const Handle handle = nextHandle_++;
  // The handle holds the file's number, not its name, so it keeps working after the entry is
  // renamed or removed. The false marks it as read-only, which makes writeFile refuse it.
  handles_[handle] = OpenFile{image().directories.at(place.directory).at(*place.entry), 0, false};
  return handle;
}

// Empties a file that has a single name in place, and otherwise makes a new file. A truncation
// stays pending until a flush, so a cut can still bring back the old bytes, whereas a new entry is
// flushed before the call returns.
DosResult<Handle> PowerCutDos::createFile(std::string_view name) {
  call("createFile " + std::string(name));
  Place place;
  if (const auto code = locate(name, place)) return DosResult<Handle>::failure(*code);
  int file = 0;
  if (place.entry) {
    file = image().directories.at(place.directory).at(*place.entry);
    if (linksTo(file) > 1) {
      // As the host: a name that shares its file gets a new one of its own.
      record(entryStep(Step::Kind::kRemoveEntry, place.directory, *place.entry));
      // Takes over the spelling on the disk, so the new entry keeps its letter case even if the
      // caller wrote it differently. Clearing the entry then leads into the creation below.
      place.givenName = *place.entry;
      place.entry.reset();
    } else {
      record(fileStep(Step::Kind::kTruncate, file, 0));
    }
  }
  if (!place.entry) {
    file = nextFile_++;
    // The file comes before the entry that refers to it, and the flush after both. That flush also
    // covers the removal of a shared name above.
    record(fileStep(Step::Kind::kNewFile, file));
    record(entryStep(Step::Kind::kAddEntry, place.directory, place.givenName, file));
    record(entryStep(Step::Kind::kFlushDirectory, place.directory, ""));
  }
  record(fileStep(Step::Kind::kOpenOutput, file));
  const Handle handle = nextHandle_++;
  handles_[handle] = OpenFile{file, 0, true};
  return handle;
}

DosResult<std::uint16_t> PowerCutDos::readFile(Handle handle, std::span<char> buffer) {
  call("readFile " + std::to_string(handle) + ' ' + std::to_string(buffer.size()));
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return DosResult<std::uint16_t>::failure(6);
  const std::string& bytes = image().files.at(open->second.file);
  // A seek may have left the position past the end; the min then makes this a read of 0 bytes
  // rather than a wrapped subtraction in the next line.
  const std::size_t start = std::min<std::size_t>(open->second.position, bytes.size());
  // The count is returned in 16 bits, hence the cap. At position 90 of a 100-byte file a buffer of
  // 64 gets 10 bytes.
  const std::size_t count = std::min({buffer.size(), bytes.size() - start, std::size_t{0xFFFF}});
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, buffer.begin());
  open->second.position += static_cast<std::uint32_t>(count);
  return static_cast<std::uint16_t>(count);
}

DosResult<std::uint16_t> PowerCutDos::writeFile(Handle handle, std::span<const char> bytes) {
  call("writeFile " + std::to_string(handle) + ' ' + std::to_string(bytes.size()));
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return DosResult<std::uint16_t>::failure(6);
  if (!open->second.output) return DosResult<std::uint16_t>::failure(5);
  // An empty write records no change, so it adds no pending step to the file.
  if (bytes.empty()) return std::uint16_t{0};
  // The step takes the position before it is advanced. The bytes stay pending until a handle open
  // for output on this file is closed.
  record(fileStep(Step::Kind::kWrite, open->second.file, open->second.position,
                  std::string(bytes.begin(), bytes.end())));
  open->second.position += static_cast<std::uint32_t>(bytes.size());
  return static_cast<std::uint16_t>(bytes.size());
}

DosResult<std::uint32_t> PowerCutDos::seekFile(Handle handle, std::int32_t offset,
                                               host::SeekFrom from) {
  call("seekFile " + std::to_string(handle) + ' ' + std::to_string(offset));
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return DosResult<std::uint32_t>::failure(6);
  const std::int64_t base =
      from == host::SeekFrom::kStart ? 0
      : from == host::SeekFrom::kCurrent
          ? open->second.position
          : static_cast<std::int64_t>(image().files.at(open->second.file).size());
  // Summed in 64 bits so that a negative result shows: -128 from the end of a 100-byte file gives
  // -28, which fails and leaves the old position in place.
  const std::int64_t position = base + offset;
  if (position < 0) return DosResult<std::uint32_t>::failure(0);
  open->second.position = static_cast<std::uint32_t>(position);
  return open->second.position;
}

DosResult<host::Stored> PowerCutDos::closeFile(Handle handle) {
  call("closeFile " + std::to_string(handle));
  const auto open = handles_.find(handle);
  if (open == handles_.end()) return DosResult<host::Stored>::failure(6);
  // A copy, because the erase below destroys the entry.
  const OpenFile closing = open->second;
  handles_.erase(open);
  if (closing.output) {
    // Flushed before the output is counted as closed; the other way round, a cut between the two
    // steps would find a closed file with changes still pending. A read-only handle needs neither
    // step.
    record(fileStep(Step::Kind::kFlushFile, closing.file));
    record(fileStep(Step::Kind::kCloseOutput, closing.file));
  }
  return host::Stored::kAll;
}

void PowerCutDos::setDiskTransferArea(host::FindBuffer* buffer) {
  call("setDiskTransferArea");
  // Keeps the caller's pointer without owning it, so the buffer must outlive the searches that use
  // it. A search's whole state is in its buffer, so searches with different buffers can be
  // interleaved.
  transferArea_ = buffer;
}

// Collects all matching names at once and leaves them in the buffer for findNext to hand out.
// Files created after this point are therefore not found by the search.
DosStatus PowerCutDos::findFirst(std::string_view pattern, std::uint8_t /*attributes*/) {
  call("findFirst " + std::string(pattern));
  if (transferArea_ == nullptr) return DosStatus::failure(0);
  Place place;
  // locate answers 5 for a pattern that names a directory; to a search that means no matching
  // file, which is 2.
  if (const auto code = locate(pattern, place)) return DosStatus::failure(*code == 5 ? 2 : *code);
  transferArea_->pending.clear();
  for (const auto& [name, file] : image().directories.at(place.directory)) {
    if (host::matchesDosPattern(name, place.givenName)) transferArea_->pending.push_back(name);
  }
  // Stored with the search, so a later changeDirectory does not redirect findNext.
  transferArea_->directory = place.components;
  if (transferArea_->pending.empty()) return DosStatus::failure(2);
  // The status can be ignored: at least one name is waiting, and no entry has changed since it was
  // collected.
  findNext();
  return host::success();
}

DosStatus PowerCutDos::findNext() {
  if (transferArea_ == nullptr) return DosStatus::failure(0);
  const auto& entries = image().directories.at(joinPath(transferArea_->directory));
  while (!transferArea_->pending.empty()) {
    std::string name = std::move(transferArea_->pending.front());
    transferArea_->pending.erase(transferArea_->pending.begin());
    const auto entry = entries.find(name);
    // The file was deleted or renamed after findFirst listed it, so the search goes on to the next
    // name.
    if (entry == entries.end()) continue;
    transferArea_->name = std::move(name);
    transferArea_->attributes = 0;
    // Read when the name is handed out, so it includes writes made since findFirst.
    transferArea_->size = static_cast<std::uint32_t>(image().files.at(entry->second).size());
    return host::success();
  }
  return DosStatus::failure(18);
}

DosStatus PowerCutDos::deleteFile(std::string_view name) {
  call("deleteFile " + std::string(name));
  Place place;
  if (const auto code = locate(name, place)) return DosStatus::failure(*code);
  if (!place.entry) return DosStatus::failure(2);
  // Only the name goes. The bytes stay in the current image under their number, so open handles
  // can still read them. The flush that follows makes the removal durable before the call returns.
  record(entryStep(Step::Kind::kRemoveEntry, place.directory, *place.entry));
  record(entryStep(Step::Kind::kFlushDirectory, place.directory, ""));
  return host::success();
}

// The source is checked before the target, so its error is the one reported when both are bad. An
// existing target is refused, not replaced.
DosStatus PowerCutDos::renameFile(std::string_view from, std::string_view to) {
  call("renameFile " + std::string(from) + ' ' + std::string(to));
  Place source;
  if (const auto code = locate(from, source)) return DosStatus::failure(*code);
  if (!source.entry) return DosStatus::failure(2);
  Place target;
  if (const auto code = locate(to, target)) return DosStatus::failure(*code);
  if (target.entry) return DosStatus::failure(5);
  // Works on this object, so the directory operations it makes through the methods below become
  // separate steps in the journal. Any non-zero result is reported as code 0.
  if (host::renameDurably(*this, source.directory, source.entry->c_str(), target.directory,
                          target.givenName.c_str())) {
    return DosStatus::failure(0);
  }
  return host::success();
}

// Returns an errno value instead of setting errno, as do link, unlink and flushDirectory. With the
// option off it answers EINVAL before looking at any name.
int PowerCutDos::renameNoReplace(const std::string& fromDirectory, const char* from,
                                 const std::string& toDirectory, const char* to) {
  if (!options_.noReplaceRename) return EINVAL;
  if (fromDirectory != toDirectory) {
    // Across directories: two changes, one in each.
    const int linked = link(fromDirectory, from, toDirectory, to);
    return linked != 0 ? linked : unlink(fromDirectory, from);
  }
  if (image().directories.at(toDirectory).contains(to)) return EEXIST;
  // Within one directory the rename is a single step, so a cut cannot split it into its removal
  // and its addition.
  Step step = entryStep(Step::Kind::kRenameEntry, fromDirectory, from);
  step.toName = to;
  record(std::move(step));
  return 0;
}

int PowerCutDos::link(const std::string& fromDirectory, const char* from,
                      const std::string& toDirectory, const char* to) {
  const auto& source = image().directories.at(fromDirectory);
  const auto entry = source.find(from);
  if (entry == source.end()) return ENOENT;
  if (image().directories.at(toDirectory).contains(to)) return EEXIST;
  // Both names now carry the same file number, so a write through either is seen through both, and
  // createFile will count two links.
  record(entryStep(Step::Kind::kAddEntry, toDirectory, to, entry->second));
  return 0;
}

// Leaves the removal pending; it becomes durable with a flush of this directory.
int PowerCutDos::unlink(const std::string& directory, const char* name) {
  if (!image().directories.at(directory).contains(name)) return ENOENT;
  record(entryStep(Step::Kind::kRemoveEntry, directory, name));
  return 0;
}

int PowerCutDos::flushDirectory(const std::string& directory) {
  record(entryStep(Step::Kind::kFlushDirectory, directory, ""));
  return 0;
}

// The path is resolved against the current directory, which is replaced only once the new one is
// known to exist, so a failed call leaves it as it was.
DosStatus PowerCutDos::changeDirectory(std::string_view path) {
  call("changeDirectory " + std::string(path));
  const DosResult<host::DosName> parsed = host::parseDosName(path, current_);
  if (!parsed.ok()) return DosStatus::failure(*parsed.error());
  if (!image().directories.contains(joinPath(parsed.value().components))) {
    return DosStatus::failure(3);
  }
  current_ = parsed.value().components;
  return host::success();
}

host::DosVersion PowerCutDos::version() {
  call("version");
  return {3, 30};
}

DosStatus PowerCutDos::resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) {
  call("resizeMemoryBlock " + std::to_string(paragraphs));
  // Every request is granted, and the largest block is reported as the greatest 16-bit value,
  // whatever size was asked for.
  largest = 0xFFFF;
  return host::success();
}

// The handler is not kept, so this model does not call it; just the call itself is logged.
void PowerCutDos::setCriticalErrorHandler(host::CriticalErrorHandler* /*handler*/) {
  call("setCriticalErrorHandler");
}

DosStatus PowerCutDos::lockCurrentDirectory() {
  call("lockCurrentDirectory");
  return host::success();
}

}  // namespace autopost::test
