#include "lifecycle/startup.h"

namespace autopost {

std::optional<std::string_view> failedStartupCheck(host::Dos& dos) {
  if (dos.version().major < 2) return kDosVersionMessage;

  // Asking for every paragraph fails and tells the largest block there is;
  // the block is then grown to that.
  std::uint16_t largest = 0;
  if (dos.resizeMemoryBlock(0xFFFF, largest).ok()) largest = 0xFFFF;
  std::uint16_t granted = largest;
  if (!dos.resizeMemoryBlock(largest, granted).ok() || largest < kRequiredParagraphs) {
    return kMemoryMessage;
  }
  return std::nullopt;
}

}  // namespace autopost
