#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/dos.h"

namespace autopost {

inline constexpr std::string_view kDosVersionMessage = "Requires DOS #2.XX/3.XX";
inline constexpr std::string_view kMemoryMessage = "Program too big to fit in memory";
// The smallest memory block the program runs in: 37,008 bytes.
inline constexpr std::uint16_t kRequiredParagraphs = 2313;

// The start-up checks, in order: the DOS version (major 2 or later), then the
// memory block grown to the largest size DOS gives. Returns the message of the
// first check that fails, or none when both pass.
std::optional<std::string_view> failedStartupCheck(host::Dos& dos);

}  // namespace autopost
