#include "lifecycle/system_call.h"

#include <array>

namespace autopost {

std::uint16_t systemCodeMap(std::uint8_t dosCode) {
  static constexpr std::array<std::uint16_t, 19> kNumbers = {
      51,  // 0  (none)
      51,  // 1  invalid function
      53,  // 2  file not found
      76,  // 3  path not found
      67,  // 4  too many open files
      75,  // 5  access denied
      51,  // 6  invalid handle
      51,  // 7  memory control blocks destroyed
      7,   // 8  not enough memory
      51,  // 9  invalid memory block address
      51,  // 10 invalid environment
      51,  // 11 invalid format
      51,  // 12 invalid access code
      51,  // 13 invalid data
      51,  // 14 (reserved)
      53,  // 15 invalid drive
      75,  // 16 attempt to remove the current directory
      74,  // 17 not the same device
      53,  // 18 no more files
  };
  return dosCode < kNumbers.size() ? kNumbers[dosCode] : kNumbers[0];
}

std::uint16_t deviceFailureMap(std::uint8_t deviceCode) {
  static constexpr std::array<std::uint16_t, 16> kNumbers = {
      70,  // 0  disk write-protected
      57,  // 1  unit not recognised
      71,  // 2  drive not ready
      51,  // 3  command not recognised
      72,  // 4  data error (CRC)
      51,  // 5  bad request structure length
      72,  // 6  seek error
      72,  // 7  media type not recognised
      72,  // 8  sector not found
      27,  // 9  printer out of paper
      72,  // 10 write fault
      72,  // 11 read fault
      57,  // 12 general failure
      51,  // 13 sharing violation
      51,  // 14 lock violation
      51,  // 15 invalid disk change
  };
  return kNumbers[deviceCode & 0x0F];
}

}  // namespace autopost
