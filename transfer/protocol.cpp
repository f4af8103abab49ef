#include "transfer/protocol.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/dos/runtime.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/calendar.h"
#include "support/crc.h"
#include "support/heap.h"
#include "support/paths.h"
#include "support/status.h"
#include "transfer/zmodem_sender.h"

namespace transfer {
namespace {

constexpr uint32_t kNoLimit = 0x7FFFFFFF;
constexpr uint8_t kEndOfFileFill = 0x1A;

void DoNothingStatus(ZmodemSender&, bool, bool) {}
void DoNothingLog(ZmodemSender&, uint16_t) {}
bool NoNextFile(ZmodemSender&, std::string& name) {
  name.clear();
  return false;
}

ProtocolRecord& Record(ZmodemSender& sender) {
  return *sender.Protocol;
}
ports::PortRecord* PortOf(ZmodemSender& sender) {
  return sender.Protocol->Port;
}

std::string Cut(std::string_view text, size_t capacity) {
  return std::string(text.substr(0, std::min(text.size(), capacity)));
}

// Opens `name` for reading with deny-none sharing through the runtime's file mode, as every
// reader of a file another node may be writing does.
uint16_t OpenShared(ProtocolRecord& record, std::string_view name, platform::FileHandle& handle) {
  record.SavedFileMode = platform::FileMode();
  platform::SetFileMode(support::ReadShareMode());
  uint16_t error = platform::DosOpen(name, platform::FileMode(), handle);
  platform::SetFileMode(record.SavedFileMode);
  return error;
}

}  // namespace

void CreateProtocolRecord(ProtocolRecord*& record, ports::PortRecord* port,
                          uint16_t protocol_options) {
  support::SetCommStatus(0);
  record = nullptr;
  void* raw = nullptr;
  if (!support::TryAllocate(raw, sizeof(ProtocolRecord))) {
    ports::ReportError(port, 8);
    return;
  }
  uint8_t* buffer = nullptr;
  if (!support::TryAllocate(buffer, kFileBufferSize)) {
    support::ReleaseBlock(raw, sizeof(ProtocolRecord));
    ports::ReportError(port, 8);
    return;
  }
  record = new (raw) ProtocolRecord{};
  record->Port = port;
  record->ProtocolOptions = protocol_options;
  record->FileBuffer = buffer;
  record->StatusHook = DoNothingStatus;
  record->LogHook = DoNothingLog;
  record->NextFileHook = NoNextFile;
  record->OpenSendFileHook = OpenSendFile;
  record->ReadSendBlockHook = ReadSendBlock;
}

void ReleaseProtocolRecord(ProtocolRecord*& record) {
  if (record == nullptr) return;
  support::ReleaseBlock(record->FileBuffer, kFileBufferSize);
  record->~ProtocolRecord();
  void* raw = record;
  support::ReleaseBlock(raw, sizeof(ProtocolRecord));
  record = nullptr;
}

void InstallStatusHook(ZmodemSender& sender, StatusHookProc hook) {
  Record(sender).StatusHook = hook ? hook : DoNothingStatus;
}
void InstallNextFileHook(ZmodemSender& sender, NextFileHookProc hook) {
  Record(sender).NextFileHook = hook ? hook : NoNextFile;
}
void InstallLogHook(ZmodemSender& sender, LogHookProc hook) {
  Record(sender).LogHook = hook ? hook : DoNothingLog;
}
void AttachFileList(ZmodemSender& sender, uint8_t* list) {
  Record(sender).FileList = list;
}

void SetReplyWait(ZmodemSender& sender, uint16_t ticks, uint16_t retries) {
  if (ticks != 0) Record(sender).ReplyWait = ticks;
  if (retries != 0) Record(sender).ReplyRetries = retries;
}

void NewFileList(ZmodemSender& sender, uint8_t*& list, uint16_t size) {
  support::SetCommStatus(0);
  if (!support::TryAllocate(list, size)) {
    ports::ReportError(PortOf(sender), 8);
    return;
  }
  std::memset(list, 0, size);
  Record(sender).ListSize = size;
}

void FreeFileList(ZmodemSender& sender, uint8_t*& list, uint16_t size) {
  // The record must not keep pointing at a list that is gone.
  if (Record(sender).FileList == list) Record(sender).FileList = nullptr;
  support::ReleaseBlock(list, size);
}

void AppendToFileList(ZmodemSender& sender, uint8_t* list, std::string_view name) {
  support::SetCommStatus(0);
  ProtocolRecord& record = Record(sender);
  name = name.substr(0, std::min(name.size(), kMaxFileName));
  size_t i = 0;
  while (i < record.ListSize && list[i] != 0) ++i;
  if (i >= record.ListSize) {
    ports::ReportError(record.Port, kStatusListBroken);
    return;
  }
  if (i + name.size() + 1 >= record.ListSize) {
    ports::ReportError(record.Port, kStatusListFull);
    return;
  }
  if (i > 0) list[i++] = ';';
  std::memcpy(list + i, name.data(), name.size());
  list[i + name.size()] = 0;
}

bool NextListedFile(ZmodemSender& sender, std::string& name) {
  support::SetCommStatus(0);
  ProtocolRecord& record = Record(sender);
  name.clear();
  const uint8_t* list = record.FileList;
  // A list that is missing, or an index already at its end, holds no more names.
  if (list == nullptr || record.ListIndex >= record.ListSize || list[record.ListIndex] == 0) {
    return false;
  }
  if (record.ListIndex > 0) ++record.ListIndex;
  uint32_t last = std::min<uint32_t>(record.ListIndex + 80u, 65535u);
  // Never look past the buffer: a list without its terminator ends where the buffer does.
  last = std::min<uint32_t>(last, record.ListSize - 1u);
  for (uint32_t k = record.ListIndex; k <= last; ++k) {
    if (list[k] == ';' || list[k] == 0) {
      name.assign(reinterpret_cast<const char*>(list) + record.ListIndex, k - record.ListIndex);
      record.ListIndex = static_cast<uint16_t>(k);
      return true;
    }
  }
  ports::ReportError(record.Port, kStatusListBroken);
  return false;
}

std::string CurrentFileName(ZmodemSender& sender) {
  return Cut(support::FileNamePart(Record(sender).FileName), kMaxFileName);
}

uint32_t CurrentFileSize(ZmodemSender& sender) {
  return Record(sender).FileSize;
}

uint32_t BytesSent(ZmodemSender& sender) {
  ProtocolRecord& record = Record(sender);
  uint16_t pending = ports::OutputPending(record.Port);
  if (pending < record.BlockLength) return record.BytesTransferred;
  uint32_t framing = record.BlockLength == 0 ? record.BlockOverhead
                                             : static_cast<uint32_t>(pending / record.BlockLength) *
                                                   record.BlockOverhead;
  int64_t sent = static_cast<int64_t>(record.BytesTransferred) -
                 (static_cast<int64_t>(pending) - static_cast<int64_t>(framing));
  return sent > 0 ? static_cast<uint32_t>(sent) : 0;
}

uint32_t BytesLeft(ZmodemSender& sender) {
  uint32_t sent = BytesSent(sender);
  uint32_t size = Record(sender).FileSize;
  return size > sent ? size - sent : 0;
}

void StatusUpdate(ZmodemSender& sender, bool starting, bool ending) {
  uint16_t saved = support::GetCommStatus();
  if (saved == kStatusHeaderReceived || saved == kStatusNothingYet) support::SetCommStatus(0);
  Record(sender).StatusHook(sender, starting, ending);
  support::SetCommStatus(saved);
}

void StatusBegin(ZmodemSender& sender) {
  ProtocolRecord& record = Record(sender);
  StatusUpdate(sender, record.StatusDepth == 0, false);
  ++record.StatusDepth;
}

void StatusEnd(ZmodemSender& sender) {
  ProtocolRecord& record = Record(sender);
  if (record.StatusDepth == 0) return;
  --record.StatusDepth;
  StatusUpdate(sender, false, record.StatusDepth == 0);
}

void ClearCounters(ZmodemSender& sender) {
  ProtocolRecord& record = Record(sender);
  if (record.StatusDepth == 0) {
    record.FileSize = 0;
    record.BytesRemaining = 0;
  }
  record.BytesTransferred = 0;
  record.ElapsedTicks = 0;
  record.RetryCount = 0;
  record.ErrorCount = 0;
}

void OpenSendFile(ZmodemSender& sender) {
  support::SetCommStatus(0);
  ProtocolRecord& record = Record(sender);
  if (record.FileOpen) return;
  if (record.FileName.empty()) {
    ports::ReportError(record.Port, platform::kDosFileNotFound);
    return;
  }
  platform::FileHandle handle = platform::kNoHandle;
  uint16_t error = OpenShared(record, record.FileName, handle);
  if (error != 0) {
    ports::ReportError(record.Port, error);
    return;
  }
  record.SendFile = platform::DosFile(handle);
  uint32_t size = 0;
  uint16_t time = 0, date = 0;
  error = platform::DosFileSize(handle, size);
  if (error == 0) error = platform::DosGetFileTime(handle, time, date);
  if (error != 0) {
    record.SendFile.Close();
    ports::ReportError(record.Port, error);
    return;
  }
  record.FileSize = size;
  record.BytesRemaining = size;
  StatusUpdate(sender, false, false);
  record.FileTime = (static_cast<uint32_t>(date) << 16) | time;
  record.BufferStart = record.BufferEnd = record.LastReadPos = 0;
  record.EndInBuffer = 0;
  record.FileOpen = 1;
}

bool ReadSendBlock(ZmodemSender& sender, uint8_t* block, uint16_t& length) {
  support::SetCommStatus(0);
  ProtocolRecord& record = Record(sender);
  uint32_t position = record.FilePosition;
  if (position > record.BufferEnd || position < record.LastReadPos) record.BufferEnd = position;

  if (position + length > record.BufferEnd) {
    uint32_t keep = record.BufferEnd - position;
    if (keep > 0) {
      std::memmove(record.FileBuffer, record.FileBuffer + (position - record.BufferStart), keep);
    }
    uint32_t position_read = 0;
    size_t got = 0;
    uint16_t error =
        platform::DosSeek(record.SendFile.get(), static_cast<int32_t>(record.BufferEnd),
                          platform::SeekFrom::Start, position_read);
    if (error == 0) {
      error = platform::DosRead(record.SendFile.get(), record.FileBuffer + keep,
                                kFileBufferSize - keep, got);
    }
    if (error != 0) {
      ports::ReportError(record.Port, error);
      length = 0;
      return true;
    }
    record.BufferStart = position;
    record.BufferEnd = position + kFileBufferSize;
    if (got < kFileBufferSize - keep) {
      std::memset(record.FileBuffer + keep + got, kEndOfFileFill, kFileBufferSize - keep - got);
      record.EndOfData = record.BufferStart + keep + static_cast<uint32_t>(got);
      record.EndInBuffer = 1;
    } else {
      record.EndInBuffer = 0;
    }
  }

  std::memcpy(block, record.FileBuffer + (position - record.BufferStart), length);
  record.LastReadPos = position;
  if (record.EndInBuffer && position + length >= record.EndOfData) {
    length = static_cast<uint16_t>(record.EndOfData > position ? record.EndOfData - position : 0);
    return true;
  }
  return false;
}

void CloseSendFile(ZmodemSender& sender) {
  ProtocolRecord& record = Record(sender);
  if (!record.FileOpen) return;
  record.SendFile.Close();
  record.FileOpen = 0;
}

uint32_t FileCrc32(ZmodemSender& sender, std::string_view name, uint32_t limit) {
  support::SetCommStatus(0);
  ProtocolRecord& record = Record(sender);
  if (limit == 0) limit = kNoLimit;
  std::string cut = Cut(name, kMaxFileName);
  uint8_t* buffer = nullptr;
  if (!support::TryAllocate(buffer, kFileBufferSize)) {
    ports::ReportError(record.Port, kStatusListFull);
    return 0;
  }
  platform::FileHandle handle = platform::kNoHandle;
  uint16_t error = OpenShared(record, cut, handle);
  if (error != 0) {
    support::ReleaseBlock(buffer, kFileBufferSize);
    ports::ReportError(record.Port, static_cast<uint16_t>(10000 + error));
    return 0;
  }
  platform::DosFile file(handle);
  uint32_t crc = 0xFFFFFFFFu;
  uint32_t left = limit;
  while (left > 0) {
    size_t want = std::min<uint32_t>(left, kFileBufferSize);
    size_t got = 0;
    if (platform::DosRead(file.get(), buffer, want, got) != 0 || got == 0) break;
    crc = support::UpdateCrc32Block(buffer, got, crc);
    left -= static_cast<uint32_t>(got);
  }
  file.Close();
  support::ReleaseBlock(buffer, kFileBufferSize);
  return crc;
}

std::string OctalText12(uint32_t value) {
  std::string text(12, '0');
  uint64_t v = value;
  for (int i = 11; i >= 0; --i) {
    text[static_cast<size_t>(i)] = static_cast<char>('0' + (v & 7));
    v >>= 3;
  }
  return text;
}

uint32_t UnixFileTime(uint32_t dos_time) {
  uint16_t date = static_cast<uint16_t>(dos_time >> 16);
  uint16_t time = static_cast<uint16_t>(dos_time & 0xFFFF);
  int16_t year = static_cast<int16_t>(1980 + (date >> 9));
  int16_t month = static_cast<int16_t>((date >> 5) & 0x0F);
  int16_t day = static_cast<int16_t>(date & 0x1F);
  uint16_t day_number = support::DayNumberOf(day, month, year);
  if (day_number == support::kNoDate) return 0;
  constexpr uint16_t kUnixEpochDay = 25567;
  if (day_number < kUnixEpochDay) return 0;
  int32_t seconds = support::SecondsOfTime(static_cast<uint8_t>(time >> 11),
                                           static_cast<uint8_t>((time >> 5) & 0x3F),
                                           static_cast<uint8_t>((time & 0x1F) * 2));
  return static_cast<uint32_t>(day_number - kUnixEpochDay) * 86400u +
         static_cast<uint32_t>(seconds);
}

}  // namespace transfer
