#include "terminal/channel.h"

#include "door/input.h"
#include "door/output.h"
#include "door/timers.h"

namespace terminal {
namespace {

constexpr char kGroupSeparator = '\x1d';
constexpr char kFrameClose = '}';
constexpr char kStandIn = '?';

}  // namespace

std::string FrameCommand(std::string_view text) {
  text = text.substr(0, kMaxCommandText);
  std::string frame;
  frame.reserve(text.size() + 3);
  frame += kGroupSeparator;
  frame += '{';
  for (char c : text) frame += (c == kGroupSeparator || c == kFrameClose) ? kStandIn : c;
  frame += kFrameClose;
  return frame;
}

void SendCommand(std::string_view text) {
  door::SendRaw(FrameCommand(text));
}

bool AddReplyByte(std::string& reply, uint8_t byte) {
  if (byte == kReplyEnd) return true;
  if (byte != 0 && reply.size() < kMaxReply) reply += static_cast<char>(byte);
  return false;
}

std::string QueryTerminal(std::string_view text, int16_t seconds) {
  std::string frame = FrameCommand(text);
  std::string reply;
  door::Timer timer;
  door::StartTimerSeconds(timer, seconds);
  door::SendRaw(frame);
  // The loop polls without pause; ReadCallerKey checks the carrier after every read.
  bool ended = false;
  do {
    ended = AddReplyByte(reply, door::ReadCallerKey());
  } while (!ended && !door::TimerExpired(timer));
  if (door::TimerExpired(timer)) reply.clear();
  return reply;
}

}  // namespace terminal
