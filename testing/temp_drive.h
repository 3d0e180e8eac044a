#pragma once

// Test support: a scratch drive root holding \ZEBL\DATA, removed afterwards.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "testing/scoped_temp_dir.h"

namespace autopost::test {

// A scratch directory standing for the drive's root.
class TempDrive {
 public:
  TempDrive() : root_("autopost-drive") { std::filesystem::create_directories(data()); }

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path data() const { return root() / "ZEBL" / "DATA"; }

  // A file of the data directory (or any path below the root, with "/").
  std::filesystem::path path(const std::string& name) const { return data() / name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
  }
  // The file's bytes, or nothing when no regular file stands there.
  std::optional<std::string> read(const std::string& name) const {
    if (!std::filesystem::is_regular_file(path(name))) return std::nullopt;
    std::ifstream in(path(name), std::ios::binary);
    std::string bytes(std::filesystem::file_size(path(name)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(std::filesystem::symlink_status(path(name)));
  }

  // DOS attributes as the host maps them onto mode bits.
  void makeReadOnly(const std::string& name) const { ::chmod(path(name).c_str(), 0444); }
  void makeHidden(const std::string& name) const { ::chmod(path(name).c_str(), 0645); }
  void makeSystem(const std::string& name) const { ::chmod(path(name).c_str(), 0654); }

 private:
  ScopedTempDir root_;
};

}  // namespace autopost::test
