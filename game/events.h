// Per-player event files: the mailboxes through which nodes tell each other about lobby lines,
// chat, turns, quits and changed lists. Player n's file is "n.EVT", a file of whole 263-byte
// NodeEvent records, oldest first; it exists from the first event posted until its owner's node
// has taken the events out.
//
// Any node appends; only the owner's node takes out, and it takes every event the file holds in
// one pass into a queue of its own and deletes the file, so that taking costs what is taken
// however full the file was. Both hold the same byte-range lock for the whole operation: a guard
// byte for the player in PLAYERS.DAT, which never goes away, so that a file deleted under a
// poster cannot swallow its event. Readers of the event file need no lock.
//
// A mailbox holds kMailboxBound events; a caller who takes none for a while (in the help viewer,
// a message box, the high scores) cannot be flooded past it. At the bound, text lines (lobby and
// chat) are dropped, a list change is kept only when no change of its kind is waiting already,
// and game notices (turns, passes, quits, results) are always kept.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/timers.h"

namespace game {

inline constexpr uint16_t kEventRecordSize = 263;
inline constexpr size_t kEventTextCapacity = 255;
using EventBytes = std::array<uint8_t, kEventRecordSize>;

// Event kinds.
inline constexpr uint8_t kLobbyLineEvent = 1;
inline constexpr uint8_t kPlayersChangedEvent = 2;
inline constexpr uint8_t kRoomsChangedEvent = 3;
inline constexpr uint8_t kChatLineEvent = 4;
inline constexpr uint8_t kRoomNoticeEvent = 5;
// The tag TakeEvent answers when there is no event.
inline constexpr int32_t kNoEventTag = -1;
// Events a mailbox holds before lines to its player are dropped.
inline constexpr uint32_t kMailboxBound = 512;

struct NodeEvent {
  uint8_t EventKind = 0;
  uint8_t FirstArgument = 0;
  uint8_t SecondArgument = 0;
  int32_t EventTag = 0;
  std::string EventText;  // capacity 255
  friend bool operator==(const NodeEvent&, const NodeEvent&) = default;
};

EventBytes EncodeEvent(const NodeEvent& event);
NodeEvent DecodeEvent(const uint8_t* bytes);

// "12.EVT" for record 12.
std::string EventFileName(uint16_t index);

// Appends an event to player `target`'s file, creating it; nothing when he is not inside the
// game (his record's Online flag, backed by his node's presence, game/presence.h) or there is no
// such record. Text is cut to 255 characters.
void PostEvent(uint16_t target, uint8_t kind, uint8_t arg1, uint8_t arg2, int32_t tag,
               std::string_view text);
// Posts to every player who is inside the game and not at a game screen, each with his own index as
// tag.
void BroadcastEvent(uint8_t kind, uint8_t arg1, uint8_t arg2, std::string_view text);
// The oldest event of player `index`'s mailbox. When this node's queue for him is empty, every
// whole record of his file is taken into it at once (past kMailboxBound, as a post would have
// kept them) and the file deleted. With no event, kind 0, arguments 0, tag -1 and empty text.
NodeEvent TakeEvent(uint16_t index);
// Drops every event waiting for player `index`: his file, deleted under the guard, and this
// node's queue.
void EmptyMailbox(uint16_t index);

// Whether the caller may send a line now: a few lines in a burst, then two a second (on the
// door's clock). A line refused costs nothing.
bool LineAllowed();
// What a caller is told when a line of his is refused.
inline constexpr char kTooFastText[] = "You are sending lines too fast.  Please wait a moment.";
// Shows `text` to the caller himself (the refusal above), through the line writer in the colour
// of warnings.
void TellCaller(std::string_view text);
// Forgets the events this node has taken and not handed on, and the line allowance used.
void ResetEventsForTesting();

// A kind-5 notice whose first argument is a game result (1 black, 2 white, 3 a draw) tells a seat
// that the game in room EventTag has ended, and how: the node that ended it posts it to the
// other seat, whose screen may find the room already freed. Ordinary notices have argument 0.
struct GameOverNotice {
  int32_t room = -1;
  uint8_t result = 0;
};
// The last such notice a game screen took (room -1 for none); the screen clears it. A field of
// the visit (visit.h), as are the flags below.
extern GameOverNotice& LastGameOver;

// Flags for the screens, cleared by the screen that acts on them.
extern bool& PlayersChanged;
extern bool& RoomsChanged;
extern bool& RoomChanged;
extern bool& EventsSeen;
extern door::Timer& EventPollTimer;

// Takes every event out of the caller's file and acts on those his screen handles: at the lobby
// (Playing 0) kind 1 lines, kinds 2 and 3 flags; at a game screen kind 4 lines and kind 5
// notices. Then sets EventsSeen.
void ProcessEvents();
// Once a second of EventPollTimer: an existence test of the caller's file, and ProcessEvents
// when it is there. Between seconds it does nothing.
void PollEvents();

// The colour of a text line with `tag`: 1 to 15 as they are, higher ones counting round
// 1..15 again (16 gives 1), 0 gives 15.
int16_t EventColour(int32_t tag);
// The text as shown: every control byte dropped, so that no caller's line can end, start or
// inject a terminal or ANSI command on another caller's screen.
std::string ShownEventText(std::string_view text);

// Where ProcessEvents sends its lines: colour 1..15, or kColourInForce for a notice shown in
// the colour already set. The default writes to the caller through the door's output.
inline constexpr int16_t kColourInForce = -1;
using EventLineWriter = void (*)(int16_t colour, std::string_view text);
void SetEventLineWriter(EventLineWriter writer);  // null restores the default

// Existence tests PollEvents has made since the program started (for the benchmark).
uint32_t EventFileProbes();

}  // namespace game
