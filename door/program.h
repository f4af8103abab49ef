// The program-wide values start-up establishes and the rest of the door reads. Start-up (the
// shell) sets them; they live here so that every layer above the door can see them.
#pragma once

#include <cstdint>
#include <string>

#include "door/timers.h"

namespace door {

inline constexpr uint16_t kPlayerRecordSize = 66;

// The first argument's number; selects the node's setup record and names work files.
extern int16_t NodeNumber;
// The directory the program started in, as DOS reports it ("C:\BBS\FLIPO").
extern std::string ProgramDir;
// Lobby entries a caller may make a day.
extern int16_t DailyLimit;
// The caller's remaining time.
extern Timer TimeLeftTimer;
// Set once the port is open and the caller accepted.
extern bool DoorStarted;
// The terminal's own music file and theme, given back at the end ("NONE" until asked).
extern std::string SavedMusic;
extern std::string SavedTheme;
// The caller's player record and a work buffer of the same size (heap blocks, zero-filled).
extern uint8_t* CurrentPlayer;
extern uint8_t* SpareRecord;

// The caller's name as the game knows the player, handed over when the port opens.
extern std::string PlayerName;

// Starts TimeLeftTimer so that it runs out after `seconds`.
void SetTimeLimit(int32_t seconds);

// Back to the values a fresh program has (tests).
void ResetProgramValues();

}  // namespace door
