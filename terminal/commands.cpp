#include "terminal/commands.h"

#include "door/text.h"

namespace terminal {
namespace {

std::string Num(int32_t n) {
  return door::LongText(n);
}

const char* PageName(Page page) {
  switch (page) {
    case Page::kBack:
      return "BP";
    case Page::kWork:
      return "WP";
    case Page::kVisible:
      return "VP";
  }
  return "VP";
}

std::string BoxFields(const Box& box) {
  return Num(box.x1) + "," + Num(box.x2) + "," + Num(box.y1) + "," + Num(box.y2);
}

std::string Joined(std::string_view head, std::string_view tail) {
  std::string text(head);
  text += tail;
  return text;
}

// The caller's text window of the lobby and the board: 75 columns by 13 rows at the foot of the
// screen, in the game's font.
TextWindow GameTextWindow() {
  TextWindow window;
  const int32_t numbers[7] = {1, 2, 75, 52, 59, 13, 15};
  const bool flags[5] = {false, false, true, true, true};
  for (int i = 0; i < 7; ++i) window.numbers[i] = numbers[i];
  for (int i = 0; i < 5; ++i) window.flags[i] = flags[i];
  window.font = "o8x8.FNT";
  return window;
}

}  // namespace

std::string GraphicsMode() {
  return "QKGMODE";
}
std::string ExitGraphics() {
  return "2GEXIT";
}
std::string ResetGraphics() {
  return "2RESET";
}
std::string Palette(std::string_view name) {
  return Joined("2a", name);
}
std::string LoadResources(std::string_view name) {
  return Joined("2f", name);
}
std::string Theme(std::string_view name) {
  return Joined("t", name);
}
std::string Music(std::string_view name) {
  return Joined("m", name);
}
std::string Font(std::string_view name) {
  return Joined("f", name);
}
std::string Effects(std::string_view name) {
  return Joined("*", name);
}
std::string PauseBackground(bool paused) {
  return paused ? "~PAUSEBAK" : "~UNPAUSEBAK";
}

std::string LoadPicture(std::string_view name) {
  return Joined("2b", name);
}

std::string CopyPage(Page from, Page to) {
  return std::string("2CPY") + PageName(from) + "2" + PageName(to);
}

std::string CutPage(Page from, Page to, Box box, int32_t x, int32_t y) {
  return std::string("2CUT") + PageName(from) + "2" + PageName(to) + "," + BoxFields(box) + "," +
         Num(x) + "," + Num(y);
}

std::string SaveBlock(Box box, std::string_view name) {
  return "2SB," + BoxFields(box) + "," + std::string(name);
}

std::string ReleaseBlock(std::string_view name, BlockKind kind) {
  return (kind == BlockKind::kSaved ? "2SB,0,0,0,0," : "2S,0,0,0,0,") + std::string(name);
}

std::string PutBlock(int32_t x, int32_t y, std::string_view name) {
  return "2sPV," + Num(x) + "," + Num(y) + "," + std::string(name);
}

std::string Sprite(int32_t x, int32_t y, std::string_view name) {
  return "2sD," + Num(x) + "," + Num(y) + "," + std::string(name);
}

std::string TextAt(Page page, int32_t x, int32_t y, int32_t colour, int32_t size,
                   std::string_view text) {
  return std::string(page == Page::kBack ? "2XTBP," : "2XT,") + Num(x) + "," + Num(y) + "," +
         Num(colour) + "," + Num(size) + "," + std::string(text);
}

std::string OpenWindow(const TextWindow& window) {
  std::string text = "1OPEN";
  for (int32_t n : window.numbers) text += "," + Num(n);
  for (bool flag : window.flags) text += flag ? ",Y" : ",N";
  return text + "," + window.title + "," + window.footer + "," + window.font;
}

std::string CloseWindow() {
  return "1CLOSE";
}

std::string ScaleWindow(int32_t width, int32_t height) {
  return "1SCALE," + Num(width) + "," + Num(height);
}

std::string MoveCursor(int32_t column, int32_t row, CursorMove move) {
  return (move == CursorMove::kRelative ? "1POSR," : "1POS,") + Num(column) + "," + Num(row);
}

std::string MouseRegion(int32_t id, Box box, int32_t mode, std::string_view keys) {
  return "3MREGN," + Num(id) + "," + BoxFields(box) + "," + Num(mode) + "," + std::string(keys) +
         ",";
}

std::string MouseField(int32_t id, Box box, int32_t mode, int32_t option) {
  return "3MFLD," + Num(id) + "," + BoxFields(box) + "," + Num(mode) + "," + Num(option) + ",,";
}

std::string KeyMapping(int32_t id, int32_t key, std::string_view character) {
  return "4MKEY," + Num(id) + "," + Num(key) + ",0,0," + std::string(character) + ",";
}

std::string PushButtonCommand(const PushButton& b) {
  return "5CPUSHB," + Num(b.id) + "," + b.up + "," + b.down + "," + Num(b.x) + "," + Num(b.y) +
         "," + Num(b.key) + "," + Num(b.character) + "," + Num(b.option1) + "," + Num(b.option2) +
         "," + b.label + ",";
}

std::string Sound(std::string_view name, int32_t rate) {
  return "P" + std::string(name) + "," + Num(rate);
}

std::string Ask(Question question) {
  switch (question) {
    case Question::kIdentity:
      return "dQKTERM";
    case Question::kVideo:
      return "dVCARD";
    case Question::kMusic:
      return "dGETMUSIC";
    case Question::kTheme:
      return "dGETTHEME";
    case Question::kSoundOn:
      return "dSOUNDON";
  }
  return "dQKTERM";
}

std::string AskFile(char group, std::string_view name) {
  return std::string("d") + group + std::string(name);
}

std::vector<std::string> StartSequence(Scene scene) {
  std::vector<std::string> commands = {GraphicsMode(), GraphicsMode()};
  // The title starts from a clean screen in the default palette; the board fades its palette
  // out and starts clean after the game's files are named.
  if (scene == Scene::kTitle) {
    commands.push_back(ResetGraphics());
    commands.push_back(Palette("DEFPAL"));
  }
  commands.push_back(LoadResources(kGameResources));
  commands.push_back(Theme(kGameTheme));
  commands.push_back(Music(kGameMusic));
  switch (scene) {
    case Scene::kTitle:
      commands.push_back(Effects("MAIN.FX1"));
      return commands;
    case Scene::kLobby:
      commands.push_back(Effects("MAIN1.FX1"));
      break;
    case Scene::kBoard:
      commands.push_back(Palette("FPALOUT"));
      commands.push_back(ResetGraphics());
      commands.push_back(Effects("MAIN2.FX1"));
      break;
  }
  commands.push_back(Font(kGameFont));
  commands.push_back(ScaleWindow(8, 8));
  commands.push_back(OpenWindow(GameTextWindow()));
  return commands;
}

}  // namespace terminal
