#include "door/program.h"

namespace door {

int16_t NodeNumber = 0;
std::string ProgramDir;
int16_t DailyLimit = 10;
Timer TimeLeftTimer;
bool DoorStarted = false;
std::string SavedMusic = "NONE";
std::string SavedTheme = "NONE";
uint8_t* CurrentPlayer = nullptr;
uint8_t* SpareRecord = nullptr;
std::string PlayerName;

void SetTimeLimit(int32_t seconds) {
  StartTimerSeconds(TimeLeftTimer, seconds);
}

void ResetProgramValues() {
  NodeNumber = 0;
  ProgramDir.clear();
  DailyLimit = 10;
  TimeLeftTimer = Timer{};
  DoorStarted = false;
  SavedMusic = "NONE";
  SavedTheme = "NONE";
  CurrentPlayer = nullptr;
  SpareRecord = nullptr;
  PlayerName.clear();
}

}  // namespace door
