#include "screens/high_scores.h"

#include <algorithm>
#include <string>

#include "door/input.h"
#include "door/text.h"
#include "game/events.h"
#include "game/players.h"
#include "screens/dialog.h"
#include "screens/status_line.h"
#include "support/heap.h"
#include "terminal/channel.h"
#include "terminal/commands.h"

namespace screens {
namespace {

constexpr uint16_t kTableBytes = game::kScoreTableEntries * sizeof(game::ScoreEntry);
constexpr int16_t kPerPage = 10;
constexpr size_t kNameShown = 23;
const std::string kSeparator(44, static_cast<char>(196));

void Text(int16_t y, std::string_view text) {
  DrawText(256, y, 15, 8, text);
}

// The name column is 24 characters wide. A longer name is shown cut to 23 and a blank, so that
// its count stays in its column, apart from the name, and " NOW PLAYING" still fits in the area.
std::string NameColumn(std::string name) {
  if (name.size() > kNameShown) name.resize(kNameShown);
  return door::PadRight(name, 24);
}

std::string ScoreLine(const game::ScoreEntry& entry) {
  std::string name = game::ShownEventText(game::ScoreName(entry));
  bool present = !name.empty() && name[0] == game::kPresenceMark;
  if (!present) return NameColumn(name) + door::LongText(game::ShownWins(entry));
  return NameColumn(name.substr(1)) + door::PadRight(door::LongText(game::ShownWins(entry)), 8) +
         " NOW PLAYING";
}

void DrawPage(const game::ScoreEntry* table, int16_t first, int16_t last) {
  terminal::SendCommand(terminal::PauseBackground(true));
  terminal::SendCommand(
      terminal::CutPage(terminal::Page::kBack, terminal::Page::kVisible, kBoardArea, 254, 378));
  Text(27, "FLIPTON HIGH SCORES");
  Text(37, "PLAYER               GAMES WON");
  Text(47, kSeparator);
  for (int16_t k = first; k <= last; ++k) {
    Text(static_cast<int16_t>(47 + 10 * (k - first + 1)), ScoreLine(table[k - 1]));
  }
  Text(157, kSeparator);
  ListButton(15, 33, "N", "[N]EXT PAGE");
  ListButton(16, 34, "P", "[P]REVIOUS PAGE");
  ListButton(17, 35, "Q", "EXIT HIGH SCORES <ESC>");
  terminal::SendCommand(terminal::PauseBackground(false));
}

void ShowTable(const game::ScoreEntry* table, int16_t n) {
  for (;;) {
    SysopKeysEnabled = true;
    ClearButtons(33, 35);
    terminal::SendCommand(terminal::LoadPicture("MAIN.PCX"));
    int16_t first = 1;
    int16_t last = std::min(n, kPerPage);
    bool restart = false;
    while (!restart) {
      DrawPage(table, first, last);
      uint8_t key = 0;
      while (key == 0) {
        StatusLine(true);
        key = door::ReadCallerKey();
        SysopKeys();
        if (RedrawAfterDialog) {
          RedrawAfterDialog = false;
          restart = true;
          break;
        }
      }
      if (restart) break;
      switch (key) {
        case 27:
        case 'Q':
        case 'q':
          return;
        case 'N':
          if (last + kPerPage > n) {
            last = n;
            first = std::max<int16_t>(static_cast<int16_t>(n - 9), 1);
          } else {
            first = static_cast<int16_t>(first + kPerPage);
            last = static_cast<int16_t>(last + kPerPage);
          }
          break;
        case 'P':
          if (first - kPerPage < 1) {
            first = 1;
            last = std::min(n, kPerPage);
          } else {
            first = static_cast<int16_t>(first - kPerPage);
            last = static_cast<int16_t>(last - kPerPage);
          }
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace

void HighScores() {
  game::ScoreEntry* table = nullptr;
  if (!support::TryAllocate(table, kTableBytes)) return;
  // Released on every way out, a time-out or a lost caller included.
  struct Release {
    game::ScoreEntry*& table;
    ~Release() { support::ReleaseBlock(table, kTableBytes); }
  } release{table};
  std::fill(table, table + game::kScoreTableEntries, game::ScoreEntry{});
  auto n = static_cast<int16_t>(
      game::FillScoreTable(table, game::kScoreTableEntries, game::ScoreNames::MarkPresent));
  if (n == 0) return;
  game::SortScores(table, 1, n);
  std::reverse(table, table + n);
  ShowTable(table, n);
  ClearButtons(33, 35);
}

}  // namespace screens
