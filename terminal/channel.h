// The command channel to the caller's graphical terminal: framed commands (GS "{" text "}") and
// questions whose answers come back ended by the byte 255.
//
// A command text may come partly from a caller (a player's name drawn on the board, a line of
// chat). So that such text can never end the frame early or open a new one at the terminal, every
// GS and "}" in a text is sent as "?"; no command the door itself builds contains either byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// The frame is one counted string of at most 255 bytes: GS, "{", the text, "}".
inline constexpr size_t kMaxFrame = 255;
inline constexpr size_t kMaxCommandText = kMaxFrame - 3;
// A reply keeps at most this many bytes; the rest, up to the 255 that ends it, is dropped.
inline constexpr size_t kMaxReply = 255;
inline constexpr uint8_t kReplyEnd = 255;

// The bytes SendCommand puts on the line for `text`. A text longer than 252 characters is cut
// there, so that the frame still ends.
std::string FrameCommand(std::string_view text);

// Sends the framed command (SendRaw: a caller who has gone ends the program). In local mode
// nothing is sent.
void SendCommand(std::string_view text);

// Takes one byte the terminal sent into `reply`: 0 is skipped, bytes past the 255th are dropped.
// True when the byte was the 255 that ends the reply (never part of it).
[[nodiscard]] bool AddReplyByte(std::string& reply, uint8_t byte);

// Sends the framed question and collects the reply for up to `seconds`. Empty when no reply was
// completed in time, also when its end arrives just as the time runs out; in local mode every
// question waits its full time and gets the empty reply. Anything else the caller sends during
// the wait (a key press) becomes part of the reply.
std::string QueryTerminal(std::string_view text, int16_t seconds);

}  // namespace terminal
