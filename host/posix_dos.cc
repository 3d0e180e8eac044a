#include "host/posix_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

#include "host/dos_path.h"
#include "host/durable_rename.h"
#include "host/wildcard.h"

namespace autopost::host {
namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

constexpr std::uint16_t kMaxParagraphs = 0xFFFF;

// "The path is not found": a symbolic link that leaves the drive, or a name
// that cannot be a directory.
HostFailure pathNotFound() {
  return dosCode(dos_error::kPathNotFound);
}

HostFailure accessDenied() {
  return dosCode(dos_error::kAccessDenied);
}

std::string realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// The components of a host path: empty ones and "." left out, ".." kept for
// the caller to compare or to apply.
std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

// The components of the absolute host path `path` below `root` (components
// of an absolute path), or nothing when it lies outside.
std::optional<std::vector<std::string>> componentsBelow(const std::vector<std::string>& root,
                                                        std::string_view path) {
  std::vector<std::string> components = pathComponents(path);
  if (components.size() < root.size() ||
      !std::equal(root.begin(), root.end(), components.begin())) {
    return std::nullopt;
  }
  components.erase(components.begin(),
                   components.begin() + static_cast<std::ptrdiff_t>(root.size()));
  return components;
}

// Read-only: no owner write bit; hidden: the others' execute bit or a name
// starting with a dot; system: the group's execute bit.
std::uint8_t attributesOf(const std::string& name, const struct stat& status) {
  std::uint8_t attributes = 0;
  if ((status.st_mode & S_IWUSR) == 0) attributes |= attribute::kReadOnly;
  if ((status.st_mode & S_IXOTH) != 0 || name.starts_with('.')) attributes |= attribute::kHidden;
  if ((status.st_mode & S_IXGRP) != 0) attributes |= attribute::kSystem;
  return attributes;
}

bool isReadOnly(const struct stat& status) {
  return (status.st_mode & S_IWUSR) == 0;
}

// Gives the file `fd` the owner, group and read-write bits of `model`, as far
// as the process may: root sets both, others a group they belong to; what
// may not be set stays as it is, silently. Execute bits (the hidden and
// system attributes) are not carried over.
void takeOwnership(int fd, const struct stat& model) {
  if (::fchown(fd, model.st_uid, model.st_gid) != 0) {
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), model.st_gid));
  }
  constexpr mode_t kGroupAndOthersReadWrite = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
  static_cast<void>(::fchmod(fd, (model.st_mode & kGroupAndOthersReadWrite) | S_IRUSR | S_IWUSR));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// Lists a directory's names ("." and ".." left out); returns 0, or the errno
// of the failure.
int listDirectory(int directory, std::vector<std::string>& names) {
  UniqueFd fd(::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  DirStream stream(::fdopendir(fd.get()));
  if (!stream) return errno;
  fd.release();
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) return errno;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

int renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
#ifdef RENAME_NOREPLACE
  return ::renameat2(fromDirectory, from, toDirectory, to, RENAME_NOREPLACE);
#else
  return static_cast<int>(
      ::syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 1u /* RENAME_NOREPLACE */));
#endif
}

// The primitive directory calls that a durable rename is made of.
struct PosixDirectories {
  static int result(int status) { return status == 0 ? 0 : errno; }
  int renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return result(autopost::host::renameNoReplace(fromDirectory, from, toDirectory, to));
  }
  int link(int fromDirectory, const char* from, int toDirectory, const char* to) {
    return result(::linkat(fromDirectory, from, toDirectory, to, 0));
  }
  int unlink(int directory, const char* name) { return result(::unlinkat(directory, name, 0)); }
  int flushDirectory(int directory) { return result(::fsync(directory)); }
  bool sameDirectory(int a, int b) {
    struct stat first;
    struct stat second;
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
  }
};

// The address space the process uses now, in bytes; 0 when unknown.
std::uint64_t addressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

PosixDos::PosixDos(const std::string& driveRoot) {
  const std::string root = driveRoot.empty() ? std::string("/") : driveRoot;
  // A path descriptor: the root is only passed through, never listed, so a
  // root that may be searched but not read (0311) serves.
  root_.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_.valid()) throw std::system_error(errno, std::generic_category(), root);
  const std::string resolved = realPath(root);
  if (resolved.empty()) throw std::system_error(errno, std::generic_category(), root);
  rootPaths_.push_back(pathComponents(resolved));

  // The working directory is taken in physical form, so its place needs no
  // links to be followed.
  std::string cwd;
  if (std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free); here) {
    cwd = realPath(here.get());
  }
  if (auto below = componentsBelow(rootPaths_.front(), cwd); !cwd.empty() && below) {
    current_ = *below;
  }
  // Links may name the drive as ZEBL_DRIVE spells it, when that differs.
  std::string spelled = root;
  if (!spelled.starts_with('/')) {
    if (cwd.empty()) return;
    spelled = cwd + "/" + spelled;
  }
  if (auto components = pathComponents(spelled); components != rootPaths_.front()) {
    rootPaths_.push_back(std::move(components));
  }
}

PosixDos::~PosixDos() = default;

std::string PosixDos::currentDirectory() const {
  return dosPathString(current_);
}

template <class T>
DosResult<T> PosixDos::report(const HostFailure& failure) {
  switch (failure.kind) {
    case HostFailure::Kind::kDeviceCode:
      if (handler_ != nullptr) handler_->onDeviceFailure(failure.code);
      return DosResult<T>::failure(dos_error::kNoCode);
    case HostFailure::Kind::kShortWrite:
      // A full disk met while a directory update was made durable: the
      // update is refused, as a create or rename on a full disk is.
      return DosResult<T>::failure(dos_error::kAccessDenied);
    case HostFailure::Kind::kDosCode:
      break;
  }
  return DosResult<T>::failure(failure.code);
}

// ---- Names ------------------------------------------------------------------

PosixDos::Failure PosixDos::findEntry(int directory, const std::string& name,
                                      HostOperation operation, FailedAt place,
                                      std::string& entry, struct stat* status) const {
  struct stat exact;
  if (::fstatat(directory, name.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) {
    entry = name;
    if (status != nullptr) *status = exact;
    return std::nullopt;
  }
  if (errno != ENOENT) return mapErrno(errno, operation, place);
  // No exact match: the first name in byte order that differs only in case.
  std::vector<std::string> names;
  if (const int error = listDirectory(directory, names)) return mapErrno(error, operation, place);
  std::optional<std::string> best;
  for (std::string& candidate : names) {
    if (equalsIgnoringAsciiCase(candidate, name) && (!best || candidate < *best)) {
      best = std::move(candidate);
    }
  }
  if (!best) return mapErrno(ENOENT, operation, place);
  entry = std::move(*best);
  return std::nullopt;
}

// Steps from the directory on top of `stack` (the root when empty) into its
// entry `entry`. A symbolic link is followed here, one component at a time,
// and fails when it would leave the drive.
PosixDos::Failure PosixDos::enterDirectory(std::vector<UniqueFd>& stack, const std::string& entry,
                                           int& links, HostOperation operation,
                                           const struct stat* known) const {
  const int top = stack.empty() ? root_.get() : stack.back().get();
  struct stat status;
  if (known != nullptr) {
    status = *known;  // the lookup's own status of this very entry
  } else if (::fstatat(top, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return mapErrno(errno, operation, FailedAt::kOnTheWay);
  }
  if (S_ISDIR(status.st_mode)) {
    UniqueFd next(
        ::openat(top, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!next.valid()) return mapErrno(errno, operation, FailedAt::kOnTheWay);
    stack.push_back(std::move(next));
    return std::nullopt;
  }
  if (!S_ISLNK(status.st_mode)) return mapErrno(ENOTDIR, operation, FailedAt::kOnTheWay);

  if (++links > kMaxLinks) return mapErrno(ELOOP, operation, FailedAt::kOnTheWay);
  std::string target(PATH_MAX, '\0');
  const ssize_t length = ::readlinkat(top, entry.c_str(), target.data(), target.size());
  if (length < 0) return mapErrno(errno, operation, FailedAt::kOnTheWay);
  if (static_cast<std::size_t>(length) >= target.size()) {
    return mapErrno(ENAMETOOLONG, operation, FailedAt::kOnTheWay);
  }
  target.resize(static_cast<std::size_t>(length));

  std::vector<std::string> parts;
  if (target.starts_with('/')) {
    std::optional<std::vector<std::string>> below;
    for (const auto& rootPath : rootPaths_) {
      if ((below = componentsBelow(rootPath, target))) break;
    }
    if (!below) return pathNotFound();  // it points outside the drive
    parts = std::move(*below);
    stack.clear();
  } else {
    parts = pathComponents(target);
  }
  for (const std::string& part : parts) {
    if (part == "..") {
      if (stack.empty()) return pathNotFound();  // above the drive's root
      stack.pop_back();
      continue;
    }
    if (auto failure = enterDirectory(stack, part, links, operation)) return failure;
  }
  return std::nullopt;
}

PosixDos::Failure PosixDos::openDirectory(const std::vector<std::string>& components,
                                          HostOperation operation, UniqueFd& directory,
                                          std::vector<std::string>* matched) const {
  std::vector<UniqueFd> stack;
  int links = 0;
  for (const std::string& component : components) {
    const int top = stack.empty() ? root_.get() : stack.back().get();
    std::string entry;
    struct stat status;
    status.st_mode = 0;  // not known: the name matched in another letter case
    if (auto failure = findEntry(top, component, operation, FailedAt::kOnTheWay, entry, &status)) {
      return failure;
    }
    if (auto failure = enterDirectory(stack, entry, links, operation,
                                      status.st_mode != 0 ? &status : nullptr)) {
      return failure;
    }
    if (matched != nullptr) matched->push_back(std::move(entry));
  }
  if (!stack.empty()) {
    directory = std::move(stack.back());
    return std::nullopt;
  }
  // A descriptor of its own, so that a lock on it is its own too.
  directory.reset(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return mapErrno(errno, operation, FailedAt::kOnTheWay);
  return std::nullopt;
}

PosixDos::Failure PosixDos::locate(std::string_view name, HostOperation operation,
                                   Place& place) const {
  const DosResult<DosName> parsed = parseDosName(name, current_);
  if (!parsed.ok()) return dosCode(*parsed.error());
  const DosName& dosName = parsed.value();
  if (dosName.namesDirectory) {
    // A directory where a file is named.
    UniqueFd directory;
    if (auto failure = openDirectory(dosName.components, operation, directory)) return failure;
    return accessDenied();
  }
  std::vector<std::string> parent(dosName.components.begin(), dosName.components.end() - 1);
  if (auto failure = openDirectory(parent, operation, place.directory)) return failure;
  place.givenName = dosName.components.back();
  std::string entry;
  if (auto failure = findEntry(place.directory.get(), place.givenName, operation,
                               FailedAt::kLastComponent, entry)) {
    if (*failure != mapErrno(ENOENT, operation, FailedAt::kLastComponent)) return failure;
  } else {
    place.entry = std::move(entry);
  }
  return std::nullopt;
}

// ---- Files ------------------------------------------------------------------

std::optional<PosixDos::ReadName> PosixDos::readNameOf(const Place& place) const {
  struct stat directory;
  if (!place.entry || ::fstat(place.directory.get(), &directory) != 0) return std::nullopt;
  std::string name = *place.entry;
  std::transform(name.begin(), name.end(), name.begin(), asciiUpper);
  return ReadName{directory.st_dev, directory.st_ino, std::move(name)};
}

const PosixDos::OpenFile* PosixDos::fileUnderReview() const {
  const OpenFile* latest = nullptr;
  for (const auto& [handle, file] : files_) {
    if (!file.writable && (latest == nullptr || file.order > latest->order)) latest = &file;
  }
  return latest;
}

DosResult<Handle> PosixDos::openFile(std::string_view name) {
  Place place;
  if (auto failure = locate(name, HostOperation::kOther, place)) return report<Handle>(*failure);
  if (!place.entry) return DosResult<Handle>::failure(dos_error::kFileNotFound);
  struct stat status;
  if (::fstatat(place.directory.get(), place.entry->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return reportErrno<Handle>(errno, HostOperation::kOther);
  }
  // Checked before the open, so that a FIFO is never opened at all.
  if (!S_ISREG(status.st_mode)) return report<Handle>(accessDenied());
  UniqueFd fd(::openat(place.directory.get(), place.entry->c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return reportErrno<Handle>(errno, HostOperation::kOther);
  if (::fstat(fd.get(), &status) != 0) return reportErrno<Handle>(errno, HostOperation::kOther);
  if (!S_ISREG(status.st_mode)) return report<Handle>(accessDenied());  // replaced meanwhile
  std::optional<ReadName> readName = readNameOf(place);
  if (readName) {
    UniqueFd pin(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!pin.valid()) return reportErrno<Handle>(errno, HostOperation::kOther);
    readFiles_[*readName] = ReadFile{std::move(pin), status.st_dev, status.st_ino, status.st_size};
  }
  const Handle handle = fd.get();
  files_[handle] = OpenFile{std::move(fd), false, false, ++opened_, std::move(readName)};
  return handle;
}

DosResult<Handle> PosixDos::createFile(std::string_view name) {
  Place place;
  if (auto failure = locate(name, HostOperation::kCreate, place)) return report<Handle>(*failure);
  UniqueFd fd;
  std::string newName = place.givenName;
  if (place.entry) {
    struct stat status;
    if (::fstatat(place.directory.get(), place.entry->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return reportErrno<Handle>(errno, HostOperation::kCreate);
    }
    if (!S_ISREG(status.st_mode) || isReadOnly(status)) return report<Handle>(accessDenied());
    if (status.st_nlink > 1) {
      // The file has another name as well (a rename by link and unlink cut
      // short): emptying it would empty the other name's file, so this name
      // gets a new file of its own instead.
      if (::unlinkat(place.directory.get(), place.entry->c_str(), 0) != 0) {
        return reportErrno<Handle>(errno, HostOperation::kCreate);
      }
      newName = *place.entry;
      place.entry.reset();
    }
  }
  if (place.entry) {
    struct stat status;
    fd.reset(::openat(place.directory.get(), place.entry->c_str(),
                      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return reportErrno<Handle>(errno, HostOperation::kCreate);
    // Truncated only once the open file is known to be a writable regular one.
    if (::fstat(fd.get(), &status) != 0) return reportErrno<Handle>(errno, HostOperation::kCreate);
    if (!S_ISREG(status.st_mode) || isReadOnly(status)) return report<Handle>(accessDenied());
    if (::ftruncate(fd.get(), 0) != 0) return reportErrno<Handle>(errno, HostOperation::kCreate);
  } else {
    // Under review, no more than the owner's until the file's own bits are set.
    const mode_t mode = fileUnderReview() != nullptr ? S_IRUSR | S_IWUSR : 0666;
    fd.reset(::openat(place.directory.get(), newName.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd.valid()) return reportErrno<Handle>(errno, HostOperation::kCreate);
    // The new entry is made durable now; the data follows at the close.
    if (::fsync(place.directory.get()) != 0) {
      return reportErrno<Handle>(errno, HostOperation::kFlush);
    }
  }
  if (const OpenFile* reviewed = fileUnderReview()) {
    struct stat model;
    if (::fstat(reviewed->fd.get(), &model) == 0) takeOwnership(fd.get(), model);
  }
  const Handle handle = fd.get();
  files_[handle] = OpenFile{std::move(fd), true, true, ++opened_, std::nullopt};
  return handle;
}

DosResult<std::uint16_t> PosixDos::readFile(Handle handle, std::span<char> buffer) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return DosResult<std::uint16_t>::failure(dos_error::kInvalidHandle);
  buffer = buffer.first(std::min<std::size_t>(buffer.size(), 0xFFFF));
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(file->second.fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return reportErrno<std::uint16_t>(errno, HostOperation::kRead);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint16_t>(done);
}

DosResult<std::uint16_t> PosixDos::writeFile(Handle handle, std::span<const char> bytes) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return DosResult<std::uint16_t>::failure(dos_error::kInvalidHandle);
  if (!file->second.writable) return DosResult<std::uint16_t>::failure(dos_error::kAccessDenied);
  assert(bytes.size() <= 0xFFFF && "a DOS write moves at most 65535 bytes");
  bytes = bytes.first(std::min<std::size_t>(bytes.size(), 0xFFFF));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(file->second.fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const HostFailure failure = mapErrno(errno, HostOperation::kWrite);
      if (failure.kind == HostFailure::Kind::kShortWrite) break;  // the disk is full
      return report<std::uint16_t>(failure);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::uint16_t>(done);
}

DosResult<std::uint32_t> PosixDos::seekFile(Handle handle, std::int32_t offset, SeekFrom from) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return DosResult<std::uint32_t>::failure(dos_error::kInvalidHandle);
  const int whence = from == SeekFrom::kStart     ? SEEK_SET
                     : from == SeekFrom::kCurrent ? SEEK_CUR
                                                  : SEEK_END;
  const off_t position = ::lseek(file->second.fd.get(), offset, whence);
  if (position < 0) return reportErrno<std::uint32_t>(errno, HostOperation::kOther);
  if (from == SeekFrom::kEnd && file->second.readName) {
    // The end found now is the one a later rename compares with.
    const auto read = readFiles_.find(*file->second.readName);
    struct stat status;
    if (read != readFiles_.end() && ::fstat(file->second.fd.get(), &status) == 0 &&
        status.st_dev == read->second.device && status.st_ino == read->second.inode) {
      read->second.end = status.st_size;
    }
  }
  // A DOS file pointer has 32 bits.
  if (position > static_cast<off_t>(UINT32_MAX))
    return DosResult<std::uint32_t>::failure(dos_error::kNoCode);
  return static_cast<std::uint32_t>(position);
}

DosResult<Stored> PosixDos::closeFile(Handle handle) {
  const auto file = files_.find(handle);
  if (file == files_.end()) return DosResult<Stored>::failure(dos_error::kInvalidHandle);
  OpenFile closing = std::move(file->second);
  files_.erase(file);
  int error = 0;
  if (closing.created && ::fsync(closing.fd.get()) != 0) error = errno;
  // The descriptor goes whatever fsync said; EINTR from close still closed it.
  if (::close(closing.fd.release()) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0) return Stored::kAll;
  const HostFailure failure = mapErrno(error, HostOperation::kFlush);
  if (failure.kind == HostFailure::Kind::kShortWrite) return Stored::kDiskFull;
  return report<Stored>(failure);
}

// ---- Directories --------------------------------------------------------------

DosStatus PosixDos::deleteFile(std::string_view name) {
  Place place;
  if (auto failure = locate(name, HostOperation::kOther, place)) return report<Done>(*failure);
  if (!place.entry) return DosStatus::failure(dos_error::kFileNotFound);
  struct stat status;
  if (::fstatat(place.directory.get(), place.entry->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return reportErrno<Done>(errno, HostOperation::kOther);
  }
  if (!S_ISREG(status.st_mode) || isReadOnly(status)) return report<Done>(accessDenied());
  if (::unlinkat(place.directory.get(), place.entry->c_str(), 0) != 0) {
    return reportErrno<Done>(errno, HostOperation::kOther);
  }
  if (auto readName = readNameOf(place)) readFiles_.erase(*readName);
  if (::fsync(place.directory.get()) != 0) return reportErrno<Done>(errno, HostOperation::kFlush);
  return success();
}

DosStatus PosixDos::renameFile(std::string_view from, std::string_view to) {
  Place source;
  if (auto failure = locate(from, HostOperation::kRename, source)) return report<Done>(*failure);
  if (!source.entry) return DosStatus::failure(dos_error::kFileNotFound);
  struct stat status;
  if (::fstatat(source.directory.get(), source.entry->c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return reportErrno<Done>(errno, HostOperation::kRename);
  }
  if (!S_ISREG(status.st_mode)) return report<Done>(accessDenied());
  // Only the file that was read, as long as it was when its end was found.
  const std::optional<ReadName> readName = readNameOf(source);
  if (const auto read = readName ? readFiles_.find(*readName) : readFiles_.end();
      read != readFiles_.end() &&
      (status.st_dev != read->second.device || status.st_ino != read->second.inode ||
       status.st_size > read->second.end)) {
    return report<Done>(accessDenied());
  }

  Place target;
  if (auto failure = locate(to, HostOperation::kRename, target)) return report<Done>(*failure);
  // Never onto an existing entry, whatever its case (the kernel checks only
  // the exact name).
  if (target.entry) return report<Done>(accessDenied());
  PosixDirectories directories;
  if (const auto failure = renameDurably(directories, source.directory.get(), source.entry->c_str(),
                                         target.directory.get(), target.givenName.c_str())) {
    return reportErrno<Done>(failure->error, failure->operation);
  }
  if (readName) readFiles_.erase(*readName);  // the name no longer leads to what was read
  return success();
}

DosStatus PosixDos::changeDirectory(std::string_view path) {
  const DosResult<DosName> parsed = parseDosName(path, current_);
  if (!parsed.ok()) return DosStatus::failure(*parsed.error());
  // An empty name names no directory to change to.
  if (parsed.value().empty) return DosStatus::failure(dos_error::kPathNotFound);
  UniqueFd directory;
  std::vector<std::string> matched;
  if (auto failure =
          openDirectory(parsed.value().components, HostOperation::kOther, directory, &matched)) {
    return report<Done>(*failure);
  }
  current_ = std::move(matched);
  return success();
}

DosStatus PosixDos::findFirst(std::string_view pattern, std::uint8_t attributes) {
  if (transferArea_ == nullptr) return DosStatus::failure(dos_error::kNoCode);
  const DosResult<DosName> parsed = parseDosName(pattern, current_);
  if (!parsed.ok()) return DosStatus::failure(*parsed.error());
  const DosName& dosName = parsed.value();
  std::vector<std::string> directoryComponents = dosName.components;
  std::string namePattern;
  if (!dosName.namesDirectory) {
    namePattern = directoryComponents.back();
    directoryComponents.pop_back();
  }
  UniqueFd directory;
  std::vector<std::string> matched;
  if (auto failure =
          openDirectory(directoryComponents, HostOperation::kOther, directory, &matched)) {
    return report<Done>(*failure);
  }
  // A pattern that names only a directory matches no file in it.
  if (dosName.namesDirectory) return DosStatus::failure(dos_error::kFileNotFound);

  std::vector<std::string> names;
  const bool wildcards = namePattern.find_first_of("*?") != std::string::npos;
  if (wildcards) {
    if (const int error = listDirectory(directory.get(), names)) {
      return reportErrno<Done>(error, HostOperation::kOther);
    }
  } else {
    // A plain name finds only what its lookup finds: on a host that holds
    // BACKUP.MSG and backup.msg side by side, deleting one leaves the other.
    std::string entry;
    if (auto failure = findEntry(directory.get(), namePattern, HostOperation::kOther,
                                 FailedAt::kLastComponent, entry)) {
      // A name that can name nothing (too long) matches nothing, as in a listing.
      const bool noMatch =
          failure->kind == HostFailure::Kind::kDosCode &&
          (failure->code == dos_error::kFileNotFound || failure->code == dos_error::kPathNotFound);
      return noMatch ? DosStatus::failure(dos_error::kFileNotFound) : report<Done>(*failure);
    }
    names.push_back(std::move(entry));
  }
  std::erase_if(names, [&](const std::string& name) {
    if (wildcards && !matchesDosPattern(name, namePattern)) return true;
    struct stat status;
    if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (!S_ISREG(status.st_mode)) return true;
    const std::uint8_t found = attributesOf(name, status);
    const std::uint8_t excluded = (attribute::kHidden | attribute::kSystem) & ~attributes;
    return (found & excluded) != 0;
  });
  if (names.empty()) return DosStatus::failure(dos_error::kFileNotFound);
  std::sort(names.begin(), names.end());
  transferArea_->pending = std::move(names);
  transferArea_->directory = std::move(matched);
  transferArea_->name.clear();
  // The rest are looked at again as find next reaches them, as DOS reads the
  // directory as it goes; the first is certain to be there still or gone.
  if (findNext().ok()) return success();
  return DosStatus::failure(dos_error::kFileNotFound);
}

DosStatus PosixDos::findNext() {
  FindBuffer* buffer = transferArea_;
  if (buffer == nullptr) return DosStatus::failure(dos_error::kNoCode);
  if (buffer->pending.empty()) return DosStatus::failure(dos_error::kNoMoreFiles);
  UniqueFd directory;
  if (openDirectory(buffer->directory, HostOperation::kOther, directory)) {
    buffer->pending.clear();
    return DosStatus::failure(dos_error::kNoMoreFiles);
  }
  while (!buffer->pending.empty()) {
    std::string name = std::move(buffer->pending.front());
    buffer->pending.erase(buffer->pending.begin());
    struct stat status;
    if (::fstatat(directory.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(status.st_mode)) continue;
    buffer->attributes = attributesOf(name, status);
    buffer->size =
        static_cast<std::uint32_t>(std::min<off_t>(status.st_size, static_cast<off_t>(UINT32_MAX)));
    buffer->name = std::move(name);
    return success();
  }
  return DosStatus::failure(dos_error::kNoMoreFiles);
}

DosStatus PosixDos::lockCurrentDirectory() {
  UniqueFd directory;
  if (auto failure = openDirectory(current_, HostOperation::kOther, directory)) {
    return report<Done>(*failure);
  }
  struct stat status;
  if (::fstat(directory.get(), &status) != 0)
    return reportErrno<Done>(errno, HostOperation::kOther);
  for (const Lock& lock : locks_) {
    if (lock.device == status.st_dev && lock.inode == status.st_ino) return success();
  }
  while (::flock(directory.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return reportErrno<Done>(errno, HostOperation::kOther);
  }
  locks_.push_back(Lock{std::move(directory), status.st_dev, status.st_ino});
  return success();
}

DosStatus PosixDos::resizeMemoryBlock(std::uint16_t paragraphs, std::uint16_t& largest) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    largest = kMaxParagraphs;
    return success();
  }
  const std::uint64_t used = addressSpaceInUse() + kHostReserveBytes;
  const std::uint64_t available = limit.rlim_cur > used ? limit.rlim_cur - used : 0;
  largest = static_cast<std::uint16_t>(std::min<std::uint64_t>(available / 16, kMaxParagraphs));
  if (paragraphs > largest) return DosStatus::failure(dos_error::kNotEnoughMemory);
  return success();
}

}  // namespace autopost::host
