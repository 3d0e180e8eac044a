#include "host/errno_map.h"

#include <cerrno>

namespace autopost::host {
namespace {

HostFailure dosCode(std::uint8_t code) {
  return {HostFailure::Kind::kDosCode, code};
}
HostFailure deviceCode(std::uint8_t code) {
  return {HostFailure::Kind::kDeviceCode, code};
}

}  // namespace

HostFailure mapErrno(int error, HostOperation operation, FailedAt place) {
  const bool last = place == FailedAt::kLastComponent;
  switch (error) {
    case ENOENT:
      return dosCode(last ? 2 : 3);
    case ENOTDIR:
    case ENAMETOOLONG:
      return dosCode(3);
    case ELOOP:
      // A link in the last place is a non-regular file where a file is named.
      return dosCode(last ? 5 : 3);
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return dosCode(5);
    case EMFILE:
    case ENFILE:
      return dosCode(4);
    case ENOMEM:
      return dosCode(8);
    case EBADF:
      return dosCode(6);
    case EXDEV:
      return dosCode(17);
    case ENOSPC:
    case EDQUOT:
      // Only a write can stop short; for the rest a full disk refuses access.
      if (operation == HostOperation::kWrite) return {HostFailure::Kind::kShortWrite, 0};
      return dosCode(5);
    case EROFS:
      return deviceCode(0);  // write-protected
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN:
      return deviceCode(2);  // drive not ready
    case EMEDIUMTYPE:
      return deviceCode(7);  // media type not recognised
    case EIO:
      switch (operation) {
        case HostOperation::kRead:
          return deviceCode(11);  // read fault
        case HostOperation::kWrite:
        case HostOperation::kFlush:
          return deviceCode(10);  // write fault
        default:
          return deviceCode(12);  // general failure
      }
    default:
      return dosCode(0);
  }
}

}  // namespace autopost::host
