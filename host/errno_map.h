#pragma once

#include <cstdint>

#include "host/dos.h"

namespace autopost::host {

// What a host call was doing when it failed; some errno values mean different
// things for a read, a write and the rest.
enum class HostOperation : std::uint8_t {
  kRead,    // reading file data
  kWrite,   // writing file data
  kFlush,   // making written data durable (fsync)
  kCreate,  // making a new entry: create
  kRename,  // rename or move
  kOther,   // open, lookup, delete, change directory, lock, search
};

// Where in a name the failure struck: at the last component, or at a
// directory on the way to it.
enum class FailedAt : std::uint8_t { kLastComponent, kOnTheWay };

// A host failure as the DOS layer reports it.
struct HostFailure {
  enum class Kind : std::uint8_t {
    kDosCode,     // the call fails with this DOS error code
    kDeviceCode,  // a device failure with this code goes to the critical-error handler
    kShortWrite,  // the data stop short at a write or at their flush: the disk is full
  };
  Kind kind = Kind::kDosCode;
  std::uint8_t code = 0;  // unused for kShortWrite

  friend bool operator==(const HostFailure&, const HostFailure&) = default;
};

inline HostFailure dosCode(std::uint8_t code) {
  return {HostFailure::Kind::kDosCode, code};
}
inline HostFailure deviceCode(std::uint8_t code) {
  return {HostFailure::Kind::kDeviceCode, code};
}

// The one table from errno to DOS failure.
HostFailure mapErrno(int error, HostOperation operation, FailedAt place = FailedAt::kLastComponent);

}  // namespace autopost::host
