// A folder whose file system goes away under the test, as a game folder on a network or FUSE mount
// does when the machine loses the volume: once taken away, every call there fails with ENOTCONN,
// which is what the kernel answers for a FUSE mount whose client process has died.
//
// The mount is a FUSE file system served by the fixture itself: an empty root folder, enough for
// a process to make it its current directory. It lives in a mount namespace of the test process's
// own, so nothing outside the process ever sees it and it goes when the process ends. It needs
// root (or the right to make mount namespaces) and /dev/fuse; Make() says why it could not be
// made, for the test to skip with. Call Make() before the test starts any thread.
#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace flipo_test {

class LostMount {
 public:
  LostMount() = default;
  LostMount(const LostMount&) = delete;
  LostMount& operator=(const LostMount&) = delete;
  ~LostMount() {
    TakeAway();
    if (!path_.empty()) {
      umount2(path_.c_str(), MNT_DETACH);
      rmdir(path_.c_str());
    }
  }

  // Mounts the file system; empty when it is there, otherwise why not.
  std::string Make() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse to use here";
    if (unshare(CLONE_NEWNS) != 0) {
      return std::string("cannot make a mount namespace (") + std::strerror(errno) +
             "): needs root";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    char pattern[] = "/tmp/flipo-lost-XXXXXX";
    if (!mkdtemp(pattern)) return std::string("mkdtemp: ") + std::strerror(errno);
    path_ = pattern;
    fd_ = open("/dev/fuse", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    std::string options = "fd=" + std::to_string(fd_) +
                          ",rootmode=40000,user_id=" + std::to_string(getuid()) +
                          ",group_id=" + std::to_string(getgid());
    if (mount("flipo-lost", path_.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      std::string why = std::string("cannot mount a FUSE file system: ") + std::strerror(errno);
      close(fd_);
      fd_ = -1;
      return why;
    }
    server_ = std::thread([this] { Serve(); });
    struct stat st;
    if (stat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return std::string("the FUSE mount does not answer: ") + std::strerror(errno);
    }
    return {};
  }

  const std::string& path() const { return path_; }

  // The file system goes: its device is closed, and every call on the mount fails from now on.
  void TakeAway() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  void Reply(uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    std::vector<uint8_t> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{};
    header.len = static_cast<uint32_t>(out.size());
    header.error = -error;
    header.unique = unique;
    std::memcpy(out.data(), &header, sizeof header);
    if (size != 0) std::memcpy(out.data() + sizeof header, body, size);
    (void)!write(fd_, out.data(), out.size());
  }

  // Just enough of the protocol for an empty root folder: the handshake, the root's attributes
  // (kept by the kernel, so that changing into it needs no further answer), no names in it.
  void Serve() {
    std::vector<uint8_t> buffer(FUSE_MIN_READ_BUFFER + 65536);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) continue;
      fuse_in_header in;
      std::memcpy(&in, buffer.data(), sizeof in);
      const uint8_t* body = buffer.data() + sizeof in;
      switch (in.opcode) {
        case FUSE_INIT: {
          fuse_init_in init;
          std::memcpy(&init, body, sizeof init);
          fuse_init_out out{};
          out.major = FUSE_KERNEL_VERSION;
          out.minor =
              init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
          out.max_readahead = init.max_readahead;
          out.max_write = 65536;
          out.time_gran = 1;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_GETATTR: {
          fuse_attr_out out{};
          out.attr_valid = 3600;
          out.attr.ino = in.nodeid;
          out.attr.mode = S_IFDIR | 0755;
          out.attr.nlink = 2;
          out.attr.uid = getuid();
          out.attr.gid = getgid();
          out.attr.blksize = 4096;
          Reply(in.unique, 0, &out, sizeof out);
          break;
        }
        case FUSE_LOOKUP:
          Reply(in.unique, ENOENT);
          break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
          break;  // no answer is sent to these
        default:
          Reply(in.unique, ENOSYS);
          break;
      }
    }
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread server_;
};

}  // namespace flipo_test
