// A fresh host folder per test, mapped as drive C: and made the current directory, so that DOS
// paths in a test never touch anything else on the machine.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos_files.h"

namespace flipo_test {

class TempGameDir {
 public:
  TempGameDir() {
    char pattern[] = "/tmp/flipo-test-XXXXXX";
    path_ = mkdtemp(pattern);
    old_cwd_ = std::filesystem::current_path();
    setenv("FLIPO_DRIVES", ("C=" + path_).c_str(), 1);
    platform::ResetDriveMap();
    std::filesystem::current_path(path_);
  }
  ~TempGameDir() {
    std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(path_, ec);
    unsetenv("FLIPO_DRIVES");
    platform::ResetDriveMap();
  }
  TempGameDir(const TempGameDir&) = delete;
  TempGameDir& operator=(const TempGameDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Host(const std::string& relative) const { return path_ + "/" + relative; }

  void Write(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& relative) const { return std::filesystem::exists(Host(relative)); }

 private:
  std::string path_;
  std::filesystem::path old_cwd_;
};

}  // namespace flipo_test
