// The builders every screen draws with: the modal message box, the discs of a board, text at a
// position, lines and clickable lines in the list area, the reset of mouse regions, and the
// reading of a reply text from the caller. Every command goes through the command channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "game/board.h"
#include "terminal/commands.h"

namespace screens {

// The board's area of the screen, which the room list and the high scores draw over too.
inline constexpr terminal::Box kBoardArea{254, 614, 17, 378};

// The colour ListLine and ListButton draw in; 15 at program start.
extern int16_t ListColour;
// Set each time a message box closes; the screen that tests it clears it and redraws.
extern bool RedrawAfterDialog;

// Opens the box with its title and six lines (empty lines are sent too) and waits, keeping the
// caller's clock, for OK (13) or CANCEL (27) from the buttons or the caller's keyboard. True for
// OK. A caller's text in a line is shown without its control bytes.
bool MessageBox(std::string_view title, std::string_view line1, std::string_view line2,
                std::string_view line3, std::string_view line4, std::string_view line5,
                std::string_view line6);

// Every disc of `board`, between the two commands that cut the board area.
void DrawBoard(const game::Board& board);
// Text at (x, y) in a colour and size. Control bytes in the text are dropped, and a text too long
// for one command is cut.
void DrawText(int16_t x, int16_t y, int16_t colour, int16_t size, std::string_view text);
// Text on line `line` (from 1) of the list area, in ListColour.
void ListLine(int16_t line, std::string_view text);
// A list line that a click turns into `key`, as if the caller had typed it: mouse region id + 20
// and field id + 21 over the text.
void ListButton(int16_t line, int16_t id, std::string_view key, std::string_view text);
// Resets mouse regions `first` .. `last` and the field after each; nothing when last < first.
void ClearButtons(int16_t first, int16_t last);

// The caller's bytes up to `terminator` (not kept), for at most `seconds`: what arrived when the
// time runs out. 0 bytes are skipped and the text keeps at most 255 characters.
std::string ReadReply(uint8_t terminator, int16_t seconds);

}  // namespace screens
