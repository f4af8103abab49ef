// The terminal bring-up: what happens between the caller's arrival and the lobby. It makes sure
// the caller runs QK-TERM on a machine that shows the graphics screens, compares the game's
// resource files with the terminal's copies, has stale ones packed and sent (resources.h), and
// starts the game.
//
// No wait here outlasts the caller: every loop that waits on the terminal also ends on a hang-up
// and when the caller's time (TimeLeftTimer) is used up, so a terminal that never answers cannot
// hold the node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// One resource file: its local name, the query that asks the terminal for its copy, and the name
// its signature is taken of.
struct ResourceFile {
  const char* local;
  const char* query;
  const char* signature_of;
};

// Table: the resource files, in the order they are compared.
inline constexpr ResourceFile kResourceFiles[] = {
    {"FLIPOv1.S3M", "dmFLIPOv1.S3M", "FLIPOv1.S3M"},
    {"O8x8.FNT", "dfo8x8.fnt", "o8x8.fnt"},
    {"FLIPO1v1.S3M", "dmFLIPO1v1.S3M", "FLIPO1v1.S3M"},
    {"FLIPOv1.FLC", "drFLIPOv1.FLC", "FLIPOv1.FLC"},
    {"FLIPOv1.THE", "drFLIPOv1.THE", "FLIPOv1.THE"},
    {"FLIPOv1.bit", "drFLIPOv1.bit", "FLIPOv1.bit"},
    {"FLIPOv1.RES", "drFLIPOv1.RES", "FLIPOv1.RES"},
    {"FLIPOv1.REM", "drFLIPOv1.REM", "FLIPOv1.REM"},
};

// Seconds each question may take.
inline constexpr int16_t kIdentifyWait = 10;
inline constexpr int16_t kFileQueryWait = 5;
inline constexpr int16_t kRecheckWait = 2;
inline constexpr int16_t kSettingsWait = 8;
inline constexpr int32_t kTitleWaitSeconds = 300;

// Runs the caller's visit from the local screen to the end of the game. Returns when the game is
// over or a transfer failed; the refusals end the program themselves.
void BringUpTerminal();

// Graphics mode, the saved music and theme, the title, the caller's player record, then the
// lobby.
void StartGame();

// The caller's player record found, or added for a new name, in CurrentPlayer, with today's
// entries counted from 0 on a new day. False when he is new and the players' file already holds
// game::kMaxPlayers: he has been told so in a box and the log has a line; the visit then goes
// back to the BBS.
bool TakeCallerRecord();

// "size,year,month,day,hour,minute,second" of a local file (its DOS stamp unpacked, no leading
// zeros); empty when there is no such file.
std::string ResourceSignature(std::string_view name);

// Asks the terminal for its copy of `name`: stale when it answers "NO" (any case), nothing in time,
// or anything but the local signature. The reply is only ever compared, never used otherwise.
bool IsStale(std::string_view query, std::string_view name);

// The day count kept in player records. Not the Julian day: the century term and the constant
// are arranged this way, and the year term is a 16-bit product, because stored records hold
// values made so.
int32_t DateToDayNumber(int16_t day, int16_t month, int16_t year);

// True when the caller's time is used up. The waits of the bring-up end on it.
bool CallerTimeUsedUp();

// Where the bring-up's log lines go (the program's error log, installed by the shell); without
// one they are dropped.
using ErrorLogWriter = void (*)(std::string_view line);
void SetErrorLogWriter(ErrorLogWriter writer);
void WriteErrorLog(std::string_view line);

// What StartGame runs last: the lobby, unless a test puts another step in its place.
using GameStep = void (*)();
void SetLobby(GameStep lobby);

}  // namespace terminal
