// The texts of the terminal's commands, built from typed values: one builder per command family
// (the graphics switches, pages and blocks, texts at a place, text windows, mouse regions and
// fields, key mappings, push buttons, sounds, questions). The screens and the bring-up send only
// what these build, through SendCommand or QueryTerminal (channel.h), which frame it.
//
// What the builders make is pinned, text by text, by tests/terminal/wire_texts.json, which the
// terminal's own tests parse with its command parser: the two sides read one list.
//
// Text that came from a caller goes in as it is; the channel turns GS and "}" into "?", and the
// screens strip control bytes before (game::ShownEventText).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

// The terminal's three 640x480 pages: the background (BP), the work page (WP), the visible page
// (VP).
enum class Page : uint8_t { kBack, kWork, kVisible };

// A rectangle as the commands give it: left and right x, top and bottom y.
struct Box {
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The graphics screen.
std::string GraphicsMode();                        // QKGMODE
std::string ExitGraphics();                        // 2GEXIT
std::string ResetGraphics();                       // 2RESET
std::string Palette(std::string_view name);        // 2a<name>
std::string LoadResources(std::string_view name);  // 2f<name>
std::string Theme(std::string_view name);          // t<name>
std::string Music(std::string_view name);          // m<name>
std::string Font(std::string_view name);           // f<name>
std::string Effects(std::string_view name);        // *<name>
std::string PauseBackground(bool paused);          // ~PAUSEBAK, ~UNPAUSEBAK

// Pages and blocks.
std::string LoadPicture(std::string_view name);  // 2b<name>, into the background page
std::string CopyPage(Page from, Page to);        // 2CPY<from>2<to>
// The box of `from` to (x, y) of `to`.
std::string CutPage(Page from, Page to, Box box, int32_t x, int32_t y);
std::string SaveBlock(Box box, std::string_view name);  // 2SB,x1,x2,y1,y2,name
// Gives a block back: 2SB,0,0,0,0,name for one saved with SaveBlock, 2S,0,0,0,0,name for a
// button's picture.
enum class BlockKind : uint8_t { kSaved, kButton };
std::string ReleaseBlock(std::string_view name, BlockKind kind = BlockKind::kSaved);
std::string PutBlock(int32_t x, int32_t y, std::string_view name);  // 2sPV,x,y,name
std::string Sprite(int32_t x, int32_t y, std::string_view name);    // 2sD,x,y,name

// A text at a place of the visible page (2XT) or of the background (2XTBP).
std::string TextAt(Page page, int32_t x, int32_t y, int32_t colour, int32_t size,
                   std::string_view text);

// Text windows.
struct TextWindow {
  int32_t numbers[7] = {};
  bool flags[5] = {};
  std::string title;
  std::string footer;
  std::string font;
};
std::string OpenWindow(const TextWindow& window);        // 1OPEN,n1..n7,five Y/N,title,footer,font
std::string CloseWindow();                               // 1CLOSE
std::string ScaleWindow(int32_t width, int32_t height);  // 1SCALE,w,h
// The cursor to (column, row), or by that much with kRelative.
enum class CursorMove : uint8_t { kAbsolute, kRelative };
std::string MoveCursor(int32_t column, int32_t row, CursorMove move = CursorMove::kAbsolute);

// The mouse: a region sends `keys` when clicked; a field draws its frame (mode 0 none, 2 a
// button's).
std::string MouseRegion(int32_t id, Box box, int32_t mode,
                        std::string_view keys);                             // 3MREGN,...,keys,
std::string MouseField(int32_t id, Box box, int32_t mode, int32_t option);  // 3MFLD,...,option,,

// A key mapping: key code `key` (an extended key's scan code) sends `character`; id 0 with no
// key clears the mappings.
std::string KeyMapping(int32_t id, int32_t key, std::string_view character);  // 4MKEY,id,key,0,0,c,

// A push button at (x, y) with its up and down pictures (NONE: none), the key code and the byte
// it answers with, its two options and its label.
struct PushButton {
  int32_t id = 0;
  std::string up, down;
  int32_t x = 0, y = 0;
  int32_t key = 0, character = 0;
  int32_t option1 = 0, option2 = 0;
  std::string label;
};
std::string PushButtonCommand(const PushButton& button);  // 5CPUSHB,...,label,

// A sound: P<name>,<rate>.
std::string Sound(std::string_view name, int32_t rate);

// Questions (QueryTerminal): who the terminal is, its screen, its settings, and its copy of a
// resource file.
enum class Question : uint8_t { kIdentity, kVideo, kMusic, kTheme, kSoundOn };
std::string Ask(Question question);                      // dQKTERM, dVCARD, dGETMUSIC, ...
std::string AskFile(char group, std::string_view name);  // d<m|f|r><name>

// The game's own files the commands name (resources.h lists them as files).
inline constexpr std::string_view kGameResources = "FLIPOv1.RE";
inline constexpr std::string_view kGameTheme = "FLIPOv1.THE";
inline constexpr std::string_view kGameMusic = "FLIPOv1.S3M";
inline constexpr std::string_view kGameFont = "o8x8.fnt";

// The sequence that puts the terminal into the game's graphics screen for one scene: the title
// after the bring-up, the lobby, or the board.
enum class Scene : uint8_t { kTitle, kLobby, kBoard };
std::vector<std::string> StartSequence(Scene scene);

}  // namespace terminal
