#pragma once

namespace autopost {

// Holds off break requests (and the signals that end the program) while the
// message files are rotated, so that a break never lands between the delete
// and the renames. releaseBreaks() lets the held ones through.
class BreakGuardian {
 public:
  virtual ~BreakGuardian() = default;
  virtual void holdBreaks() = 0;
  virtual void releaseBreaks() = 0;
};

// For callers with no breaks to hold.
class NoBreakGuardian final : public BreakGuardian {
 public:
  void holdBreaks() override {}
  void releaseBreaks() override {}
};

}  // namespace autopost
