#include "screens/dialog.h"

#include "door/input.h"
#include "door/text.h"
#include "door/timers.h"
#include "game/events.h"
#include "game/rooms.h"
#include "screens/status_line.h"
#include "terminal/channel.h"

namespace screens {

int16_t ListColour = 15;
bool RedrawAfterDialog = false;

namespace {

using terminal::Box;
using terminal::Page;
using terminal::SendCommand;

constexpr uint8_t kOkByte = 13;
constexpr uint8_t kCancelByte = 27;
constexpr size_t kMaxReplyText = 255;

// The y of a list line's text base.
int16_t ListLineY(int16_t line) {
  return static_cast<int16_t>(27 + 10 * (line - 1));
}

constexpr int32_t kSoundRate = 22050;

void ListText(int16_t line, std::string_view text) {
  SendCommand(terminal::Sound("B2", kSoundRate));
  SendCommand(terminal::TextAt(Page::kVisible, 256, ListLineY(line), ListColour, 8,
                               game::ShownEventText(text)));
}

// The box's two buttons: OK (Enter, 13) and CANCEL (ESC, 27), each with its pictures, its mouse
// field and the box it is drawn in.
constexpr Box kOkBox{137, 176, 231, 249};
constexpr Box kCancelBox{137, 176, 266, 284};
constexpr int32_t kOkButton = 299;
constexpr int32_t kCancelButton = 300;

terminal::PushButton OkButton(bool shown) {
  return {kOkButton, shown ? "OKU" : "NONE", shown ? "OKD" : "NONE", 137, 249, 28, 13, 0, 1, "^M"};
}
terminal::PushButton CancelButton(bool shown) {
  return {kCancelButton, shown ? "CANU" : "NONE", shown ? "CAND" : "NONE", 137, 284, 1, 27, 0, 1,
          "^["};
}

}  // namespace

bool MessageBox(std::string_view title, std::string_view line1, std::string_view line2,
                std::string_view line3, std::string_view line4, std::string_view line5,
                std::string_view line6) {
  SendCommand(terminal::PauseBackground(true));
  SendCommand(terminal::CopyPage(Page::kBack, Page::kWork));
  SendCommand(terminal::Theme(terminal::kGameTheme));
  SendCommand(terminal::LoadPicture("WINDOW.PCX"));
  SendCommand(terminal::SaveBlock(kOkBox, "OKU"));
  SendCommand(terminal::SaveBlock({50, 89, 231, 249}, "OKD"));
  SendCommand(terminal::SaveBlock(kCancelBox, "CANU"));
  SendCommand(terminal::SaveBlock({50, 89, 266, 284}, "CAND"));
  SendCommand(terminal::TextAt(Page::kBack, 197, 146, 15, 0, game::ShownEventText(title)));
  const std::string_view lines[] = {line1, line2, line3, line4, line5, line6};
  int32_t y = 189;
  for (std::string_view line : lines) {
    SendCommand(terminal::TextAt(Page::kBack, 190, y, 12, 0, game::ShownEventText(line)));
    y += 21;
  }
  SendCommand(terminal::SaveBlock({111, 326, 110, 330}, "WIN1"));
  SendCommand(terminal::SaveBlock({327, 539, 110, 330}, "WIN2"));
  SendCommand(terminal::CopyPage(Page::kVisible, Page::kBack));
  SendCommand(terminal::PutBlock(111, 330, "WIN1"));
  SendCommand(terminal::PutBlock(327, 330, "WIN2"));
  SendCommand(terminal::PushButtonCommand(OkButton(true)));
  SendCommand(terminal::PushButtonCommand(CancelButton(true)));
  SendCommand(terminal::MouseField(kOkButton, kOkBox, 2, 0));
  SendCommand(terminal::MouseField(kCancelButton, kCancelBox, 2, 0));
  SendCommand(terminal::Sound("1", kSoundRate));

  uint8_t byte = 0;
  do {
    StatusLine(false);
    byte = door::ReadCallerKey();
  } while (byte != kOkByte && byte != kCancelByte);

  SendCommand(terminal::PushButtonCommand(OkButton(false)));
  SendCommand(terminal::PushButtonCommand(CancelButton(false)));
  SendCommand(terminal::ReleaseBlock("win1"));
  SendCommand(terminal::ReleaseBlock("win2"));
  for (const char* picture : {"OKU", "OKD", "CANU", "CAND"}) {
    SendCommand(terminal::ReleaseBlock(picture, terminal::BlockKind::kButton));
  }
  SendCommand(terminal::MouseField(kOkButton, kOkBox, 0, 0));
  SendCommand(terminal::MouseField(kCancelButton, kCancelBox, 0, 0));
  SendCommand(terminal::CopyPage(Page::kBack, Page::kVisible));
  SendCommand(terminal::CopyPage(Page::kWork, Page::kBack));
  SendCommand(terminal::MoveCursor(1, 1));
  SendCommand(terminal::PauseBackground(false));
  RedrawAfterDialog = true;
  return byte == kOkByte;
}

void DrawBoard(const game::Board& board) {
  SendCommand(terminal::CutPage(Page::kBack, Page::kWork, kBoardArea, 254, 378));
  for (int16_t i = 1; i <= 8; ++i) {
    for (int16_t j = 1; j <= 8; ++j) {
      uint8_t cell = game::CellAt(board, i, j);
      if (cell != game::CellBlack && cell != game::CellWhite) continue;
      SendCommand(terminal::Sprite(254 + 46 * (i - 1), 60 + 46 * (j - 1),
                                   cell == game::CellBlack ? "BCHIP" : "WCHIP"));
    }
  }
  SendCommand(terminal::CutPage(Page::kWork, Page::kVisible, kBoardArea, 254, 378));
}

void DrawText(int16_t x, int16_t y, int16_t colour, int16_t size, std::string_view text) {
  SendCommand(terminal::Sound("B2", kSoundRate));
  SendCommand(terminal::TextAt(Page::kVisible, x, y, colour, size, game::ShownEventText(text)));
}

void ListLine(int16_t line, std::string_view text) {
  ListText(line, text);
}

void ListButton(int16_t line, int16_t id, std::string_view key, std::string_view text) {
  std::string shown = game::ShownEventText(text);
  int32_t y = ListLineY(line);
  int32_t w = 256 + 8 * static_cast<int32_t>(shown.size());
  ListText(line, shown);
  const Box area{256, w, y - 8, y};
  SendCommand(terminal::MouseRegion(id + 20, area, 1, game::ShownEventText(key)));
  SendCommand(terminal::MouseField(id + 21, area, 2, 0));
}

void ClearButtons(int16_t first, int16_t last) {
  for (int32_t n = first; n <= last; ++n) {
    SendCommand(terminal::MouseRegion(n, {0, 1, 0, 1}, 1, ""));
    SendCommand(terminal::MouseField(n + 1, {0, 1, 0, 1}, 1, 0));
  }
}

std::string ReadReply(uint8_t terminator, int16_t seconds) {
  std::string result;
  door::Timer timer;
  door::StartTimerSeconds(timer, seconds);
  for (;;) {
    uint8_t byte = door::ReadCallerKey();
    if (byte != 0 && byte != terminator && result.size() < kMaxReplyText) {
      result += static_cast<char>(byte);
    }
    if (byte == terminator || door::TimerExpired(timer)) return result;
  }
}

}  // namespace screens
