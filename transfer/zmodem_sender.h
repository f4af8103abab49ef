// The ZMODEM sender: a state machine advanced one bounded step per call, so the door keeps its
// screen and timers alive while files go out. It offers the files its next-file hook names one
// after another, streams each in data subpackets, follows the receiver's position requests,
// shortens its blocks after line errors, honours the receiver's buffer size, answers CRC and
// challenge requests, and ends the session with ZFIN and "OO".
//
// Use: CreateZmodemSender, the hooks and settings, PrepareZmodemSend, the file list, then
// ZmodemSendStep until it answers 2 (again later whenever it answers 1); the status word is 0
// on success. ReleaseZmodemSender at the end. A sender serves one transfer.
#pragma once

#include <cstdint>

#include "ports/port_record.h"
#include "ports/tick_timer.h"
#include "transfer/protocol.h"

namespace transfer {

inline constexpr uint16_t kDataBufferSize = 1024;
inline constexpr uint16_t kWorkBufferSize = 2048;
// Past the escaped data: the frame end, an escaped CRC-32 and an XON, so that a subpacket
// leaves the work buffer in one block.
inline constexpr uint16_t kWorkTrailerRoom = 16;
inline constexpr uint16_t kMaxBlockLength = 1024;
inline constexpr uint16_t kMinBlockLength = 256;
inline constexpr uint16_t kZmodemBlockOverhead = 20;
inline constexpr uint16_t kEofRetryLimit = 20;
// Consecutive failures tolerated while waiting for the acknowledgement of a ZCRCW subpacket.
inline constexpr uint16_t kAckRetryLimit = 20;
inline constexpr int32_t kDrainStatusTicks = 18;

// Status codes of the sender.
inline constexpr uint16_t kStatusCancelled = 9902;
inline constexpr uint16_t kStatusNothingOffered = 9906;
inline constexpr uint16_t kStatusGarbledHeader = 9915;
inline constexpr uint16_t kStatusSkipped = 9930;
inline constexpr uint16_t kStatusNoReceiver = 9934;
inline constexpr uint16_t kStatusHeaderReceived = 9937;
inline constexpr uint16_t kStatusNothingYet = 9938;
inline constexpr uint16_t kStatusOutputTooSmall = 19936;

// What ZmodemSendStep answers.
inline constexpr int kStepAgain = 0;
inline constexpr int kStepWaiting = 1;
inline constexpr int kStepFinished = 2;

struct ZmodemSender {
  ProtocolRecord* Protocol = nullptr;

  // Framing state.
  uint8_t FrameUsesCrc32 = 1;
  uint8_t UseCrc32 = 1;
  uint8_t AttentionString[32] = {};
  uint8_t LastHeaderType = 0;
  uint8_t EscapeControls = 0;
  uint8_t HeaderState = 0;
  uint16_t WorkCount = 0;
  uint8_t EndType = 0;
  uint8_t HexHalfPending = 0;
  uint8_t HexHigh = 0;
  uint8_t ZdlePending = 0;
  uint8_t FlowCharSeen = 0;
  uint8_t HexIndex = 0;
  uint8_t BinIndex = 0;
  uint8_t CanCount = 0;
  uint8_t LastWasHex = 0;
  uint8_t* DataBuffer = nullptr;
  uint16_t DataLength = 0;
  uint8_t* WorkBuffer = nullptr;
  uint8_t RxHeaderData[4] = {};
  uint8_t RxHeaderType = 0;
  uint8_t TxHeaderData[4] = {};
  uint8_t LastSent = 0;
  // The parser keeps its CRC apart from the frame being built, so that a header arriving while a
  // subpacket waits for room cannot spoil that subpacket's CRC.
  uint32_t RxCrc = 0;
  uint8_t RxUsesCrc32 = 0;

  // Sender state.
  uint8_t ManagementOption = 5;
  uint8_t ConversionOption = 0;
  uint8_t ResumeFlag = 0;
  uint16_t FinishWait = 364;
  uint8_t FinishCount = 3;
  uint8_t State = 0;
  ports::TickTimer ReplyTimer;
  uint8_t AtEnd = 0;
  uint8_t FileOffered = 0;
  uint16_t SavedStatus = 0;
  // Wider than the 16 bits it counts to, so that a receiver buffer near 64 KB cannot make the
  // count wrap past it and the ZCRCW never come.
  uint32_t BytesSinceAck = 0;
  uint8_t FileInProgress = 0;
  uint8_t BlockReduced = 0;
  uint16_t GoodBlocks = 0;
  uint16_t ReceiverBuffer = 0;
  uint16_t AckFailures = 0;
  uint16_t ListStatus = 0;  // a broken file list, reported when the session ends
  uint8_t CancelSent = 0;   // the output queue holds the cancel sequence: keep it
  uint32_t DataEnd = 0;     // the furthest file offset sent (past FileSize if the file grew)
};

void CreateZmodemSender(ZmodemSender*& sender, ports::PortRecord* port);
void ReleaseZmodemSender(ZmodemSender*& sender);
void SetZmodemFileOptions(ZmodemSender& sender, uint8_t conversion, bool skip_if_absent,
                          uint8_t management);
void SetZmodemFinishWait(ZmodemSender& sender, uint16_t ticks, uint8_t count);
void PrepareZmodemSend(ZmodemSender& sender);
// 0: call again at once; 1: waiting for the line, call again later; 2: finished.
int ZmodemSendStep(ZmodemSender& sender);
// The session's outcome once ZmodemSendStep answered 2: 0 on success, else the status it ended
// with. Kept in the sender, so nothing done after the last step (a release, a port call) changes
// it.
[[nodiscard]] uint16_t ZmodemSendOutcome(const ZmodemSender& sender);
// Throws away what is queued, sends the cancel sequence and leaves 9902.
void CancelTransfer(ZmodemSender& sender);

// Fills DataBuffer with the ZFILE subpacket of the current file.
void BuildFileInfo(ZmodemSender& sender);

}  // namespace transfer
