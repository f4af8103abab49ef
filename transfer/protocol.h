// The protocol-independent layer under the ZMODEM sender: the transfer's settings, counters and
// current file; the list of files to send; the hooks through which the caller follows progress
// and supplies names; the read-ahead buffer the file is read through; the whole-file CRC-32 and
// the Unix time of a DOS time stamp that the file offer carries.
//
// Every operation takes the sender object and reaches its ProtocolRecord through the sender's
// first field; every hook is called with the sender. Failures go through the port's ReportError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos/dos_files.h"
#include "ports/port_record.h"
#include "ports/tick_timer.h"

namespace transfer {

struct ZmodemSender;

using StatusHookProc = void (*)(ZmodemSender& sender, bool starting, bool ending);
using NextFileHookProc = bool (*)(ZmodemSender& sender, std::string& name);
using LogHookProc = void (*)(ZmodemSender& sender, uint16_t code);
using OpenSendFileProc = void (*)(ZmodemSender& sender);
// Fills `block` with up to `length` bytes from FilePosition; true when it reaches the end.
using ReadSendBlockProc = bool (*)(ZmodemSender& sender, uint8_t* block, uint16_t& length);

inline constexpr uint8_t kProtocolZmodem = 6;
inline constexpr uint16_t kFileBufferSize = 8192;
inline constexpr size_t kMaxFileName = 79;
inline constexpr uint16_t kOptionFullPath = 0x0001;

// Codes passed to the log hook.
inline constexpr uint16_t kLogOffered = 4;
inline constexpr uint16_t kLogDelivered = 5;
inline constexpr uint16_t kLogFailed = 6;
inline constexpr uint16_t kLogSkipped = 7;

// Codes of this layer.
inline constexpr uint16_t kStatusListBroken = 9921;  // no room or no terminator in the list
inline constexpr uint16_t kStatusListFull = 10008;   // no memory for a buffer, or the list is full

struct ProtocolRecord {
  ports::PortRecord* Port = nullptr;
  uint8_t ProtocolKind = kProtocolZmodem;
  uint32_t FileSize = 0;
  uint32_t FileTime = 0;  // DOS packed: date in the high word, time in the low word
  StatusHookProc StatusHook = nullptr;
  uint32_t Crc = 0;
  uint8_t CheckKind = 3;
  uint16_t ReplyWait = 182;
  uint16_t ReplyRetries = 10;
  uint16_t BlockLength = 128;
  uint16_t ProtocolOptions = 0;
  uint16_t DataWait = 1092;
  std::string FileName;
  NextFileHookProc NextFileHook = nullptr;
  uint8_t* FileList = nullptr;
  uint16_t ListIndex = 0;
  uint16_t ListSize = 0;
  LogHookProc LogHook = nullptr;
  uint32_t BytesRemaining = 0;
  uint32_t BytesTransferred = 0;
  uint16_t RetryCount = 0;
  uint16_t ErrorCount = 0;
  ports::TickTimer TransferTimer;
  int32_t ElapsedTicks = 0;
  uint8_t StatusDepth = 0;
  uint16_t BlockOverhead = 0;
  ports::TickTimer StatusTimer;
  uint8_t StatusDue = 0;
  uint16_t StatusInterval = 91;
  OpenSendFileProc OpenSendFileHook = nullptr;
  ReadSendBlockProc ReadSendBlockHook = nullptr;
  platform::DosFile SendFile;
  uint8_t* FileBuffer = nullptr;
  uint32_t BufferStart = 0;
  uint32_t BufferEnd = 0;
  uint32_t LastReadPos = 0;
  uint32_t FilePosition = 0;
  uint32_t EndOfData = 0;
  uint8_t EndInBuffer = 0;
  uint8_t FileOpen = 0;
  uint8_t SavedFileMode = 0;
};

// The record and its 8192-byte FileBuffer; on failure nothing stays allocated and the port
// reports 8.
void CreateProtocolRecord(ProtocolRecord*& record, ports::PortRecord* port,
                          uint16_t protocol_options);
void ReleaseProtocolRecord(ProtocolRecord*& record);

void InstallStatusHook(ZmodemSender& sender, StatusHookProc hook);
void InstallNextFileHook(ZmodemSender& sender, NextFileHookProc hook);
void InstallLogHook(ZmodemSender& sender, LogHookProc hook);
void AttachFileList(ZmodemSender& sender, uint8_t* list);
// Nonzero values replace the current ones.
void SetReplyWait(ZmodemSender& sender, uint16_t ticks, uint16_t retries);

// The file list: names separated by ";" and ended by a zero byte, in a caller-owned buffer.
void NewFileList(ZmodemSender& sender, uint8_t*& list, uint16_t size);
void FreeFileList(ZmodemSender& sender, uint8_t*& list, uint16_t size);
void AppendToFileList(ZmodemSender& sender, uint8_t* list, std::string_view name);
// The door's next-file hook: the next name of the attached list.
[[nodiscard]] bool NextListedFile(ZmodemSender& sender, std::string& name);

std::string CurrentFileName(ZmodemSender& sender);
uint32_t CurrentFileSize(ZmodemSender& sender);
// File bytes that have left the port: what was handed over, less what still waits in the
// transmit buffer (its framing estimated at BlockOverhead per block).
uint32_t BytesSent(ZmodemSender& sender);
uint32_t BytesLeft(ZmodemSender& sender);

// The status hook never sees the sender's internal "header received" and "nothing yet" codes.
void StatusUpdate(ZmodemSender& sender, bool starting, bool ending);
void StatusBegin(ZmodemSender& sender);
void StatusEnd(ZmodemSender& sender);
void ClearCounters(ZmodemSender& sender);

void OpenSendFile(ZmodemSender& sender);
[[nodiscard]] bool ReadSendBlock(ZmodemSender& sender, uint8_t* block, uint16_t& length);
void CloseSendFile(ZmodemSender& sender);

// The CRC-32 register over the first `limit` bytes of the file (0: all of it), not inverted.
// On failure the port reports 10000 + the DOS error and the result must not be used.
uint32_t FileCrc32(ZmodemSender& sender, std::string_view name, uint32_t limit);

// Twelve octal digits, most significant first.
std::string OctalText12(uint32_t value);
// Seconds since 1970-01-01 of a DOS packed stamp read as local time at offset 0 (0 for a stamp
// that is no valid date).
uint32_t UnixFileTime(uint32_t dos_time);

}  // namespace transfer
