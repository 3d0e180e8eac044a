#pragma once

#include <cstdint>

namespace autopost {

// The counters of the fatal error report: one for each statement of the
// review pass, in the order the statements stand, so that an operator can
// tell from a report which step failed. The README shows the same table.
inline constexpr std::uint32_t kClearScreenCounter = 1;
inline constexpr std::uint32_t kBannerCounter = 2;
inline constexpr std::uint32_t kFirstLineEndCounter = 3;
inline constexpr std::uint32_t kSecondLineEndCounter = 4;
inline constexpr std::uint32_t kThirdLineEndCounter = 5;
inline constexpr std::uint32_t kEnterDataDirectoryCounter = 6;
inline constexpr std::uint32_t kLockBoardCounter = 7;
inline constexpr std::uint32_t kOpenAutopostCounter = 8;
inline constexpr std::uint32_t kOpenWorkFileCounter = 9;
inline constexpr std::uint32_t kReadRecordCounter = 10;
inline constexpr std::uint32_t kReviewRecordCounter = 11;
inline constexpr std::uint32_t kWriteKeptRecordCounter = 12;
inline constexpr std::uint32_t kEndOfFileCounter = 13;
inline constexpr std::uint32_t kCloseAutopostCounter = 14;
inline constexpr std::uint32_t kCloseWorkFileCounter = 15;
// The rotation.
inline constexpr std::uint32_t kArmTrapCounter = 16;
inline constexpr std::uint32_t kDeleteBackupCounter = 17;
inline constexpr std::uint32_t kBackUpAutopostCounter = 18;
inline constexpr std::uint32_t kPromoteWorkFileCounter = 19;
inline constexpr std::uint32_t kGoHomeCounter = 20;

}  // namespace autopost
