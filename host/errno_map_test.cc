/*
 * Checks the translation from errno values to DOS failures as one table of inputs and expected
 * results. Each row goes through mapErrno with its operation and place, and the whole HostFailure
 * is compared, so a right code of the wrong kind still fails. Small helpers build the expected
 * values from literal numbers, which means a changed constant in dos_error or device_error shows
 * up here as well.
 */
#include "host/errno_map.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace autopost::host {
namespace {

using Kind = HostFailure::Kind;
using Op = HostOperation;

constexpr HostFailure dos(std::uint8_t code) {
  return {Kind::kDosCode, code};
}
constexpr HostFailure device(std::uint8_t code) {
  return {Kind::kDeviceCode, code};
}
// The code must be 0 although it has no meaning for this kind, because equality compares both
// fields.
constexpr HostFailure shortWrite() {
  return {Kind::kShortWrite, 0};
}

TEST(MapErrno, EveryRow) {
  struct Row {
    int error;
    Op operation;
    // Given in each row, so the default argument of mapErrno is not exercised.
    FailedAt place;
    HostFailure expected;
  };
  constexpr auto kLast = FailedAt::kLastComponent;
  constexpr auto kWay = FailedAt::kOnTheWay;
  // Rows repeat an errno where the operation or the place decides: ENOENT gives 2 at the last
  // component but 3 on the way, and EIO gives 11 for a read, 10 for a write or flush and 12
  // otherwise. The last four take the default branch, where even errno 0 comes back as a failure
  // with code 0.
  const Row rows[] = {
      {ENOENT, Op::kOther, kLast, dos(2)},
      {ENOENT, Op::kOther, kWay, dos(3)},
      {ENOENT, Op::kRename, kWay, dos(3)},
      {ENOTDIR, Op::kOther, kWay, dos(3)},
      {ENAMETOOLONG, Op::kOther, kWay, dos(3)},
      {ENAMETOOLONG, Op::kCreate, kLast, dos(3)},
      {ELOOP, Op::kOther, kWay, dos(3)},
      {ELOOP, Op::kOther, kLast, dos(5)},  // a link where a file is named
      {EACCES, Op::kOther, kLast, dos(5)},
      {EPERM, Op::kOther, kLast, dos(5)},
      {EEXIST, Op::kCreate, kLast, dos(5)},
      {EISDIR, Op::kOther, kLast, dos(5)},
      {EBUSY, Op::kOther, kLast, dos(5)},
      {ETXTBSY, Op::kOther, kLast, dos(5)},
      {EWOULDBLOCK, Op::kOther, kLast, dos(5)},
      {EMFILE, Op::kOther, kLast, dos(4)},
      {ENFILE, Op::kCreate, kLast, dos(4)},
      {ENOMEM, Op::kOther, kLast, dos(8)},
      {EBADF, Op::kRead, kLast, dos(6)},
      {EXDEV, Op::kRename, kLast, dos(17)},
      {ENOSPC, Op::kWrite, kLast, shortWrite()},
      {EDQUOT, Op::kWrite, kLast, shortWrite()},
      {ENOSPC, Op::kCreate, kLast, dos(5)},
      {EDQUOT, Op::kRename, kLast, dos(5)},
      {ENOSPC, Op::kFlush, kLast, shortWrite()},
      {EDQUOT, Op::kFlush, kLast, shortWrite()},
      {EROFS, Op::kCreate, kLast, device(0)},
      {EROFS, Op::kOther, kWay, device(0)},
      {ENXIO, Op::kOther, kLast, device(2)},
      {ENODEV, Op::kOther, kLast, device(2)},
      {ENOMEDIUM, Op::kRead, kLast, device(2)},
      {ESTALE, Op::kOther, kWay, device(2)},
      {ENOTCONN, Op::kWrite, kLast, device(2)},
      {EMEDIUMTYPE, Op::kOther, kLast, device(7)},
      {EIO, Op::kRead, kLast, device(11)},
      {EIO, Op::kWrite, kLast, device(10)},
      {EIO, Op::kFlush, kLast, device(10)},
      {EIO, Op::kOther, kLast, device(12)},
      {EIO, Op::kCreate, kLast, device(12)},
      {EIO, Op::kRename, kWay, device(12)},
      {EINVAL, Op::kOther, kLast, dos(0)},
      {EFBIG, Op::kWrite, kLast, dos(0)},
      {EOVERFLOW, Op::kRead, kLast, dos(0)},
      {0, Op::kOther, kLast, dos(0)},
  };
  for (const Row& row : rows) {
    const HostFailure got = mapErrno(row.error, row.operation, row.place);
    // The message names operation and place because the errno text alone would not identify the
    // row. The casts are needed since the enums have no stream output and a std::uint8_t would
    // print as a character.
    EXPECT_EQ(got, row.expected) << std::strerror(row.error) << ", operation "
                                 << static_cast<int>(row.operation) << ", place "
                                 << static_cast<int>(row.place) << ": got kind "
                                 << static_cast<int>(got.kind) << " code "
                                 << static_cast<int>(got.code);
  }
}

}  // namespace
}  // namespace autopost::host
