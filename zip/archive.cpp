#include "zip/archive.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/dos/dos_files.h"
#include "support/heap.h"
#include "support/paths.h"
#include "zip/archiver_state.h"
#include "zip/deflate.h"

namespace zip {

namespace detail {
ArchiverState g_archiver;
}  // namespace detail

namespace {

using detail::Failed;
using detail::g_archiver;
using detail::SetStatus;
using platform::FileHandle;
using platform::kNoHandle;
using platform::SeekFrom;

constexpr size_t kMaxArchiveName = 79;
constexpr uint16_t kVersionMadeBy = 20;  // 2.0, made on MS-DOS
constexpr uint16_t kVersionDeflated = 20;
constexpr uint16_t kVersionStored = 10;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kEndRecordSize = 22;

struct CentralEntry {
  CentralEntry* next = nullptr;
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
  CountedText<79> name;  // back-slashes as separators
};

struct CentralList {
  CentralEntry* first = nullptr;
  CentralEntry* last = nullptr;
  uint16_t count = 0;
};

// ---- Record encoding: little-endian, field by field ----------------------------------------

class RecordWriter {
 public:
  explicit RecordWriter(uint8_t* buffer) : p_(buffer), start_(buffer) {}
  void U16(uint16_t v) {
    *p_++ = static_cast<uint8_t>(v);
    *p_++ = static_cast<uint8_t>(v >> 8);
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  // The name with every back-slash written as a forward slash.
  void Name(const CountedText<79>& name) {
    for (char c : name.view()) *p_++ = static_cast<uint8_t>(c == '\\' ? '/' : c);
  }
  size_t size() const { return static_cast<size_t>(p_ - start_); }

 private:
  uint8_t* p_;
  uint8_t* start_;
};

// Version needed to extract up to the extra field length: shared by both headers.
void PutCommonFields(RecordWriter& w, const CentralEntry& e) {
  w.U16(e.version_needed);
  w.U16(e.flags);
  w.U16(e.method);
  w.U16(e.time);
  w.U16(e.date);
  w.U32(e.crc);
  w.U32(e.compressed_size);
  w.U32(e.uncompressed_size);
  w.U16(e.name_length);
  w.U16(e.extra_length);
}

size_t EncodeLocalHeader(const CentralEntry& e, uint8_t* buffer) {
  RecordWriter w(buffer);
  w.U32(kLocalSignature);
  PutCommonFields(w, e);
  w.Name(e.name);
  return w.size();
}

size_t EncodeCentralRecord(const CentralEntry& e, uint8_t* buffer) {
  RecordWriter w(buffer);
  w.U32(kCentralSignature);
  w.U16(e.version_made_by);
  PutCommonFields(w, e);
  w.U16(e.comment_length);
  w.U16(e.disk_start);
  w.U16(e.internal_attributes);
  w.U32(e.external_attributes);
  w.U32(e.local_header_offset);
  w.Name(e.name);
  return w.size();
}

// ---- I/O steps that report through the status word -----------------------------------------

bool WriteBlock(const void* data, size_t count) {
  if (Failed()) return false;
  size_t done = 0;
  uint16_t err = platform::DosWrite(g_archiver.output_file, data, count, done);
  if (err != 0) {
    SetStatus(err);
  } else if (done < count) {
    SetStatus(kZipDiskFull);
  }
  return !Failed();
}

bool Seek(FileHandle handle, int32_t offset, SeekFrom from, uint32_t& position) {
  uint16_t err = platform::DosSeek(handle, offset, from, position);
  if (err != 0) SetStatus(err);
  return err == 0;
}

bool Position(uint32_t& position) {
  return Seek(g_archiver.output_file, 0, SeekFrom::Current, position);
}

void CloseHandle(FileHandle& handle) {
  if (handle == kNoHandle) return;
  (void)platform::DosClose(handle);  // nothing is written at a close: the data is out already
  handle = kNoHandle;
}

// D:\TMP\RES1.ZIP gives D:\TMP\RES1.!!!
std::string TemporaryNameOf(const std::string& archive_name) {
  NameParts parts = SplitDosName(archive_name);
  return parts.directory + parts.name + ".!!!";
}

std::string HostPathOf(const std::string& dos_path) {
  std::string host;
  if (platform::ResolveDosPath(dos_path, host) != 0) return {};
  return host;
}

// ---- Entries ----------------------------------------------------------------------------------

CentralEntry* AppendCentralEntry(CentralList& central, const std::string& stored_name) {
  void* block = nullptr;
  if (!support::TryAllocate(block, sizeof(CentralEntry))) {
    SetStatus(kZipNoMemory);
    return nullptr;
  }
  auto* entry = new (block) CentralEntry;
  entry->name.Assign(stored_name);
  if (central.last) {
    central.last->next = entry;
  } else {
    central.first = entry;
  }
  central.last = entry;
  central.count++;
  return entry;
}

bool HasStoredName(const CentralList& central, const std::string& stored_name) {
  for (const CentralEntry* e = central.first; e; e = e->next)
    if (e->name.view() == stored_name) return true;
  return false;
}

void FreeCentralList(CentralList& central) {
  CentralEntry* e = central.first;
  while (e) {
    CentralEntry* next = e->next;
    e->~CentralEntry();
    void* block = e;
    support::ReleaseBlock(block, sizeof(CentralEntry));
    e = next;
  }
  central = CentralList{};
}

// Copies the input file unchanged after a deflate attempt that did not shrink it, and cuts off
// whatever of that attempt lies beyond the copy.
void StoreFile() {
  uint32_t position = 0;
  if (!Seek(g_archiver.input_file, 0, SeekFrom::Start, position)) return;
  g_archiver.crc = 0xFFFFFFFFu;
  g_archiver.compressed_size = 0;
  g_archiver.bytes_consumed = 0;
  int32_t done = 0;
  for (;;) {
    size_t count = 0;
    uint16_t err = platform::DosRead(g_archiver.input_file, g_archiver.input_buffer,
                                     detail::kInputBufferSize, count);
    if (err != 0) {
      SetStatus(err);
      return;
    }
    if (count == 0) break;
    g_archiver.crc = detail::UpdateCrc(g_archiver.crc, g_archiver.input_buffer, count);
    if (g_archiver.progress_hook && !g_archiver.progress_hook(done, g_archiver.input_size)) {
      SetStatus(kZipAborted);
      return;
    }
    if (!WriteBlock(g_archiver.input_buffer, count)) return;
    done += static_cast<int32_t>(count);
    g_archiver.compressed_size += static_cast<int32_t>(count);
    g_archiver.bytes_consumed += static_cast<int32_t>(count);
    if (count < detail::kInputBufferSize) break;
  }
  g_archiver.method = detail::kMethodStored;
  uint16_t err = platform::DosTruncateHere(g_archiver.output_file);
  if (err != 0) SetStatus(err);
}

void AddFile(const std::string& full_path, CentralEntry& entry) {
  FileHandle& input = g_archiver.input_file;
  uint16_t err = platform::DosOpen(full_path, platform::kOpenReadShared, input);
  if (err != 0) {
    SetStatus(err);
    return;
  }
  uint32_t size = 0;
  err = platform::DosFileSize(input, size);
  if (err != 0) {
    SetStatus(err);
    CloseHandle(input);
    return;
  }
  g_archiver.input_size = static_cast<int32_t>(size);

  const uint16_t name_length = entry.name.length;
  const int32_t header_room = static_cast<int32_t>(kLocalHeaderSize + name_length);
  uint32_t header_at = 0;
  uint32_t ignored = 0;
  if (!Position(header_at) ||
      !Seek(g_archiver.output_file, header_room, SeekFrom::Current, ignored)) {
    CloseHandle(input);
    return;
  }

  entry.version_needed = kVersionStored;
  entry.flags = 0;
  entry.method = 0;
  // An open handle always has its stamp; were it not there, the entry would keep what it held.
  (void)platform::DosGetFileTime(input, entry.time, entry.date);
  entry.crc = 0;
  entry.compressed_size = 0;
  entry.uncompressed_size = size;
  entry.name_length = name_length;
  entry.extra_length = 0;
  entry.local_header_offset = 0;

  if (g_archiver.file_hook)
    g_archiver.file_hook(static_cast<uint8_t>(detail::kMethodDeflated), entry.name.view());

  detail::DeflateFile(g_archiver.level);
  if (Failed()) {
    CloseHandle(input);
    return;
  }
  if (g_archiver.compressed_size >= g_archiver.bytes_consumed) {
    uint32_t data_at = 0;
    if (!Seek(g_archiver.output_file, static_cast<int32_t>(header_at) + header_room,
              SeekFrom::Start, data_at)) {
      CloseHandle(input);
      return;
    }
    StoreFile();
    if (Failed()) {
      CloseHandle(input);
      return;
    }
  }

  uint32_t end_at = 0;
  if (!Position(end_at) ||
      !Seek(g_archiver.output_file, static_cast<int32_t>(header_at), SeekFrom::Start, ignored)) {
    CloseHandle(input);
    return;
  }
  // The sizes are those of the bytes actually read, so the entry matches its data even if the
  // file changed size after it was opened.
  entry.uncompressed_size = static_cast<uint32_t>(g_archiver.bytes_consumed);
  entry.compressed_size = static_cast<uint32_t>(g_archiver.compressed_size);
  if (g_archiver.method == detail::kMethodDeflated) {
    entry.version_needed = kVersionDeflated;
    entry.flags = g_archiver.entry_flags;
  }
  entry.method =
      entry.compressed_size == entry.uncompressed_size ? detail::kMethodStored : g_archiver.method;
  entry.crc = ~g_archiver.crc;
  entry.local_header_offset = header_at;

  uint8_t header[kLocalHeaderSize + 79];
  size_t header_size = EncodeLocalHeader(entry, header);
  if (!WriteBlock(header, header_size) ||
      !Seek(g_archiver.output_file, static_cast<int32_t>(end_at), SeekFrom::Start, ignored)) {
    CloseHandle(input);
    return;
  }
  CloseHandle(input);

  entry.version_made_by = kVersionMadeBy;
  entry.comment_length = 0;
  entry.disk_start = 0;
  entry.internal_attributes = g_archiver.text_flag & 1;
  uint8_t attributes = 0;
  (void)platform::DosGetAttributes(full_path, attributes);  // a file just read: else plain, 0
  entry.external_attributes = attributes;
}

void WriteCentralDirectory(const CentralList& central) {
  uint32_t directory_at = 0;
  if (!Position(directory_at)) return;
  uint16_t count = 0;
  uint32_t directory_size = 0;
  uint8_t record[kCentralRecordSize + 79];
  for (const CentralEntry* e = central.first; e; e = e->next) {
    size_t size = EncodeCentralRecord(*e, record);
    if (!WriteBlock(record, size)) return;
    ++count;
    directory_size += static_cast<uint32_t>(size);
  }
  uint8_t end[kEndRecordSize];
  RecordWriter w(end);
  w.U32(kEndSignature);
  w.U16(0);  // this disk
  w.U16(0);  // disk where the directory starts
  w.U16(count);
  w.U16(count);
  w.U32(directory_size);
  w.U32(directory_at);
  w.U16(0);  // comment length
  WriteBlock(end, w.size());
}

}  // namespace

uint16_t ZipStatus() {
  return g_archiver.status;
}

void CreateArchive(std::string_view name) {
  std::string archive_name = support::WithDefaultExtension(name.substr(0, kMaxArchiveName), "ZIP");
  FileHandle probe = kNoHandle;
  if (platform::DosOpen(archive_name, platform::kOpenReadShared, probe) == 0) {
    (void)platform::DosClose(probe);
    SetStatus(kZipArchiveExists);
    return;
  }
  CloseHandle(g_archiver.archive_file);
  SetStatus(platform::DosCreate(archive_name, 0, g_archiver.archive_file));
  g_archiver.archive_name = archive_name;
  g_archiver.method = detail::kMethodDeflated;
  g_archiver.level = 5;
}

void SetProgressHook(ZipProgressHook hook) {
  g_archiver.progress_hook = hook;
}

void SetFileHook(ZipFileHook hook) {
  g_archiver.file_hook = hook;
}

namespace {

// Adds every file of `files` but the archive itself and the parked empty one, each stored name
// once.
void AddListedFiles(const NameList& files, CentralList& central, const std::string& archive_name,
                    const std::string& temporary_name) {
  const std::string archive_host = HostPathOf(archive_name);
  const std::string temporary_host = HostPathOf(temporary_name);
  for (const NameEntry* file = files.first; file && !Failed(); file = file->next) {
    std::string full_path = FullPathOf(*file);
    if (full_path == archive_name || full_path == temporary_name) continue;
    std::string host = HostPathOf(full_path);
    if (!host.empty() && (host == archive_host || host == temporary_host)) continue;
    std::string stored_name = StoredNameOf(full_path);
    if (HasStoredName(central, stored_name)) continue;
    CentralEntry* entry = AppendCentralEntry(central, stored_name);
    if (!entry) break;
    AddFile(full_path, *entry);
  }
}

// Releases what the build holds; a failed build also deletes what it wrote and puts the empty
// archive back under its name. Answers `failed`.
bool EndBuild(CentralList& central, NameList& files, bool failed, bool output_created,
              bool moved_aside, const std::string& temporary_name) {
  const std::string& archive_name = g_archiver.archive_name;
  support::ReleaseBlock(g_archiver.output_buffer, detail::kOutputBufferSize);
  support::ReleaseBlock(g_archiver.input_buffer, detail::kInputBufferSize);
  FreeCentralList(central);
  FreeNameList(files);
  if (!failed) return false;
  if (output_created) {
    CloseHandle(g_archiver.output_file);
    (void)platform::DosDelete(archive_name);
  }
  CloseHandle(g_archiver.archive_file);
  // The build's failure is the status already; what was parked is the empty file CreateArchive
  // made, so a rename that fails too loses nothing.
  if (moved_aside) (void)platform::DosRename(temporary_name, archive_name);
  return true;
}

// Holds a build while its files are added: when the scope is left before Finished (a runtime
// error, the end of the program), the build ends as a failed one does.
class BuildLeftUnfinished {
 public:
  // The two flags are read when the scope is left, as the build has set them by then.
  BuildLeftUnfinished(CentralList& central, NameList& files, const bool& output_created,
                      const bool& moved_aside, const std::string& temporary_name)
      : central_(central),
        files_(files),
        output_created_(output_created),
        moved_aside_(moved_aside),
        temporary_name_(temporary_name) {}
  BuildLeftUnfinished(const BuildLeftUnfinished&) = delete;
  BuildLeftUnfinished& operator=(const BuildLeftUnfinished&) = delete;
  ~BuildLeftUnfinished() {
    if (finished_) return;
    CloseHandle(g_archiver.input_file);
    // A destructor must not throw: with memory gone a second time, what is left stays for the
    // next build, which clears a leftover archive and its parked file.
    try {
      (void)EndBuild(central_, files_, true, output_created_, moved_aside_, temporary_name_);
    } catch (const std::bad_alloc&) {
    }
  }
  void Finished() { finished_ = true; }

 private:
  CentralList& central_;
  NameList& files_;
  const bool& output_created_;
  const bool& moved_aside_;
  const std::string& temporary_name_;
  bool finished_ = false;
};

}  // namespace

void BuildArchive(const NameList& list) {
  SetStatus(kZipOk);
  // Without the empty file of a successful CreateArchive there is nothing to swap out; going on
  // would move an unrelated file of that name aside and, on success, delete it.
  if (g_archiver.archive_file == kNoHandle) {
    SetStatus(platform::kDosInvalidHandle);
    return;
  }
  const std::string& archive_name = g_archiver.archive_name;
  const std::string temporary_name = TemporaryNameOf(archive_name);
  if (!support::TryAllocate(g_archiver.output_buffer, detail::kOutputBufferSize) ||
      !support::TryAllocate(g_archiver.input_buffer, detail::kInputBufferSize)) {
    support::ReleaseBlock(g_archiver.output_buffer, detail::kOutputBufferSize);
    support::ReleaseBlock(g_archiver.input_buffer, detail::kInputBufferSize);
    SetStatus(kZipNoMemory);
    return;
  }
  CentralList central;
  NameList files;
  InitNameList(files);
  bool moved_aside = false;
  bool output_created = false;

  // A hook may end the program (the caller hung up) in the middle of a file, and memory may run
  // out anywhere from here on: the build then ends as a failed one does, its buffers released
  // and the empty archive back, on the way out.
  {
    BuildLeftUnfinished unwinding(central, files, output_created, moved_aside, temporary_name);
    // The empty archive file waits under the temporary name while the new one is written, so a
    // failed build can put it back.
    CloseHandle(g_archiver.archive_file);
    (void)platform::DosDelete(temporary_name);
    uint16_t err = platform::DosRename(archive_name, temporary_name);
    if (err == 0) {
      moved_aside = true;
      err = platform::DosOpen(temporary_name, platform::kOpenReadWriteShared,
                              g_archiver.archive_file);
    }
    if (err == 0) {
      err = platform::DosCreate(archive_name, 0, g_archiver.output_file);
      output_created = err == 0;
    }
    SetStatus(err);
    if (!Failed()) ExpandNameList(list, files);
    if (!Failed()) AddListedFiles(files, central, archive_name, temporary_name);
    if (!Failed()) WriteCentralDirectory(central);
    unwinding.Finished();
  }
  if (EndBuild(central, files, Failed(), output_created, moved_aside, temporary_name)) return;
  // Both handles closed first: memory running out in what follows leaves no file open.
  CloseHandle(g_archiver.archive_file);
  CloseHandle(g_archiver.output_file);
  (void)platform::DosDelete(temporary_name);
  SetStatus(
      platform::DosOpen(archive_name, platform::kOpenReadWriteShared, g_archiver.archive_file));
}

void CloseArchive() {
  CloseHandle(g_archiver.archive_file);
}

}  // namespace zip
