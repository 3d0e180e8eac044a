#include "lifecycle/startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "host/posix_dos.h"
#include "testing/child_mode.h"
#include "testing/temp_drive.h"

namespace autopost {
namespace {

// The start-up memory check on this host: under a limit that leaves exactly
// the program's 2,313 paragraphs (37,008 bytes) beside what the process uses
// and the 8 MiB the host keeps, the block is granted; one byte less, not.
TEST(StartupOnThisHost, MemoryCheckPassesWhenTheBlockJustFits) {
  const test::TempDrive drive;
  host::PosixDos dos(drive.root().string());
  const int status = test::inForkedChild([&] {
    const auto limitLeaving = [](std::uint64_t bytes) {
      std::ifstream statm("/proc/self/statm");
      std::uint64_t pages = 0;
      statm >> pages;
      const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
      return rlimit{used + (8u << 20) + bytes, RLIM_INFINITY};
    };
    rlimit exact = limitLeaving(37008);
    if (::setrlimit(RLIMIT_AS, &exact) != 0) return 1;
    if (failedStartupCheck(dos)) return 2;
    rlimit short1 = limitLeaving(37007);
    if (::setrlimit(RLIMIT_AS, &short1) != 0) return 1;
    if (failedStartupCheck(dos) != "Program too big to fit in memory") return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: no limit set, 2: refused the exact fit, 3: took one byte too few";
}

}  // namespace
}  // namespace autopost
