#include "transfer/zmodem_sender.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/dos/clock.h"
#include "ports/port_helpers.h"
#include "ports/port_ops.h"
#include "support/heap.h"
#include "support/paths.h"
#include "support/status.h"
#include "transfer/zmodem_framing.h"

namespace transfer {
namespace {

// Step states.
enum : uint8_t {
  kStart = 0,
  kWaitInit = 1,
  kNextFile = 2,
  kOffer = 3,
  kWaitOfferAnswer = 4,
  kDataHeader = 5,
  kBuildSubpacket = 6,
  kSendSubpacket = 7,
  kWaitAck = 8,
  kEndOfFile = 9,
  kDrain = 10,
  kWaitEofAnswer = 11,
  kEndOfSession = 12,
  kWaitFin = 13,
  kFailure = 14,
  kWindUp = 15,
  kDone = 16,
};

constexpr uint16_t kSubpacketSlack = 30;  // frame end, CRC and a header beside the data
constexpr uint16_t kNoReplyTimeout = 2923;
constexpr uint16_t kOutputStuck = 2921;
constexpr char kAttention[] = "rz\r";
constexpr char kCancelSequence[] = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// The clock read without counting as an empty poll. Checks made while data streams out are not
// waits, and the idle rule must not take them for one and put the sender to sleep; the real
// waits (for an answer, for the output to drain) still read it through the port layer's timers.
int32_t StreamingNow() {
  return static_cast<int32_t>(platform::PeekBiosTicks());
}

uint16_t Status() {
  return support::GetCommStatus();
}
void SetStatus(uint16_t value) {
  support::SetCommStatus(value);
}

bool GotHeader(uint8_t type, const ZmodemSender& z) {
  return Status() == kStatusHeaderReceived && z.RxHeaderType == type;
}
bool GotAnyHeader() {
  return Status() == kStatusHeaderReceived;
}
bool Failed() {
  return Status() == kStatusGarbledHeader || Status() == kNoReplyTimeout;
}

bool IsWaitState(uint8_t state) {
  return state == kWaitInit || state == kWaitOfferAnswer || state == kSendSubpacket ||
         state == kWaitAck || state == kWaitEofAnswer || state == kWaitFin;
}

bool IsLineWaitResult(uint8_t state) {
  return state == kWaitInit || state == kWaitOfferAnswer || state == kBuildSubpacket ||
         state == kSendSubpacket || state == kWaitAck || state == kDrain ||
         state == kWaitEofAnswer || state == kWaitFin;
}

void ProcessZrinit(ZmodemSender& z) {
  z.ReceiverBuffer = static_cast<uint16_t>(z.RxHeaderData[0] | (z.RxHeaderData[1] << 8));
  uint8_t flags = z.RxHeaderData[3];
  z.UseCrc32 = (flags & kCanFc32) ? 1 : 0;
  z.Protocol->CheckKind = z.UseCrc32 ? 4 : 3;
  z.EscapeControls = (flags & kEscCtl) ? 1 : 0;
}

// A position the receiver asks for, kept inside what the file holds: a request past the end is
// answered from the end, where the receiver will see the ZEOF position and ask again.
uint32_t RequestedPosition(ZmodemSender& z) {
  return std::min(HeaderValue(z.RxHeaderData), std::max(z.Protocol->FileSize, z.DataEnd));
}

void MoveTo(ZmodemSender& z, uint32_t position) {
  ProtocolRecord& pr = *z.Protocol;
  pr.FilePosition = position;
  pr.BytesTransferred = position;
  pr.BytesRemaining = pr.FileSize > position ? pr.FileSize - position : 0;
}

void Reposition(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  MoveTo(z, RequestedPosition(z));
  if (pr.BlockLength > kMinBlockLength) pr.BlockLength = static_cast<uint16_t>(pr.BlockLength / 2);
  z.BlockReduced = 1;
  z.GoodBlocks = 0;
  ports::FlushOutput(pr.Port);
}

// ZF0..ZF3 of the offer: the door's management option, and resume when it is asked for.
void SetOfferFlags(ZmodemSender& z) {
  z.TxHeaderData[0] = 0;
  z.TxHeaderData[1] = 0;
  z.TxHeaderData[2] = z.ManagementOption;
  z.TxHeaderData[3] = z.ResumeFlag ? 3 : 0;
}

// The ZFILE header and the file information subpacket.
void SendOfferFrame(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  SendBinaryHeader(z, kZfile);
  z.EndType = kZcrcw;
  BuildSubpacket(z, z.DataBuffer, z.DataLength);
  FinishSubpacket(z);
  pr.BytesTransferred = 0;
  pr.BytesRemaining = 0;
  ports::StartTimer(z.ReplyTimer, pr.ReplyWait);
  z.HeaderState = kHuntPad;
}

void CountFailure(ProtocolRecord& pr) {
  ++pr.RetryCount;
  ++pr.ErrorCount;
}

void StepStart(ZmodemSender& z) {
  z.CanCount = 0;
  std::memset(z.AttentionString, 0, sizeof z.AttentionString);
  std::memcpy(z.AttentionString, kAttention, sizeof kAttention - 1);
  SendAttention(z);
  std::memset(z.AttentionString, 0, sizeof z.AttentionString);
  std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
  SendHexHeader(z, kZrqinit);
  z.Protocol->RetryCount = 0;
  ports::StartTimer(z.ReplyTimer, z.Protocol->ReplyWait);
  z.State = kWaitInit;
}

void StepWaitInit(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (GotHeader(kZrinit, z)) {
    ProcessZrinit(z);
    z.State = kNextFile;
  } else if (GotHeader(kZchallenge, z)) {
    std::memcpy(z.TxHeaderData, z.RxHeaderData, sizeof z.TxHeaderData);
    SendHexHeader(z, kZack);
  } else if (GotHeader(kZrqinit, z)) {
    // Another sender's echo, or our own: not an answer.
  } else if (GotAnyHeader()) {
    std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
    SendHexHeader(z, kZnak);
  } else if (Failed()) {
    CountFailure(pr);
    if (pr.RetryCount > pr.ReplyRetries) {
      ports::ReportError(pr.Port, kStatusNoReceiver);
      z.State = kFailure;
      return;
    }
    std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
    SendHexHeader(z, kZrqinit);
    ports::StartTimer(z.ReplyTimer, pr.ReplyWait);
  }
}

void StepNextFile(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  std::string name;
  if (!pr.NextFileHook(z, name)) {
    z.ListStatus = Status();
    SetStatus(0);
    z.State = kEndOfSession;
    return;
  }
  z.FileOffered = 1;
  pr.FileName = support::UpperCased(name).substr(0, kMaxFileName);
  pr.LogHook(z, kLogOffered);
  pr.OpenSendFileHook(z);
  if (Status() != 0) {
    CancelTransfer(z);
    z.State = kFailure;
    return;
  }
  ports::StartTimer(pr.TransferTimer, 1);
  z.FileInProgress = 1;
  z.AckFailures = 0;
  z.DataEnd = 0;
  SetOfferFlags(z);
  BuildFileInfo(z);
  z.State = kOffer;
}

void StepOffer(ZmodemSender& z) {
  SendOfferFrame(z);
  z.Protocol->RetryCount = 0;
  z.State = kWaitOfferAnswer;
}

void StepWaitOfferAnswer(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (GotHeader(kZrpos, z)) {
    MoveTo(z, RequestedPosition(z));
    z.State = kDataHeader;
  } else if (GotHeader(kZskip, z)) {
    SetStatus(kStatusSkipped);
    StatusUpdate(z, false, false);
    SetStatus(0);
    CloseSendFile(z);
    pr.LogHook(z, kLogSkipped);
    z.State = kNextFile;
  } else if (GotHeader(kZcrc, z)) {
    uint32_t crc = FileCrc32(z, pr.FileName, 0);
    if (Status() != 0) {
      z.State = kFailure;
      return;
    }
    SetHeaderValue(z.TxHeaderData, crc);
    SendHexHeader(z, kZcrc);
  } else if (GotAnyHeader()) {
    // ZRINIT repeated while the receiver reads the offer, or anything else: the offer stands.
  } else if (Failed()) {
    CountFailure(pr);
    if (pr.RetryCount > pr.ReplyRetries) {
      ports::ReportError(pr.Port, kNoReplyTimeout);
      z.State = kFailure;
      return;
    }
    SetOfferFlags(z);
    SendOfferFrame(z);
  }
}

void StepDataHeader(ZmodemSender& z) {
  z.BytesSinceAck = 0;
  z.Protocol->RetryCount = 0;
  SetHeaderValue(z.TxHeaderData, z.Protocol->FilePosition);
  SendBinaryHeader(z, kZdata);
  z.State = kBuildSubpacket;
}

void StepBuildSubpacket(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (z.BlockReduced) {
    ++z.GoodBlocks;
    if (z.GoodBlocks > 4) {
      z.BlockReduced = 0;
      pr.BlockLength = kMaxBlockLength;
    }
  }
  z.DataLength = pr.BlockLength;
  z.AtEnd = pr.ReadSendBlockHook(z, z.DataBuffer, z.DataLength) ? 1 : 0;
  if (Status() != 0) {
    uint16_t error = Status();
    CancelTransfer(z);
    SetStatus(error);
    z.State = kFailure;
    return;
  }
  if (z.ReceiverBuffer != 0) z.BytesSinceAck += z.DataLength;
  if (z.AtEnd) {
    z.EndType = kZcrce;
  } else if (z.ReceiverBuffer != 0 && z.BytesSinceAck >= z.ReceiverBuffer) {
    z.EndType = kZcrcw;
  } else {
    z.EndType = kZcrcg;
  }
  BuildSubpacket(z, z.DataBuffer, z.DataLength);
  ports::StartTimerAt(z.ReplyTimer, pr.DataWait, StreamingNow());
  pr.RetryCount = 0;
  z.State = kSendSubpacket;
}

void StepSendSubpacket(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (Status() == kStatusNothingYet) {
    if (static_cast<uint32_t>(z.WorkCount) + kSubpacketSlack >= ports::OutputRoom(pr.Port)) return;
    FinishSubpacket(z);
    z.DataEnd = std::max(z.DataEnd, pr.FilePosition);
    pr.StatusDue = 1;
    if (z.AtEnd) {
      pr.RetryCount = 0;
      z.State = kEndOfFile;
    } else if (z.EndType == kZcrcw) {
      ports::StartTimer(z.ReplyTimer, pr.DataWait);
      z.State = kWaitAck;
    } else {
      z.State = kBuildSubpacket;
    }
  } else if (GotHeader(kZcan, z) || GotHeader(kZabort, z)) {
    ports::ReportError(pr.Port, kStatusCancelled);
    z.State = kFailure;
  } else if (GotHeader(kZrpos, z)) {
    ++pr.ErrorCount;
    Reposition(z);
    z.State = kDataHeader;
  } else if (GotHeader(kZack, z) || GotHeader(kZskip, z) || GotHeader(kZrinit, z)) {
    // Late acknowledgements and repeated greetings change nothing while data flows.
  } else if (GotAnyHeader() || Status() == kStatusGarbledHeader) {
    std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
    SendBinaryHeader(z, kZnak);
  } else if (Status() == kNoReplyTimeout) {
    ports::ReportError(pr.Port, kOutputStuck);
    z.State = kFailure;
  }
}

void StepWaitAck(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (GotHeader(kZack, z)) {
    z.AckFailures = 0;
    z.State = kDataHeader;
  } else if (GotHeader(kZcan, z) || GotHeader(kZabort, z)) {
    ports::ReportError(pr.Port, kStatusCancelled);
    z.State = kFailure;
  } else if (GotHeader(kZrpos, z)) {
    Reposition(z);
    ++pr.ErrorCount;
    z.State = kDataHeader;
  } else if (GotAnyHeader()) {
    std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
    SendBinaryHeader(z, kZnak);
  } else if (Failed()) {
    ++pr.ErrorCount;
    // A receiver that never acknowledges would otherwise be fed the same window for ever.
    if (++z.AckFailures > kAckRetryLimit) {
      z.State = kFailure;
      return;
    }
    z.State = kDataHeader;
  }
}

void StepEndOfFile(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  SetHeaderValue(z.TxHeaderData, pr.FilePosition);
  SendBinaryHeader(z, kZeof);
  ports::StartTimer(z.ReplyTimer, pr.DataWait);
  ports::StartTimer(pr.StatusTimer, kDrainStatusTicks);
  z.State = kDrain;
}

void StepDrain(ZmodemSender& z) {
  if (ports::OutputPending(z.Protocol->Port) == 0) {
    z.HeaderState = kHuntPad;
    ports::StartTimer(z.ReplyTimer, z.FinishWait);
    z.State = kWaitEofAnswer;
  } else if (ports::TimerDone(z.ReplyTimer)) {
    SetStatus(kNoReplyTimeout);
    z.State = kFailure;
  }
}

void StepWaitEofAnswer(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (GotHeader(kZrinit, z) || GotHeader(kZskip, z)) {
    CloseSendFile(z);
    SetStatus(0);
    pr.LogHook(z, kLogDelivered);
    z.State = kNextFile;
  } else if (GotHeader(kZrpos, z)) {
    Reposition(z);
    z.State = kDataHeader;
  } else if (GotHeader(kZcan, z) || GotHeader(kZabort, z)) {
    ports::ReportError(pr.Port, kStatusCancelled);
    z.State = kFailure;
  } else if (GotHeader(kZack, z)) {
    // An acknowledgement of an earlier subpacket.
  } else if (GotAnyHeader()) {
    std::memset(z.TxHeaderData, 0, sizeof z.TxHeaderData);
    SendBinaryHeader(z, kZnak);
  } else if (Failed()) {
    CountFailure(pr);
    z.State = pr.RetryCount > kEofRetryLimit ? kFailure : kEndOfFile;
  }
}

void SendFin(ZmodemSender& z) {
  SetHeaderValue(z.TxHeaderData, z.Protocol->FilePosition);
  SendHexHeader(z, kZfin);
  ports::StartTimer(z.ReplyTimer, z.FinishWait);
  z.HeaderState = kHuntPad;
}

void StepEndOfSession(ZmodemSender& z) {
  SendFin(z);
  z.Protocol->RetryCount = 0;
  z.State = kWaitFin;
}

void StepWaitFin(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  if (GotHeader(kZfin, z)) {
    ports::WriteByte(pr.Port, 'O');
    ports::WriteByte(pr.Port, 'O');
    z.State = kWindUp;
  } else if (GotHeader(kZrinit, z) && pr.RetryCount < pr.ReplyRetries) {
    // The receiver still waits for a file: our ZFIN was lost on the line. Left without it, the
    // caller's terminal would sit in its receive state and take the screens that follow for
    // line noise.
    ++pr.RetryCount;
    SendFin(z);
  } else if (GotAnyHeader() || Failed()) {
    // Every file is out: a receiver that leaves without its ZFIN does not undo that.
    SetStatus(0);
    z.State = kWindUp;
  }
}

// The failure's code is what the caller learns of the transfer: the closing steps below are port
// and file calls that leave 0 behind when they succeed, so it is put back after them.
void StepFailure(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  const uint16_t status = Status();
  if (z.FileOffered) {
    CloseSendFile(z);
    pr.LogHook(z, kLogFailed);
  }
  // After a cancel the queue holds nothing but the cancel sequence, which must reach the peer.
  if (!z.CancelSent) ports::FlushOutput(pr.Port);
  SetStatus(status);
  z.State = kWindUp;
}

void StepWindUp(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  uint16_t status = Status();
  ports::FlushInput(pr.Port);
  SetStatus(status);
  StatusEnd(z);
  ports::PortRecord* port = pr.Port;
  port->StripErrorClass = 0;
  if (Status() == 0 && z.ListStatus != 0) SetStatus(z.ListStatus);
  if (Status() == 0 && !z.FileOffered) SetStatus(kStatusNothingOffered);
  z.FileInProgress = 0;
  z.State = kDone;
}

void ReleaseBuffers(ZmodemSender& z) {
  support::ReleaseBlock(z.DataBuffer, kDataBufferSize);
  support::ReleaseBlock(z.WorkBuffer, kWorkBufferSize + kWorkTrailerRoom);
}

}  // namespace

void CreateZmodemSender(ZmodemSender*& sender, ports::PortRecord* port) {
  SetStatus(0);
  sender = nullptr;
  ProtocolRecord* record = nullptr;
  CreateProtocolRecord(record, port, 0);
  if (Status() != 0) return;
  void* raw = nullptr;
  if (!support::TryAllocate(raw, sizeof(ZmodemSender))) {
    ReleaseProtocolRecord(record);
    ports::ReportError(port, 8);
    return;
  }
  if (port->BlockWrite && kWorkBufferSize + kSubpacketSlack > port->OutSize) {
    support::ReleaseBlock(raw, sizeof(ZmodemSender));
    ReleaseProtocolRecord(record);
    SetStatus(kStatusOutputTooSmall);
    return;
  }
  ZmodemSender* z = new (raw) ZmodemSender{};
  z->Protocol = record;
  if (!support::TryAllocate(z->DataBuffer, kDataBufferSize) ||
      !support::TryAllocate(z->WorkBuffer, kWorkBufferSize + kWorkTrailerRoom)) {
    ReleaseBuffers(*z);
    support::ReleaseBlock(raw, sizeof(ZmodemSender));
    ReleaseProtocolRecord(record);
    ports::ReportError(port, 8);
    return;
  }
  // The sender's own fields start as its initialisers give them (zmodem_sender.h); the protocol
  // record is the shared one, set for ZMODEM here.
  record->ProtocolKind = kProtocolZmodem;
  record->CheckKind = 4;
  record->FilePosition = 0;
  record->FileTime = 0;
  record->BlockLength = kMaxBlockLength;
  record->FileOpen = 0;
  record->BlockOverhead = kZmodemBlockOverhead;
  record->ReplyWait = 1092;
  sender = z;
}

void ReleaseZmodemSender(ZmodemSender*& sender) {
  if (sender == nullptr) return;
  CloseSendFile(*sender);
  ReleaseBuffers(*sender);
  ReleaseProtocolRecord(sender->Protocol);
  sender->~ZmodemSender();
  void* raw = sender;
  support::ReleaseBlock(raw, sizeof(ZmodemSender));
  sender = nullptr;
}

void SetZmodemFileOptions(ZmodemSender& sender, uint8_t conversion, bool skip_if_absent,
                          uint8_t management) {
  sender.ConversionOption = conversion;
  sender.ManagementOption = static_cast<uint8_t>((skip_if_absent ? 0x80 : 0) | (management & 7));
}

void SetZmodemFinishWait(ZmodemSender& sender, uint16_t ticks, uint8_t count) {
  if (ticks != 0) sender.FinishWait = ticks;
  sender.FinishCount = count;
}

void PrepareZmodemSend(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  pr.ListIndex = 0;
  pr.Port->StripErrorClass = 1;
  z.HeaderState = kHuntPad;
  ClearCounters(z);
  StatusBegin(z);
  ports::StartTimer(pr.StatusTimer, pr.StatusInterval);
  pr.StatusDue = 0;
  z.FileInProgress = 0;
  z.State = kStart;
  z.FileOffered = 0;
  z.SavedStatus = 0;
  z.ListStatus = 0;
  z.CancelSent = 0;
  SetStatus(0);
}

void CancelTransfer(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  uint16_t pending = ports::OutputPending(pr.Port);
  if (pending > pr.BlockLength && pr.BlockLength != 0) {
    uint32_t queued = pending - static_cast<uint32_t>(pending / pr.BlockLength) * pr.BlockOverhead;
    pr.BytesTransferred = pr.BytesTransferred > queued ? pr.BytesTransferred - queued : 0;
  }
  ports::FlushOutput(pr.Port);
  ports::WriteString(pr.Port, std::string_view(kCancelSequence, sizeof kCancelSequence - 1));
  ports::DrainOutput(pr.Port, 1);
  // DrainOutput watches the transmit ring, which a FOSSIL port does not have: give the driver's
  // own buffer the same tick to pass the sequence on, or the peer would not hear of the cancel
  // until the port closes.
  ports::TickTimer drain;
  ports::StartTimer(drain, 1);
  while (ports::OutputPending(pr.Port) > 0 && !ports::TimerDone(drain)) {
  }
  z.CancelSent = 1;
  SetStatus(kStatusCancelled);
}

void BuildFileInfo(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  std::memset(z.DataBuffer, 0, kDataBufferSize);
  pr.FileName = support::UpperCased(pr.FileName).substr(0, kMaxFileName);
  std::string name = pr.FileName;
  if (!(pr.ProtocolOptions & kOptionFullPath)) {
    // '/' separates folders on this machine as '\' does: neither may reach the receiver.
    size_t cut = name.find_last_of(":\\/");
    if (cut != std::string::npos) name.erase(0, cut + 1);
  }
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '\\') c = '/';
  }
  std::string info = name;
  info.push_back('\0');
  info += std::to_string(pr.FileSize);
  if (pr.FileTime != 0) {
    info.push_back(' ');
    info += OctalText12(UnixFileTime(pr.FileTime));
    info.push_back('\0');
  }
  std::memcpy(z.DataBuffer, info.data(), info.size());
  z.DataLength = static_cast<uint16_t>(info.size());
  pr.BytesRemaining = pr.FileSize;
  pr.BytesTransferred = 0;
  pr.StatusDue = 1;
}

int ZmodemSendStep(ZmodemSender& z) {
  ProtocolRecord& pr = *z.Protocol;
  ports::PortRecord* port = pr.Port;
  SetStatus(z.SavedStatus);

  if (Status() != kStatusCancelled && z.State < kFailure && port->AbortCheck != nullptr &&
      port->AbortCheck(port)) {
    CancelTransfer(z);
    ports::ReportError(port, kStatusCancelled);
    z.State = kFailure;
  }

  if (pr.StatusDue || ports::TimerDoneAt(pr.StatusTimer, StreamingNow())) {
    if (z.FileInProgress) pr.ElapsedTicks = ports::TicksElapsedAt(pr.TransferTimer, StreamingNow());
    StatusUpdate(z, false, false);
    ports::StartTimerAt(pr.StatusTimer, z.State == kDrain ? kDrainStatusTicks : pr.StatusInterval,
                        StreamingNow());
    pr.StatusDue = 0;
  }

  if (IsWaitState(z.State)) {
    auto reply_timer_done = [&z] {
      return z.State == kSendSubpacket ? ports::TimerDoneAt(z.ReplyTimer, StreamingNow())
                                       : ports::TimerDone(z.ReplyTimer);
    };
    if (ports::ByteAvailable(port)) {
      ReceiveHeaderStep(z);
      if (Status() == kStatusCancelled) {
        z.State = kFailure;
      } else if (Status() == kStatusNothingYet && reply_timer_done()) {
        // Bytes that never make a header do not hold the wait open past its timer.
        SetStatus(kNoReplyTimeout);
      }
    } else {
      SetStatus(reply_timer_done() ? kNoReplyTimeout : kStatusNothingYet);
    }
  }

  switch (z.State) {
    case kStart:
      StepStart(z);
      break;
    case kWaitInit:
      StepWaitInit(z);
      break;
    case kNextFile:
      StepNextFile(z);
      break;
    case kOffer:
      StepOffer(z);
      break;
    case kWaitOfferAnswer:
      StepWaitOfferAnswer(z);
      break;
    case kDataHeader:
      StepDataHeader(z);
      break;
    case kBuildSubpacket:
      StepBuildSubpacket(z);
      break;
    case kSendSubpacket:
      StepSendSubpacket(z);
      break;
    case kWaitAck:
      StepWaitAck(z);
      break;
    case kEndOfFile:
      StepEndOfFile(z);
      break;
    case kDrain:
      StepDrain(z);
      break;
    case kWaitEofAnswer:
      StepWaitEofAnswer(z);
      break;
    case kEndOfSession:
      StepEndOfSession(z);
      break;
    case kWaitFin:
      StepWaitFin(z);
      break;
    case kFailure:
      StepFailure(z);
      break;
    case kWindUp:
      StepWindUp(z);
      break;
    default:
      break;
  }

  int result = kStepAgain;
  if (IsLineWaitResult(z.State)) result = kStepWaiting;
  if (z.State == kDone) result = kStepFinished;

  if (Status() == kStatusHeaderReceived || Status() == kStatusNothingYet) SetStatus(0);
  if (z.HeaderState == kHeaderComplete) z.HeaderState = kHuntPad;
  z.SavedStatus = Status();
  return result;
}

uint16_t ZmodemSendOutcome(const ZmodemSender& z) {
  return z.SavedStatus;
}

}  // namespace transfer
