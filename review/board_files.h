#pragma once

namespace autopost {

// The board's fixed names. The message files live in the data directory and
// are named relative to it, as it is current while the review runs.
inline constexpr char kHomeDirectory[] = "\\ZEBL";
inline constexpr char kDataDirectory[] = "\\ZEBL\\DATA";
inline constexpr char kAutopostFile[] = "AUTOPOST.MSG";
inline constexpr char kWorkFile[] = "TEMP.MSG";
inline constexpr char kBackupFile[] = "BACKUP.MSG";

}  // namespace autopost
