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

using terminal::SendCommand;

constexpr uint8_t kOkByte = 13;
constexpr uint8_t kCancelByte = 27;
constexpr size_t kMaxReplyText = 255;

std::string Num(int32_t n) { return door::LongText(n); }

// The y of a list line's text base.
int16_t ListLineY(int16_t line) { return static_cast<int16_t>(27 + 10 * (line - 1)); }

void ListText(int16_t line, std::string_view text) {
  SendCommand("PB2,22050");
  SendCommand("2XT,256," + Num(ListLineY(line)) + "," + Num(ListColour) + ",8," +
              game::ShownEventText(text));
}

}  // namespace

bool MessageBox(std::string_view title, std::string_view line1, std::string_view line2,
                std::string_view line3, std::string_view line4, std::string_view line5,
                std::string_view line6) {
  SendCommand("~PAUSEBAK");
  SendCommand("2CPYBP2WP");
  SendCommand("tFLIPOv1.THE");
  SendCommand("2bWINDOW.PCX");
  SendCommand("2SB,137,176,231,249,OKU");
  SendCommand("2SB,50,89,231,249,OKD");
  SendCommand("2SB,137,176,266,284,CANU");
  SendCommand("2SB,50,89,266,284,CAND");
  SendCommand("2XTBP,197,146,15,0," + game::ShownEventText(title));
  const std::string_view lines[] = {line1, line2, line3, line4, line5, line6};
  int y = 189;
  for (std::string_view line : lines) {
    SendCommand("2XTBP,190," + Num(y) + ",12,0," + game::ShownEventText(line));
    y += 21;
  }
  SendCommand("2SB,111,326,110,330,WIN1");
  SendCommand("2SB,327,539,110,330,WIN2");
  SendCommand("2CPYVP2BP");
  SendCommand("2sPV,111,330,WIN1");
  SendCommand("2sPV,327,330,WIN2");
  SendCommand("5CPUSHB,299,OKU,OKD,137,249,28,13,0,1,^M,");
  SendCommand("5CPUSHB,300,CANU,CAND,137,284,1,27,0,1,^[,");
  SendCommand("3MFLD,299,137,176,231,249,2,0,,");
  SendCommand("3MFLD,300,137,176,266,284,2,0,,");
  SendCommand("P1,22050");

  uint8_t byte = 0;
  do {
    StatusLine(false);
    byte = door::ReadCallerKey();
  } while (byte != kOkByte && byte != kCancelByte);

  SendCommand("5CPUSHB,299,NONE,NONE,137,249,28,13,0,1,^M,");
  SendCommand("5CPUSHB,300,NONE,NONE,137,284,1,27,0,1,^[,");
  SendCommand("2SB,0,0,0,0,win1");
  SendCommand("2SB,0,0,0,0,win2");
  SendCommand("2S,0,0,0,0,OKU");
  SendCommand("2S,0,0,0,0,OKD");
  SendCommand("2S,0,0,0,0,CANU");
  SendCommand("2S,0,0,0,0,CAND");
  SendCommand("3MFLD,299,137,176,231,249,0,0,,");
  SendCommand("3MFLD,300,137,176,266,284,0,0,,");
  SendCommand("2CPYBP2VP");
  SendCommand("2CPYWP2BP");
  SendCommand("1POS,1,1");
  SendCommand("~UNPAUSEBAK");
  RedrawAfterDialog = true;
  return byte == kOkByte;
}

void DrawBoard() {
  SendCommand("2CUTBP2WP,254,614,17,378,254,378");
  for (int16_t i = 1; i <= 8; ++i) {
    for (int16_t j = 1; j <= 8; ++j) {
      uint8_t cell = game::CellAt(game::CurrentRoom.Board, i, j);
      if (cell != game::CellBlack && cell != game::CellWhite) continue;
      SendCommand("2sD," + Num(254 + 46 * (i - 1)) + "," + Num(60 + 46 * (j - 1)) +
                  (cell == game::CellBlack ? ",BCHIP" : ",WCHIP"));
    }
  }
  SendCommand("2CUTWP2VP,254,614,17,378,254,378");
}

void DrawText(int16_t x, int16_t y, int16_t colour, int16_t size, std::string_view text) {
  SendCommand("PB2,22050");
  SendCommand("2XT," + Num(x) + "," + Num(y) + "," + Num(colour) + "," + Num(size) + "," +
              game::ShownEventText(text));
}

void ListLine(int16_t line, std::string_view text) { ListText(line, text); }

void ListButton(int16_t line, int16_t id, std::string_view key, std::string_view text) {
  std::string shown = game::ShownEventText(text);
  int32_t y = ListLineY(line);
  int32_t w = 256 + 8 * static_cast<int32_t>(shown.size());
  ListText(line, shown);
  std::string area = ",256," + Num(w) + "," + Num(y - 8) + "," + Num(y);
  SendCommand("3MREGN," + Num(id + 20) + area + ",1," + game::ShownEventText(key) + ",");
  SendCommand("3MFLD," + Num(id + 21) + area + ",2,0,,");
}

void ClearButtons(int16_t first, int16_t last) {
  for (int32_t n = first; n <= last; ++n) {
    SendCommand("3MREGN," + Num(n) + ",0,1,0,1,1,,");
    SendCommand("3MFLD," + Num(n + 1) + ",0,1,0,1,1,0,,");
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
