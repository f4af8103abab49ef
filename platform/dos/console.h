// The sysop's local screen: 80x25 cells of character (CP437) and attribute, colours 0-15 on 0-7
// with blink, a cursor, an output window, positioned writes and a 4000-byte image copy.
//
// When the door has a controlling terminal that is not the caller's line, the screen is drawn
// there; otherwise it lives in memory. FLIPO_SCREEN names a file that always holds the screen as
// 25 lines of UTF-8 text (trailing blanks left out), replaced whole when its text changes (looked
// at most every 100 ms) and at exit. While the door runs, the same name with ".tmp" holds the
// screen before, whose file the next change is written into.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;
inline constexpr int kScreenImageSize = kScreenColumns * kScreenRows * 2;
inline constexpr uint8_t kBlink = 0x80;

// Sets up the screen (and the keyboard on the same terminal). Idempotent.
void ConsoleInit();

void ClearScreen();
// Cursor position within the window, 1-based.
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void SetTextColor(uint8_t color);       // 0-15, plus kBlink
void SetTextBackground(uint8_t color);  // 0-7
uint8_t TextAttribute();
void SetTextAttribute(uint8_t attribute);
// Writes at the cursor in the current attribute: CR returns to the window's left edge, LF moves
// down (scrolling the window at its bottom), BS moves left, BEL is ignored; every other byte is a
// glyph.
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text = {});
// The output window, in absolute 1-based screen coordinates; the cursor goes to its top left.
void SetWindow(int x1, int y1, int x2, int y2);

// The whole screen as 2000 cells of character then attribute, row by row.
void ReadScreenImage(uint8_t* image);
void WriteScreenImage(const uint8_t* image);
// One cell at absolute 1-based coordinates: character in the low byte, attribute in the high.
uint16_t ScreenCell(int x, int y);
// One row (1-based) or the whole screen as UTF-8 text, 25 lines each ended by LF.
std::string ScreenLine(int y);
std::string ScreenText();

// Draws what changed and rewrites FLIPO_SCREEN now.
void FlushConsole();

// For tests: a fresh blank screen held in memory only, FLIPO_SCREEN read again.
void ResetConsoleForTesting();

}  // namespace platform
