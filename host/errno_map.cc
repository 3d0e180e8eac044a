#include "host/errno_map.h"

#include <cerrno>

namespace autopost::host {

HostFailure mapErrno(int error, HostOperation operation, FailedAt place) {
  const bool last = place == FailedAt::kLastComponent;
  switch (error) {
    case ENOENT:
      return dosCode(last ? dos_error::kFileNotFound : dos_error::kPathNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
      return dosCode(dos_error::kPathNotFound);
    case ELOOP:
      // A link in the last place is a non-regular file where a file is named.
      return dosCode(last ? dos_error::kAccessDenied : dos_error::kPathNotFound);
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
      return dosCode(dos_error::kAccessDenied);
    case EMFILE:
    case ENFILE:
      return dosCode(dos_error::kTooManyOpenFiles);
    case ENOMEM:
      return dosCode(dos_error::kNotEnoughMemory);
    case EBADF:
      return dosCode(dos_error::kInvalidHandle);
    case EXDEV:
      return dosCode(dos_error::kNotSameDevice);
    case ENOSPC:
    case EDQUOT:
      // Data can stop short at a write, and at the flush that stores them
      // (a delayed allocation, a quota); for the rest a full disk refuses
      // access.
      if (operation == HostOperation::kWrite || operation == HostOperation::kFlush) {
        return {HostFailure::Kind::kShortWrite, 0};
      }
      return dosCode(dos_error::kAccessDenied);
    case EROFS:
      return deviceCode(device_error::kWriteProtected);
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
    case ESTALE:
    case ENOTCONN:
      return deviceCode(device_error::kDriveNotReady);
    case EMEDIUMTYPE:
      return deviceCode(device_error::kUnknownMedia);
    case EIO:
      switch (operation) {
        case HostOperation::kRead:
          return deviceCode(device_error::kReadFault);
        case HostOperation::kWrite:
        case HostOperation::kFlush:
          return deviceCode(device_error::kWriteFault);
        default:
          return deviceCode(device_error::kGeneralFailure);
      }
    default:
      return dosCode(dos_error::kNoCode);
  }
}

}  // namespace autopost::host
