#include "platform/dos/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/dos/testing_faults.h"

namespace platform {
namespace {

struct OpenFile {
  std::string host_path;
  uint8_t access = 0;      // 0 read, 1 write, 2 read/write
  bool shared_fs = false;  // on a file system that other machines write to (SharedFileSystem)
};

std::mutex g_files_mutex;
std::unordered_map<int, OpenFile> g_files;

struct DriveMap {
  bool loaded = false;
  std::string roots[26];  // host folder per drive, empty when unmapped; no trailing '/'
};
DriveMap g_drives;
std::mutex g_drive_mutex;

std::mutex g_full_mutex;
std::string g_disk_full_host;

char UpperChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string NormaliseRoot(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty()) root.assign(1, '/');
  return root;
}

void LoadDriveMapLocked() {
  if (g_drives.loaded) return;
  for (auto& r : g_drives.roots) r.clear();
  const char* env = std::getenv("FLIPO_DRIVES");
  std::string spec = (env && *env) ? env : "C=/";
  size_t start = 0;
  while (start <= spec.size()) {
    size_t end = spec.find(';', start);
    if (end == std::string::npos) end = spec.size();
    std::string item = spec.substr(start, end - start);
    if (item.size() >= 3 && item[1] == '=') {
      char letter = UpperChar(item[0]);
      if (letter >= 'A' && letter <= 'Z')
        g_drives.roots[letter - 'A'] = NormaliseRoot(item.substr(2));
    }
    start = end + 1;
  }
  g_drives.loaded = true;
}

std::string HostCwd() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "/";
  return buf;
}

// True when `path` is `root` or lies below it.
bool UnderRoot(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

// The drive whose root holds `host` (the longest root wins); adds a mapping for a folder that no
// drive covers, so the current directory always has a DOS name.
int DriveOfHostPathLocked(const std::string& host) {
  LoadDriveMapLocked();
  int best = -1;
  size_t best_len = 0;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = g_drives.roots[d];
    if (root.empty() || !UnderRoot(host, root)) continue;
    if (best < 0 || root.size() > best_len) {
      best = d;
      best_len = root.size();
    }
  }
  if (best >= 0) return best;
  for (int d = 2; d < 26; ++d) {
    if (g_drives.roots[d].empty()) {
      g_drives.roots[d] = NormaliseRoot(host);
      return d;
    }
  }
  return -1;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (dir == "/") return "/" + name;
  return dir + "/" + name;
}

std::string ParentHost(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Errors that say the file system itself cannot be reached, as against a name that is not
// there: a network or FUSE mount whose server, link or client process has gone (ENOTCONN is what
// a FUSE mount answers once its client has died), a device taken away.
bool DriveUnreachable(int err) {
  switch (err) {
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    case ESHUTDOWN:
    case ENOLINK:
    case ECOMM:
    case EREMOTEIO:
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return true;
    default:
      return false;
  }
}

// What a failed look at a name says. Only "no such name" is an answer about the name; a folder
// that cannot be read at all (EIO, or the drive gone) is an error of its own, so that a game
// folder that vanished is never taken for an empty one.
bool NameLookupFailed(int err) {
  return err == EIO || DriveUnreachable(err);
}

// An open folder, closed however the scan of it ends (memory short for a name included).
struct CloseDir {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

bool SharedFileSystem(int fd);

// The names of a local folder as last listed, kept while the folder's modification time stays
// what it was: an idle node looks up its missing event file once a second, and listing a game
// folder of a few hundred entries each time was most of its cost. Only local folders: a network
// client may report a folder's time from a cache while another machine changes it. A listing
// taken within kRacyListing of the folder's last change is not kept, since a name created in the
// same clock step as the listing leaves the time unchanged.
struct FolderListing {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  std::vector<std::string> names;  // sorted by byte order
  // The names looked up in it and what each found (empty: nothing): the same few names are asked
  // for again and again, a missing mailbox once a second.
  std::unordered_map<std::string, std::string> answers;
};
constexpr size_t kKeptAnswers = 64;
constexpr auto kRacyListing = std::chrono::seconds(2);
constexpr size_t kListedFolders = 16;
constexpr size_t kListedNames = 4096;
std::mutex g_listings_mutex;
std::unordered_map<std::string, FolderListing> g_listings;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The first name (in byte order) of `names` that equals `component` ignoring case.
bool MatchName(const std::vector<std::string>& names, const std::string& component,
               std::string& found) {
  for (const std::string& name : names) {
    if (strcasecmp(name.c_str(), component.c_str()) == 0) {
      found = name;
      return true;
    }
  }
  return false;
}

uint16_t ErrnoToDos(int err, uint16_t fallback) {
  if (DriveUnreachable(err)) return kDriveNotReady;
  if (err == EIO) return fallback == kDeviceWriteFault ? kDeviceWriteFault : kDeviceReadFault;
  switch (err) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
      return kDosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
      return kDosAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EBADF:
      return kDosInvalidHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EAGAIN:
      return kDosLockViolation;
    default:
      return fallback;
  }
}

bool HostExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// kDosOk when `path` is a folder, 3 when it is not there or not a folder, the drive's error when
// it cannot be looked at.
uint16_t HostDirState(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    return NameLookupFailed(errno) ? ErrnoToDos(errno, kDosPathNotFound) : kDosPathNotFound;
  }
  return S_ISDIR(st.st_mode) ? kDosOk : kDosPathNotFound;
}

// The answer of a listing kept for `dir`, when the folder is still as it was listed: one look at
// the folder instead of one at the name and, for a name not there exactly, a listing. False when
// no listing answers.
bool FindInKeptListing(const std::string& dir, const std::string& component, std::string& found,
                       bool& have) {
  {
    std::lock_guard lock(g_listings_mutex);
    if (g_listings.find(dir) == g_listings.end()) return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return false;
  std::lock_guard lock(g_listings_mutex);
  auto it = g_listings.find(dir);
  if (it == g_listings.end() || it->second.dev != st.st_dev || it->second.ino != st.st_ino ||
      !SameTime(it->second.mtime, st.st_mtim)) {
    return false;
  }
  FolderListing& listing = it->second;
  if (auto answer = listing.answers.find(component); answer != listing.answers.end()) {
    found = answer->second;
    have = !found.empty();
    return true;
  }
  if (std::binary_search(listing.names.begin(), listing.names.end(), component)) {
    found = component;
    have = true;
  } else {
    have = MatchName(listing.names, component, found);
  }
  if (listing.answers.size() >= kKeptAnswers) listing.answers.clear();
  listing.answers.emplace(component, have ? found : std::string());
  return true;
}

// Finds `component` in host folder `dir`: an exact match first, then the first name (in byte
// order) that equals it ignoring case. kDosOk when found, 2 when not, the drive's error when the
// folder cannot be read.
uint16_t FindComponent(const std::string& dir, const std::string& component, std::string& found) {
  if (bool have = false; FindInKeptListing(dir, component, found, have))
    return have ? kDosOk : kDosFileNotFound;
  struct stat named;
  if (lstat(JoinHost(dir, component).c_str(), &named) == 0) {
    found = component;
    return kDosOk;
  }
  if (NameLookupFailed(errno)) return ErrnoToDos(errno, kDosFileNotFound);
  auto failed = [](int err) {
    return NameLookupFailed(err) ? ErrnoToDos(err, kDosFileNotFound) : kDosFileNotFound;
  };
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return failed(errno);
  struct stat st {};
  const bool cacheable = fstat(dfd, &st) == 0 && !SharedFileSystem(dfd);
  if (cacheable) {
    std::lock_guard lock(g_listings_mutex);
    auto it = g_listings.find(dir);
    if (it != g_listings.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
        SameTime(it->second.mtime, st.st_mtim)) {
      ::close(dfd);
      return MatchName(it->second.names, component, found) ? kDosOk : kDosFileNotFound;
    }
  }
  DirHandle d(fdopendir(dfd));
  if (!d) {
    int err = errno;
    ::close(dfd);
    return failed(err);
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = readdir(d.get())) names.emplace_back(e->d_name);
  int read_error = errno;
  d.reset();
  // A listing cut short by the drive is no proof that the name is not there.
  if (NameLookupFailed(read_error)) return ErrnoToDos(read_error, kDosFileNotFound);
  std::sort(names.begin(), names.end());
  const bool have = MatchName(names, component, found);
  if (cacheable && names.size() <= kListedNames) {
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    std::lock_guard lock(g_listings_mutex);
    if (std::chrono::system_clock::now() - changed >= kRacyListing) {
      if (g_listings.size() >= kListedFolders && !g_listings.count(dir)) g_listings.clear();
      g_listings[dir] = FolderListing{st.st_dev, st.st_ino, st.st_mtim, std::move(names), {}};
    } else {
      g_listings.erase(dir);
    }
  }
  return have ? kDosOk : kDosFileNotFound;
}

// How far the next write of `fd` runs over bytes the file already holds (none when it appends).
size_t BytesBeforeEnd(int fd) {
  int status = fcntl(fd, F_GETFL);
  struct stat st;
  off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (status < 0 || (status & O_APPEND) || position < 0 || fstat(fd, &st) != 0) return 0;
  return st.st_size > position ? static_cast<size_t>(st.st_size - position) : 0;
}

bool DiskFullErrno(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

void NoteDiskFull(const std::string& host) {
  std::lock_guard lock(g_full_mutex);
  g_disk_full_host = host;
}

// What a call on a handle needs to know of it. Looking it up allocates nothing, so that the calls
// a destructor makes (a close, an unlock) cannot fail for memory.
struct HandleInfo {
  uint8_t access = 0;
  bool shared_fs = false;
};

bool LookupHandle(FileHandle handle, HandleInfo& out) {
  std::lock_guard lock(g_files_mutex);
  if (testing::TakeFaultInFileTable()) raise(SIGSEGV);
  auto it = g_files.find(handle);
  if (it == g_files.end()) return false;
  out.access = it->second.access;
  out.shared_fs = it->second.shared_fs;
  return true;
}

std::string HostPathOf(FileHandle handle) {
  std::lock_guard lock(g_files_mutex);
  auto it = g_files.find(handle);
  return it == g_files.end() ? std::string() : it->second.host_path;
}

bool IsReadOnlyMode(mode_t mode) {
  return (mode & S_IWUSR) == 0;
}

uint8_t AttributesOf(const std::string& name, const struct stat& st) {
  uint8_t attr = 0;
  if (S_ISDIR(st.st_mode)) {
    attr |= kAttrDirectory;
  } else {
    attr |= kAttrArchive;
  }
  if (IsReadOnlyMode(st.st_mode)) attr |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kAttrHidden;
  return attr;
}

// The size of an open file as the file system holds it now. A network or FUSE file system may
// answer fstat from attributes cached for a second or more, and a size another machine has
// just grown the file past would then be missed: an append under a lock would land on that
// machine's last record. So the file system is asked to refresh what it knows first, which
// costs nothing where the file is local.
bool CurrentSize(int fd, off_t& size) {
  struct statx stx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &stx) == 0 &&
      (stx.stx_mask & STATX_SIZE) != 0) {
    size = static_cast<off_t>(stx.stx_size);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  size = st.st_size;
  return true;
}

// True for the file systems through which other machines share a folder: NFS, SMB/CIFS, FUSE
// (GlusterFS and the like), Ceph, 9P. Their clients may keep a file's data cached while another
// machine changes it.
bool SharedFileSystem(int fd) {
  struct statfs fs {};
  errno = 0;
  if (fstatfs(fd, &fs) != 0) return false;  // errno tells why (ESTALE: see StaleHandle)
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x00C36400UL:  // Ceph
    case 0x01021997UL:  // 9P
      return true;
    default:
      return false;
  }
}

// Forgets the data of the file that this machine holds in memory, so that the next read fetches
// what the file holds now. Taken after a lock and at open on a shared file system: a record
// another machine wrote before it released the lock must not be read from an older cached copy
// (the page cache is one per machine, filled by any process there, lock or no lock).
void DropCachedData(int fd) {
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

void PackTime(time_t t, uint16_t& time, uint16_t& date) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01, the first date DOS can hold
    return;
  }
  if (year > 2107) year = 2107;
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// True when an open handle no longer names a file the server knows. A network file system can
// hand out such a handle when another machine has just deleted the name and this one creates or
// opens it again.
bool StaleHandle(int fd) {
  struct statx stx {};
  return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_TYPE, &stx) != 0 &&
         errno == ESTALE;
}

// Makes the machine look the name up on the server again. A name another machine has deleted
// (and perhaps made anew) can stay bound here to the file it named for as long as the mount
// caches names; a stat that must reach the server then fails as stale, and the kernel answers
// that by looking the name up afresh.
void RefreshName(const std::string& host) {
  struct statx stx {};
  statx(AT_FDCWD, host.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &stx);
}

uint16_t OpenHost(const std::string& host, int flags, mode_t create_mode, uint8_t access,
                  FileHandle& handle) {
  handle = kNoHandle;
  if (testing::OpenDenied(host)) return kDosAccessDenied;
  for (int attempt = 1;; ++attempt) {
    int fd = ::open(host.c_str(), flags | O_CLOEXEC, create_mode);
    if (fd < 0) {
      if (DiskFullErrno(errno)) NoteDiskFull(host);
      return ErrnoToDos(errno, kDosAccessDenied);
    }
    bool shared_fs = SharedFileSystem(fd);
    if ((shared_fs || errno == ESTALE) && StaleHandle(fd)) {
      // Opened again by its name looked up afresh, the file is the one the server holds now, or
      // none (for an exclusive create: the one just made, which now answers "exists").
      ::close(fd);
      if (attempt == 5) return kDosAccessDenied;
      RefreshName(host);
      if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kDosAccessDenied;
    }
    if (fd > 32767) {
      ::close(fd);
      return kDosTooManyOpenFiles;
    }
    if (shared_fs) {
      // Reads and writes go to the file system, past this machine's page cache: a drop of the
      // cache after a lock can miss a page that another process here is reading in at that very
      // moment (from before the other machine's write), and that page would then be read as the
      // locked record. Where the file system refuses direct access, dropping the cache remains.
      int status = fcntl(fd, F_GETFL);
      if (status >= 0) fcntl(fd, F_SETFL, status | O_DIRECT);
      DropCachedData(fd);
    }
    // Memory short for the table's entry: the descriptor is not left open behind it.
    try {
      std::lock_guard lock(g_files_mutex);
      g_files[fd] = OpenFile{host, access, shared_fs};
    } catch (...) {
      ::close(fd);
      throw;
    }
    handle = static_cast<FileHandle>(fd);
    return kDosOk;
  }
}

uint16_t CreateFile(std::string_view path, uint8_t attributes, FileHandle& handle, bool exclusive) {
  handle = kNoHandle;
  std::string host;
  uint16_t err = ResolveDosPath(path, host, true);
  if (err) return err;
  struct stat st;
  if (stat(host.c_str(), &st) == 0) {
    if (exclusive) return kDosFileExists;
    if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return kDosAccessDenied;
  }
  mode_t mode = (attributes & kAttrReadOnly) ? 0444 : 0666;
  int flags = O_RDWR | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  err = OpenHost(host, flags, mode, kOpenReadWrite, handle);
  // Another process may create the file between the test above and the open.
  if (exclusive && err == kDosAccessDenied && HostExists(host)) return kDosFileExists;
  return err;
}

// Splits a mask or name at its last point into name and extension parts.
void SplitAtPoint(std::string_view s, std::string_view& name, std::string_view& ext) {
  size_t dot = s.find_last_of('.');
  if (dot == std::string_view::npos) {
    name = s;
    ext = {};
  } else {
    name = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// One part of an 8.3 mask against one part of a name: '?' matches any character or the blank
// past the end, '*' matches the rest of the part.
bool PartMatch(std::string_view mask, std::string_view name) {
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*') return true;
    if (i >= name.size()) {
      for (size_t j = i; j < mask.size(); ++j) {
        if (mask[j] == '*') return true;
        if (mask[j] != '?') return false;
      }
      return true;
    }
    if (mask[i] != '?' && UpperChar(mask[i]) != UpperChar(name[i])) return false;
  }
  return name.size() == mask.size();
}

}  // namespace

void ResetDriveMap() {
  std::lock_guard lock(g_drive_mutex);
  g_drives.loaded = false;
  LoadDriveMapLocked();
}

std::string DriveRoot(char drive) {
  std::lock_guard lock(g_drive_mutex);
  LoadDriveMapLocked();
  char letter = UpperChar(drive);
  if (letter < 'A' || letter > 'Z') return {};
  return g_drives.roots[letter - 'A'];
}

namespace {

// ResolveDosPath, and whether the last component was found (false: `host_path` names what is not
// there, as far as the look could tell).
uint16_t ResolvePath(std::string_view dos_path, std::string& host_path, bool for_create,
                     bool& last_found) {
  last_found = true;
  std::string cwd = HostCwd();
  int current_drive;
  std::string base;
  std::string drive_root;
  {
    std::lock_guard lock(g_drive_mutex);
    current_drive = DriveOfHostPathLocked(cwd);
    std::string_view rest = dos_path;
    int drive = current_drive;
    bool explicit_drive = false;
    if (rest.size() >= 2 && rest[1] == ':') {
      char letter = UpperChar(rest[0]);
      if (letter < 'A' || letter > 'Z') return kDosPathNotFound;
      drive = letter - 'A';
      explicit_drive = true;
      rest.remove_prefix(2);
    }
    if (drive < 0 || g_drives.roots[drive].empty()) return kDosInvalidDrive;
    drive_root = g_drives.roots[drive];
    bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
    if (absolute || (explicit_drive && drive != current_drive)) {
      base = drive_root;
    } else {
      base = cwd;
    }
    dos_path = rest;
  }

  // Walk the components, matching each against what exists.
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i <= dos_path.size(); ++i) {
    char c = i < dos_path.size() ? dos_path[i] : '\\';
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  std::string host = base;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string comp = parts[i];
    bool last = i + 1 == parts.size();
    if (comp == ".") continue;
    if (comp == "..") {
      // Never above the root of the drive.
      if (host != drive_root && UnderRoot(host, drive_root)) host = ParentHost(host);
      continue;
    }
    // DOS ignores a trailing point: "README." names README.
    while (comp.size() > 1 && comp.back() == '.' && comp != "..") comp.pop_back();
    std::string found;
    uint16_t lookup = FindComponent(host, comp, found);
    if (lookup == kDosOk) {
      host = JoinHost(host, found);
      if (!last) {
        if (uint16_t state = HostDirState(host); state != kDosOk) return state;
      }
      continue;
    }
    if (lookup != kDosFileNotFound) return lookup;
    if (!last) return kDosPathNotFound;
    host = JoinHost(host, for_create ? UpperAscii(comp) : comp);
    last_found = false;
  }
  host_path = host;
  return kDosOk;
}

}  // namespace

uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path, bool for_create) {
  bool last_found = true;
  return ResolvePath(dos_path, host_path, for_create, last_found);
}

uint16_t DosOpen(std::string_view path, uint8_t mode, FileHandle& handle) {
  handle = kNoHandle;
  uint8_t access = mode & 0x07;
  if (access > 2 || (mode & 0x70) > 0x40) return kDosInvalidAccessCode;
  std::string host;
  bool found = true;
  uint16_t err = ResolvePath(path, host, false, found);
  if (err) return err;
  // A name the look did not find is not there: the usual answer of the event poll, every second.
  if (!found) return kDosFileNotFound;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return ErrnoToDos(errno, kDosFileNotFound);
  if (S_ISDIR(st.st_mode)) return kDosAccessDenied;
  if (access != kOpenRead && IsReadOnlyMode(st.st_mode)) return kDosAccessDenied;
  int flags = access == kOpenRead ? O_RDONLY : access == kOpenWrite ? O_WRONLY : O_RDWR;
  return OpenHost(host, flags, 0, access, handle);
}

uint16_t DosCreate(std::string_view path, uint8_t attributes, FileHandle& handle) {
  return CreateFile(path, attributes, handle, false);
}

uint16_t DosCreateNew(std::string_view path, uint8_t attributes, FileHandle& handle) {
  return CreateFile(path, attributes, handle, true);
}

uint16_t DosOpenAppend(std::string_view path, FileHandle& handle) {
  handle = kNoHandle;
  std::string host;
  uint16_t err = ResolveDosPath(path, host, true);
  if (err) return err;
  struct stat st;
  if (stat(host.c_str(), &st) == 0 && IsReadOnlyMode(st.st_mode)) return kDosAccessDenied;
  return OpenHost(host, O_WRONLY | O_CREAT | O_APPEND, 0666, kOpenWrite, handle);
}

uint16_t DosClose(FileHandle handle) {
  {
    std::lock_guard lock(g_files_mutex);
    if (g_files.erase(handle) == 0) return kDosInvalidHandle;
  }
  ::close(handle);
  return kDosOk;
}

uint16_t DosRead(FileHandle handle, void* buffer, size_t count, size_t& done) {
  done = 0;
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  if (file.access == kOpenWrite) return kDosAccessDenied;
  if (testing::PathFaultsSet() && testing::ReadFails(HostPathOf(handle))) return kDeviceReadFault;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::read(handle, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToDos(errno, kDeviceReadFault);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return kDosOk;
}

uint16_t DosWrite(FileHandle handle, const void* buffer, size_t count, size_t& done) {
  done = 0;
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  if (file.access == kOpenRead) return kDosAccessDenied;
  size_t allowed = testing::TakeWriteBudget(count);
  if (testing::WriteFaultArmed())
    allowed = testing::TakeWriteFault(allowed, BytesBeforeEnd(handle));
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (done < allowed) {
    ssize_t n = ::write(handle, p + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk is not an error of the call: DOS answers with fewer bytes written.
      if (DiskFullErrno(errno)) break;
      return ErrnoToDos(errno, kDeviceWriteFault);
    }
    done += static_cast<size_t>(n);
  }
  if (done < count) NoteDiskFull(HostPathOf(handle));
  return kDosOk;
}

uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from, uint32_t& position) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t target = static_cast<off_t>(offset);
  if (from == SeekFrom::End) {
    // From the end as it is now, not as a cache last saw it.
    off_t size = 0;
    if (!CurrentSize(handle, size)) return ErrnoToDos(errno, kDosInvalidHandle);
    whence = SEEK_SET;
    target += size;
    if (target < 0) return kDosInvalidFunction;
  }
  off_t pos = ::lseek(handle, target, whence);
  if (pos < 0) return ErrnoToDos(errno, kDosInvalidFunction);
  position = static_cast<uint32_t>(pos);
  return kDosOk;
}

uint16_t DosTruncateHere(FileHandle handle) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  if (file.access == kOpenRead) return kDosAccessDenied;
  off_t pos = ::lseek(handle, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(handle, pos) != 0) {
    if (DiskFullErrno(errno)) NoteDiskFull(HostPathOf(handle));
    return ErrnoToDos(errno, kDeviceWriteFault);
  }
  return kDosOk;
}

uint16_t DosFileSize(FileHandle handle, uint32_t& size) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  off_t current = 0;
  if (!CurrentSize(handle, current)) return ErrnoToDos(errno, kDosInvalidHandle);
  size = static_cast<uint32_t>(current);
  return kDosOk;
}

uint16_t DosFlush(FileHandle handle) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  return kDosOk;  // writes go straight to the host; nothing is held back
}

uint16_t DosDelete(std::string_view path) {
  std::string host;
  uint16_t err = ResolveDosPath(path, host);
  if (err) return err;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return ErrnoToDos(errno, kDosFileNotFound);
  if (S_ISDIR(st.st_mode) || IsReadOnlyMode(st.st_mode)) return kDosAccessDenied;
  if (::unlink(host.c_str()) != 0) return ErrnoToDos(errno, kDosAccessDenied);
  return kDosOk;
}

namespace {
// A rename within one drive; onto an existing file only when `replace` (never a folder or a
// read-only file), else only onto the same file in another case.
uint16_t MoveFile(std::string_view from, std::string_view to, bool replace) {
  std::string host_from, host_to;
  uint16_t err = ResolveDosPath(from, host_from);
  if (err) return err;
  if (!HostExists(host_from)) return kDosFileNotFound;
  err = ResolveDosPath(to, host_to, true);
  if (err) return err;
  auto drive_of = [](std::string_view p) -> int {
    if (p.size() >= 2 && p[1] == ':') return UpperChar(p[0]);
    return 0;
  };
  int df = drive_of(from), dt = drive_of(to);
  if (df && dt && df != dt) return kDosNotSameDevice;
  struct stat target;
  if (lstat(host_to.c_str(), &target) == 0) {
    if (replace) {
      if (S_ISDIR(target.st_mode) || IsReadOnlyMode(target.st_mode)) return kDosAccessDenied;
    } else {
      // Renaming a file onto itself in another case is allowed; onto another file is not.
      struct stat a, b;
      if (stat(host_from.c_str(), &a) != 0 || stat(host_to.c_str(), &b) != 0 ||
          a.st_ino != b.st_ino || a.st_dev != b.st_dev)
        return kDosAccessDenied;
    }
  }
  if (::rename(host_from.c_str(), host_to.c_str()) != 0) {
    if (errno == EXDEV) return kDosNotSameDevice;
    return ErrnoToDos(errno, kDosAccessDenied);
  }
  return kDosOk;
}
}  // namespace

uint16_t DosRename(std::string_view from, std::string_view to) {
  return MoveFile(from, to, false);
}

uint16_t DosReplace(std::string_view from, std::string_view to) {
  return MoveFile(from, to, true);
}

uint16_t DosMakeDir(std::string_view path) {
  std::string host;
  uint16_t err = ResolveDosPath(path, host, true);
  if (err) return err;
  if (HostExists(host)) return kDosAccessDenied;
  if (::mkdir(host.c_str(), 0777) != 0) return ErrnoToDos(errno, kDosPathNotFound);
  return kDosOk;
}

uint16_t DosRemoveDir(std::string_view path) {
  std::string host;
  uint16_t err = ResolveDosPath(path, host);
  if (err) return err;
  if (host == HostCwd()) return kDosCurrentDirectory;
  if (::rmdir(host.c_str()) != 0) {
    if (errno == ENOENT) return kDosPathNotFound;
    return ErrnoToDos(errno, kDosAccessDenied);
  }
  return kDosOk;
}

uint16_t DosGetAttributes(std::string_view path, uint8_t& attributes) {
  attributes = 0;
  std::string host;
  uint16_t err = ResolveDosPath(path, host);
  if (err) return err;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return ErrnoToDos(errno, kDosFileNotFound);
  size_t slash = host.find_last_of('/');
  attributes = AttributesOf(host.substr(slash + 1), st);
  return kDosOk;
}

uint16_t DosSetAttributes(std::string_view path, uint8_t attributes) {
  std::string host;
  uint16_t err = ResolveDosPath(path, host);
  if (err) return err;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return ErrnoToDos(errno, kDosFileNotFound);
  if (S_ISDIR(st.st_mode)) return kDosOk;
  mode_t mode = st.st_mode & 07777;
  mode = (attributes & kAttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
  if (::chmod(host.c_str(), mode) != 0) return ErrnoToDos(errno, kDosAccessDenied);
  return kDosOk;
}

uint16_t DosGetFileTime(FileHandle handle, uint16_t& time, uint16_t& date) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  struct stat st;
  if (fstat(handle, &st) != 0) return ErrnoToDos(errno, kDosInvalidHandle);
  PackTime(st.st_mtime, time, date);
  return kDosOk;
}

uint16_t DosSetFileTime(FileHandle handle, uint16_t time, uint16_t date) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  struct tm tm {};
  tm.tm_year = ((date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = (time >> 11) & 0x1F;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return kDosInvalidFunction;
  struct timespec ts[2];
  ts[0].tv_sec = t;
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  if (futimens(handle, ts) != 0) return ErrnoToDos(errno, kDosAccessDenied);
  return kDosOk;
}

namespace {
uint16_t LockCall(FileHandle handle, uint32_t offset, uint32_t length, short type) {
  HandleInfo file;
  if (!LookupHandle(handle, file)) return kDosInvalidHandle;
  if (length == 0) return kDosOk;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  // Open-file-description locks: owned by the handle, not the process.
  if (type != F_UNLCK && file.access == kOpenRead) fl.l_type = F_RDLCK;
  if (::fcntl(handle, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return kDosLockViolation;
    return ErrnoToDos(errno, kDosInvalidFunction);
  }
  if (type != F_UNLCK && file.shared_fs) DropCachedData(handle);
  return kDosOk;
}
}  // namespace

uint16_t DosLock(FileHandle handle, uint32_t offset, uint32_t length) {
  return LockCall(handle, offset, length, F_WRLCK);
}

uint16_t DosUnlock(FileHandle handle, uint32_t offset, uint32_t length) {
  return LockCall(handle, offset, length, F_UNLCK);
}

namespace {
// The DOS name of a host path: its drive and the rest with backslashes.
uint16_t DosNameOfHost(const std::string& host, std::string& dos_path) {
  std::lock_guard lock(g_drive_mutex);
  int drive = DriveOfHostPathLocked(host);
  if (drive < 0) return kDosInvalidDrive;
  const std::string& root = g_drives.roots[drive];
  std::string rest =
      root == "/" ? host.substr(1) : host.substr(std::min(host.size(), root.size() + 1));
  std::replace(rest.begin(), rest.end(), '/', '\\');
  dos_path = std::string(1, static_cast<char>('A' + drive)) + ":\\" + rest;
  return kDosOk;
}
}  // namespace

uint16_t DosGetCurrentDir(std::string& dos_path) {
  return DosNameOfHost(HostCwd(), dos_path);
}

std::string DiskFullFile() {
  std::string host;
  {
    std::lock_guard lock(g_full_mutex);
    host = g_disk_full_host;
  }
  if (host.empty()) return {};
  std::string dos;
  return DosNameOfHost(host, dos) == kDosOk ? dos : host;
}

void ClearDiskFullFile() {
  std::lock_guard lock(g_full_mutex);
  g_disk_full_host.clear();
}

uint16_t DosChangeDir(std::string_view path) {
  if (path.empty()) return kDosPathNotFound;
  if (path.size() >= 2 && path[1] == ':') {
    if (DriveRoot(path[0]).empty()) return kDosInvalidDrive;
    if (path.size() == 2) path = std::string_view(path.data(), 2);
  }
  std::string host;
  std::string p(path);
  if (p.size() == 2 && p[1] == ':') p += "\\";
  uint16_t err = ResolveDosPath(p, host);
  if (err) return err;
  if (uint16_t state = HostDirState(host); state != kDosOk) return state;
  if (::chdir(host.c_str()) != 0) return ErrnoToDos(errno, kDosPathNotFound);
  return kDosOk;
}

bool WildcardMatch(std::string_view mask, std::string_view name) {
  std::string_view mask_name, mask_ext, file_name, file_ext;
  SplitAtPoint(mask, mask_name, mask_ext);
  SplitAtPoint(name, file_name, file_ext);
  return PartMatch(mask_name, file_name) && PartMatch(mask_ext, file_ext);
}

SearchRec::~SearchRec() {
  DosFindClose(*this);
}

void DosFindClose(SearchRec& rec) {
  delete static_cast<std::vector<std::string>*>(rec.cursor);
  rec.cursor = nullptr;
}

namespace {
uint16_t FindNextEntry(SearchRec& rec) {
  auto* names = static_cast<std::vector<std::string>*>(rec.cursor);
  if (!names) return kDosNoMoreFiles;
  while (!names->empty()) {
    std::string name = names->back();
    names->pop_back();
    struct stat st;
    if (stat(JoinHost(rec.host_dir, name).c_str(), &st) != 0) continue;  // gone meanwhile
    uint8_t attr = AttributesOf(name, st);
    // Plain files are always found; hidden files and folders only when asked for.
    uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory);
    if ((special & ~rec.wanted) != 0) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    rec.name = name;
    rec.attributes = attr;
    rec.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(st.st_size);
    PackTime(st.st_mtime, rec.time, rec.date);
    return kDosOk;
  }
  DosFindClose(rec);
  return kDosNoMoreFiles;
}
}  // namespace

uint16_t DosFindFirst(std::string_view mask, uint8_t attributes, SearchRec& rec) {
  DosFindClose(rec);
  std::string m(mask);
  size_t split = m.find_last_of("\\/:");
  std::string dir = split == std::string::npos ? "" : m.substr(0, split + 1);
  std::string pattern = split == std::string::npos ? m : m.substr(split + 1);
  if (pattern.empty()) pattern = "*.*";
  std::string host_dir;
  uint16_t err = ResolveDosPath(dir.empty() ? "." : dir, host_dir);
  if (err) return err;
  if (uint16_t state = HostDirState(host_dir); state != kDosOk) return state;
  DirHandle d(opendir(host_dir.c_str()));
  if (!d) return NameLookupFailed(errno) ? ErrnoToDos(errno, kDosPathNotFound) : kDosPathNotFound;
  auto names = std::make_unique<std::vector<std::string>>();
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (WildcardMatch(pattern, n)) names->push_back(n);
  }
  d.reset();
  // Found in name order; kept reversed so the next one is popped from the back.
  std::sort(names->begin(), names->end(), std::greater<>());
  rec.host_dir = host_dir;
  rec.pattern = pattern;
  rec.wanted = attributes;
  rec.cursor = names.release();
  uint16_t result = FindNextEntry(rec);
  // DOS answers "no more files" as "file not found" for the first call.
  return result == kDosNoMoreFiles ? kDosFileNotFound : result;
}

uint16_t DosFindNext(SearchRec& rec) {
  return FindNextEntry(rec);
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.release();
  }
  return *this;
}

uint16_t DosFile::Close() {
  if (handle_ == kNoHandle) return kDosOk;
  uint16_t err = DosClose(handle_);
  handle_ = kNoHandle;
  return err;
}

uint16_t RangeLock::TryLock(FileHandle handle, uint32_t offset, uint32_t length) {
  Release();
  uint16_t err = DosLock(handle, offset, length);
  if (err) return err;
  handle_ = handle;
  offset_ = offset;
  length_ = length;
  held_ = true;
  return kDosOk;
}

uint16_t RangeLock::Lock(FileHandle handle, uint32_t offset, uint32_t length, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int spins = 0;
  for (;;) {
    uint16_t err = TryLock(handle, offset, length);
    if (err != kDosLockViolation) return err;
    if (std::chrono::steady_clock::now() >= deadline) return err;
    // Another node holds it for one short operation: spin briefly, then back off.
    if (++spins < 50) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
}

void RangeLock::Release() {
  if (!held_) return;
  (void)DosUnlock(handle_, offset_, length_);  // a lock that cannot be let go goes with the handle
  held_ = false;
}

}  // namespace platform
