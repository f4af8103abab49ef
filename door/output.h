// Output to the caller (bytes, text, ANSI colour and cursor sequences, prepared ANSI screens) and
// to the sysop's local console. The two screens are separate: nothing sent to the caller shows
// locally, and local writes never reach the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// Waits for room on the line and hands the byte to the port; nothing while no port is open.
void SendChar(uint8_t byte);
// Every byte of `text`, then the carrier check: a caller who has gone ends the program.
void SendRaw(std::string_view text);
void SendText(std::string_view text);
void SendLine(std::string_view text);

// "\x1b[" + foreground code + background code + "m"; a colour out of range adds no code.
std::string AnsiColorText(int16_t foreground, int16_t background);
// "\x1b[0m", then the colour sequence.
void SetRemoteColor(int16_t foreground, int16_t background);
// Row first: RemoteGotoXY(5, 24) sends "\x1b[24;5H".
void RemoteGotoXY(int16_t x, int16_t y);
void ClearRemoteScreen();
// Sends a prepared ANSI file found in the current directory or in ProgramDir; false when there is
// none.
[[nodiscard]] bool ShowAnsiScreen(std::string_view name);

// The local console.
void WriteLocalAt(uint8_t foreground, uint8_t background, int x, int y, std::string_view text);
// The caller's name in its place on the sysop's screen (FLIPO.RAW's frame, row 2 from column 43),
// cut at column 79 so that a long name leaves the frame's right edge standing.
void WriteLocalCallerName();
// Copies the first 4000 bytes of a RAW screen file into the local screen (a shorter file is a
// read past its end, a runtime error); nothing when no such file is found.
void ShowRawScreen(std::string_view name);

// The name as found: in the current directory, else in ProgramDir; empty when in neither.
std::string FindScreenFile(std::string_view name);

}  // namespace door
