// DOS file services over the host file system.
//
// Paths come in DOS form ("C:\BBS\NODE1\GAMES.DAT", "..\X", "NODE1/DOOR.SYS"). The drive map
// (FLIPO_DRIVES, "C=/srv/bbs;D=/mnt/cd", default "C=/") turns a drive letter into a host folder,
// '\' and '/' both separate components, and every component is matched case-insensitively against
// what exists (an exact match first), so GAMES.DAT, games.dat and GAMES.dat are one file. A file or
// folder that is created gets an upper-case name.
//
// Every call answers a DOS error code (0 success); the codes are those the DOS services and the
// runtime give, so the door can log them with their usual texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// DOS error codes.
inline constexpr uint16_t kDosOk = 0;
inline constexpr uint16_t kDosInvalidFunction = 1;
inline constexpr uint16_t kDosFileNotFound = 2;
inline constexpr uint16_t kDosPathNotFound = 3;
inline constexpr uint16_t kDosTooManyOpenFiles = 4;
inline constexpr uint16_t kDosAccessDenied = 5;
inline constexpr uint16_t kDosInvalidHandle = 6;
inline constexpr uint16_t kDosInvalidAccessCode = 12;
inline constexpr uint16_t kDosInvalidDrive = 15;
inline constexpr uint16_t kDosCurrentDirectory = 16;
inline constexpr uint16_t kDosNotSameDevice = 17;
inline constexpr uint16_t kDosNoMoreFiles = 18;
inline constexpr uint16_t kDosSharingViolation = 32;
inline constexpr uint16_t kDosLockViolation = 33;
inline constexpr uint16_t kDosFileExists = 80;
// Runtime input/output codes.
inline constexpr uint16_t kReadPastEnd = 100;
inline constexpr uint16_t kDiskFull = 101;
inline constexpr uint16_t kFileNotOpenForInput = 104;
inline constexpr uint16_t kFileNotOpenForOutput = 105;
inline constexpr uint16_t kDriveNotReady = 152;
inline constexpr uint16_t kDeviceWriteFault = 160;
inline constexpr uint16_t kDeviceReadFault = 161;

// The runtime's device errors (150-162): the drive or the file system behind it failed, as
// against an answer about a name (2, 3) or a right (5). A network mount that has lost its server
// answers 152, a failed read or write 161 or 160; no such error says that a file is missing.
inline constexpr bool IsDeviceError(uint16_t code) {
  return code >= 150 && code <= 162;
}

// The DOS open mode byte: access in bits 0-2, sharing in bits 4-6. The door uses deny-none sharing
// everywhere (0x40 read, 0x42 read/write). Sharing modes are accepted and not enforced: the nodes
// of one BBS coordinate through byte-range locks instead.
inline constexpr uint8_t kOpenRead = 0x00;
inline constexpr uint8_t kOpenWrite = 0x01;
inline constexpr uint8_t kOpenReadWrite = 0x02;
inline constexpr uint8_t kShareDenyNone = 0x40;
inline constexpr uint8_t kOpenReadShared = 0x40;
inline constexpr uint8_t kOpenReadWriteShared = 0x42;

// File attributes.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrAnyFile = 0x3F;

// Seek origins.
enum class SeekFrom : uint8_t { Start = 0, Current = 1, End = 2 };

using FileHandle = int16_t;
inline constexpr FileHandle kNoHandle = -1;

// Turns a DOS path into the host path it names. Components that exist are matched
// case-insensitively; a last component that does not exist is kept as given (upper-cased when
// `for_create`). Error 3 when a folder on the way does not exist, 15 for a drive with no mapping.
[[nodiscard]] uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path,
                                      bool for_create = false);

[[nodiscard]] uint16_t DosOpen(std::string_view path, uint8_t mode, FileHandle& handle);
// Creates or truncates; opened read/write. `attributes` 0x01 makes the new file read-only.
[[nodiscard]] uint16_t DosCreate(std::string_view path, uint8_t attributes, FileHandle& handle);
// Creates only when no such file exists yet (error 80 otherwise).
[[nodiscard]] uint16_t DosCreateNew(std::string_view path, uint8_t attributes, FileHandle& handle);
// Opens write-only for appending, creating the file (upper-case name) when it is missing and never
// cutting it: each write lands at the file's end as it is at that moment, so writers on several
// nodes add to one file without overwriting each other. Error 5 for a read-only file.
[[nodiscard]] uint16_t DosOpenAppend(std::string_view path, FileHandle& handle);
[[nodiscard]] uint16_t DosClose(FileHandle handle);
[[nodiscard]] uint16_t DosRead(FileHandle handle, void* buffer, size_t count, size_t& done);
// A write that stores fewer bytes than asked answers 0 with `done` short, as DOS does on a full
// disk; callers that verify writes turn that into runtime error 101.
[[nodiscard]] uint16_t DosWrite(FileHandle handle, const void* buffer, size_t count, size_t& done);
[[nodiscard]] uint16_t DosSeek(FileHandle handle, int32_t offset, SeekFrom from,
                               uint32_t& position);
// Cuts (or extends) the file at the current position, as a DOS write of 0 bytes does.
[[nodiscard]] uint16_t DosTruncateHere(FileHandle handle);
[[nodiscard]] uint16_t DosFileSize(FileHandle handle, uint32_t& size);
[[nodiscard]] uint16_t DosFlush(FileHandle handle);

[[nodiscard]] uint16_t DosDelete(std::string_view path);
// Renames or moves within one drive; error 17 across drives, 5 when the target exists.
[[nodiscard]] uint16_t DosRename(std::string_view from, std::string_view to);
// Puts `from` in the place of `to` in one step, whether `to` exists or not: there is never a
// moment without either. Error 5 when `to` is a folder or read-only, 17 across drives.
[[nodiscard]] uint16_t DosReplace(std::string_view from, std::string_view to);
[[nodiscard]] uint16_t DosMakeDir(std::string_view path);
[[nodiscard]] uint16_t DosRemoveDir(std::string_view path);
[[nodiscard]] uint16_t DosGetAttributes(std::string_view path, uint8_t& attributes);
// Only the read-only bit has an effect on the host; the others are accepted.
[[nodiscard]] uint16_t DosSetAttributes(std::string_view path, uint8_t attributes);

// File time: the DOS packed time (bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2) and date
// (bits 15-9 years since 1980, 8-5 month, 4-0 day) of the modification time, in local time.
[[nodiscard]] uint16_t DosGetFileTime(FileHandle handle, uint16_t& time, uint16_t& date);
[[nodiscard]] uint16_t DosSetFileTime(FileHandle handle, uint16_t time, uint16_t date);

// Byte-range locks (the DOS lock call): a lock that overlaps another handle's lock fails at once
// with error 33. Locks belong to the handle, not the process, so two handles in one process
// exclude each other as two nodes do, and closing one handle never drops another's lock.
// On a file system shared with other machines (NFS, SMB, FUSE), files are read and written past
// this machine's page cache (and a lock drops whatever it still holds), so that reads under the
// lock see what another machine wrote before it released the lock; file sizes (DosFileSize, a
// seek from the end) are always asked of the file system rather than taken from its cache.
[[nodiscard]] uint16_t DosLock(FileHandle handle, uint32_t offset, uint32_t length);
[[nodiscard]] uint16_t DosUnlock(FileHandle handle, uint32_t offset, uint32_t length);

// Current directory, as DOS reports it: drive, colon, backslash and path ("C:\BBS\NODE1").
[[nodiscard]] uint16_t DosGetCurrentDir(std::string& dos_path);
[[nodiscard]] uint16_t DosChangeDir(std::string_view path);

// Directory search with DOS wildcards in 8.3 form ("*.PCX", "MAIN?.*", "*.*"), case-insensitive.
// Regular files are always found; hidden and directory entries only when `attributes` asks for
// them. Names longer than 8.3 match by their full name ("*" matches any run of characters).
struct SearchRec {
  uint8_t attributes = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t size = 0;
  std::string name;  // as stored on the host (its case kept)
  // Search state, owned by the platform.
  std::string host_dir;
  std::string pattern;
  uint8_t wanted = 0;
  void* cursor = nullptr;
  SearchRec() = default;
  SearchRec(const SearchRec&) = delete;
  SearchRec& operator=(const SearchRec&) = delete;
  ~SearchRec();
};
[[nodiscard]] uint16_t DosFindFirst(std::string_view mask, uint8_t attributes, SearchRec& rec);
[[nodiscard]] uint16_t DosFindNext(SearchRec& rec);  // 18 when no file is left
void DosFindClose(SearchRec& rec);

// True when `name` matches the DOS wildcard `mask`.
bool WildcardMatch(std::string_view mask, std::string_view name);

// The DOS name ("C:\GAMES.DAT") of the last file a write to (or a creation of) which found the disk
// full, empty when none has; so that whoever ends the program for it can say which file it was.
std::string DiskFullFile();
void ClearDiskFullFile();

// The drive map in force (re-read from FLIPO_DRIVES by ResetDriveMap, for tests).
void ResetDriveMap();
// The host folder behind a drive letter, or empty.
std::string DriveRoot(char drive);

// RAII owner of a handle: closes it on every path.
class DosFile {
 public:
  DosFile() = default;
  explicit DosFile(FileHandle handle) : handle_(handle) {}
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept : handle_(other.release()) {}
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile() { Close(); }
  FileHandle get() const { return handle_; }
  FileHandle* out() {
    Close();
    return &handle_;
  }
  bool is_open() const { return handle_ != kNoHandle; }
  FileHandle release() {
    FileHandle h = handle_;
    handle_ = kNoHandle;
    return h;
  }
  uint16_t Close();

 private:
  FileHandle handle_ = kNoHandle;
};

// RAII owner of a byte-range lock taken with DosLock.
class RangeLock {
 public:
  RangeLock() = default;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  ~RangeLock() { Release(); }
  // Tries once; error 33 when another handle holds an overlapping lock.
  uint16_t TryLock(FileHandle handle, uint32_t offset, uint32_t length);
  // Retries until the lock is had or `timeout_ms` of host time has passed (error 33 then).
  uint16_t Lock(FileHandle handle, uint32_t offset, uint32_t length, int timeout_ms = 10000);
  void Release();
  bool held() const { return held_; }

 private:
  FileHandle handle_ = kNoHandle;
  uint32_t offset_ = 0;
  uint32_t length_ = 0;
  bool held_ = false;
};

}  // namespace platform
