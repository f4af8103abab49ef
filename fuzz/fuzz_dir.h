// A host folder of its own for a fuzz program, mapped as drive C: and made the current
// directory; each run empties it first, so every input starts from the same files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos_files.h"

namespace flipo_fuzz {

class FuzzDir {
 public:
  FuzzDir() {
    char pattern[] = "/tmp/flipo-fuzz-XXXXXX";
    path_ = mkdtemp(pattern);
    setenv("FLIPO_DRIVES", ("C=" + path_).c_str(), 1);
    platform::ResetDriveMap();
  }
  ~FuzzDir() {
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    Permit(path_);
    std::filesystem::remove_all(path_, ec);
  }
  FuzzDir(const FuzzDir&) = delete;
  FuzzDir& operator=(const FuzzDir&) = delete;

  // Empties the folder (read-only files and folders included) and goes into it.
  void Clear() {
    std::error_code ec;
    Permit(path_);
    for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
    std::filesystem::current_path(path_);
    (void)platform::DosChangeDir("C:\\");
  }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }
  std::string Host(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  static void Permit(const std::string& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::string path_;
};

}  // namespace flipo_fuzz
