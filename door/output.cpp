#include "door/output.h"

#include "door/port.h"
#include "door/program.h"
#include "door/text.h"
#include "platform/dos/console.h"
#include "platform/dos/runtime.h"
#include "platform/dos/text_file.h"

namespace door {
namespace {

// Table: PC colour => ANSI code text.
constexpr const char* kForegroundCodes[16] = {";30",   ";34",   ";32",   ";36",   ";31",   ";35",
                                              ";33",   ";37",   ";1;30", ";1;34", ";1;32", ";1;36",
                                              ";1;31", ";1;35", ";1;33", ";1;37"};
constexpr const char* kBackgroundCodes[8] = {";40", ";44", ";42", ";46",
                                             ";41", ";45", ";43", ";47"};

}  // namespace

void SendChar(uint8_t byte) {
  if (!PortIsOpen) return;
  while (!CallerTransmitReady()) {
  }
  CallerWriteByte(byte);
}

void SendRaw(std::string_view text) {
  for (char c : text) SendChar(static_cast<uint8_t>(c));
  if (!CarrierPresent()) platform::Halt();
}

void SendText(std::string_view text) {
  SendRaw(text);
}

void SendLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  SendRaw(line);
}

std::string AnsiColorText(int16_t foreground, int16_t background) {
  std::string out = "\x1b[";
  if (foreground >= 0 && foreground <= 15) out += kForegroundCodes[foreground];
  if (background >= 0 && background <= 7) out += kBackgroundCodes[background];
  out += 'm';
  return out;
}

void SetRemoteColor(int16_t foreground, int16_t background) {
  SendRaw("\x1b[0m");
  SendRaw(AnsiColorText(foreground, background));
}

void RemoteGotoXY(int16_t x, int16_t y) {
  SendRaw("\x1b[" + IntText(y) + ";" + IntText(x) + "H");
}

void ClearRemoteScreen() {
  SendRaw("\x1b[2J");
  SendRaw("\x1d{1POS,1,1}");
  RemoteGotoXY(1, 1);
}

std::string FindScreenFile(std::string_view name) {
  if (FileExists(name)) return std::string(name);
  std::string in_program_dir = ProgramDir + "\\" + std::string(name);
  if (!ProgramDir.empty() && FileExists(in_program_dir)) return in_program_dir;
  return {};
}

bool ShowAnsiScreen(std::string_view name) {
  std::string path = FindScreenFile(name);
  if (path.empty()) return false;
  platform::TextReader reader;
  if (reader.Open(path) != platform::kDosOk) return false;
  for (int c = reader.ReadByte(); c >= 0; c = reader.ReadByte()) SendChar(static_cast<uint8_t>(c));
  return true;
}

void WriteLocalAt(uint8_t foreground, uint8_t background, int x, int y, std::string_view text) {
  platform::SetTextColor(foreground);
  platform::SetTextBackground(background);
  platform::GotoXY(x, y);
  platform::ConsoleWrite(text);
}

void WriteLocalCallerName() {
  constexpr uint8_t kLightCyan = 11;
  constexpr int kColumn = 43;
  constexpr size_t kRoom = 79 - kColumn + 1;
  WriteLocalAt(kLightCyan, 0, kColumn, 2, std::string_view(PlayerName).substr(0, kRoom));
}

void ShowRawScreen(std::string_view name) {
  std::string path = FindScreenFile(name);
  if (path.empty()) return;
  platform::ClearScreen();
  platform::DosFile file;
  platform::CheckIo(platform::DosOpen(path, platform::kOpenReadShared, *file.out()));
  uint8_t image[platform::kScreenImageSize];
  platform::ReadExact(file.get(), image, sizeof image);
  platform::WriteScreenImage(image);
}

}  // namespace door
